#pragma once
// The Language dialog's state (app_language.cpp): the filter typed, the
// grid's selection and scroll.
#include "editor/textfield.h"

#include <vector>

struct LanguageState {
    TextField filter;
    int sel = 0;
    int scroll = 0;
    int cols = 1;
    bool center = false; // the next paint scrolls the selection into the middle
    bool back = false;   // opened from the Settings dialog, which comes back after it
    // The languages the filter keeps, best match first, as indexes into
    // L10n::available(); -1 is the system's choice.
    std::vector<int> filtered() const;
};
