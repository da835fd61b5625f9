// The overlays above the panes: the open drop-down or context menu and the
// editor's completion list. A menu taller than the window scrolls inside
// it, so that every row stays within reach.
#include "app/app.h"

#include "base/l10n.h"
#include "x86/syntax.h"
#include "base/textutil.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Every row height used by menu_box, menu_reveal and paint_menu comes from these constants, so the
// three agree on where each row sits and how tall the list is.
constexpr double kRowH = 28;
constexpr double kSepH = 9;
constexpr double kArrowH = 16; // the scroll strips above and below the rows
const gfx::Font kMenuFont{ 13, false, false };

// Separators take kSepH and every other item takes kRowH; a menu's content height is the sum of
// this over all rows.
double row_h(const App::MenuItem& m)
{
    return m.separator ? kSepH : kRowH;
}

using textutil::lower;

// Draws a V that is 10 wide and 5 tall, centred on (cx, cy); the sign d flips the middle point so
// that the tip points up when up is set and down otherwise.
void chevron(cairo_t* cr, double cx, double cy, bool up, const Rgba& c)
{
    double d = up ? -1 : 1;
    gfx::polyline(cr, { { cx - 5, cy - 2.5 * d }, { cx, cy + 2.5 * d }, { cx + 5, cy - 2.5 * d } }, c, 1.5);
}

} // namespace

// The box's height is the summed rows plus 4 of padding above and below. When m_menu is 100 it is
// placed at m_ctx_x/m_ctx_y, clamped 4 inside the window; otherwise it sits at m_menu_x, 26 from
// the top.
App::MenuBox App::menu_box(double w) const
{
    MenuBox b;
    b.w = w;
    for (const MenuItem& m : m_menu_list)
        b.content += row_h(m);
    const double h = b.content + 8;
    if (m_menu == 100) {
        b.x = std::max(4.0, std::min(m_ww - w - 4, m_ctx_x));
        // Near the bottom the menu moves up, but never above the window.
        b.top = std::max(4.0, std::min(m_wh - h - 4, m_ctx_y));
    } else {
        b.x = m_menu_x;
        b.top = 26;
    }
    // Space from the box's top down to 4 above the window's bottom. For example, m_wh 300 and top
    // 26 give a room of 270, so a list with 400 of rows (408 with padding) scrolls.
    const double room = m_wh - b.top - 4;
    b.scrolls = h > room;
    if (!b.scrolls) {
        b.h = h;
        b.view_y = b.top + 4;
        b.view_h = b.content;
        return b;
    }
    // A scrolling box fills the room, but it is never smaller than 68: the padding, both arrow
    // strips and one row. In the example above, h is 270 and the band between the strips is 270 -
    // 8 - 32 = 230.
    b.h = std::max(room, 8 + 2 * kArrowH + kRowH);
    b.view_y = b.top + 4 + kArrowH;
    b.view_h = b.h - 8 - 2 * kArrowH;
    return b;
}

// Scrolls the menu by dy within 0 to content minus band height. It returns whether the offset
// moved, so a caller can tell when an end has been reached. m_menu_w is the width that paint_menu
// stored last.
bool App::menu_scroll_by(double dy)
{
    MenuBox b = menu_box(m_menu_w);
    if (!b.scrolls)
        return false;
    double before = m_menu_scroll;
    m_menu_scroll = std::clamp(m_menu_scroll + dy, 0.0, b.content - b.view_h);
    m_dirty = true;
    return m_menu_scroll != before;
}

// Scrolls only as far as needed to show the row fully. For example, with 28-high rows, row 10
// starts at 280; with a band of 230 and scroll 0, the scroll becomes 280 + 28 - 230 = 78.
void App::menu_reveal(int row)
{
    if (row < 0 || size_t(row) >= m_menu_list.size())
        return;
    MenuBox b = menu_box(m_menu_w);
    if (!b.scrolls)
        return;
    double off = 0;
    for (int i = 0; i < row; ++i)
        off += row_h(m_menu_list[size_t(i)]);
    if (off < m_menu_scroll)
        m_menu_scroll = off;
    else if (off + kRowH > m_menu_scroll + b.view_h)
        m_menu_scroll = off + kRowH - b.view_h;
    m_menu_scroll = std::clamp(m_menu_scroll, 0.0, b.content - b.view_h);
    m_dirty = true;
}

void App::paint_menu(cairo_t* cr)
{
    // Any press outside the menu lands on "menu_bg" and closes it; the
    // titles stay reachable above it, so moving along them switches menus.
    std::vector<Hit> bar;
    // The bar's hits are saved and appended again after menu_bg, which covers the whole window.
    for (const Hit& h : m_hits)
        if (h.id == "menubar")
            bar.push_back(h);
    hit(0, 0, m_ww, m_wh, "menu_bg", 0, "");
    m_hits.insert(m_hits.end(), bar.begin(), bar.end());

    // Shortcut names are computed once and used both for measuring and for drawing; separators
    // keep an empty string.
    std::vector<std::string> shortcuts(m_menu_list.size());
    // At least 220 wide. Each row needs its label plus its shortcut plus 80 for the check column
    // and gaps, up to a cap of 620.
    double mw = 220;
    for (size_t i = 0; i < m_menu_list.size(); ++i) {
        const MenuItem& m = m_menu_list[i];
        if (m.separator)
            continue;
        shortcuts[i] = key_names(m.shortcut);
        mw = std::max(mw, gfx::text_width(cr, m.label, kMenuFont) + gfx::text_width(cr, shortcuts[i], kMenuFont) + 80);
    }
    mw = std::min(mw, 620.0);
    // A drop-down near the right edge narrows; a context menu moves left.
    mw = std::min(mw, m_menu == 100 ? m_ww - 8 : m_ww - m_menu_x - 4);
    // Stored so that scrolling and revealing between paints use this paint's geometry.
    m_menu_w = mw;
    const MenuBox b = menu_box(mw);
    // The list or the window may have changed since the last paint, so the old offset is clamped
    // again; a menu that no longer scrolls resets it to 0.
    m_menu_scroll = b.scrolls ? std::clamp(m_menu_scroll, 0.0, b.content - b.view_h) : 0;

    const double x = b.x;
    paint_raised_box(cr, x, b.top, mw, b.h, 8, 2, 4, m_pal.dark ? 0.5 : 0.18);
    hit(x, b.top, mw, b.h, "menu_box", 0, "");

    gfx::push_clip(cr, x, b.view_y, mw, b.view_h);
    const double lh = gfx::line_height(cr, kMenuFont);
    const double band_end = b.view_y + b.view_h;
    // Rows start above the band by the scroll offset. Rows that lie wholly outside it are skipped,
    // but they still advance y.
    double y = b.view_y - m_menu_scroll;
    for (size_t i = 0; i < m_menu_list.size(); ++i) {
        const MenuItem& m = m_menu_list[i];
        const double rh = row_h(m);
        if (y + rh <= b.view_y || y >= band_end) {
            y += rh;
            continue;
        }
        if (m.separator) {
            gfx::hline(cr, x + 8, y + 4, mw - 16, m_pal.border);
            y += rh;
            continue;
        }
        if (int(i) == m_menu_hover && m.enabled)
            gfx::fill_rounded(cr, x + 4, y, mw - 8, kRowH, 5, m_pal.select);
        if (m.checked && m.radio) {
            gfx::disc(cr, x + 16, y + 14, 3.5, m_pal.accent);
        } else if (m.checked) {
            gfx::check_mark(cr, x + 7, y + 5, m_pal.accent);
        }
        const double ty = y + (kRowH - lh) / 2;
        double sw = 0;
        if (!shortcuts[i].empty())
            sw = gfx::text(cr, shortcuts[i], x + mw - 12, ty, m_pal.faint, kMenuFont, gfx::Align::Right);
        gfx::text(cr, m.label, x + 30, ty, m.enabled ? m_pal.text : m_pal.faint, kMenuFont, gfx::Align::Left,
                  std::max(1.0, mw - 50 - sw));
        // Only the part inside the band can be pressed.
        const double top = std::max(y, b.view_y), bottom = std::min(y + kRowH, band_end);
        hit(x, top, mw, bottom - top, "menu_item", int(i), "");
        y += rh;
    }
    gfx::pop_clip(cr);

    // The strips lie outside the clip. An arrow turns faint when the list cannot scroll further
    // that way.
    if (b.scrolls) {
        const double max = b.content - b.view_h;
        const double up_y = b.top + 4, down_y = band_end;
        chevron(cr, x + mw / 2, up_y + kArrowH / 2, true, m_menu_scroll > 0 ? m_pal.text : m_pal.faint);
        chevron(cr, x + mw / 2, down_y + kArrowH / 2, false, m_menu_scroll < max ? m_pal.text : m_pal.faint);
        hit(x, up_y, mw, kArrowH, "menu_up", 0, "");
        hit(x, down_y, mw, kArrowH, "menu_down", 0, "");
    }
}

void App::paint_completion(cairo_t* cr)
{
    // Placeholder and binary documents get no completion list.
    if (is_placeholder(m_source) || m_source->kind == DocKind::Binary)
        return;
    const Editor& ed = m_source->ed;
    const gfx::Font word_font{ std::max(11.0, m_settings.font - 1), false, true };
    const gfx::Font kind_font{ 11, false, false };
    // Each row is 1.25 line heights, rounded up; the list is at least 120 wide, and each word gets
    // 110 beside it for the kind tag.
    const double rh = std::ceil(gfx::line_height(cr, word_font) * 1.25);
    double w = 120;
    for (const std::string& c : m_ac)
        w = std::max(w, gfx::text_width(cr, c, word_font) + 110);
    const double bh = double(m_ac.size()) * rh + 8;
    // Beside the caret, but inside the window at the right edge.
    double x = std::max(4.0, std::min(ed.caret_x(), m_ww - w - 4));
    double y = ed.caret_y() + ed.line_h() + 2;
    // The list flips above the caret if placing it below would pass the bottom of the main area.
    if (y + bh > m_main_y + m_main_h)
        y = ed.caret_y() - bh - 2;
    // The box drawn in this paint is kept in the m_ac_ fields for other members.
    m_ac_x = x;
    m_ac_y = y;
    m_ac_w = w;
    m_ac_h = bh;

    paint_raised_box(cr, x, y, w, bh, 6, 2, 3, 0.18);

    const auto& labels = ed.labels();
    const double wlh = gfx::line_height(cr, word_font), klh = gfx::line_height(cr, kind_font);
    for (size_t i = 0; i < m_ac.size(); ++i) {
        const std::string& c = m_ac[i];
        const double ry = y + 4 + double(i) * rh;
        if (int(i) == m_ac_sel)
            gfx::fill_rect(cr, x + 3, ry, w - 6, rh, m_pal.select);
        // A word counts as a label if it equals a label's name or ends one; for example, "start"
        // matches a label named "loop.start".
        bool label = std::any_of(labels.begin(), labels.end(), [&](const auto& l) {
            const std::string& n = l.first;
            return n == c || (n.size() > c.size() && n.compare(n.size() - c.size(), c.size(), c) == 0);
        });
        // The lower-cased word is used only for the register and directive lookups; the word
        // itself is drawn as typed. The tests run in order: label, register, directive, and
        // otherwise instruction.
        const std::string low = lower(c);
        const char* kind = label                                  ? "ac.label"
                           : syntax::is_register(low)             ? "ac.register"
                           : syntax::directive_names().count(low) ? "ac.directive"
                                                                  : "ac.insn";
        gfx::text(cr, c, x + 10, ry + (rh - wlh) / 2, label ? m_pal.s_label : m_pal.text, word_font);
        gfx::text(cr, L10n::tr(kind), x + w - 10, ry + (rh - klh) / 2, m_pal.faint, kind_font, gfx::Align::Right);
    }
}
