// The hit list of the last painted frame and the one table from Hit id to
// the action of a press on it.
#include "app/app.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace {

// Rectangles are half-open: a point on the left or top edge is inside, one on the right or bottom
// edge is not, so two rectangles sharing an edge never both claim it. With h.x = 10 and h.w = 5, x
// = 10 is inside and x = 15 is not.
bool inside(const Hit& h, double x, double y)
{
    return x >= h.x && x < h.x + h.w && y >= h.y && y < h.y + h.h;
}

} // namespace

// Walks m_hits from the back and returns the first rectangle holding the point, or nullptr when
// none does. The pointer points into m_hits and stays good only while that vector is left
// unchanged.
const Hit* App::hit_at(double x, double y) const
{
    // The rectangle painted last wins.
    for (auto it = m_hits.rbegin(); it != m_hits.rend(); ++it)
        if (inside(*it, x, y))
            return &*it;
    return nullptr;
}

// Every rectangle under the point, in the same topmost-first order hit_at uses, so out.front() is
// what hit_at would return; the vector is empty when nothing is under the point.
std::vector<const Hit*> App::hits_under(double x, double y) const
{
    std::vector<const Hit*> out;
    for (auto it = m_hits.rbegin(); it != m_hits.rend(); ++it)
        if (inside(*it, x, y))
            out.push_back(&*it);
    return out;
}

Editor* App::typing_target()
{
    // Text goes only where the user can see it land: never into a
    // placeholder behind the welcome page, never past an open dialog.
    if (m_modal != Modal::None || m_menus.open >= 0 || m_focus != Focus::Editor)
        return nullptr;
    Doc* d = shown_doc();
    // A binary document has no editor text to type into, so it is refused like a placeholder.
    if (is_placeholder(d) || d->kind == DocKind::Binary)
        return nullptr;
    return &d->ed;
}

// The caret is drawn only where a key press would land. For the editor this asks typing_target, so
// the two checks cannot disagree.
bool App::caret_shown()
{
    if (m_modal != Modal::None || m_menus.open >= 0)
        return false;
    switch (m_focus) {
    case Focus::Editor: return typing_target() != nullptr;
    case Focus::Find: return m_findbar.open;
    // The replace field's caret needs both the bar and its replace row open.
    case Focus::Replace: return m_findbar.open && m_findbar.replace_open;
    default: return false;
    }
}

// Always returns true: a press on the dimmed background is consumed even when the dialog stays.
// The license page closes through dialog_escape. Settings applies the tool paths first, as
// set_close does, so closing by the background keeps the typed paths.
bool App::click_modal_bg()
{
    if (m_modal == Modal::License) {
        dialog_escape();
        return true;
    }
    if (m_modal == Modal::Settings)
        apply_tool_paths();
    switch (m_modal) {
    case Modal::Language:
    case Modal::About:
    case Modal::Reference:
    case Modal::Settings:
    case Modal::Convert:
    case Modal::Link:
        // Dialogs that only show or set things close; the ones waiting for
        // an answer stay.
        close_modal();
        break;
    default:
        break;
    }
    return true;
}

// A press is tried in order: the modal background, the reference dialog, press_button, then the
// two id tables. m_dirty is set first, so every press repaints, even one no handler takes.
void App::click(const Hit& hit)
{
    m_dirty = true;
    if (hit.id == "modal_bg") {
        click_modal_bg();
        return;
    }
    if (m_modal == Modal::Reference && ref_mouse_down(hit, m_pointer.x, m_pointer.y))
        return;
    if (press_button(hit.id))
        return;

    using Action = void (*)(App&, const Hit&);
    // Built once on first call. The keys view string literals, so they stay valid for the whole
    // run.
    static const std::unordered_map<std::string_view, Action> table = {
        { "menu_bg", [](App& a, const Hit&) { a.open_menu(-1); } },
        { "menubar", [](App& a, const Hit& h) { a.open_menu(h.n == a.m_menus.open ? -1 : h.n); } },
        { "menu_up", [](App& a, const Hit&) { a.menu_scroll_by(-3 * 28); } },
        { "menu_down", [](App& a, const Hit&) { a.menu_scroll_by(3 * 28); } },
        { "menu_item",
          [](App& a, const Hit& h) {
              // h.n indexes m_menus.rows; a stale or negative index is ignored.
              if (h.n < 0 || size_t(h.n) >= a.m_menus.rows.size())
                  return;
              const MenuItem& it = a.m_menus.rows[size_t(h.n)];
              if (!it.enabled || it.separator)
                  return;
              // The action is copied before open_menu(-1), so it still runs if closing the menu
              // rebuilds rows and leaves `it` dangling.
              std::function<void()> action = it.act;
              a.open_menu(-1);
              if (action)
                  action();
          } },
        { "set_autodebug",
          [](App& a, const Hit&) {
              a.m_settings.auto_debug = !a.m_settings.auto_debug;
              a.queue_save();
          } },
        { "set_fmt",
          [](App& a, const Hit& h) {
              // h.n is clamped to the formats up to Bin. Clearing have_build marks the current
              // source's build as not matching the chosen format.
              a.m_settings.format = tc::format_key(tc::Format(std::clamp(h.n, 0, int(tc::Format::Bin))));
              a.m_source->have_build = false;
              a.queue_save();
          } },
        { "set_theme",
          [](App& a, const Hit& h) {
              // Any n picks one of the three names: -1 gives "auto", 7 gives "dark".
              static const char* const names[] = { "auto", "light", "dark" };
              a.choose_theme(names[std::clamp(h.n, 0, 2)]);
              a.queue_save();
          } },
        { "set_font", [](App& a, const Hit& h) { a.cmd_font(h.n); } },
        { "set_close",
          [](App& a, const Hit&) {
              a.apply_tool_paths();
              a.close_modal();
          } },
        { "tab_main",
          [](App& a, const Hit& h) {
              // Only an index inside m_docs activates a document; others do nothing.
              if (h.n >= 0 && size_t(h.n) < a.m_docs.size())
                  a.activate(a.m_docs[size_t(h.n)].get());
          } },
        { "tab_close",
          [](App& a, const Hit& h) {
              if (h.n >= 0 && size_t(h.n) < a.m_docs.size())
                  a.close_doc(a.m_docs[size_t(h.n)].get(), false);
          } },
        { "welcome_example", [](App& a, const Hit&) { a.cmd_open_example(); } },
        { "welcome_intro", [](App& a, const Hit&) { a.cmd_reference("", "intro"); } },
        { "tab_bottom",
          [](App& a, const Hit& h) {
              // An out-of-range n becomes the first tab or Console. Console and Program move the
              // focus to their input line; other tabs leave it where it was.
              const BottomTab tab = BottomTab(std::clamp(h.n, 0, int(BottomTab::Console)));
              a.m_settings.bottom_tab = tab;
              if (tab == BottomTab::Console)
                  a.m_focus = Focus::ConIn;
              else if (tab == BottomTab::Program)
                  a.m_focus = Focus::ProgIn;
              a.queue_save();
          } },
        { "msg_line",
          [](App& a, const Hit& h) {
              if (h.n <= 0 || a.is_placeholder(a.m_source))
                  return;
              a.m_settings.main_tab = MainTab::Source;
              a.m_focus = Focus::Editor;
              a.m_source->ed.goto_line(h.n - 1, true);
          } },
        { "watch_add", [](App& a, const Hit&) { a.cmd_watch_add(); } },
        { "find_close", [](App& a, const Hit&) { a.cmd_find(false); } },
        { "replace_one", [](App& a, const Hit&) { a.cmd_replace(false); } },
        { "replace_all", [](App& a, const Hit&) { a.cmd_replace(true); } },
        { "find_replace_toggle",
          [](App& a, const Hit&) {
              // Closing the replace row is always allowed; opening it only while the source tab is
              // in front, since cmd_replace works only on sources.
              if (a.m_findbar.replace_open)
                  a.m_findbar.replace_open = false;
              else if (a.m_settings.main_tab == MainTab::Source)
                  a.m_findbar.replace_open = true;
          } },
        { "find_next", [](App& a, const Hit&) { a.find_step(Seek::Forward, SeekFrom::Next); } },
        { "find_prev", [](App& a, const Hit&) { a.find_step(Seek::Backward, SeekFrom::Next); } },
    };
    // Ids of the dialogs and of the side panel go to their owners.
    static const std::unordered_map<std::string_view, Action> owned = {
        { "dlg_button", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "dlg_ok", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "dlg_cancel", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "lang", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "link_field", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "link_crt", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "link_ok", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "set_field", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "set_browse", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "set_auto", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "set_copy", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "set_lang", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "crash_send", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "crash_discard", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "conv_copy", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "comp_license", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "snap_sources", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "comp_url", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "lic_url", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "lic_back", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "url", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "mail", [](App& a, const Hit& h) { a.dialog_click(h, a.m_pointer.x); } },
        { "goto_running", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "lbl_goto", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "fold", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "reg_width", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "var", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "reg", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "flag", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "stack", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "bp_go", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "bp_del", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "watch_del", [](App& a, const Hit& h) { a.panel_click(h); } },
        { "watch_stop", [](App& a, const Hit& h) { a.panel_click(h); } },
    };
    // The general table is searched before the owned one; an id found in neither is ignored.
    if (auto it = table.find(hit.id); it != table.end())
        it->second(*this, hit);
    else if (auto ot = owned.find(hit.id); ot != owned.end())
        ot->second(*this, hit);
}
