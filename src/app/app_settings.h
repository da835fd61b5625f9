#pragma once
// The Settings dialog's state (app_settings.cpp, app_settings_paint.cpp):
// the tool path fields and what the background probes found for them.
#include "editor/textfield.h"

#include <string>

struct SettingsState {
    TextField field[3];
    int focus = -1;
    double scroll = 0, content_h = 0, view_h = 0;
    std::string tool_found[3];
    std::string tool_ver[3];
    bool tool_waiting[3] = { false, false, false }; // version still being probed
    bool crt32 = false;
    bool crt32_waiting = false;
    std::string tool_auto[2]; // what automatic search finds for nasm and ld, for the placeholders
};
