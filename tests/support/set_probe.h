/*
 * Exposes to tests the Settings dialog's text fields, tool detection results and scroll metrics,
 * and the Language dialog's filter, selection and grid layout. It also exposes App's helpers for
 * the sandbox file hint and for opening links. The tool entries found, version, waiting and
 * auto_path share one index i, so the same i names the same tool in each. Most members forward one
 * field or call; pick_language first turns a language code into its position in L10n::available()
 * and then calls App's own picker with that index.
 */
#pragma once
// The tests' view of the Settings and Language dialogs, the sandbox hints
// and the link opener inside the application object.
#include "app/app.h"
#include "base/l10n.h"

struct SetProbe {
    static void cmd_settings(App& a) { a.cmd_settings(); }
    static void cmd_language(App& a) { a.cmd_language(); }
    static TextField& field(App& a, int i) { return a.m_set.field[i]; }
    static int focus(App& a) { return a.m_set.focus; }
    static const std::string& found(App& a, int i) { return a.m_set.tool_found[i]; }
    static const std::string& version(App& a, int i) { return a.m_set.tool_ver[i]; }
    static bool waiting(App& a, int i) { return a.m_set.tool_waiting[i]; }
    static bool crt32(App& a) { return a.m_set.crt32; }
    static bool crt32_waiting(App& a) { return a.m_set.crt32_waiting; }
    static const std::string& auto_path(App& a, int i) { return a.m_set.tool_auto[i]; }
    static std::string install_command(App& a) { return a.tools_install_command(); }
    static double scroll(App& a) { return a.m_set.scroll; }
    static double content_h(App& a) { return a.m_set.content_h; }
    static double view_h(App& a) { return a.m_set.view_h; }

    static std::vector<int> filtered(App& a) { return a.m_lang.filtered(); }
    static TextField& filter(App& a) { return a.m_lang.filter; }
    // A reference, so a test can move the selection directly.
    static int& sel(App& a) { return a.m_lang.sel; }
    // The language with this code, as the dialog picks it; false when none has it.
    static bool pick_language(App& a, const std::string& code)
    {
        // App's picker takes a position in this list, so the list is fetched here and searched in
        // order; the first entry with a matching code is picked.
        std::vector<L10n::LanguageInfo> langs = L10n::available();
        for (size_t i = 0; i < langs.size(); ++i)
            if (langs[i].code == code) {
                a.pick_language(int(i));
                return true;
            }
        return false;
    }
    static int lang_scroll(App& a) { return a.m_lang.scroll; }
    static int cols(App& a) { return a.m_lang.cols; }
    static bool lang_back(App& a) { return a.m_lang.back; }

    static bool snap_file_hint(App& a, const std::string& path) { return a.snap_file_hint(path); }
    static bool open_url(App& a, const char* url) { return a.open_url(url); }
    static void poll_links(App& a) { a.poll_links(); }
};
