#pragma once
// The About dialog's state (app_about.cpp, app_dialogs.cpp): its scrolled
// body, the components' versions and the licence viewer.
#include <cstdint>
#include <string>
#include <vector>

struct AboutState {
    double scroll = 0, content_h = 0, view_h = 0;
    std::vector<std::string> comp_ver;
    bool comp_waiting = false; // a tool's version was still being found
    uint64_t comp_gen = 0;     // toolprobe answers seen when last read
    int lic_comp = 0;
    int lic_scroll = 0;
    std::string lic_text; // the text shown, read when the page opened
    std::string opened;   // the link last handed to the opener

    // The components' versions as far as the background probes know them.
    void read_versions();
};
