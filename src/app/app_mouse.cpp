// The pointer: presses on what the last frame painted, drags of tabs,
// splitters and text, hover keys, tooltips, cursor shapes and the wheel.
#include "app/app.h"

#include "base/l10n.h"
#include "base/numfmt.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unistd.h>

namespace {

constexpr double kTabDragStart = 6; // pixels before a pressed tab moves
// Height in pixels of the status bar, which a drag of the bottom splitter keeps clear.
constexpr double kStatusH = 24;

} // namespace

// Every press asks for a repaint and drops the tooltip. A middle press may close a tab and stop
// there; otherwise the topmost hit of the last painted frame decides what the press does.
void App::mouse_down(double x, double y, int button, int clicks)
{
    m_dirty = true;
    m_pointer.x = x;
    m_pointer.y = y;
    m_pointer.tip.clear();
    // The middle button closes tabs only when no dialog is open. It finds the tab among all hits
    // under the pointer, not just the top one.
    if (button == SDL_BUTTON_MIDDLE && m_modal == Modal::None) {
        // A middle press closes the tab under it even through a hit on top.
        for (const Hit* h : hits_under(x, y))
            if (h->id == "tab_main") {
                // Hit numbers come from the last frame, so they are checked against the current
                // document list before use.
                if (h->n >= 0 && size_t(h->n) < m_docs.size())
                    close_doc(m_docs[size_t(h->n)].get(), false);
                return;
            }
        // With no hits at all, an open menu closes. The press still goes on to the topmost-hit
        // check below.
        if (m_hits.empty() && m_menus.open >= 0)
            open_menu(-1);
    }
    // A press on nothing closes any open menu and does nothing more.
    const Hit* top = hit_at(x, y);
    if (!top) {
        if (m_menus.open >= 0)
            open_menu(-1);
        return;
    }
    // The painter's list may be rebuilt by what the action does.
    const Hit h = *top;
    // The binary view, its bar, its question strip and its find bar.
    if (h.id != "tab_main" && bin_mouse_down(h, x, y, button, clicks))
        return;
    if (h.id == "editor") {
        editor_down(x, y, button, clicks);
    } else if (h.id == "tab_main" && button == SDL_BUTTON_LEFT) {
        // The same guard as above: a tab hit from a stale frame may point past the end of the
        // list.
        if (h.n < 0 || size_t(h.n) >= m_docs.size())
            return;
        Doc* d = m_docs[size_t(h.n)].get();
        activate(d);
        bool elf = d->img.m_kind == BinImage::Elf32 || d->img.m_kind == BinImage::Elf64;
        // Clicking the tab of an executable ELF binary, with auto-debug on, moves the debugger to
        // it. The file must pass the access check for execution.
        if (d->kind == DocKind::Binary && elf && m_settings.auto_debug && access(d->img.m_path.c_str(), X_OK) == 0) {
            // Another document's program under the debugger is not ended
            // by a click on a tab: the user stops it first.
            dbg::State st = m_proc.state();
            bool running = st == dbg::State::Running || st == dbg::State::Stopped;
            // If no program is live, the debugger switches to this tab's document. If another
            // document's program is live, the status line names it instead. If this document's own
            // program is live, nothing changes.
            if (!running)
                switch_debug_to_current();
            else if (m_debug_binary != d)
                status_tr(false, "run.other_live", m_debug_binary ? display_name(m_debug_binary, true) : std::string());
        }
        // The drag starts unmoved. drag_tab ignores the pointer until it has travelled
        // kTabDragStart pixels from drag_x0.
        m_tabs.drag = h.n;
        m_drag = Drag::Tab;
        m_tabs.drag_moved = false;
        m_tabs.drag_x0 = x;
        // The tab order and widths now; a drag places tabs by them, moved
        // as the order changes, not by the frame painted before.
        m_tabs.geo.clear();
        m_tabs.geo_x = x;
        // Widths are paired with document pointers, not indexes, so they stay right as drag_tab
        // reorders m_docs. geo_x is the left edge of the first tab hit found.
        for (const Hit& t : m_hits)
            if (t.id == "tab_main" && t.n >= 0 && size_t(t.n) < m_docs.size()) {
                if (m_tabs.geo.empty())
                    m_tabs.geo_x = t.x;
                m_tabs.geo.emplace_back(m_docs[size_t(t.n)].get(), t.w);
            }
    } else if (h.id == "split_bottom") {
        m_drag = Drag::Bottom;
    } else if (h.id == "split_right") {
        m_drag = Drag::Right;
    } else if (h.id == "con_in") {
        // Focus moves to the clicked field, and its caret is placed at the pointer's x.
        m_focus = Focus::ConIn;
        m_bottom.con_in.click(x, "");
    } else if (h.id == "prog_in") {
        m_focus = Focus::ProgIn;
        m_bottom.prog_in.click(x, "");
    } else if (h.id == "find_in") {
        // Coming from the view, the find begins again at its cursor.
        if (m_focus != Focus::Find && bin_shown() && !is_placeholder(m_binary))
            m_binary->bv.find_anchor();
        m_focus = Focus::Find;
        m_findbar.text.click(x, "");
    } else if (h.id == "replace_in") {
        m_focus = Focus::Replace;
        m_findbar.replace.click(x, "");
    } else if (h.id == "dlg_field") {
        // Other hits, such as buttons and menu rows, go to the generic click handler.
        dialog_click(h, x);
    } else {
        click(h);
    }
}

void App::editor_down(double x, double y, int button, int clicks)
{
    // Any press in the editor drops the completion list and gives the editor focus. Without a
    // typing target nothing more happens.
    m_complete.rows.clear();
    m_focus = Focus::Editor;
    Editor* ed = typing_target();
    if (!ed)
        return;
    // A right press outside the selection first moves the caret there as a plain single click,
    // while a press inside keeps the selection. mouse_up ends the press so no drag follows, then
    // the context menu opens.
    if (button == SDL_BUTTON_RIGHT) {
        if (!ed->selection_contains(x, y))
            ed->mouse_down(x, y, 1, Editor::Press::Plain);
        ed->mouse_up();
        ed_context(x, y);
        return;
    }
    SDL_Keymod mod = SDL_GetModState();
    // Middle button or Alt means a column press, Shift extends, anything else is plain. Shift+Alt
    // gives Column, because Alt is tested first.
    Editor::Press press = button == SDL_BUTTON_MIDDLE || (mod & KMOD_ALT) ? Editor::Press::Column
                          : (mod & KMOD_SHIFT)                             ? Editor::Press::Extend
                                                                           : Editor::Press::Plain;
    // A non-negative result is a line whose breakpoint mark was pressed. Its breakpoint is toggled
    // and no text drag starts.
    int bp_line = ed->mouse_down(x, y, clicks, press);
    if (bp_line >= 0) {
        toggle_source_bp(shown_doc(), bp_line);
        return;
    }
    // Ctrl with a non-column press ends the press at once. If the word under the pointer is a
    // label at the caret's new line, it jumps to that label's definition.
    if ((mod & KMOD_CTRL) && press != Editor::Press::Column) {
        ed->mouse_up();
        std::string word = ed->word_at(x, y);
        int line = ed->caret().line;
        if (!word.empty() && ed->is_label(word, line))
            cmd_goto_definition(word, line);
        return;
    }
    // Any other press becomes a text drag, which mouse_move feeds and mouse_up ends.
    m_drag = Drag::Editor;
}

void App::drag_tab(double x)
{
    // Until the pointer has moved kTabDragStart pixels from the press, the tab stays put and
    // nothing is repainted.
    if (!m_tabs.drag_moved) {
        if (std::fabs(x - m_tabs.drag_x0) < kTabDragStart)
            return;
        m_tabs.drag_moved = true;
    }
    m_dirty = true;
    // Slots of the measured tabs in today's order. The dragged tab moves
    // past a neighbour only when the pointer would then lie inside its
    // new slot, so a narrow tab next to a wide one does not swing back.
    for (size_t guard = 0; guard <= m_docs.size(); ++guard) {
        if (m_tabs.drag < 0 || size_t(m_tabs.drag) >= m_docs.size())
            return;
        struct Slot {
            int index;
            double x, w;
        };
        std::vector<Slot> slots;
        double at = m_tabs.geo_x;
        int mine = -1;
        // Slots are laid out in the current document order from geo_x, with a 2-pixel gap between
        // tabs. Documents not measured at the press get no slot.
        for (size_t i = 0; i < m_docs.size(); ++i)
            for (const auto& [doc, w] : m_tabs.geo)
                if (doc == m_docs[i].get()) {
                    if (int(i) == m_tabs.drag)
                        mine = int(slots.size());
                    slots.push_back({ int(i), at, w });
                    at += w + 2;
                }
        if (mine < 0)
            return;
        const Slot& s = slots[size_t(mine)];
        int target = -1;
        // Moving right needs the pointer past the slot's right edge and inside where the dragged
        // tab would begin after the swap (s.x + next.w + 2). For example, with s.x=100, s.w=40 and
        // a next tab 120 wide, x must reach 222, not 140. Moving left mirrors this: x must fall
        // before the new slot's right end.
        if (x >= s.x + s.w && size_t(mine + 1) < slots.size() && x >= s.x + slots[size_t(mine + 1)].w + 2)
            target = slots[size_t(mine + 1)].index;
        else if (x < s.x && mine > 0 && x < s.x - slots[size_t(mine - 1)].w - 2 + s.w)
            target = slots[size_t(mine - 1)].index;
        if (target < 0)
            return;
        // The document's owner is moved out and inserted at the neighbour's index, and the drag
        // index follows it for the next pass.
        auto moved = std::move(m_docs[size_t(m_tabs.drag)]);
        m_docs.erase(m_docs.begin() + m_tabs.drag);
        m_docs.insert(m_docs.begin() + target, std::move(moved));
        m_tabs.drag = target;
    }
}

void App::mouse_move(double x, double y)
{
    m_pointer.x = x;
    m_pointer.y = y;
    switch (m_drag) {
    case Drag::Bottom: {
        // The bottom pane's height runs from the pointer down to the status bar. It is at least 80
        // pixels and at most what leaves the main area 60 pixels below main_y plus 80 more. For
        // example, a window 800 high with the pointer at y=500 gives 276, a fraction of 0.345.
        double h = m_window.h - kStatusH - y;
        if (h < 80)
            h = 80;
        else
            h = std::min(h, m_window.h - (m_layout.main_y + 60) - kStatusH - 80);
        // The fraction is kept between 0.1 and 0.8. A window height of 1 or less stores 0.8, which
        // avoids dividing by zero.
        m_settings.bottom_frac = m_window.h > 1 ? std::clamp(h / m_window.h, 0.1, 0.8) : 0.8;
        m_dirty = true;
        return;
    }
    case Drag::Right: {
        // The panel's width is measured from whichever edge it sits on. Its lower bound is 220
        // pixels as a fraction but never above 0.6: a window 1000 wide gives 0.22 to 0.6, while
        // one 300 wide pins it to 0.6.
        double w = m_settings.side_left ? x : m_window.w - x;
        if (m_window.w > 0)
            m_settings.right_frac = std::clamp(w / m_window.w, std::min(220 / m_window.w, 0.6), 0.6);
        m_dirty = true;
        return;
    }
    case Drag::Editor:
        if (Editor* ed = typing_target())
            ed->mouse_drag(x, y);
        m_dirty = true;
        return;
    case Drag::Bin:
        bin_mouse_move(x, y);
        return;
    case Drag::Tab:
        drag_tab(x);
        return;
    case Drag::None:
        break;
    }
    // Only without a drag does the pointer update hover, tooltip and cursor.
    hover_at(x, y);
}

std::string App::editor_hover(double x, double y, std::string* key_add)
{
    Editor& ed = m_source->ed;
    std::string next;
    // A two-character note word is taken as a flag. When the word after it has the form old,
    // arrow, new (the arrow is three bytes here, so five in all), both digits go to the tip;
    // otherwise both are -1. For example "0→1" gives old 0, now 1.
    std::string note = ed.note_word_at(x, y, &next);
    if (!note.empty() && note.size() == 2) {
        // A flag's change in a step note reads "0→1".
        bool form = next.size() == 5 && (next[0] == '0' || next[0] == '1') && next.compare(1, 3, "→") == 0 &&
                    (next[4] == '0' || next[4] == '1');
        int now = form ? next[4] - '0' : -1, old = form ? next[0] - '0' : -1;
        *key_add = ":" + note;
        return flag_tip(note, now, old, false);
    }
    std::string word = ed.word_at(x, y);
    // The word is lower-cased for the register and symbol lookups.
    for (char& c : word)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string tip;
    uint64_t v = 0;
    int bytes = 0;
    // Tips are tried in this order: a number starting with a digit, a register's value while live,
    // a symbol while live, then the editor's own tip for the word.
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) && numfmt::parse(word, &v, &bytes))
        tip = numfmt::tip(v, bytes);
    else if (live() && reg(word, &v))
        tip = reg_tip(word, v);
    else if (live())
        tip = symbol_tip(word);
    if (tip.empty() && !word.empty())
        tip = editor_tip(word, x, y);
    if (!tip.empty())
        *key_add = ":" + word;
    return tip;
}

void App::hover_at(double x, double y)
{
    const Hit* h = hit_at(x, y);
    // Off every hit, the arrow cursor returns. Hover and tip are cleared, with a repaint only if
    // either held something.
    if (!h) {
        set_cursor(nullptr);
        if (!m_pointer.hover.empty() || !m_pointer.tip.empty()) {
            m_pointer.hover.clear();
            m_pointer.tip.clear();
            m_dirty = true;
        }
        return;
    }
    // The hover key joins the hit's id and number, such as "menu_item#3"; content tips below may
    // add to it.
    std::string hover = h->id + "#" + std::to_string(h->n);
    std::string tip = h->tip;
    // Content tips from the editor or binary view appear only when no dialog or menu is open.
    const bool quiet = m_modal == Modal::None && m_menus.open < 0;
    if (h->id == "editor" && quiet && !is_placeholder(m_source) && m_source->kind == DocKind::Source) {
        std::string add;
        std::string t = editor_hover(x, y, &add);
        if (!t.empty()) {
            tip = t;
            hover += add;
        }
    } else if (h->id == "binview" && quiet) {
        std::string t = bin_tip(*h, x, y);
        if (!t.empty()) {
            tip = t;
            hover += ":" + t;
        }
    }
    // While a menu-bar menu is open (not the context menu, 100), resting on another bar entry
    // opens that menu. Within a menu, the hovered row follows the pointer.
    if (m_menus.open >= 0 && m_menus.open != 100 && h->id == "menubar" && h->n != m_menus.open)
        open_menu(h->n);
    else if (m_menus.open >= 0 && h->id == "menu_item" && m_menus.hover != h->n) {
        m_menus.hover = h->n;
        m_dirty = true;
    }
    set_cursor(h);
    // Repaints only when the hover key or the tip text changed.
    if (hover == m_pointer.hover && tip == m_pointer.tip)
        return;
    m_pointer.hover = hover;
    m_pointer.tip = tip;
    m_dirty = true;
}

void App::set_cursor(const Hit* h)
{
    Cursor kind = Cursor::Arrow;
    if (h) {
        const std::string& id = h->id;
        // The editor shows the text cursor only right of its gutter, since x here is m_pointer.x
        // measured against main_x plus the gutter width.
        if ((id == "editor" && m_pointer.x > m_source->ed.gutter_width() + m_layout.main_x) || id == "con_in"
            || id == "prog_in" || id == "find_in" || id == "dlg_field")
            kind = Cursor::IBeam;
        else if (id == "split_bottom")
            kind = Cursor::NorthSouth;
        else if (id == "split_right" || id == "binsplit" || id == "binsplit1")
            kind = Cursor::WestEast;
    }
    m_pointer.cursor_kind = kind;
    // The array must keep the Cursor enum's order, because kind indexes it.
    SDL_Cursor* const cursors[] = { m_window.cursor_arrow, m_window.cursor_ibeam, m_window.cursor_ns,
                                    m_window.cursor_we };
    SDL_Cursor* c = cursors[size_t(kind)];
    // A cursor not made at start is skipped, and SDL_SetCursor is called only when the shape
    // changes.
    if (c && c != m_pointer.cursor_set) {
        SDL_SetCursor(c);
        m_pointer.cursor_set = c;
    }
}

void App::mouse_up(double x, double y)
{
    (void)x;
    (void)y;
    switch (m_drag) {
    case Drag::Editor:
        if (Editor* ed = typing_target())
            ed->mouse_up();
        break;
    case Drag::Bin: bin_mouse_up(); break;
    case Drag::Bottom:
    // Splitter drags only change settings in memory while moving; they are saved once, at release.
    case Drag::Right: queue_save(); break;
    case Drag::Tab:
        // A tab that was pressed but never passed the drag threshold leaves the stored tab order
        // alone.
        if (m_tabs.drag_moved)
            remember_tabs();
        break;
    case Drag::None: break;
    }
    m_drag = Drag::None;
    // The measured tab widths belong to one drag only and are dropped with it.
    m_tabs.geo.clear();
    m_dirty = true;
}

void App::wheel(double mx, double my, double dy)
{
    // While a dialog is open, it takes every wheel turn.
    if (m_modal != Modal::None) {
        dialog_wheel(mx, my, dy);
        m_dirty = true;
        return;
    }
    // The pane under an open menu is not what the user looks at: the
    // menu closes and nothing scrolls, unless the wheel turns over a
    // menu too tall for the window.
    if (m_menus.open >= 0) {
        for (const Hit* h : hits_under(mx, my))
            if (h->id == "menu_box") {
                // Each wheel unit moves the menu by 84 pixels. A positive dy scrolls toward the
                // first rows.
                menu_scroll_by(-dy * 3 * 28);
                return;
            }
        open_menu(-1);
        m_dirty = true;
        return;
    }
    // Over the tab strip the wheel scrolls tabs that do not fit.
    const LayoutState& l = m_layout;
    // The tab strip is the 32-pixel band at the top of the main area. It scrolls 60 pixels per
    // unit, between 0 and the overflow, only while some tabs do not fit.
    if (my >= l.main_y && my < l.main_y + 32 && mx >= l.main_x && mx < l.main_x + l.main_w && m_tabs.overflow > 0) {
        m_tabs.scroll = std::clamp(m_tabs.scroll - dy * 60, 0.0, m_tabs.overflow);
        m_dirty = true;
        return;
    }
    for (const Hit* h : hits_under(mx, my)) {
        const std::string& id = h->id;
        if (id == "editor") {
            // The typing target comes first. The shown source editor scrolls when there is none.
            if (Editor* ed = typing_target())
                ed->wheel(dy);
            else if (!is_placeholder(m_source) && m_source->kind == DocKind::Source)
                m_source->ed.wheel(dy);
            m_dirty = true;
            return;
        }
        if (id == "binview") {
            bin_wheel(mx, my, dy);
            m_dirty = true;
            return;
        }
        // The bottom pane's lists and the side panel scroll themselves; a
        // hit on top of a scrollable area passes the wheel on.
        if (debug_wheel(*h, dy) || (id == "pane_right" && panel_wheel(mx, my, dy)))
            return;
    }
}
