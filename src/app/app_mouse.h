#pragma once
// The pointer's state (app_mouse.cpp, the tooltip in app_paint.cpp): where
// it is, the hit it rests on, the tooltip shown and the cursor set.
#include <SDL.h>

#include <string>

struct PointerState {
    double x = 0, y = 0;
    std::string hover; // "id#n" of the hit under the pointer
    std::string tip;   // the tooltip shown for it
    // The mouse pointer shown; its number picks from the cursors made at start.
    enum class Cursor { Arrow, IBeam, NorthSouth, WestEast };
    Cursor cursor_kind = Cursor::Arrow;
    SDL_Cursor* cursor_set = nullptr;
};
