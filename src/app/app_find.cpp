// The find bar with its replace row, and the editor's font size: the
// commands choose the document (the binary view when it is in front, else
// the current source), the editor and the binary view do the searching.
#include "app/app.h"

#include "base/l10n.h"

#include <algorithm>
#include <cctype>

namespace {

// The editor's search ignores the case of ASCII letters.
bool same_ignoring_case(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

void App::cmd_find(bool open)
{
    m_findbar.open = open;
    if (open && bin_shown()) {
        bin_open_find();
    } else if (open) {
        const Editor& ed = m_source->ed;
        if (ed.has_selection()) {
            std::string sel = ed.selected_text();
            if (sel.find('\n') == std::string::npos)
                m_findbar.text.set(sel);
        }
        m_findbar.text.select_all();
        m_focus = Focus::Find;
        m_settings.main_tab = MainTab::Source;
    } else {
        m_findbar.replace_open = false;
        if (m_bin.search && m_bin.search == m_binary->id) {
            m_binary->bv.find_cancel();
            m_bin.search = 0;
        }
        if (!is_placeholder(m_binary))
            m_binary->bv.m_hit_len = 0;
        if (m_focus == Focus::Find || m_focus == Focus::Replace)
            m_focus = bin_shown() ? Focus::Bin : Focus::Editor;
    }
    m_dirty = true;
}

bool App::find_step(Seek way, SeekFrom from)
{
    if (m_findbar.text.text.empty())
        return false;
    if (bin_shown()) {
        // The bytes are searched in slices over the next loop turns; the
        // answer is known here only when the first slice settled it.
        bin_find(way, from);
        return m_bin.search == 0 && m_binary->bv.m_hit_len > 0;
    }
    if (is_placeholder(m_source) || m_source->kind == DocKind::Binary)
        return false;
    bool found = m_source->ed.find(m_findbar.text.text, way, from);
    if (found)
        status("", false);
    else
        status_tr(true, "find.none");
    m_dirty = true;
    return found;
}

void App::cmd_replace(bool all)
{
    if (m_findbar.text.text.empty() || is_placeholder(m_source) || m_source->kind == DocKind::Binary)
        return;
    m_settings.main_tab = MainTab::Source;
    Editor& ed = m_source->ed;
    const std::string& what = m_findbar.text.text;
    const std::string& with = m_findbar.replace.text;
    int n = all ? ed.replace_all(what, with) : ed.replace_next(what, with);
    if (n > 0)
        status_tr(false, "find.replaced", n);
    else if (!all && same_ignoring_case(ed.selected_text(), m_findbar.text.text))
        status("", false); // the first press only selects the next match
    else
        status_tr(true, "find.none");
    m_dirty = true;
}

void App::cmd_font(double step)
{
    double size = step == 0 ? 14.0 : m_settings.font + step;
    m_settings.font = std::clamp(size, 9.0, 32.0);
    m_dirty = true;
    queue_save();
}
