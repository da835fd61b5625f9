/*
 * Static one-line forwarders that let tests open the About dialog, the number converter and the
 * link options dialog, and then read their state. The state they read includes component versions,
 * the licence viewer's component, text and scroll, the converter's field and message, and the link
 * dialog's fields, focus, error, preview and format run count. The returned references alias App
 * members, so they stay valid only while that App lives.
 */
#pragma once
// The tests' view of the About dialog, the licence viewer, the number
// converter and the link options dialog.
#include "app/app.h"

struct AboutProbe {
    static void cmd_about(App& a) { a.cmd_about(); }
    static const std::vector<std::string>& versions(App& a) { return a.m_about.comp_ver; }
    static int lic_comp(App& a) { return a.m_about.lic_comp; }
    // Returned as a writable reference so a test can set the licence scroll offset directly and
    // then check how it is clamped or painted.
    static int& lic_scroll(App& a) { return a.m_about.lic_scroll; }
    static const std::string& lic_text(App& a) { return a.m_about.lic_text; }
    static const std::string& opened(App& a) { return a.m_about.opened; }
    static void cmd_converter(App& a) { a.cmd_converter(); }
    static TextField& conv(App& a) { return a.m_converter.field; }
    static std::string conv_message(App& a) { return a.m_converter.message(); }
    static void cmd_link(App& a) { a.cmd_link(); }
    static TextField& link_field(App& a, int i) { return a.m_link.field[i]; }
    static bool link_crt(App& a) { return a.m_link.crt; }
    static int link_focus(App& a) { return a.m_link.focus; }
    static const std::string& link_error(App& a) { return a.m_link.error; }
    static const std::string& link_preview(App& a) { return a.m_link.preview; }
    static int link_format_runs(App& a) { return a.m_link.fmt_runs; }
    static const tc::LinkOpts& link_opts(App& a, Doc* d) { return a.link_opts(d); }
    static void save_source_to(App& a, Doc* d, const std::string& path) { a.save_source_to(d, path); }
    // Turns of the loop until the build under way has reported.
    static void finish_build(App& a)
    {
        // The wait is capped at 6000 turns of 10 ms, about a minute, and the function returns
        // quietly if the build is still running. It sleeps only while building, so a build that
        // has just finished costs no extra delay.
        for (int i = 0; i < 6000 && a.building(); ++i) {
            a.poll_build();
            if (a.building())
                SDL_Delay(10);
        }
    }
    static std::string snap_sources_path() { return App::snap_sources_path(); }
    static std::string about_build() { return App::about_build(); }
};
