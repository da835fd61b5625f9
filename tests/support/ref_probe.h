/*
 * Gives tests and benchmarks direct access to the Reference dialog state held in App's m_ref, and
 * to the few App methods that drive it: opening by word and topic, painting the detail pane, a
 * left click and the editor tooltip. Each member forwards one call or one field. A test typically
 * calls open, then reads rows, sel and cur, or sets bits, top and scroll before painting and reads
 * content and view_h back.
 */
#pragma once
// The tests' and benchmarks' view of the Reference dialog inside the
// application object. App names this struct its friend.
#include "app/app.h"

struct RefProbe {
    static void open(App& a, const std::string& word, const std::string& topic) { a.cmd_reference(word, topic); }
    static const std::vector<App::RefRow>& rows(App& a) { return a.m_ref.rows; }
    static int sel(App& a) { return a.m_ref.sel; }
    static int cat(App& a) { return a.m_ref.cat; }
    static int bits(App& a) { return a.m_ref.bits; }
    static void bits_set(App& a, int b) { a.m_ref.bits = b; }
    // Returned by reference so a test can move the first shown row before the next paint; scroll
    // below works the same way.
    static int& top(App& a) { return a.m_ref.top; }
    static double& scroll(App& a) { return a.m_ref.scroll; }
    static double content(App& a) { return a.m_ref.content; }
    static double view_h(App& a) { return a.m_ref.view_h; }
    static ref::Entry cur(App& a) { return a.m_ref.cur; }
    // Returns what paint_ref_detail returns for the pane drawn at x, y with width w on the given
    // cairo context.
    static double detail(App& a, cairo_t* cr, double x, double y, double w) { return a.paint_ref_detail(cr, x, y, w); }
    static void show(App& a, const ref::Entry& e) { a.m_ref.show(e); }
    static const std::string& query(App& a) { return a.m_ref.q.text; }
    // A single press (click count 1) of the left button at window coordinates, delivered through
    // App's own mouse_down handler.
    static void click(App& a, double x, double y) { a.mouse_down(x, y, SDL_BUTTON_LEFT, 1); }
    static std::string tip(App& a) { return a.m_pointer.tip; }
    static std::string hover(App& a) { return a.m_pointer.hover; }
    static std::string editor_tip(App& a, const std::string& word, double x, double y)
    {
        return a.editor_tip(word, x, y);
    }
    static Doc* source(App& a) { return a.m_source; }
    static App::Focus focus(App& a) { return a.m_focus; }
};
