#pragma once
// The state of the binary view's bar (app_binary.cpp, app_binary_input.cpp,
// app_find.cpp): the question or value asked in the strip under it and the
// search under way.
#include <cstdint>
#include <string>

// A question or a typed value asked in a strip under the binary bar.
enum class BinAsk : int { None, Overwrite, Save };

struct BinBarState {
    BinAsk ask = BinAsk::None;
    std::string ask_text;
    uint64_t ask_doc = 0; // the document whose question is shown
    uint64_t search = 0;  // the id of the document whose view searches
    uint64_t doc = 0;     // the document whose binary bar was painted last
};
