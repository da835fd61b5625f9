// Keys, mouse, wheel, hover tips and the status text of the binary view.
// Positions are clamped in signed arithmetic, so nothing wraps past 0.
#include "binview/binview.h"

#include "base/l10n.h"
#include "base/numfmt.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// v + d kept inside [lo, hi], without wrapping past either end.
uint64_t clamp_move(uint64_t v, int64_t d, uint64_t lo, uint64_t hi)
{
    // An empty range (hi below lo) yields lo. Both directions compare distances instead of
    // computing v + d, so neither end can wrap; if v already lies outside [lo, hi], the result is
    // pulled back inside.
    if (hi < lo)
        return lo;
    if (d < 0) {
        // -(d + 1) + 1 stays in range even for the most negative d. Example: v = 5, lo = 0, d =
        // -16 gives back = 16; since 5 < 16 the result is lo.
        uint64_t back = uint64_t(-(d + 1)) + 1;
        return v < lo + back ? lo : std::min(v - back, hi);
    }
    uint64_t fwd = uint64_t(d);
    // Example: v = 10, hi = 15, d = 16 gives hi - v = 5 < 16, so the result is hi.
    return v > hi || hi - v < fwd ? hi : std::max(v + fwd, lo);
}

} // namespace

bool BinView::key(const SDL_Keysym& k)
{
    bool ctrl = (k.mod & KMOD_CTRL) != 0;
    bool alt = (k.mod & KMOD_ALT) != 0;
    bool shift = (k.mod & KMOD_SHIFT) != 0;
    // A page is the number of visible rows minus one, at least 1. Example: m_h = 500, m_head = 20,
    // m_lh = 16 gives 30 - 1 = 29.
    int page = m_lh > 1 ? int((m_h - m_head) / m_lh) - 1 : 0;
    page = std::max(page, 1);

    // While a line is being edited, every key is consumed here and nothing reaches the hex pane or
    // the list.
    if (m_edit_active) {
        // Cancelling clears m_edit_active, so poll_edit discards the assembled code when it
        // arrives.
        if (m_asm.valid() && k.sym == SDLK_ESCAPE)
            cancel_edit(); // the answer, when it comes, is dropped
        if (m_overwrite_pending || m_asm.valid())
            return true; // waiting for nasm, or for the answer to the overwrite question
        if (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER)
            commit_edit();
        else if (k.sym == SDLK_ESCAPE)
            cancel_edit();
        else
            m_edit.key(k, false);
        return true;
    }
    // Ctrl+Shift+Z redoes, like Ctrl+Y.
    if (ctrl && k.sym == SDLK_z)
        return shift ? redo() : undo();
    if (ctrl && k.sym == SDLK_y)
        return redo();
    if (k.sym == SDLK_TAB) {
        // Tab cycles the focus: list, then hex digits, then ASCII column, then back to the list.
        // Each step restarts at the first digit of the byte.
        if (!m_hex_focus) {
            m_hex_focus = true;
            m_ascii = false;
        } else if (!m_ascii) {
            m_ascii = true;
        } else {
            m_hex_focus = false;
            m_ascii = false;
        }
        m_nib = 0;
        return true;
    }
    if (m_hex_focus) {
        uint64_t lo = hex_limit_lo(), hi = hex_limit_hi();
        // hi is exclusive, so hi <= lo means no byte can hold the cursor and the key is passed on.
        if (hi <= lo)
            return false;
        uint64_t last = hi - 1, bpr = uint64_t(m_bpr);
        uint64_t cur = m_cur;
        switch (k.sym) {
        case SDLK_LEFT: cur = clamp_move(cur, -1, lo, last); break;
        case SDLK_RIGHT: cur = clamp_move(cur, 1, lo, last); break;
        case SDLK_UP: cur = clamp_move(cur, -int64_t(bpr), lo, last); break;
        case SDLK_DOWN: cur = clamp_move(cur, int64_t(bpr), lo, last); break;
        case SDLK_PAGEUP: cur = clamp_move(cur, -int64_t(page) * int64_t(bpr), lo, last); break;
        case SDLK_PAGEDOWN: cur = clamp_move(cur, int64_t(page) * int64_t(bpr), lo, last); break;
        // Home goes to the start of the cursor's row. Example: bpr = 16, cur = 0x25 gives 0x20,
        // and End gives 0x2F, capped at last.
        case SDLK_HOME: cur = ctrl ? lo : std::max(lo, cur / bpr * bpr); break;
        case SDLK_END: cur = ctrl ? last : std::min(last, cur / bpr * bpr + bpr - 1); break;
        default: return false;
        }
        // Home and End do not go through clamp_move, so the result is clamped here.
        m_cur = std::clamp(cur, lo, last);
        m_nib = 0;
        ensure_hex_visible();
        return true;
    }
    switch (k.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: start_edit(); return true;
    case SDLK_UP: select_row(step_rows(m_sel, -1), true); return true;
    case SDLK_DOWN: select_row(step_rows(m_sel, 1), true); return true;
    case SDLK_PAGEUP: select_row(step_rows(m_sel, -page), true); return true;
    case SDLK_PAGEDOWN: select_row(step_rows(m_sel, page), true); return true;
    case SDLK_HOME:
        if (ctrl)
            select_row(first_row(), true);
        return true;
    case SDLK_END:
        if (ctrl)
            select_row(last_row(), true);
        return true;
    case SDLK_RIGHT: {
        const dis::Insn* in = selected_insn();
        // Right follows only an instruction with a jump target or memory operand; otherwise the
        // key is returned unused.
        if (!in || !(in->has_target || in->has_mem))
            return false;
        follow();
        return true;
    }
    case SDLK_LEFT:
        // Alt+Left and Backspace both go back.
        if (!alt)
            return false;
        [[fallthrough]];
    case SDLK_BACKSPACE:
        if (!back())
            return false;
        return true;
    default: return false;
    }
}

// Column of the hex pane under window x: ASCII column or hex digits.
bool BinView::hex_column(double x, int* col) const
{
    if (x >= m_asc_x) {
        *col = std::min(int((x - m_asc_x) / m_adv), m_bpr - 1);
        return true;
    }
    if (x < m_hex_x)
        return false;
    // Each hex byte takes three advances, plus one more after every eight bytes, and the column is
    // the last one starting at or left of x. Example: i = 9 starts 3*9 + 1 = 28 advances from
    // m_hex_x.
    int c = 0;
    for (int i = 0; i < m_bpr; ++i) {
        if (m_hex_x + (3 * i + i / 8) * m_adv <= x)
            c = i;
    }
    *col = c;
    return true;
}

void BinView::mouse_down(double x, double y, int clicks, bool right)
{
    if (y < m_y + m_head)
        return;
    // With an overwrite question open, presses are ignored. A press on the edited row's text moves
    // the caret instead.
    if (m_edit_active) {
        if (m_overwrite_pending)
            return;
        for (const VisRow& v : m_vis) {
            if (row_addr(v.key) == m_edit_addr && v.key.kind == Key::Insn && y >= v.y && y < v.y + m_lh
                && x >= v.text_x - 4) {
                m_edit.click(x, "");
                return;
            }
        }
        // A press elsewhere closes the line without writing.
        Key top = m_top;
        finish_edit();
        m_top = top;
    }
    // Presses within 5 pixels of either divider start dragging it; m_drag_which tells mouse_drag
    // which formula to use.
    if (std::fabs(x - m_split) <= 5) {
        m_drag_split = true;
        m_drag_which = 2;
        return;
    }
    if (std::fabs(x - m_s1) <= 5) {
        m_drag_split = true;
        m_drag_which = 1;
        return;
    }
    // Fractional row index below the header; negative values count as row 0 in the hex pane.
    double r = (y - m_y - m_head) / m_lh;
    if (x < m_split) {
        uint64_t hi = hex_limit_hi();
        int col = 0;
        uint64_t pos = m_cur;
        if (hex_column(x, &col)) {
            m_ascii = x >= m_asc_x;
            pos = m_hex_top + uint64_t(m_bpr) * uint64_t(std::max(0, int(r))) + uint64_t(col);
        }
        m_hex_focus = true;
        m_nib = 0;
        // Without this return, hi - 1 below would wrap.
        if (hi == 0)
            return; // nothing to point at: no clamp below 0
        m_cur = std::max(std::min(pos, hi - 1), hex_limit_lo());
        // In the image the cursor is a file offset, so it is turned into an address before the
        // list row can be selected. Offsets outside the loaded image only produce a message.
        if (!live()) {
            uint64_t a = 0;
            if (!m_img || !m_img->off_to_addr(m_cur, &a)) {
                say(false, "bin.not_loaded");
                return;
            }
            Key k = row_of_addr(a);
            if (k.valid()) {
                m_sel = k;
                ensure_row_visible();
            }
        } else {
            Key k = row_of_addr(m_cur);
            if (k.valid()) {
                m_sel = k;
                ensure_row_visible();
            }
        }
        return;
    }
    m_hex_focus = false;
    // The painted rows are the rows from m_top on; below the last there is none.
    Key k = fix_key(m_top);
    // Walks r rows down from the top row, stopping early if the rows run out.
    for (int i = 0; i < int(r) && k.valid(); ++i)
        k = next_row(k);
    if (r < 0 || !k.valid())
        return;
    // The first 22 pixels of an instruction row toggle a breakpoint instead of selecting.
    if (x < m_split + 22 && k.kind == Key::Insn) {
        if (on_toggle_bp)
            on_toggle_bp(row_addr(k));
        return;
    }
    select_row(k, false);
    if (clicks > 1 && !right)
        start_edit();
}

void BinView::mouse_drag(double x, double /*y*/)
{
    if (!m_drag_split || m_w <= 0)
        return;
    // Derives bytes per row from x: 3.125 advances per byte for the first divider, 4.125 for the
    // second.
    int b = m_drag_which == 1 ? int((x - m_hex0 - 6) / (3.125 * m_adv)) : int((x - m_hex0 - 24) / (4.125 * m_adv));
    // Rounded down to a multiple of 8 within [8, 64]. Example: 37 becomes 32.
    b = std::clamp(b / 8 * 8, 8, 64);
    // The split is placed where b bytes end, as a fraction of the width kept within [0.05, 0.95].
    split_frac = std::clamp((m_hex0 + 24 + b * 4.125 * m_adv + 1 - m_x) / m_w, 0.05, 0.95);
}

void BinView::mouse_up()
{
    m_drag_split = false;
    m_drag_which = 0;
}

void BinView::wheel(double x, double /*y*/, double dy)
{
    // Each wheel unit scrolls three rows; a positive dy moves toward lower positions.
    long step = std::lround(3 * dy);
    if (x < m_split) {
        uint64_t bpr = uint64_t(m_bpr);
        // Live, the hex top cannot go above the start of the dump, rounded down to a row. The top
        // stops one row before hi.
        uint64_t lo = live() ? m_dump_lo / bpr * bpr : 0;
        uint64_t hi = hex_limit_hi();
        uint64_t top_max = std::max(lo, hi > bpr ? hi - bpr : 0);
        uint64_t t = clamp_move(m_hex_top, -int64_t(step) * int64_t(bpr), lo, top_max);
        m_hex_top = t / bpr * bpr;
        return;
    }
    m_top = step_rows(fix_key(m_top), int(-step));
}

std::string BinView::hover_tip(double x, double y) const
{
    if (y < m_y + m_head || y >= m_y + m_h || m_lh <= 0)
        return {};
    if (x >= m_split) {
        for (const VisRow& v : m_vis) {
            if (y < v.y || y >= v.y + m_lh || x < v.text_x)
                continue;
            const Row* r = row(v.key);
            if (!r)
                return {};
            const std::string& t = r->insn.text;
            // Character index under x; the word around it is tipped only if it starts with a
            // digit, has at least two characters and numfmt::parse accepts it.
            size_t i = size_t((x - v.text_x) / m_adv);
            if (i >= t.size())
                return {};
            auto word = [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; };
            if (!word(t[i]))
                return {};
            size_t s = i, e = i;
            while (s > 0 && word(t[s - 1]))
                --s;
            while (e < t.size() && word(t[e]))
                ++e;
            std::string w = t.substr(s, e - s);
            uint64_t val = 0;
            int size = 0;
            if (w.size() < 2 || !std::isdigit(uint8_t(w[0])) || !numfmt::parse(w, &val, &size))
                return {};
            std::string tip = numfmt::tip(val, size);
            if (symbol_at) {
                std::string n = symbol_at(val);
                if (!n.empty())
                    tip += "  ·  " + n;
            }
            return tip;
        }
        return {};
    }
    int col = 0;
    if (!hex_column(x, &col))
        return {};
    // Byte under the pointer, counted from the pane's top row.
    uint64_t pos = m_hex_top + uint64_t(m_bpr) * uint64_t((y - m_y - m_head) / m_lh) + uint64_t(col);
    uint8_t b[8];
    int n = 0;
    if (pos < hex_limit_hi()) {
        uint8_t ok[8];
        hex_read_range(pos, size_t(std::min<uint64_t>(8, hex_limit_hi() - pos)), b, ok);
        // n counts the readable bytes from pos on, stopping at the first unreadable one or at the
        // end.
        while (n < 8 && pos + uint64_t(n) < hex_limit_hi() && ok[n])
            ++n;
    }
    if (n == 0)
        return {};
    std::string tip = numfmt::tip(b[0], 1);
    // Each wider little-endian value is shown only if that many bytes were read; its signed value
    // is added when negative.
    for (int width : { 2, 4, 8 }) {
        if (n < width)
            break;
        const uint64_t v = numfmt::le_value(b, size_t(width));
        // The width is worded in the user's language; the figures keep their
        // own order in a right-to-left one.
        std::string figures = numfmt::hex(v, width) + " = " + std::to_string(v);
        if (const int64_t sv = numfmt::sign(v, width); sv < 0)
            figures += " (" + std::to_string(sv) + ")";
        tip += "\n" + L10n::tr("conv.bit", width * 8) + ":  " + L10n::isolate(figures);
    }
    return tip;
}

std::string BinView::status_line() const
{
    // The figures are isolated: a right-to-left text keeps their digits in order.
    const std::string address = L10n::tr("bin.address") + " ";
    if (!m_hex_focus) {
        if (!m_sel.valid() || !row(m_sel))
            return {};
        return address + L10n::isolate(addr_text(row_addr(m_sel)));
    }
    // Live, or with no image, the cursor is already an address.
    if (live() || !m_img)
        return address + L10n::isolate(addr_text(m_cur));
    char off[24];
    // In the image the cursor is a file offset, printed with at least eight hex digits. The
    // address is added when the offset is loaded.
    snprintf(off, sizeof off, "%08llX", static_cast<unsigned long long>(m_cur));
    std::string text = L10n::tr("bin.offset") + " " + L10n::isolate(off);
    uint64_t a = 0;
    if (m_img->off_to_addr(m_cur, &a))
        text += "  ·  " + address + L10n::isolate(addr_text(a));
    return text;
}
