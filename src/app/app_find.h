#pragma once
// The find bar's state (app_find.cpp, app_keys.cpp, painted by app_bars.cpp).
#include "editor/textfield.h"

#include <string>

struct FindBar {
    bool open = false;
    TextField text;
    bool replace_open = false;
    TextField replace;
    std::string searched; // the find text the last search looked for
};
