#pragma once
// New, open and save's state (app_files.cpp): the file dialog asked for and
// what a Save As or a reload waits to do.
#include <cstdint>
#include <functional>

// The file dialog under way: what its answer is for.
enum class FileOp : int { None, OpenSrc, SaveSrcAs, OpenBin, SaveBinAs, PickNasm, PickLd };

struct FileState {
    FileOp op = FileOp::None;
    uint64_t save_doc = 0; // id of the document a Save As is for
    std::function<void()> after_save;
    bool reload_ok = false;   // a reload over byte edits was agreed to
    bool quit_warned = false; // unsaved documents were named once
};
