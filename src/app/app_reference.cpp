// The Reference dialog's behaviour: opening at a word or topic, the list of
// a category or of search results, selection, keys, clicks, the wheel,
// inserting an example into the source, and the editor's hover help.
#include "app/app.h"

#include "base/l10n.h"

#include <algorithm>
#include <cmath>

using L10n::tr;

namespace {

// Entry rows moved by Ctrl+Page Up / Down.
constexpr int kRefPage = 12;

bool ctrl_held(const SDL_Keysym& k)
{
    return (k.mod & KMOD_CTRL) != 0;
}

} // namespace

// With a live process its width decides, and any width but 32 counts as 64. Otherwise an Elf32
// output format means 32, and failing both, ref::bits_of_source judges the width from the source's
// lines.
int App::ref_guess_bits()
{
    if (live())
        return m_proc.bits() == 32 ? 32 : 64;
    if (tc::format_from_key(m_settings.format) == tc::Format::Elf32)
        return 32;
    const Editor& ed = m_source->ed;
    return ref::bits_of_source([&](int i) { return ed.line(i); }, ed.line_count());
}

// Three openings: a word or topic naming an entry switches to that entry's category and shows it;
// a query, or nothing shown yet, filters the rows by it; an empty opening shows the last entry
// again. Each case clears cur before showing, so select sees a new entry and the detail scroll
// starts at 0.
void App::cmd_reference(const std::string& word, const std::string& topic)
{
    m_menus.open = -1;
    m_menus.hover = -1;
    m_pointer.tip.clear(); // an editor tip from before would cover the dialog
    if (m_modal != Modal::Reference)
        show_modal(Modal::Reference); // waits when another dialog is open
    m_ref.q.set("");
    m_ref.q.mono = false;
    m_ref.bits = ref_guess_bits();

    ref::Opening o = ref::opening(word, topic);
    if (o.entry.valid()) {
        m_ref.cat = int(o.entry.kind);
        m_ref.cur = {};
        m_ref.refresh(false);
        m_ref.show(o.entry);
    } else if (!m_ref.cur.valid() || !o.query.empty()) {
        m_ref.q.set(o.query);
        m_ref.cur = {};
        m_ref.refresh(false);
    } else {
        // Opening without a word returns to the entry shown last.
        ref::Entry last = m_ref.cur;
        m_ref.cur = {};
        m_ref.refresh(false);
        m_ref.show(last);
    }
    m_dirty = true;
}

// The list's own scroll always returns to the top. When no row is an entry, sel goes to -1 and cur
// is emptied, so the detail pane paints nothing and Insert is not offered.
void RefState::refresh(bool keep_selection)
{
    rows = ref::rows(q.text, cat);
    top = 0;
    int row = keep_selection && cur.valid() ? ref::row_of(rows, cur) : -1;
    if (row < 0)
        row = ref::first_entry_row(rows);
    if (row < 0) {
        sel = -1;
        cur = {};
    } else {
        select(row, true);
    }
}

// Headers and rows out of range are ignored and the selection stays as it was. The detail scroll
// is reset only for a different entry, so reselecting the shown one keeps its place.
void RefState::select(int row, bool centered)
{
    if (row < 0 || size_t(row) >= rows.size() || rows[size_t(row)].header)
        return;
    const ref::Entry& e = rows[size_t(row)].e;
    if (!(e == cur))
        scroll = 0;
    sel = row;
    cur = e;
    if (centered)
        center = true;
}

// When the query or category hides the entry, the query is cleared and the entry's own category
// listed. If the entry is still absent, the selection is left unchanged.
void RefState::show(const ref::Entry& e)
{
    int row = ref::row_of(rows, e);
    if (row < 0) {
        q.set("");
        cat = int(e.kind);
        refresh(false);
        row = ref::row_of(rows, e);
    }
    if (row >= 0)
        select(row, true);
}

bool App::ref_key(const SDL_Keysym& k)
{
    bool ctrl = ctrl_held(k);
    switch (k.sym) {
    case SDLK_TAB:
        if (m_ref.q.text.empty()) {
            // Categories cycle only while the query is empty; (cat + 4) % 5 steps back one, so
            // Shift+Tab from 0 gives 4.
            m_ref.cat = (k.mod & KMOD_SHIFT) ? (m_ref.cat + 4) % 5 : (m_ref.cat + 1) % 5;
            m_ref.refresh(false);
            m_dirty = true;
        }
        return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        // Enter alone does nothing here; only Ctrl+Enter inserts the example.
        if (ctrl)
            ref_insert();
        return true;
    case SDLK_UP:
    case SDLK_DOWN:
        m_ref.select(ref::step_row(m_ref.rows, m_ref.sel, k.sym == SDLK_UP ? -1 : 1), true);
        m_dirty = true;
        return true;
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN: {
        int dir = k.sym == SDLK_PAGEUP ? -1 : 1;
        if (ctrl) {
            m_ref.select(ref::step_row(m_ref.rows, m_ref.sel, dir * kRefPage), true);
        } else {
            // Plain Page keys scroll the detail pane by its visible height less 60, never less
            // than 60 px. Only the lower bound is kept here; paint_reference clamps the upper one.
            double page = std::max(m_ref.view_h - 60, 60.0);
            m_ref.scroll = std::max(0.0, m_ref.scroll + dir * page);
        }
        m_dirty = true;
        return true;
    }
    default:
        break;
    }
    // Any other key goes to the search field. The text is compared before and after, so the list
    // is rebuilt only when the query really changed.
    std::string before = m_ref.q.text;
    if (m_ref.q.key(k, false)) {
        m_caret.on = true;
        m_caret.t = SDL_GetTicks();
        m_dirty = true;
    }
    if (m_ref.q.text != before) {
        m_ref.refresh(false);
        m_dirty = true;
    }
    return true;
}

bool App::ref_modal_key(const SDL_Keysym& k)
{
    if (k.sym != SDLK_ESCAPE)
        return ref_key(k);
    // The first Escape clears the query and keeps the shown entry selected if the full category
    // holds it; a second Escape closes the dialog.
    if (!m_ref.q.text.empty()) {
        m_ref.q.set("");
        m_ref.refresh(true);
        m_dirty = true;
    } else {
        close_modal();
    }
    return true;
}

void App::ref_text(const char* utf8)
{
    m_ref.q.input(utf8);
    m_caret.on = true;
    m_caret.t = SDL_GetTicks();
    m_ref.refresh(false);
    m_dirty = true;
}

// False for ids that are not the dialog's, so the caller may handle them. ref_all and the dialog
// box take the click and do nothing, so it never falls through to closing.
bool App::ref_click(const Hit& h)
{
    if (h.id == "ref_cat") {
        m_ref.q.set("");
        // A category chip ends a search, since the chips mark no category while a query is set.
        m_ref.cat = std::clamp(h.n, 0, 4);
        m_ref.refresh(false);
        m_dirty = true;
    } else if (h.id == "ref_row") {
        m_ref.select(h.n, false);
        m_dirty = true;
    } else if (h.id == "ref_bits") {
        if (h.n == 32 || h.n == 64)
            m_ref.bits = h.n;
        m_dirty = true;
    } else if (h.id == "ref_insert") {
        ref_insert();
    } else if (h.id == "ref_q") {
        m_ref.q.click(m_pointer.x, "");
        m_caret.on = true;
        m_dirty = true;
    } else if (h.id != "ref_all" && h.id != "dlg_box") {
        return false;
    }
    return true;
}

bool App::ref_mouse_down(const Hit& h, double x, double y)
{
    m_pointer.x = x;
    m_pointer.y = y;
    if (ref_click(h))
        return true;
    if (h.id == "dlg_cancel" || h.id == "modal_bg")
        close_modal();
    // Nothing beneath the dialog takes a click while it is open.
    return true;
}

void App::ref_wheel(double x, double y, double dy)
{
    (void)y;
    // Over the list one wheel unit moves three entry rows of 44 px; elsewhere it scrolls the
    // detail by 60 px. Upper bounds are applied at paint.
    if (x >= m_ref.list_x && x < m_ref.list_x + m_ref.list_w)
        m_ref.top = std::max(0, m_ref.top - int(std::lround(dy * 3 * 44)));
    else
        m_ref.scroll = std::max(0.0, m_ref.scroll - 60 * dy);
    m_dirty = true;
}

void App::ref_insert()
{
    // No example for the entry and width: nothing happens and the dialog stays open.
    std::string text = ref::insert_text(m_ref.cur, m_ref.bits);
    if (text.empty())
        return;
    close_modal();
    if (is_placeholder(m_source))
        activate(new_doc(DocKind::Source));
    m_settings.main_tab = MainTab::Source;
    m_focus = Focus::Editor;

    // The range is chosen here and selected directly: keys sent to the
    // editor would select nothing on an empty line and leave the blanks
    // of an indented one in front of the example's own indentation.
    Editor& ed = m_source->ed;
    Editor::Pos c = ed.caret(), a = ed.anchor();
    // Caret and anchor are ordered, so from precedes to whichever way the selection was made.
    bool a_first = a.line < c.line || (a.line == c.line && a.col < c.col);
    ref::Pos from{ (a_first ? a : c).line, (a_first ? a : c).col };
    ref::Pos to{ (a_first ? c : a).line, (a_first ? c : a).col };
    bool sel = ed.has_selection();
    ref::Insertion ins = ref::insertion(text, ed.line(c.line), c.line, sel ? &from : nullptr, sel ? &to : nullptr);
    // Moving to from without extending, then to with extending, selects the chosen range, and
    // insert replaces it.
    ed.move_caret({ ins.from.line, ins.from.col }, false);
    ed.move_caret({ ins.to.line, ins.to.col }, true);
    ed.insert(ins.text);
    ed.ensure_caret_visible();
    status_tr(false, "ref.inserted");
    m_dirty = true;
}

std::string App::editor_tip(const std::string& word, double x, double y)
{
    (void)x;
    // The same width choice as ref_guess_bits, without the guess from the source.
    int bits = live() ? (m_proc.bits() == 32 ? 32 : 64) : tc::format_from_key(m_settings.format) == tc::Format::Elf32 ? 32 : 64;
    const Editor& ed = m_source->ed;
    return ref::editor_hover(word, [&](int i) { return ed.line(i); }, ed.line_count(), ed.line_at_y(y), bits);
}

