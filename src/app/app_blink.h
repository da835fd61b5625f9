#pragma once
// The caret's blink (app_main.cpp) and the frames where only it changed
// (app_blink.cpp).
#include <SDL.h>
#include <cairo.h>

#include <memory>

struct CaretState {
    bool on = true;
    Uint32 t = 0;        // when it last flipped or moved
    bool blink = false;  // the caret flipped and nothing else changed
    int frames[2] = {};  // blink frames drawn in part, in whole
    SDL_Rect box{};      // what the last blink changed
    // The frame before the last, painted over by the next blink.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> spare{ nullptr, cairo_surface_destroy };
};
