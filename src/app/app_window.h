#pragma once
// The window's state (app_window.cpp, app_main.cpp; its surfaces painted by
// app_paint.cpp and app_blink.cpp): SDL's objects, the scale, the theme the
// desktop asks for, and where the window manager put the window.
#include <SDL.h>
#include <cairo.h>

#include <memory>
#include <string>

// The desktop's colour-scheme answer, fetched off the main thread.
struct ThemeQuery;

struct WindowState {
    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
    cairo_surface_t* surf = nullptr;
    int pw = 0, ph = 0;      // the renderer's pixels
    double k = 1.0;          // pixels per logical pixel
    double w = 0, h = 0;     // the window in logical pixels
    // The desktop's scale where SDL reports none (X11), and the window
    // units (SDL's sizes and pointer positions) per logical pixel.
    double desk_k = 1.0;
    double in_k = 1.0;
    SDL_BlendMode premul = SDL_BLENDMODE_BLEND;
    SDL_Cursor* cursor_arrow = nullptr;
    SDL_Cursor* cursor_ibeam = nullptr;
    SDL_Cursor* cursor_we = nullptr;
    SDL_Cursor* cursor_ns = nullptr;
    SDL_Cursor* cursor_hand = nullptr;
    bool system_dark = false;
    std::shared_ptr<ThemeQuery> theme_query;
    bool no_bus = false;
    std::string parent_handle; // "x11:" and the window id, for the portal
    // The window manager's frame: when it is measured next, the position
    // asked for, the frame's offset, whether it is known.
    Uint32 frame_check_at = 0;
    Uint32 settle_at = 0; // when a whole frame is painted again after the window manager
    int frames = 0;       // whole frames painted, for the tests
    int req_x = 0, req_y = 0;
    int frame_dx = 0, frame_dy = 0;
    bool frame_known = false;
    bool shown = false;
    // The window was drawn on screen once: its asked size has arrived.
    bool exposed = false;
    bool painted_once = false;
};
