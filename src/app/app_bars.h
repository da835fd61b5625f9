#pragma once
// The tab strip's and the status line's state (app_bars.cpp, the tab drag
// in app_mouse.cpp).
#include "proc/formats.h"

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

struct Doc;

struct TabStrip {
    // Scrolling when the tabs do not fit: the offset, the room they need,
    // and the active tab the offset was last fitted to.
    double scroll = 0;
    double overflow = 0;
    const Doc* fitted = nullptr;
    // A tab drag: the tab, where it began, whether it moved; the tabs
    // measured when it began (document and width, in the order painted) and
    // the left edge of the first.
    int drag = -1;
    double drag_x0 = 0;
    bool drag_moved = false;
    std::vector<std::pair<const Doc*, double>> geo;
    double geo_x = 0;
};

// The status line's format text, kept while the source does not change.
struct StatusFormat {
    uint64_t doc = 0; // ids, not pointers: a closed document's address is reused
    int gen = -1;
    std::string text;
    int runs = 0; // detections made, for the tests
    // A long source's detection on a worker, over a copy of its text.
    std::future<tc::Format> job;
    uint64_t job_doc = 0;
    int job_gen = -1;
    int seen_gen = -1; // the generation last painted
    Uint32 at = 0;     // when the format was detected, or the long source last changed
};

// The status line's text and whether it says an error; `again` makes it
// anew in the language chosen later, when it is a translated text.
struct StatusLine {
    std::string text;
    bool error = false;
    std::function<std::string()> again;
};
