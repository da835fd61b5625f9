#pragma once
// Autosave's state (app_recover.cpp): when it last ran and the writer at work.
#include <SDL.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

// One recovery file to write: the document, its generation, the file
// and the sealed content, and whether the write worked.
struct RecWrite {
    uint64_t doc = 0;
    int gen = 0;
    std::string file;
    std::string plain;
    bool ok = false;
    std::string why; // the system's reason when not ok
};

struct RecoveryState {
    Uint32 autosave_t = 0;
    std::future<std::vector<RecWrite>> job;
    bool fail_said = false; // a failed write was said once this run
};
