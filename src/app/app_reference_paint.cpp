// Painting the Reference dialog: search field, category chips and the bit
// switch, the list of entries, the detail page with its coloured code, and
// the buttons. Everything is laid out anew on each paint.
#include "app/app.h"

#include "base/l10n.h"
#include "x86/syntax.h"

#include <algorithm>
#include <cmath>

using L10n::tr;

namespace {

// Row heights in the list; kEntryRow matches the 44 px per row that ref_wheel scrolls by.
constexpr double kHeadRow = 28;
constexpr double kEntryRow = 44;
constexpr double kCodeSize = 12.5;

// Always at least one line; a trailing newline yields a final empty line, so "a\n" gives "a" and
// "".
std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t nl = s.find('\n', at);
        out.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos)
            return out;
        at = nl + 1;
    }
}

// True when every byte is below 0x80; titles and labels pass this test to be drawn in monospace.
bool ascii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a code line is drawn or only measured.
enum class Pass { Draw, Measure };

// Bytes [b, e) of a line in one font, each span in its colour; the width.
double code_piece(cairo_t* cr, const std::string& line, size_t b, size_t e, const std::vector<syntax::Span>& spans,
                  const Palette& pal, const gfx::Font& f, Pass pass, double x, double y)
{
    // Measure returns the width without drawing. Spans are clipped to [b, e) and shifted to start
    // at the piece, and plain spans keep the default text colour.
    if (b >= e)
        return 0;
    const std::string piece = line.substr(b, e - b);
    if (pass == Pass::Measure)
        return gfx::text_width(cr, piece, f);
    std::vector<gfx::Run> runs;
    for (const syntax::Span& s : spans) {
        size_t sb = std::max(size_t(s.start), b), se = std::min(size_t(s.end), e);
        if (sb < se && s.kind != syntax::Kind::Plain)
            runs.push_back(gfx::Run{ sb - b, se - b, pal.syntax_colour(s.kind) });
    }
    return gfx::runs_text(cr, piece, x, y, pal.text, runs, f);
}

// One NASM line with syntax colours; a line in another script keeps
// monospace for its code and lays its comment out proportionally.
double code_line(cairo_t* cr, const std::string& line, const Palette& pal, Pass pass, double x, double y)
{
    const gfx::Font mono{ kCodeSize, false, true }, proportional{ kCodeSize, false, false };
    std::vector<syntax::Span> spans = syntax::highlight(line);
    // A line monospace can show is drawn whole in it. Otherwise it is cut at its first comment
    // span, the head keeps monospace when it can, and the comment follows proportionally at the
    // head's width. The returned total width is what Forms measures.
    if (ref::mono_safe(line))
        return code_piece(cr, line, 0, line.size(), spans, pal, mono, pass, x, y);
    size_t cut = line.size();
    for (const syntax::Span& s : spans)
        if (s.kind == syntax::Kind::Comment) {
            cut = size_t(s.start);
            break;
        }
    std::string head = line.substr(0, cut);
    double w = code_piece(cr, line, 0, cut, spans, pal, ref::mono_safe(head) ? mono : proportional, pass, x, y);
    return w + code_piece(cr, line, cut, line.size(), spans, pal, proportional, pass, x + w, y);
}

} // namespace

void App::paint_reference(cairo_t* cr, double x, double y, double w, double h)
{
    gfx::text(cr, tr("ref.title"), x + 24, y + 18, m_pal.text, gfx::Font{ 16, true, false });

    // Search field.
    gfx::framed(cr, x + 24, y + 50, w - 48, 34, 7, m_pal.bg, m_pal.accent, 1.2);
    gfx::icon(cr, gfx::Icon::Search, x + 44, y + 67, 7, m_pal.dim);
    if (m_ref.q.text.empty())
        gfx::text(cr, tr("ref.search_hint"), x + 62, y + 58, m_pal.faint, gfx::Font{ 13, false, false },
                  gfx::Align::Left, w - 120);
    m_ref.q.paint(cr, x + 60, y + 50, w - 100, 34, m_pal, 13.5, gfx::Focus::Here, gfx::caret_if(m_caret.on), "", nullptr);
    hit(x + 24, y + 50, w - 48, 34, "ref_q", 0, "");

    // Chips: the results count while searching, the five categories.
    int entries = 0;
    // Counted for the "all" chip, which appears only while searching and is then the chosen one.
    for (const RefRow& r : m_ref.rows)
        entries += r.header ? 0 : 1;
    double cx = x + 24, cy = y + 96;
    bool searching = !m_ref.q.text.empty();
    if (searching)
        cx += chip(cr, cx, cy, tr("ref.cat.all") + "  " + std::to_string(entries), gfx::Chosen::Yes, "ref_all", 0, gfx::Changed::No, "")
              + 6;
    for (int k = 0; k <= 4; ++k)
        cx += chip(cr, cx, cy, ref::kind_label(ref::Kind(k)), gfx::chosen_if(!searching && k == m_ref.cat), "ref_cat", k, gfx::Changed::No, "")
              + 6;
    gfx::Font bit_font{ 12, false, false };
    const std::string b32 = L10n::tr("conv.bit", 32), b64 = L10n::tr("conv.bit", 64);
    double w32 = gfx::text_width(cr, b32, bit_font) + 18;
    double w64 = gfx::text_width(cr, b64, bit_font) + 18;
    // The bit switch is right-aligned and drawn only when it leaves 12 px after the chips; a
    // narrow dialog hides it.
    double bx = x + w - 24 - w32 - 6 - w64;
    if (bx > cx + 12) {
        bx += chip(cr, bx, cy, b64, gfx::chosen_if(m_ref.bits == 64), "ref_bits", 64, gfx::Changed::No, "") + 6;
        chip(cr, bx, cy, b32, gfx::chosen_if(m_ref.bits == 32), "ref_bits", 32, gfx::Changed::No, "");
    }

    // The list.
    double ly = y + 130, lh = y + h - 64 - ly;
    double lw = std::clamp(0.3 * w, 230.0, 360.0), lx = x + 20;
    m_ref.list_x = lx;
    m_ref.list_w = lw;
    gfx::fill_rounded(cr, lx, ly, lw, lh, 8, m_pal.panel2);

    // Prefix sums of row heights: a header followed by two entries gives 0, 28, 72, 116, and the
    // last value is the total.
    std::vector<double> offset(m_ref.rows.size() + 1, 0);
    for (size_t i = 0; i < m_ref.rows.size(); ++i)
        offset[i + 1] = offset[i] + (m_ref.rows[i].header ? kHeadRow : kEntryRow);
    double total = offset.back();
    // When the selected row, with a header directly above it, is not wholly in view, the list
    // scrolls so the row starts a third of the way down; a row at 500 in a 300 px list sets top to
    // 400.
    if (m_ref.center && m_ref.sel >= 0 && size_t(m_ref.sel) < m_ref.rows.size()) {
        size_t s = size_t(m_ref.sel);
        double top = s > 0 && m_ref.rows[s - 1].header ? offset[s - 1] : offset[s];
        double bottom = offset[s + 1];
        if (top < m_ref.top || bottom > m_ref.top + lh - 8)
            m_ref.top = int(top - lh / 3);
    }
    m_ref.center = false;
    // The only place the upper bound is applied: keys and the wheel bound top only below.
    m_ref.top = std::clamp(m_ref.top, 0, int(std::max(0.0, total - lh + 8)));

    gfx::push_clip(cr, lx, ly + 4, lw, lh - 8);
    for (size_t i = 0; i < m_ref.rows.size(); ++i) {
        double rh = offset[i + 1] - offset[i];
        double top = ly + 4 + offset[i] - m_ref.top;
        // Rows wholly outside the list are neither drawn nor given a hit area.
        if (top + rh < ly || top > ly + lh)
            continue;
        const RefRow& r = m_ref.rows[i];
        if (r.header) {
            gfx::text(cr, r.text, lx + 12, top + 9, m_pal.dim, gfx::Font{ 11.5, true, false }, gfx::Align::Left,
                      lw - 24);
            continue;
        }
        bool selected = int(i) == m_ref.sel;
        std::string key = "ref_row#" + std::to_string(i);
        if (selected || m_pointer.hover == key)
            gfx::fill_rounded(cr, lx + 4, top + 1, lw - 8, rh - 2, 6, selected ? m_pal.select : m_pal.hover);
        if (r.e.kind == ref::Kind::Topic) {
            gfx::text(cr, ref::title(r.e), lx + 14, top + 12, m_pal.text, gfx::Font{ 13.5, selected, false },
                      gfx::Align::Left, lw - 28);
        } else {
            // The badge is right-aligned; its width plus 10 px narrows the title beside it.
            double reserve = 0;
            std::string badge = ref::badge(r.e);
            if (!badge.empty())
                reserve = gfx::text(cr, badge, lx + lw - 14, top + 6, m_pal.faint, gfx::Font{ 11, false, true },
                                    gfx::Align::Right)
                          + 10;
            gfx::text(cr, ref::title(r.e), lx + 14, top + 5, m_pal.text, gfx::Font{ 13, true, true },
                      gfx::Align::Left, lw - 28 - reserve);
            gfx::text(cr, ref::summary(r.e), lx + 14, top + 24, m_pal.dim, gfx::Font{ 11.5, false, false },
                      gfx::Align::Left, lw - 28);
        }
        // The hit area is cut to the visible part, so a half-hidden row takes no clicks outside
        // the list.
        double vis_top = std::max(ly, top);
        hit(lx, vis_top, lw, std::min(ly + lh, top + rh) - vis_top, "ref_row", int(i), "");
    }
    gfx::pop_clip(cr);
    if (m_ref.rows.empty())
        gfx::wrapped_text(cr, tr("ref.none"), lx + 14, ly + 14, lw - 28, m_pal.dim, gfx::Font{ 13, false, false });
    Rgba bar = m_pal.faint;
    bar.a *= 0.6;
    if (total > lh) {
        double thumb = std::max(lh * lh / total, 24.0);
        // The thumb is proportional to the visible share, at least 24 px, and placed by top over
        // its largest value.
        gfx::fill_rounded(cr, lx + lw - 5, ly + (lh - thumb) * (m_ref.top / (total - lh + 8)), 3, thumb, 1.5, bar);
    }

    // The detail page.
    double dx = lx + lw + 24, dw = x + w - 28 - dx;
    m_ref.view_h = lh;
    // Clamped with the content height from the previous paint, since this paint's height is known
    // only after drawing; view_h is kept for the Page keys.
    m_ref.scroll = std::clamp(m_ref.scroll, 0.0, std::max(0.0, m_ref.content - lh + 16));
    gfx::push_clip(cr, dx - 4, ly, dw + 8, lh);
    // The page is drawn at ly shifted up by the scroll; the height it returns becomes next paint's
    // bound.
    m_ref.content = m_ref.cur.valid() ? paint_ref_detail(cr, dx, ly - m_ref.scroll, dw) : 0;
    gfx::pop_clip(cr);
    if (m_ref.content > lh) {
        double thumb = std::max(lh * lh / m_ref.content, 24.0);
        gfx::fill_rounded(cr, x + w - 16, ly + (lh - thumb) * (m_ref.scroll / (m_ref.content - lh + 16)), 4, thumb, 2,
                          bar);
    }

    // Buttons.
    double by = y + h - 50;
    button(cr, x + w - 124, by, 100, 32, tr("btn.close"), "dlg_cancel", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, "");
    // Insert is offered only when the entry has an example for the chosen width, with Ctrl+Enter
    // shown as its key.
    if (m_ref.cur.valid() && !ref::example(m_ref.cur, m_ref.bits).empty()) {
        std::string label = tr("ref.insert");
        double iw = gfx::text_width(cr, label, gfx::Font{ 13, false, false }) + 36;
        button(cr, x + w - 124 - 10 - iw, by, iw, 32, label, "ref_insert", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr,
               tr("key.ctrl") + "+Enter");
    }
}

// Draws from y0 downward and returns the height used plus 8 px, which paint_reference keeps as the
// content height.
double App::paint_ref_detail(cairo_t* cr, double x, double y0, double w)
{
    using Type = ref::Block::Type;
    const Palette& p = m_pal;
    auto wrapped = [&](const std::string& text, double at_x, double at_y, double width, const Rgba& c,
                       const gfx::Font& f) {
        return gfx::wrapped_text(cr, text, at_x, at_y, std::max(10.0, width), c, f);
    };

    std::string title = ref::title(m_ref.cur);
    bool topic = m_ref.cur.kind == ref::Kind::Topic;
    // The title is monospace only for entries that are not topics and whose titles are ASCII.
    double y = y0 + wrapped(title, x, y0, w, p.text, gfx::Font{ 20, true, !topic && ascii(title) }) + 4;
    std::string sub;
    // Instructions show their group, other entries except topics show their kind, and topics show
    // no subtitle.
    if (m_ref.cur.kind == ref::Kind::Insn)
        sub = ref::group_label(m_ref.cur);
    else if (!topic)
        sub = ref::kind_label(m_ref.cur.kind);
    if (!sub.empty()) {
        gfx::text(cr, sub, x, y, p.dim, gfx::Font{ 12, false, false });
        y += 22;
    }
    y += 6;

    for (const ref::Block& b : ref::detail(m_ref.cur, m_ref.bits)) {
        switch (b.type) {
        case Type::Heading:
            y += 12;
            y += wrapped(b.text, x, y, w, p.text, gfx::Font{ 14, true, false }) + 6;
            break;
        case Type::Text:
            y += wrapped(b.text, x, y, w, p.text, gfx::Font{ 13.5, false, false }) + 10;
            break;
        case Type::Small:
            y += wrapped(b.text, x, y, w, p.dim, gfx::Font{ 11.5, false, false }) + 10;
            break;
        case Type::Code: {
            std::vector<std::string> lines = lines_of(b.text);
            // The line height is 1.15 times the monospace line, rounded up; the box adds 8 px
            // above and below.
            double lh = std::ceil(gfx::line_height(cr, gfx::Font{ kCodeSize, false, true }) * 1.15);
            double bh = double(lines.size()) * lh + 16;
            gfx::framed(cr, x + 0.5, y + 0.5, w - 1, bh - 1, 6, p.bg, p.border, 1);
            // Only the lines inside the pane are laid out; the box's height
            // does not depend on them.
            const gfx::Rect shown = gfx::push_clip(cr, x + 1, y + 1, w - 2, bh - 2);
            for (size_t i = 0; i < lines.size(); ++i) {
                double ly = y + 8 + double(i) * lh;
                // Only lines overlapping the visible part of the clip are drawn.
                if (ly + lh > shown.y && ly < shown.y + shown.h)
                    code_line(cr, lines[i], p, Pass::Draw, x + 12, ly);
            }
            gfx::pop_clip(cr);
            y += bh + 12;
            break;
        }
        case Type::Forms: {
            // Blank lines split the text into groups drawn as columns. Each column is as wide as
            // its widest line plus a 30 px gap, and a group that would cross the right edge starts
            // a new row unless it is first in its row.
            std::vector<std::vector<std::string>> groups(1);
            for (const std::string& l : lines_of(b.text)) {
                if (l.empty())
                    groups.emplace_back();
                else
                    groups.back().push_back(l);
            }
            if (groups.back().empty())
                groups.pop_back();
            double lh = std::ceil(gfx::line_height(cr, gfx::Font{ kCodeSize, false, true }) * 1.25);
            double col = x, row_h = 0;
            for (size_t g = 0; g < groups.size(); ++g) {
                double gw = 0;
                for (const std::string& l : groups[g])
                    gw = std::max(gw, code_line(cr, l, p, Pass::Measure, 0, 0));
                if (col > x && col + gw > x + w) {
                    y += row_h + 10;
                    col = x;
                    row_h = 0;
                }
                for (size_t i = 0; i < groups[g].size(); ++i)
                    code_line(cr, groups[g][i], p, Pass::Draw, col, y + double(i) * lh);
                row_h = std::max(row_h, double(groups[g].size()) * lh);
                col += gw + 30;
            }
            y += row_h + 8;
            break;
        }
        case Type::Pairs: {
            double widest = 0;
            for (const auto& [label, value] : b.pairs)
                widest = std::max(widest, gfx::text_width(cr, label, gfx::Font{ 12.5, true, ascii(label) }));
            // The label column is the widest label plus 16 px, but never more than 40% of the
            // width.
            double key = std::min(0.4 * w, 16 + widest);
            // Right to left the labels stand at the right edge, each beside
            // its value, instead of across the whole width from it.
            const bool rtl = L10n::isRTL();
            for (const auto& [label, value] : b.pairs) {
                gfx::Font lf { 12.5, true, ascii(label) };
                double vh = 0;
                if (rtl) {
                    gfx::text(cr, label, x + w, y + 1, p.s_register, lf, gfx::Align::Right, key - 8);
                    // A right-to-left mark makes the paragraph end at the
                    // label even when the value is Latin (flag names).
                    vh = wrapped("\u200F" + L10n::isolate(value), x, y, w - key, p.text, gfx::Font{ 13, false, false });
                } else {
                    gfx::text(cr, label, x, y + 1, p.s_register, lf, gfx::Align::Left, key - 8);
                    vh = wrapped(value, x + key, y, w - key, p.text, gfx::Font{ 13, false, false });
                }
                // Each pair takes at least 24 px, however short its value.
                y += std::max(vh + 4, 24.0);
            }
            y += 8;
            break;
        }
        }
    }
    return y - y0 + 8;
}
