// Key bindings of the editor: caret moves, selections, the keyboard block
// selection and the Ctrl commands.
#include "editor/editor.h"
#include "editor/editor_chars.h"
#include "editor/editor_measure.h"

#include <SDL.h>

#include <algorithm>

namespace {

using edchars::utf8_cont;


// A bare modifier press must not end block mode before the arrow or letter that follows it.
bool is_modifier_key(SDL_Keycode k)
{
    return k == SDLK_LCTRL || k == SDLK_RCTRL || k == SDLK_LSHIFT || k == SDLK_RSHIFT || k == SDLK_LALT
           || k == SDLK_RALT;
}

// Ctrl commands that keep a block selection (its clipboard and undo).
bool block_ctrl_key(SDL_Keycode k)
{
    return k == SDLK_c || k == SDLK_v || k == SDLK_x || k == SDLK_y || k == SDLK_z;
}

} // namespace

// Bytes from 0x80 up count as word characters, so a multibyte UTF-8 letter is never split by word
// moves.
bool edview::word_char(unsigned char c) { return edchars::is_alnum(c) || c == '_' || c == '.' || c >= 0x80; }

using edview::word_char;

bool Editor::is_delete_lines_key(const SDL_Keysym& k)
{
    return k.sym == SDLK_k && (k.mod & KMOD_CTRL) && (k.mod & KMOD_SHIFT);
}

void Editor::jump_to(Pos p, bool shift)
{
    m_want_x = -1;
    m_caret = clamp(p);
    if (!shift)
        m_anchor = m_caret;
    ensure_caret_visible();
}

// The pixel x of the first vertical move is kept in m_want_x, so passing short lines does not lose
// the column. The target line is clamped to the document.
void Editor::vertical_move(int n, bool shift)
{
    if (m_want_x < 0)
        m_want_x = x_of(m_caret);
    const int target = std::clamp(m_caret.line + n, 0, m_lines.size() - 1);
    m_caret = clamp({ target, index_at_x(target, m_want_x) });
    if (!shift)
        m_anchor = m_caret;
    ensure_caret_visible();
}

// The first call starts a zero-width block at the caret. Later calls move only the moving corner:
// rows clamped to the document, and x by one monospace advance, never below 0 and unbounded to the
// right.
void Editor::block_key(int dx, int dy)
{
    if (!m_block) {
        m_block = true;
        m_bl0 = m_bl1 = m_caret.line;
        m_bx0 = m_bx1 = x_of(m_caret);
    }
    const double adv = gfx::mono_advance(measure().cr(), m_font);
    m_bl1 = std::clamp(m_bl1 + dy, 0, m_lines.size() - 1);
    if (dx < 0)
        m_bx1 = std::max(m_bx1 - adv, 0.0);
    else if (dx > 0)
        m_bx1 += adv;
    m_anchor = m_caret = { m_bl1, index_at_x(m_bl1, m_bx1) };
    ensure_caret_visible();
}

// At the end of a line, the caret moves to the start of the next one. Otherwise it skips the rest
// of the current word, then the non-word bytes after it.
Editor::Pos Editor::word_right(Pos p) const
{
    const std::string& s = m_lines[p.line];
    const int n = int(s.size());
    if (p.col >= n)
        return p.line + 1 < m_lines.size() ? Pos { p.line + 1, 0 } : p;
    int i = p.col;
    while (i < n && word_char((unsigned char)s[size_t(i)]))
        ++i;
    while (i < n && !word_char((unsigned char)s[size_t(i)]))
        ++i;
    return { p.line, i };
}

Editor::Pos Editor::word_left(Pos p) const
{
    if (p.col <= 0)
        return p.line > 0 ? Pos { p.line - 1, int(m_lines[p.line - 1].size()) } : p;
    const std::string& s = m_lines[p.line];
    int i = p.col;
    while (i > 0 && !word_char((unsigned char)s[size_t(i) - 1]))
        --i;
    while (i > 0 && word_char((unsigned char)s[size_t(i) - 1]))
        --i;
    return { p.line, i };
}

void Editor::tab_key(bool shift)
{
    if (m_anchor.line != m_caret.line) {
        indent(shift);
        return;
    }
    if (shift) {
        indent(true);
        return;
    }
    const std::string& s = m_lines[m_caret.line];
    // Within the indentation of a tab-indented line a tab, not spaces in
    // front of its tabs.
    if (m_caret.col <= edchars::leading_blanks(s) && indent_step(s) == "\t") {
        insert("\t");
        return;
    }
    // v is the visual column, with tabs stopping at multiples of 8, and spaces fill up to the next
    // multiple of 4. Example: "\tab" with the caret at column 3 gives v = 10, so 2 spaces.
    int v = 0;
    for (int i = 0; i < m_caret.col && i < int(s.size()); ++i)
        v = s[size_t(i)] == '\t' ? (v / 8 + 1) * 8 : v + 1;
    insert(std::string(size_t(4 - v % 4), ' '));
}

// Returns false for keys without a Ctrl command, so key can report them unhandled.
bool Editor::ctrl_key(int sym, bool shift)
{
    switch (sym) {
    case SDLK_SLASH: toggle_comment(); return true;
    case SDLK_a: select_all(); return true;
    case SDLK_c: copy(); return true;
    case SDLK_d: duplicate_lines(); return true;
    case SDLK_v: paste(); return true;
    case SDLK_x: cut(); return true;
    case SDLK_z:
        if (shift)
            redo();
        else
            undo();
        return true;
    case SDLK_y: redo(); return true;
    default: return false;
    }
}

bool Editor::key(const SDL_Keysym& k)
{
    const SDL_Keycode sym = k.sym;
    const bool shift = k.mod & KMOD_SHIFT;
    const bool ctrl = k.mod & KMOD_CTRL;
    const bool alt = k.mod & KMOD_ALT;

    // Alt+Shift arrows grow the block, and Alt+Up/Down moves the selected lines. These are checked
    // before the block-mode filter below.
    if (alt && shift) {
        switch (sym) {
        case SDLK_UP: block_key(0, -1); return true;
        case SDLK_DOWN: block_key(0, 1); return true;
        case SDLK_LEFT: block_key(-1, 0); return true;
        case SDLK_RIGHT: block_key(1, 0); return true;
        default: break;
        }
    } else if (alt) {
        if (sym == SDLK_UP || sym == SDLK_DOWN) {
            move_lines(sym == SDLK_UP ? -1 : 1);
            return true;
        }
    }
    if (is_delete_lines_key(k)) {
        delete_lines();
        return true;
    }

    // While a block is active, printable keys without Ctrl or Alt keep it, since their text
    // arrives through text_input. Any other key ends block mode before being handled. Backspace
    // and Delete pass through to act on the block.
    if (m_block && sym != SDLK_BACKSPACE && sym != SDLK_DELETE) {
        if (ctrl && block_ctrl_key(sym))
            return ctrl_key(sym, shift);
        const bool keep = is_modifier_key(sym) || (sym >= 32 && sym <= 126 && !ctrl && !alt);
        if (!keep)
            m_block = false;
    }

    const Pos c = m_caret;
    const std::string& s = m_lines[c.line];
    const int last = m_lines.size() - 1;
    switch (sym) {
    case SDLK_TAB: tab_key(shift); return true;
    case SDLK_BACKSPACE: backspace(); return true;
    case SDLK_DELETE: del(); return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: newline(); return true;
    case SDLK_HOME:
        if (ctrl) {
            jump_to({ 0, 0 }, shift);
        } else {
            const int f = edchars::leading_blanks(s);
            // Home toggles between the first non-blank column and column 0.
            jump_to({ c.line, c.col == f ? 0 : f }, shift);
        }
        return true;
    case SDLK_END:
        jump_to(ctrl ? Pos { last, int(m_lines[last].size()) } : Pos { c.line, int(s.size()) }, shift);
        return true;
    case SDLK_PAGEUP: vertical_move(-(visible_lines() - 1), shift); return true;
    case SDLK_PAGEDOWN: vertical_move(visible_lines() - 1, shift); return true;
    case SDLK_UP:
        // Ctrl+Up and Ctrl+Down scroll the view without moving the caret.
        if (ctrl)
            wheel(1);
        else
            vertical_move(-1, shift);
        return true;
    case SDLK_DOWN:
        if (ctrl)
            wheel(-1);
        else
            vertical_move(1, shift);
        return true;
    case SDLK_RIGHT:
        // Without Shift, an arrow collapses an existing selection to its end instead of moving
        // from the caret.
        if (!shift && has_selection()) {
            jump_to(sel_end(), false);
        } else if (ctrl) {
            jump_to(word_right(c), shift);
        } else if (c.col < int(s.size())) {
            int i = c.col + 1;
            // Skips continuation bytes so the caret never stops inside a multibyte character.
            while (i < int(s.size()) && utf8_cont((unsigned char)s[size_t(i)]))
                ++i;
            jump_to({ c.line, i }, shift);
        } else {
            jump_to(c.line < last ? Pos { c.line + 1, 0 } : c, shift);
        }
        return true;
    case SDLK_LEFT:
        if (!shift && has_selection()) {
            jump_to(sel_start(), false);
        } else if (ctrl) {
            jump_to(word_left(c), shift);
        } else if (c.col > 0) {
            int i = c.col - 1;
            while (i > 0 && utf8_cont((unsigned char)s[size_t(i)]))
                --i;
            jump_to({ c.line, i }, shift);
        } else {
            jump_to(c.line > 0 ? Pos { c.line - 1, int(m_lines[c.line - 1].size()) } : c, shift);
        }
        return true;
    default: break;
    }
    // Keys not handled above only count when Ctrl is held and ctrl_key knows them.
    return ctrl && ctrl_key(sym, shift);
}
