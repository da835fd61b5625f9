#pragma once
// Where the last frame put the main view, the bottom pane and the side
// panel (app_paint.cpp), for the pointer and the popups.
struct LayoutState {
    double main_x = 0, main_y = 0, main_w = 0, main_h = 0;
    double bottom_y = 0, bottom_h = 0;
    double right_x = 0;
};
