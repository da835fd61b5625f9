#pragma once
// The build's state (app_build.cpp): the build under way and the work
// folders of untitled documents.
#include "proc/build.h"

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

// A build whose tools run off the main thread; the loop finishes it.
struct BuildJob {
    uint64_t doc = 0; // the id of the document built: a pointer may be reused
    std::function<void()> then;
    std::string source;    // the file the tools read
    std::string doc_path;  // the document's path when the build began
    std::string text;      // the source text that was built
    int gen = 0;           // the editor's generation that was built
    tc::Format fmt = tc::Format::Elf64;
    uint64_t t0_ms = 0;
    std::future<tc::BuildResult> result;
};

struct BuildState {
    std::unique_ptr<BuildJob> job;
    std::map<uint64_t, int> untitled_ids; // work folder of each untitled document, by id
    int untitled_next = 0;
};
