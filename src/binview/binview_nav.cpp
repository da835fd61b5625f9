// Moving around the binary view: rows by address, selection and hex
// cursor, jumps with a back stack, following operands, and going to offsets.
#include "binview/binview.h"

#include "base/l10n.h"

#include <algorithm>

namespace {

// Most entries the Back stack keeps.
constexpr size_t kBackMax = 200;

} // namespace

int BinView::visible_rows() const
{
    if (m_h <= m_lh + m_head)
        return 30;
    int v = m_lh > 1 ? int((m_h - m_head) / m_lh) - 1 : 0;
    return std::max(v, 1);
}

// Searches parts in order and returns the instruction row whose bytes cover a, so an address
// inside an instruction matches it: a = 0x1002 finds a 5-byte instruction at 0x1000. A part
// without such a row is skipped for the next one.
BinView::Key BinView::row_of_addr(uint64_t a) const
{
    for (size_t p = 0; p < m_parts.size(); ++p) {
        const Part& part = m_parts[p];
        if (a < part.addr || a - part.addr >= part.size)
            continue;
        int pi = 0;
        uint64_t b = 0;
        size_t i = 0;
        if (!locate(Key { int(p), a - part.addr, Key::Insn }, &pi, &b, &i))
            continue;
        // Over label rows back to the nearest instruction row.
        Key k = key_of(pi, b, i);
        while (k.valid() && k.part == int(p) && k.kind == Key::Label)
            k = prev_row(k);
        if (!k.valid() || k.part != int(p) || k.kind != Key::Insn)
            continue;
        const Row* r = row(k);
        if (r && r->insn.addr <= a && a < r->insn.addr + r->insn.len)
            return k;
    }
    return Key();
}

uint64_t BinView::selected_addr() const
{
    if (!m_sel.valid() || !row(m_sel))
        return 0;
    return row_addr(m_sel);
}

const dis::Insn* BinView::selected_insn() const
{
    if (m_sel.kind != Key::Insn)
        return nullptr;
    const Row* r = row(m_sel);
    return r ? &r->insn : nullptr;
}

// Index into m_vis, the instruction rows drawn by the last paint; -1 left of the splitter, in the
// header band or before any paint.
int BinView::row_at(double x, double y) const
{
    if (x < m_split || y < m_y + m_head || m_lh <= 0)
        return -1;
    size_t k = size_t((y - m_y - m_head) / m_lh);
    return k < m_vis.size() ? int(k) : -1;
}

// Only instruction rows move the hex cursor; header and label rows just select.
void BinView::select_row(const Key& k, bool scroll)
{
    if (m_parts.empty())
        return;
    m_sel = fix_key(k);
    if (scroll)
        ensure_row_visible();
    if (m_sel.kind != Key::Insn)
        return;
    place_hex_cursor(row_addr(m_sel));
    m_nib = 0;
    ensure_hex_visible();
}

// A selection above top puts top v/4 rows above it. One not found within v rows from top puts top
// v − v/4 − 1 rows above it. With v = 20 that is 5 rows, or 14, leaving the selection 15th.
void BinView::ensure_row_visible()
{
    if (!m_sel.valid())
        return;
    int v = visible_rows();
    m_top = fix_key(m_top);
    if (m_sel < m_top) {
        m_top = step_rows(m_sel, -(v / 4));
        return;
    }
    Key k = m_top;
    for (int i = 0; i < v; ++i) {
        if (k == m_sel)
            return;
        Key n = next_row(k);
        if (!n.valid())
            return;
        k = n;
    }
    m_top = step_rows(m_sel, -(v - v / 4 - 1));
}

// A cursor row outside the pane lands a third of the way down. With 16 bytes per row, 30 rows and
// cursor 0x1234, top becomes 0x1230 − 0xA0 = 0x1190. While live, top never goes above the dump
// window's first row.
void BinView::ensure_hex_visible()
{
    int v = visible_rows();
    uint64_t bpr = uint64_t(m_bpr);
    uint64_t r = m_cur / bpr * bpr;
    if (r < m_hex_top || r >= m_hex_top + uint64_t(v) * bpr) {
        uint64_t back = bpr * uint64_t(v / 3);
        m_hex_top = r > back ? r - back : 0;
    }
    if (live()) {
        uint64_t lo = m_dump_lo / bpr * bpr;
        if (m_hex_top < lo)
            m_hex_top = lo;
    }
}

void BinView::show_hex_at_cursor()
{
    m_hex_focus = true;
    m_nib = 0;
    uint64_t bpr = uint64_t(m_bpr);
    uint64_t r = m_cur / bpr * bpr;
    // Cursor row four rows down, or top of the pane near offset 0.
    m_hex_top = r > 4 * bpr ? r - 4 * bpr : 0;
    ensure_hex_visible();
}

// The hex cursor to the file byte of an address; an error status when
// the address has none.
void BinView::cursor_to_file_addr(uint64_t a)
{
    if (!m_img)
        return;
    uint64_t off = 0;
    if (m_img->addr_to_off(a, &off))
        m_cur = off;
    else
        say(true, "bin.not_mapped");
}

// An address for Back; the oldest is forgotten past kBackMax.
void BinView::remember(uint64_t a)
{
    m_back.push_back(a);
    if (m_back.size() > kBackMax)
        m_back.erase(m_back.begin());
}

// The hex pane at an address: the dump moved there in a live program, the
// file byte otherwise.
void BinView::hex_show(uint64_t a)
{
    if (live()) {
        set_dump(a);
        m_cur = a;
    } else {
        cursor_to_file_addr(a);
    }
    show_hex_at_cursor();
}

void BinView::goto_addr(uint64_t a)
{
    if (m_sel.valid() && m_sel.kind != Key::Header && row(m_sel))
        remember(row_addr(m_sel));
    // An address outside the read bytes but inside an executable region zeroes the live range. The
    // next stop's reuse test then fails and the rows are rebuilt.
    if (live() && (a < m_live_lo || a >= m_live_hi)) {
        for (const dbg::Region& r : regions()) {
            if (r.x && a >= r.start && a < r.end)
                m_live_lo = m_live_hi = 0;
        }
    }
    Key k = row_of_addr(a);
    if (k.valid()) {
        select_row(k, true);
        m_hex_focus = false;
        return;
    }
    // No row for the address: it is shown in the hex pane instead.
    hex_show(a);
}

// While live this always succeeds, moving the dump window when needed. In file mode it fails when
// the address has no file byte, leaving the cursor alone.
bool BinView::place_hex_cursor(uint64_t a)
{
    if (live()) {
        if (a < m_dump_lo || a >= m_dump_hi)
            set_dump(a);
        m_cur = a;
        return true;
    }
    uint64_t off = 0;
    if (!m_img || !m_img->addr_to_off(a, &off))
        return false;
    m_cur = off;
    return true;
}

bool BinView::hex_cursor_to(uint64_t a)
{
    if (!place_hex_cursor(a))
        return false;
    m_hex_focus = true;
    m_ascii = false;
    m_nib = 0;
    ensure_hex_visible();
    return true;
}

// A branch target wins over a memory operand; an instruction with neither does nothing.
void BinView::follow()
{
    const dis::Insn* in = selected_insn();
    if (!in)
        return;
    if (in->has_target)
        goto_addr(in->target);
    else if (in->has_mem)
        goto_addr(in->mem);
}

// The entry is consumed and true returned even when its address no longer has a row.
bool BinView::back()
{
    if (m_back.empty())
        return false;
    uint64_t a = m_back.back();
    m_back.pop_back();
    Key k = row_of_addr(a);
    if (k.valid())
        select_row(k, true);
    m_hex_focus = false;
    return true;
}

// While live the number is taken as an address. In file mode an offset past the data fails. The
// list follows the offset only when it maps to an address with a row, and nothing is remembered
// for Back.
bool BinView::goto_offset(uint64_t off)
{
    if (live()) {
        goto_addr(off);
        return true;
    }
    if (!m_img || off >= m_img->m_data.size())
        return false;
    m_cur = off;
    m_nib = 0;
    m_hex_focus = true;
    ensure_hex_visible();
    uint64_t a = 0;
    if (m_img->off_to_addr(off, &a)) {
        Key k = row_of_addr(a);
        if (k.valid()) {
            m_sel = k;
            ensure_row_visible();
        }
    }
    return true;
}

void BinView::show_in_hex(uint64_t a)
{
    if (m_sel.valid() && row(m_sel))
        remember(row_addr(m_sel));
    hex_show(a);
}
