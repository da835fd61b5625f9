// The fixed bands of the window: menu bar, toolbar, document tabs, the find
// and replace bar and the status line.
#include "app/app.h"

#include <chrono>

#include "base/l10n.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

namespace {

// The menu titles as translation keys; a title's index here is the number its menubar hit carries
// and the value m_menus.open is compared with, so reordering the list changes both.
const char* const kMenus[] = { "menu.file",       "menu.edit", "menu.build_menu", "menu.debug_menu",
                                  "menu.view",       "menu.tools", "menu.help" };

const gfx::Font kUi{ 13, false, false };

} // namespace

// Paints the 28 px band: titles run left to right from x = 32, each as wide as its text plus 20,
// so the text sits 10 px in from either edge. The open title's left edge is kept in m_menus.x.
void App::paint_menubar(cairo_t* cr, double W)
{
    gfx::fill_rect(cr, 0, 0, W, 28, m_pal.panel);
    gfx::hline(cr, 0, 27, W, m_pal.border);
    gfx::app_logo(cr, 16, 14, 9);
    double lh = gfx::line_height(cr, kUi);
    double x = 32;
    // The count matches the seven entries of kMenus; adding a menu means changing both.
    for (int i = 0; i < 7; ++i) {
        std::string title = L10n::tr(kMenus[i]);
        double w = gfx::text_width(cr, title, kUi) + 20;
        bool open = i == m_menus.open;
        // The hover key is the hit's id, '#' and its number, in the same form the tab hits are
        // compared below.
        if (open || m_pointer.hover == "menubar#" + std::to_string(i))
            gfx::fill_rounded(cr, x, 3, w, 22, 5, open ? m_pal.select : m_pal.hover);
        gfx::text(cr, title, x + 10, (28 - lh) / 2, m_pal.text, kUi);
        hit(x, 0, w, 28, "menubar", i, "");
        if (open)
            m_menus.x = x;
        x += w;
    }
    // The shown document's name is right-aligned and may use only the room past the last title
    // less 16 px; with no room left the width clamps to 0.
    Doc* d = shown_doc();
    if (!is_placeholder(d))
        gfx::text(cr, display_name(d, false), W - 12, (28 - lh) / 2, m_pal.dim, kUi, gfx::Align::Right,
                  std::max(0.0, W - 12 - x - 16));
}

// Buttons come from commands::toolbar() and are laid left to right from x = 8 with 4 px between
// them; a gap_before adds a separator and 12 px. While live() holds, each button takes its paused
// label, icon and tip.
void App::paint_toolbar(cairo_t* cr, double y, double W)
{
    gfx::fill_rect(cr, 0, y, W, 42, m_pal.panel);
    gfx::hline(cr, 0, y + 41, W, m_pal.border);
    dbg::State st = m_proc.state();
    bool paused = live();
    // Below 1150 px, buttons marked Compact::Narrow drop their label like Compact::Always ones and
    // take the fixed width of 34.
    bool narrow = W < 1150;

    using commands::Compact;
    double x = 8;
    for (const commands::Button& b : commands::toolbar()) {
        if (b.gap_before) {
            gfx::vline(cr, x + 4, y + 10, 22, m_pal.border);
            x += 12;
        }
        bool compact = b.compact == Compact::Always || (b.compact == Compact::Narrow && narrow);
        std::string label = compact ? std::string() : L10n::tr(paused ? b.paused_label : b.label);
        // A labelled button is its text width plus 42; a label 60 px wide gives a 102 px button.
        double w = compact ? 34 : gfx::text_width(cr, label, kUi) + 42;
        std::string tip = commands::tip(b.id, paused ? commands::Label::Other : commands::Label::Usual);
        // A button's own enabled test, when it has one, overrides the command's.
        const bool enabled = b.enabled ? b.enabled(*this) : commands::enabled(commands::find(b.id), *this);
        const gfx::Icon icon = paused ? b.paused_icon : b.icon;
        button(cr, x, y + 6, w, 30, label, b.hit, gfx::usable_if(enabled), b.emphasis, &icon, tip);
        x += w + 4;
    }

    // The state text is green-toned (ok) while running, traced or not, and warn-coloured when
    // stopped; in any other state nothing is drawn.
    std::string state;
    Rgba colour = m_pal.ok;
    if (st == dbg::State::Running) {
        state = L10n::tr(m_proc.traced() ? "state.running_dbg" : "state.running");
    } else if (paused) {
        state = L10n::tr("state.stopped");
        colour = m_pal.warn;
    }
    if (state.empty())
        return;
    gfx::Font bold{ 13, true, false };
    double tw = gfx::text_width(cr, state, bold);
    // x is now the right end of the last button plus 4, so the state is left out rather than drawn
    // over the buttons when the window is too narrow.
    if (W <= tw + x + 40)
        return;
    gfx::disc(cr, W - tw - 24, y + 21, 4.5, colour);
    gfx::text(cr, state, W - 12, y + (42 - gfx::line_height(cr, bold)) / 2, colour, bold, gfx::Align::Right);
}

// Two passes size the tabs: each first gets its label width plus 62, capped at 280; if their sum
// exceeds the room (w - 12), each is scaled by room / sum with a floor of 70. Three tabs of 200 in
// a room of 388 become about 129 each.
void App::paint_tabs(cairo_t* cr, double x, double y, double w)
{
    gfx::fill_rect(cr, x, y, w, 32, m_pal.panel2);
    gfx::hline(cr, x, y + 31, w, m_pal.border);
    // If the binary document is hidden, the source tab is treated as the active one.
    const Doc* active = m_settings.main_tab == MainTab::Binary ? m_binary : m_source;
    if (active->hidden)
        active = m_source;

    // Both vectors are indexed like m_docs, so hidden documents keep empty entries and the painted
    // order matches the document index each hit carries.
    std::vector<std::string> labels(m_docs.size());
    std::vector<double> widths(m_docs.size(), 0);
    double sum = 0;
    for (size_t i = 0; i < m_docs.size(); ++i) {
        if (m_docs[i]->hidden)
            continue;
        labels[i] = display_name(m_docs[i].get(), true);
        widths[i] = std::min(280.0, gfx::text_width(cr, labels[i], kUi) + 62);
        sum += widths[i];
    }
    double room = w - 12;
    double total = 0;
    for (size_t i = 0; i < m_docs.size(); ++i) {
        if (m_docs[i]->hidden)
            continue;
        if (sum > room && sum > 0)
            widths[i] = std::max(70.0, widths[i] * room / sum);
        // Each tab adds a 2 px gap; the overflow drops the last gap. Ten tabs floored at 70 in a
        // room of 388 give total 720 and an overflow of 330.
        total += widths[i] + 2;
    }

    // Tabs at their minimum that still do not fit scroll; the active tab is
    // brought into view whenever it changes.
    m_tabs.overflow = std::max(0.0, total - 2 - room);
    // The offset is refitted only when the active tab changes, so scrolling done by hand is not
    // undone on the next frame.
    if (active != m_tabs.fitted) {
        m_tabs.fitted = active;
        double tx = 0;
        for (size_t i = 0; i < m_docs.size(); ++i) {
            if (m_docs[i]->hidden)
                continue;
            if (m_docs[i].get() == active) {
                if (tx < m_tabs.scroll)
                    m_tabs.scroll = tx;
                else if (tx + widths[i] > m_tabs.scroll + room)
                    m_tabs.scroll = tx + widths[i] - room;
                break;
            }
            tx += widths[i] + 2;
        }
    }
    // Clamped every frame, so a wider window or closed tabs cannot leave the offset past the new
    // overflow.
    m_tabs.scroll = std::clamp(m_tabs.scroll, 0.0, m_tabs.overflow);

    // The clip cuts the tabs that stick out at either edge of the strip.
    gfx::push_clip(cr, x, y, w, 32);
    double left = x, right = x + w;
    double tx = x + 6 - m_tabs.scroll;
    double lh = gfx::line_height(cr, kUi);
    for (size_t i = 0; i < m_docs.size(); ++i) {
        const Doc* d = m_docs[i].get();
        if (d->hidden)
            continue;
        double tw = widths[i];
        int n = int(i);
        std::string key = std::to_string(n);
        bool hovered = m_pointer.hover == "tab_main#" + key || m_pointer.hover == "tab_close#" + key;
        bool is_active = d == active;
        // Tabs wholly outside the strip are neither painted nor given hits, but their width still
        // advances tx.
        if (tx + tw > left && tx < right) {
            if (is_active) {
                gfx::fill_rect(cr, tx, y + 3, tw, 29, m_pal.panel);
                gfx::fill_rect(cr, tx, y + 3, tw, 2, m_pal.accent);
                gfx::vline(cr, tx, y + 3, 29, m_pal.border);
                gfx::vline(cr, tx + tw, y + 3, 29, m_pal.border);
            } else if (hovered) {
                gfx::fill_rect(cr, tx, y + 3, tw, 28, m_pal.hover);
            }
            // Hits only for the part of the tab inside the strip.
            double hx = std::max(tx, left), hr = std::min(tx + tw, right);
            // A binary tab's tip is its image path; a source tab's is its path, or the untitled
            // text when it has none.
            std::string tip = d->kind == DocKind::Binary ? d->img.m_path : !d->path.empty() ? d->path : L10n::tr("file.untitled");
            hit(hx, y, hr - hx, 32, "tab_main", n, tip);
            gfx::icon(cr, d->kind == DocKind::Binary ? gfx::Icon::Binary : gfx::Icon::New, tx + 14, y + 17, 6,
                      is_active ? m_pal.accent : m_pal.faint);
            // The label starts after the icon and leaves 52 px of the tab for the icon and the
            // close button.
            gfx::text(cr, labels[i], tx + 26, y + (32 - lh) / 2 + 1, is_active ? m_pal.text : m_pal.dim, kUi,
                      gfx::Align::Left, tw - 52);
            // Only the active or hovered tab shows a close button, and it is clickable only when
            // its 20 px hit lies wholly inside the strip.
            if (is_active || hovered) {
                double cx = tx + tw - 15, cy = y + 17;
                if (m_pointer.hover == "tab_close#" + key)
                    gfx::fill_rounded(cr, cx - 9, cy - 9, 18, 18, 4, m_pal.hover);
                gfx::icon(cr, gfx::Icon::Close, cx, cy, 5.5, is_active ? m_pal.dim : m_pal.faint);
                if (cx - 10 >= left && cx + 10 <= right)
                    hit(cx - 10, y + 4, 20, 26, "tab_close", n, "");
            }
        }
        tx += tw + 2;
    }
    gfx::pop_clip(cr);
    // Where tabs lie beyond an edge, a shade says there is more.
    if (m_tabs.overflow > 0) {
        // A half-transparent accent bar marks the left edge when scrolled and the right edge while
        // more lies beyond it.
        Rgba shade = m_pal.accent;
        shade.a *= 0.5;
        if (m_tabs.scroll > 0)
            gfx::fill_rect(cr, x, y + 3, 3, 28, shade);
        if (m_tabs.scroll < m_tabs.overflow)
            gfx::fill_rect(cr, x + w - 3, y + 3, 3, 28, shade);
    }
}

// Returns the bar's height, 34 or 64 with the replace row, which is only offered outside the
// binary tab; callers move their content down by it.
double App::paint_find(cairo_t* cr, double x, double y, double w)
{
    bool source = m_settings.main_tab != MainTab::Binary;
    bool replace_row = m_findbar.replace_open && source;
    double h = replace_row ? 64 : 34;
    gfx::fill_rect(cr, x, y, w, h, m_pal.panel2);
    gfx::hline(cr, x, y + h - 1, w, m_pal.border);
    gfx::icon(cr, gfx::Icon::Search, x + 18, y + 17, 7, m_pal.dim);
    // The field is at most 360 px, and leaves 200 px of the bar for the buttons beside it.
    double fw = std::min(w - 200, 360.0);

    auto field_box = [&](double by, bool focused) {
        gfx::framed(cr, x + 34, by, fw, 24, 5, m_pal.panel, focused ? m_pal.accent : m_pal.border, 1);
    };
    bool find_focus = m_focus == Focus::Find;
    field_box(y + 5, find_focus);
    // The text is inset 8 px in the field's frame on each side.
    m_findbar.text.paint(cr, x + 42, y + 5, fw - 16, 24, m_pal, 13, gfx::focus_if(find_focus), gfx::caret_if(m_caret.on), "", nullptr);
    hit(x + 34, y + 5, fw, 24, "find_in", 0, "");

    double bx = x + 34 + fw + 8;
    button(cr, bx, y + 5, 28, 24, "", "find_prev", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, L10n::tr("find.prev") + "  (Shift+F3)");
    gfx::icon(cr, gfx::Icon::Chevron, bx + 14, y + 18, 7, m_pal.text);
    button(cr, bx + 32, y + 5, 28, 24, "", "find_next", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, L10n::tr("find.next") + "  (F3)");
    // The next button reuses the chevron of the previous button, turned half around.
    gfx::turned_icon(cr, gfx::Icon::Chevron, bx + 32 + 14, y + 14, 7, m_pal.text, M_PI);
    if (source) {
        // The toggle's glyph shows whether the replace row is open.
        std::string label = m_findbar.replace_open ? "\xE2\x96\xB4" : "\xE2\x96\xBE";
        double tw = gfx::text_width(cr, label, kUi) + 16;
        button(cr, bx + 68, y + 5, tw, 24, label, "find_replace_toggle", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr,
               L10n::tr("menu.replace") + "  (Ctrl+H)");
    }
    if (replace_row) {
        bool rep_focus = m_focus == Focus::Replace;
        field_box(y + 36, rep_focus);
        // The hint shows only while the replace field is empty and does not have focus.
        if (m_findbar.replace.text.empty() && !rep_focus)
            gfx::text(cr, L10n::tr("find.replace_hint"), x + 42, y + 40, m_pal.faint, kUi, gfx::Align::Left, fw - 16);
        m_findbar.replace.paint(cr, x + 42, y + 36, fw - 16, 24, m_pal, 13, gfx::focus_if(rep_focus), gfx::caret_if(m_caret.on), "", nullptr);
        hit(x + 34, y + 36, fw, 24, "replace_in", 0, "");
        gfx::Font small{ 12, false, false };
        std::string one = L10n::tr("find.replace"), all = L10n::tr("find.replace_all");
        double w1 = gfx::text_width(cr, one, small) + 20, w2 = gfx::text_width(cr, all, small) + 20;
        // Both replace buttons are usable only when there is something to find.
        bool can = !m_findbar.text.text.empty();
        button(cr, bx, y + 36, w1, 24, one, "replace_one", gfx::usable_if(can), gfx::Emphasis::Plain, nullptr, one + "  (Enter)");
        button(cr, bx + w1 + 6, y + 36, w2, 24, all, "replace_all", gfx::usable_if(can), gfx::Emphasis::Plain, nullptr, all + "  (Ctrl+Enter)");
    }
    button(cr, x + w - 34, y + 5, 26, 24, "", "find_close", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, L10n::tr("btn.close") + "  (Esc)");
    gfx::icon(cr, gfx::Icon::Close, x + w - 21, y + 17, 7, m_pal.dim);
    return h;
}

namespace {

// The detected format with the word for it in the user's language; the
// format's own name stays as the tools spell it.
std::string auto_format(const std::string& key)
{
    // L10n::isolate keeps the tool's spelling of the format as one run, so its order holds in a
    // right-to-left line.
    return L10n::isolate(key) + " (" + L10n::tr("settings.auto") + ")";
}

} // namespace

// A format chosen in the settings is shown as is; on Auto the last detection is cached by document
// id and edit generation.
std::string App::format_text()
{
    tc::Format fmt = tc::format_from_key(m_settings.format);
    if (fmt != tc::Format::Auto)
        return L10n::isolate(tc::format_key(fmt));
    // Detection reads the whole source, so it runs again only when the text
    // (or the document) changed. A long source is read off the main thread
    // once the typing paused: the line shows the last answer until the next
    // one comes (poll_format).
    const Doc* s = m_source;
    int gen = s->ed.generation();
    Uint32 now = SDL_GetTicks();
    bool long_text = s->ed.line_count() > 5000;
    // For a long source with an answer cached, nothing is detected here: only the newest
    // generation and the time it was seen are noted, for poll_format to act on.
    if (s->id == m_fmt.doc && !m_fmt.text.empty() && long_text) {
        // at is reset on each change, so the 400 ms wait in poll_format counts from the last edit,
        // not the first.
        if (gen != m_fmt.seen_gen) {
            m_fmt.seen_gen = gen;
            m_fmt.at = now;
        }
        return auto_format(m_fmt.text);
    }
    // A long source seen for the first time, or with no answer yet, is detected here once on the
    // main thread so the line has text to show.
    if (s->id != m_fmt.doc || gen != m_fmt.gen || m_fmt.text.empty()) {
        m_fmt.doc = s->id;
        m_fmt.gen = m_fmt.seen_gen = gen;
        m_fmt.at = now;
        m_fmt.text = tc::format_key(tc::detect_format(s->ed.text()));
        ++m_fmt.runs;
    }
    return auto_format(m_fmt.text);
}

// Two states: with no job, one may be started; with one, it is checked without blocking and its
// answer taken when ready.
void App::poll_format()
{
    if (!m_fmt.job.valid()) {
        // A long source that changed is read again once the typing has
        // paused: even the copy for the worker is not made between keys.
        const Doc* s = m_source;
        // Short sources never start a job, since format_text keeps seen_gen equal to gen for them.
        // E.g. a long source at gen 7 edited to gen 8 gets seen_gen 8; 400 ms later a job for
        // generation 8 starts.
        if (s->id != m_fmt.doc || m_fmt.seen_gen == m_fmt.gen || SDL_GetTicks() - m_fmt.at < 400)
            return;
        m_fmt.job_doc = s->id;
        m_fmt.job_gen = m_fmt.seen_gen;
        // The lambda holds its own copy of the text, so the worker never reads the editor.
        m_fmt.job = std::async(std::launch::async, [text = s->ed.text()] { return tc::detect_format(text); });
        return;
    }
    if (m_fmt.job.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    // get() leaves the future empty, which lets the next call start another job.
    tc::Format f = m_fmt.job.get();
    // An answer for a document no longer in front is dropped; the next
    // frame asks again.
    if (m_fmt.job_doc != m_fmt.doc || m_fmt.doc != m_source->id)
        return;
    // The generation recorded is the one the copy was taken at; if typing went on, seen_gen still
    // differs and another job follows after the next pause.
    m_fmt.gen = m_fmt.job_gen;
    m_fmt.text = tc::format_key(f);
    ++m_fmt.runs;
    m_dirty = true;
}

// Builds the right-hand status text: the 1-based caret line and column or the binary view's own
// line, then the format, then a summary of the link options.
std::string App::status_right()
{
    std::string right;
    if (m_settings.main_tab != MainTab::Binary) {
        Editor::Pos c = m_source->ed.caret();
        right = L10n::tr("status.pos", std::to_string(c.line + 1), std::to_string(c.col + 1));
    } else {
        right = m_binary->bv.status_line();
    }
    // The separator is added only when something precedes it.
    right += (right.empty() ? "" : "   \xC2\xB7   ") + format_text();
    if (m_source->kind == DocKind::Source && !is_placeholder(m_source)) {
        const tc::LinkOpts* lo = &link_opts(m_source);
        if (!lo->empty()) {
            // Split as the build splits them: at blanks and commas.
            std::vector<std::string> names = tc::words(lo->libs, false);
            std::string part;
            // With the C runtime and five libraries a b c d e, the part reads "C + a b c d" and
            // then the count of the rest, "(+1)".
            if (lo->crt)
                part += names.empty() ? "C" : "C + ";
            for (size_t i = 0; i < names.size() && i < 4; ++i)
                part += (i ? " " : "") + names[i];
            if (names.size() > 4)
                part += " \xE2\x80\xA6 (+" + std::to_string(names.size() - 4) + ")";
            // The library names keep their order in a right-to-left line.
            right += "   \xC2\xB7   " + L10n::isolate(part);
        }
    }
    return right;
}

// The right-hand text is painted first, capped at 55% of the width; the width it took limits the
// message on the left to what remains less 40 px.
void App::paint_status(cairo_t* cr, double y, double W)
{
    gfx::fill_rect(cr, 0, y, W, 24, m_pal.panel2);
    gfx::hline(cr, 0, y, W, m_pal.border);
    gfx::Font f{ 12, false, false };
    double ty = y + (24 - gfx::line_height(cr, f)) / 2;
    double rw = gfx::text(cr, status_right(), W - 12, ty, m_pal.dim, f, gfx::Align::Right, 0.55 * W);
    if (!m_status_line.text.empty())
        gfx::text(cr, m_status_line.text, 12, ty, m_status_line.error ? m_pal.err : m_pal.dim, f, gfx::Align::Left,
                  std::max(0.0, W - rw - 40));
}
