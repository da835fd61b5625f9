#pragma once
// The state of the open menu or context menu (app_menus.cpp,
// app_context.cpp, app_popup.cpp): which one, its rows, where it lies and
// how far its rows are scrolled.
#include <functional>
#include <string>
#include <vector>

// One row of an open menu; its action runs after the menu has closed.
struct MenuItem {
    std::string label;
    std::function<void()> act;
    std::string shortcut;
    bool enabled = true;
    bool checked = false;
    bool separator = false;
    bool radio = false;
};

struct MenuState {
    int open = -1; // the menu bar's menu by index, 100 a context menu, -1 none
    double x = 0;  // the open menu bar entry's left edge
    int hover = -1;
    std::vector<MenuItem> rows;
    double ctx_x = 0, ctx_y = 0; // where a context menu was asked for
    double scroll = 0;           // pixels of rows scrolled out above the band
    double w = 0;                // width of the open menu as last painted
};
