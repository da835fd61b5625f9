#pragma once
// The link options dialog's state (app_link.cpp): the fields being edited,
// the format detected for them and the linker call they make.
#include "base/linkopts.h"
#include "editor/textfield.h"
#include "proc/formats.h"

#include <cstdint>
#include <string>

struct LinkState {
    TextField field[5]; // libs, dirs, extra, incs, srcs
    bool crt = false;
    int focus = 0;
    std::string error; // why the last OK was refused
    // The source's format, detected once per text generation.
    uint64_t fmt_doc = 0;
    int fmt_gen = -1;
    tc::Format fmt = tc::Format::Elf64;
    int fmt_runs = 0; // detections made, for the tests
    // The linker call shown, made again only when its inputs changed.
    std::string preview_key, preview;
    bool refused = false; // the preview says why the fields are refused

    // The fields as options, as typed.
    tc::LinkOpts typed() const;
    // The linker call the fields make for an output named after `name`, or
    // why the fields are refused; made again only when an input changed.
    const std::string& preview_for(const std::string& name, tc::Format format);
};
