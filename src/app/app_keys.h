#pragma once
// The completion list's state (app_keys.cpp, painted by app_popup.cpp).
#include <string>
#include <vector>

struct CompletionState {
    std::vector<std::string> rows; // at most 8 candidates, shown when not empty
    int sel = 0;
    double x = 0, y = 0, w = 0, h = 0; // the box as last painted
};
