// The side panel beside the document: registers, flags, variables and the
// stack of the stopped program (or the start button and hints), then
// breakpoints, watches and the labels of the source, each under a foldable
// title. It paints from the values taken at the stop and records its hits.
#include "app/app.h"
#include "x86/flags.h"

#include "base/l10n.h"
#include "base/numfmt.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

// Paints the side panel from top to bottom through one PanelPen, whose cur each section moves down
// as it lays out rows. paint_right fixes the fonts, the row height and the scroll, then runs the
// sections in order. Each section begins with panel_title, which closes the fold before it; a
// folded section is drawn into an empty clip, and its room and hits are taken back. Rows show the
// values panel_on_stop stored, and hits carry indices into m_panel vectors that panel_click reads.
// At the end, hits outside the view are dropped, the content height is kept for the next frame's
// scroll clamp, and a scroll thumb is drawn.
struct RegNames {
    const char* name;
    const char* n32;
    const char* n16;
    const char* n8;
};

const RegNames kRegNames[] = {
    { "rax", "eax", "ax", "al" },  { "rbx", "ebx", "bx", "bl" },  { "rcx", "ecx", "cx", "cl" },
    { "rdx", "edx", "dx", "dl" },  { "rsi", "esi", "si", "sil" }, { "rdi", "edi", "di", "dil" },
    { "rbp", "ebp", "bp", "bpl" }, { "rsp", "esp", "sp", "spl" }, { "rip", "eip", "ip", "ip" },
    { "eax", "eax", "ax", "al" },  { "ebx", "ebx", "bx", "bl" },  { "ecx", "ecx", "cx", "cl" },
    { "edx", "edx", "dx", "dl" },  { "esi", "esi", "si", "si" },  { "edi", "edi", "di", "di" },
    { "ebp", "ebp", "bp", "bp" },  { "esp", "esp", "sp", "sp" },  { "eip", "eip", "ip", "ip" },
};

// The register's name at a width below 64 bits.
std::string width_name(const std::string& name, int width)
{
    // At 64 bits the name is only uppercased.
    std::string s = name;
    if (width < 64) {
        bool found = false;
        for (const RegNames& r : kRegNames)
            if (name == r.name) {
                // The 32-bit rows map to themselves at 32 bits. Where the 8-bit column repeats the
                // 16-bit name (si, di, bp, sp, ip), that name is shown.
                s = width == 32 ? r.n32 : width == 16 ? r.n16 : r.n8;
                found = true;
                break;
            }
        // Numbered registers not in the table take a suffix; for example, r12 at 16 bits becomes
        // R12W.
        if (!found && name.size() >= 2 && name[0] == 'r' && name[1] >= '0' && name[1] <= '9')
            s += width == 32 ? "d" : width == 16 ? "w" : "b";
    }
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Rgba with_alpha(Rgba c, double k)
{
    c.a *= k;
    return c;
}

// The decimal and character note of a register that points nowhere.
std::string plain_note(uint64_t v, int width)
{
    // The decimal is shown only for 10..999999. For example, 5 gets no decimal because its hex
    // reads the same, and 42 gets "42".
    std::string dec = v >= 10 && v <= 999999 ? std::to_string(v) : std::string();
    // Characters are shown only when the low byte is non-zero and the value is above 31.
    std::string chars = width >= 8 && (v & 0xFF) != 0 && v > 31 ? numfmt::chars(v, width / 8) : std::string();
    if (!chars.empty())
        chars = "'" + chars + "'";
    if (!dec.empty() && !chars.empty())
        return dec + "  " + chars;
    return dec.empty() ? chars : dec;
}

} // namespace

// What the panel's sections share while they paint: the page, the fonts
// and row sizes, the cursor moving down, and the open fold.
struct App::PanelPen {
    cairo_t* cr;
    double x, y, w, bottom;
    // cur is the y of the next row; it starts at y + 8 − scroll, so rows above the view have
    // negative room left.
    double cur;
    Doc* active;
    bool debugged, stopped;
    gfx::Font mono, mono_b, small_mono, title_f, ui12;
    double rh, adv, title_lh;
    // Folding: the content of a folded section goes into an empty clip and
    // its room and hits are taken back when the next title comes.
    int open_fold = -1;
    double fold_cursor = 0;
    size_t fold_hits = 0;

    // Rows outside the view take their room but are not drawn.
    bool visible(double row, double height) const { return row + height >= y && row < bottom; }
};

void App::paint_right(cairo_t* cr, double x, double y, double w, double h)
{
    // first_hit marks where this panel's hits begin in m_hits.
    size_t first_hit = m_hits.size();
    gfx::fill_rect(cr, x, y, w, h, m_pal.panel);
    gfx::push_clip(cr, x, y, w, h);
    // The clamp uses the content height of the previous frame, because this frame's is not yet
    // known.
    m_panel.scroll = std::clamp(m_panel.scroll, 0.0, std::max(0.0, m_panel.content - h));
    double bottom = y + h;

    Doc* active = m_settings.main_tab == MainTab::Binary ? m_binary : m_source;
    bool debugged = active && (active == m_debug_source || active == m_debug_binary);
    // Values are shown only when the document in front is the debugged one and its process is
    // traced and stopped.
    bool stopped = debugged && m_proc.traced() && m_proc.state() == dbg::State::Stopped;

    // Panel text is 1.5 below the editor font size, and never below 11.
    double F = std::max(m_settings.font - 1.5, 11.0);
    gfx::Font mono{ F, false, true };
    gfx::Font title_f{ 12, true, false };
    PanelPen p{ cr,
                x,
                y,
                w,
                bottom,
                y + 8 - m_panel.scroll,
                active,
                debugged,
                stopped,
                mono,
                gfx::Font{ F, true, true },
                gfx::Font{ F - 1, false, true },
                title_f,
                gfx::Font{ 12, false, false },
                std::ceil(gfx::line_height(cr, mono) * 1.2),
                gfx::mono_advance(cr, F),
                gfx::line_height(cr, title_f) };

    panel_registers(p);
    if (stopped) {
        panel_variables(p);
        panel_stack(p);
    }
    panel_breakpoints(p);
    panel_watches(p);
    if (m_settings.main_tab == MainTab::Source && m_source && !is_placeholder(m_source))
        panel_labels(p);

    panel_end_fold(p);
    // content is the height laid out plus a 12-unit margin. For example, y = 70, scroll = 100 and
    // a final cur of 500 give 100 + 500 − 70 + 12 = 542.
    m_panel.content = m_panel.scroll + p.cur - y + 12;
    // Hits wholly outside the view are dropped, so rows clipped away cannot be clicked.
    m_hits.erase(std::remove_if(m_hits.begin() + long(first_hit), m_hits.end(),
                                [&](const Hit& hh) { return hh.y + hh.h <= y || hh.y >= bottom; }),
                 m_hits.end());
    if (m_panel.content > h) {
        // The thumb's height is h²/content, at least 24, and its position follows the scroll
        // fraction. For example, h = 400 and content 800 give t = 200. With scroll 200 the thumb's
        // top is y + 100.
        double t = std::max(h * h / m_panel.content, 24.0);
        double top = y;
        if (m_panel.content - h > 1)
            top = y + (h - t) * m_panel.scroll / (m_panel.content - h);
        gfx::fill_rounded(cr, x + w - 7, top, 5, t, 2.5, with_alpha(m_pal.faint, 0.5));
    }
    gfx::pop_clip(cr);
    // The pane hit covers the whole panel and is added after the clip is popped.
    hit(x, y, w, h, "pane_right", 0, "");
    // The pane hit is moved to the front of the panel's hits, and the rows keep their order. A
    // search from the end therefore reaches every row before the pane.
    std::stable_partition(m_hits.begin() + long(first_hit), m_hits.end(),
                          [](const Hit& hh) { return hh.id == "pane_right"; });
}

void App::panel_end_fold(PanelPen& p)
{
    if (p.open_fold < 0)
        return;
    // cur is rewound so the folded section takes no room. The hits added inside the fold are
    // discarded.
    gfx::pop_clip(p.cr);
    p.cur = p.fold_cursor;
    m_hits.resize(p.fold_hits);
    p.open_fold = -1;
}

void App::panel_title(PanelPen& p, int index, const std::string& text)
{
    panel_end_fold(p);
    // Folded indices are matched between commas, so 1 never matches 11.
    bool folded = m_settings.folded.find("," + std::to_string(index) + ",") != std::string::npos;
    gfx::turned_icon(p.cr, gfx::Icon::Chevron, p.x + 14, p.cur + p.title_lh / 2, 5, m_pal.faint,
                     folded ? -M_PI / 2 : 0);
    bool hot = m_pointer.hover == "fold#" + std::to_string(index);
    double tw = gfx::text(p.cr, text, p.x + 24, p.cur, hot ? m_pal.text : m_pal.dim, p.title_f);
    // The fold hit spans the chevron and the title and is capped at the panel's width.
    hit(p.x, p.cur - 2, std::min(40 + tw, p.w), p.title_lh + 4, "fold", index, "");
    p.cur += p.title_lh + 6;
    if (folded) {
        p.open_fold = index;
        p.fold_cursor = p.cur;
        p.fold_hits = m_hits.size();
        // An empty clip hides everything drawn until panel_end_fold, while layout goes on.
        gfx::push_clip(p.cr, 0, 0, 0, 0);
    }
}

void App::panel_close_button(PanelPen& p, double bx, double row, const std::string& id, int n, const std::string& tip)
{
    if (m_pointer.hover == id + "#" + std::to_string(n))
        gfx::fill_rounded(p.cr, bx, row - 1, 20, p.rh - 1, 4, m_pal.hover);
    gfx::icon(p.cr, gfx::Icon::Close, bx + 10, row + p.rh / 2 - 1, 5, m_pal.faint);
    hit(bx, row - 1, 20, p.rh - 1, id, n, tip);
}

// The registers of the stopped program at the chosen width, then its
// flags; without a stop, the start button and hints.
void App::panel_registers(PanelPen& p)
{
    const std::string reg_title = L10n::tr("panel.registers");
    panel_title(p, 0, reg_title);
    // Both lists are cleared in this first section, even when nothing is stopped, so hit indices
    // start at 0 on every frame.
    m_panel.reg_hit_names.clear();
    m_panel.var_addrs.clear();
    if (!p.stopped) {
        panel_start(p);
        return;
    }
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w, rh = p.rh, adv = p.adv;
    const gfx::Font &mono = p.mono, &mono_b = p.mono_b, &small_mono = p.small_mono;
    double& cur = p.cur;
    const bool dark = m_pal.dark;
    const int width = panel_width_chips(p, reg_title);
    // A width of 64 is special-cased because shifting by 64 is undefined. For example, width 16
    // gives mask 0xFFFF and 4 digits.
    uint64_t mask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    int digits = width / 4;
    // The values start after a name column five characters wide.
    double vx = x + 12 + 5 * adv;
    std::string seg_line;
    int row_i = 0;
    for (const auto& r : m_proc.reg_list()) {
        std::string name = r.name;
        // eflags is shown as chips below; fs_base and gs_base are not shown.
        if (name == "eflags" || name == "fs_base" || name == "gs_base")
            continue;
        uint64_t full_v = 0;
        if (!m_proc.reg(name, &full_v))
            continue;
        // 2-byte registers are collected into one line under the rows instead of rows of their
        // own.
        if (r.size == 2) {
            std::string up = width_name(name, 64);
            seg_line += up + "=" + numfmt::hex_digits(full_v & 0xFFFF, 4) + "  ";
            continue;
        }
        uint64_t v = full_v & mask;
        double row = cur + row_i * rh;
        auto prev_it = m_run.snap.prev_regs.find(name);
        // Only the masked values are compared. At 32 bits, a change from 0x100000005 to
        // 0x200000005 is therefore not marked.
        bool changed = prev_it != m_run.snap.prev_regs.end() && (prev_it->second & mask) != v;
        bool used = m_panel.used_regs.count(name) != 0;
        if (changed || used)
            gfx::fill_rounded(cr, x + 8, row - 1, w - 16, rh - 1, 3,
                              with_alpha(changed ? m_pal.changed : m_pal.accent, dark ? 0.2 : 0.13));
        Rgba name_c = changed ? m_pal.changed : used ? m_pal.accent : m_pal.s_register;
        gfx::text(cr, width_name(name, width), x + 12, row, name_c, mono_b);
        int n = int(m_panel.reg_hit_names.size());
        if (m_pointer.hover == "reg#" + std::to_string(n))
            gfx::fill_rect(cr, vx - 2, row - 1, digits * adv + 4, rh - 2, m_pal.hover);
        std::string hx = numfmt::hex_digits(v, digits);
        if (changed) {
            std::string old = numfmt::hex_digits(prev_it->second & mask, digits);
            // Each digit that differs from the old value is drawn bold in the changed colour. For
            // example, 00FF → 01FF highlights only the second digit.
            for (int i = 0; i < digits; ++i) {
                bool same = old[size_t(i)] == hx[size_t(i)];
                gfx::text(cr, hx.substr(size_t(i), 1), vx + i * adv, row, same ? m_pal.text : m_pal.changed,
                          same ? mono : mono_b);
            }
        } else {
            gfx::text(cr, hx, vx, row, m_pal.text, mono);
        }
        std::string note;
        auto pt = m_run.snap.pointees.find(name);
        bool pointer_reg = name == "rip" || name == "eip" || name == "rsp" || name == "esp";
        // The pointee note needs the unmasked value, because the note describes the full value.
        if (pt != m_run.snap.pointees.end() && v == full_v)
            note = "\u2192 " + pt->second;
        else if (v >= m_panel.stack_lo && v < m_panel.stack_hi && name != "rsp" && name != "esp")
            note = "\u2192 " + L10n::tr("panel.stack");
        else if (!pointer_reg)
            note = plain_note(v, width);
        double nx = vx + (digits + 2) * adv;
        // The note is drawn only if room is left to its right, and it is clipped to that room.
        if (!note.empty() && x + w - 10 - nx > 0)
            gfx::text(cr, note, nx, row, m_pal.faint, mono, gfx::Align::Left, x + w - 10 - nx);
        // The hit's n indexes reg_hit_names, and its tip is built from the full value.
        hit(vx - 2, row - 1, digits * adv + 4, rh, "reg", n, reg_tip(name, full_v));
        m_panel.reg_hit_names.push_back(name);
        ++row_i;
    }
    // row_i counts only the rows drawn, so skipped and 2-byte registers take no room.
    cur += row_i * rh + 4;
    if (!seg_line.empty()) {
        gfx::text(cr, seg_line, x + 12, cur, m_pal.dim, small_mono, gfx::Align::Left, w - 24);
        cur += rh;
    }
    panel_flags(p);
}

// The chips of the register width; returns the width shown.
int App::panel_width_chips(PanelPen& p, const std::string& reg_title)
{
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w;
    double& cur = p.cur;
    int full = m_proc.bits() == 64 ? 64 : 32;
    // The setting is capped at the process's width, and any other value falls back to the full
    // width. For example, 64 on a 32-bit process gives 32.
    int width = std::min(int(m_settings.reg_width), full);
    if (width != 8 && width != 16 && width != 32 && width != 64)
        width = full;
    std::vector<int> widths = { 8, 16, 32 };
    if (full == 64)
        widths.push_back(64);
    double span = 0;
    for (int wd : widths)
        span += gfx::text_width(cr, std::to_string(wd), p.ui12) + 18;
    // The gaps between the chips, so the last one ends clear of the edge.
    span += 4.0 * double(widths.size() - 1);
    // panel_title has already moved cur past the title, so cur − 26 puts the chips back on the
    // title row, aligned right.
    double cx = x + w - 12 - span, chip_y = cur - 26;
    // Beside the heading and clear of its fold hit while they fit there,
    // else (a narrow panel, a long word) on a row of their own under it.
    if (cx < x + 40 + gfx::text_width(cr, reg_title, p.title_f)) {
        cx = x + 12;
        chip_y = cur;
        cur += 22 + 6;
    }
    for (int wd : widths)
        cx += chip(cr, cx, chip_y, std::to_string(wd), gfx::chosen_if(wd == width), "reg_width", wd, gfx::Changed::No, "") + 4;
    return width;
}

void App::panel_flags(PanelPen& p)
{
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w;
    const gfx::Font& ui12 = p.ui12;
    double& cur = p.cur;
    uint64_t fl = m_proc.flags();
    auto pf = m_run.snap.prev_regs.find("eflags");
    // Without a previous eflags, the previous value equals the current one, so no flag is marked
    // as changed.
    uint64_t prev_fl = pf != m_run.snap.prev_regs.end() ? pf->second : fl;
    double fx = x + 12, fy = cur + 2;
    for (const dis::Flag& f : dis::kFlags) {
        double cw = gfx::text_width(cr, f.name, ui12) + 18;
        // A chip that would pass the right edge wraps to a new row, unless it is the first in its
        // row.
        if (fx + cw > x + w - 8 && fx > x + 12) {
            fx = x + 12;
            fy += 26;
        }
        int now = int((fl >> f.bit) & 1), before = int((prev_fl >> f.bit) & 1);
        // The hit's n is the flag's bit, which panel_click toggles.
        fx += chip(cr, fx, fy, f.name, gfx::chosen_if(now), "flag", f.bit, gfx::changed_if(now != before),
                   flag_tip(f.name, now, now != before ? before : -1, true))
            + 4;
    }
    // cur ends below the last row of chips: back to that row's top, plus 34.
    cur = fy - 2 + 34;
}

// Not stopped: the start button, then the other program running or this
// one's last registers, and the hints.
void App::panel_start(PanelPen& p)
{
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w, rh = p.rh, adv = p.adv;
    const gfx::Font &mono = p.mono, &mono_b = p.mono_b, &title_f = p.title_f, &ui12 = p.ui12;
    double& cur = p.cur;
    Doc* active = p.active;
    const bool debugged = p.debugged;
    bool exists = m_proc.state() == dbg::State::Running || m_proc.state() == dbg::State::Stopped;
    auto start_button = [&]() {
        button(cr, x + 12, cur, w - 24, 34, commands::tip(commands::Id::Debug), "tb_debug",
               gfx::usable_if(active && !is_placeholder(active)), gfx::Emphasis::Primary, nullptr, "");
    };
    bool hints = true;
    // Another document's program exists: the start button, a note naming that program, and a
    // button that goes to it.
    if (exists && !debugged) {
        start_button();
        cur += 42;
        const Doc* dd = m_debug_binary ? m_debug_binary : m_debug_source;
        std::string name;
        // The name comes from the image path of a binary, else the document's path, else its name
        // hint, else "untitled".
        if (dd && dd->kind == DocKind::Binary && !dd->img.m_path.empty())
            name = base_name(dd->img.m_path);
        else if (dd && !dd->path.empty())
            name = base_name(dd->path);
        else if (dd && !dd->name_hint.empty())
            name = dd->name_hint;
        else
            name = L10n::tr("file.untitled");
        cur += gfx::wrapped_text(cr, L10n::tr("panel.other_running", name), x + 12, cur, w - 24, m_pal.dim, ui12) + 8;
        button(cr, x + 12, cur, w - 24, 30, L10n::tr("panel.goto_running"), "goto_running", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr,
               "");
        cur += 42;
    } else if (exists && debugged) {
        gfx::text(cr, L10n::tr("panel.running"), x + 12, cur, m_pal.faint, gfx::Font{ 13, false, false });
        cur += 24;
    } else {
        start_button();
        cur += 46;
        // After an exit, the last registers take the place of the hints while regs_now still holds
        // them; panel_reset clears regs_now.
        if (m_proc.state() == dbg::State::Exited && !m_run.snap.regs_now.empty() && debugged) {
            hints = false;
            gfx::text(cr, L10n::tr("panel.last_state"), x + 12, cur, m_pal.dim, title_f);
            cur += 20;
            int digits = m_proc.bits() == 64 ? 16 : 8;
            for (const auto& r : m_proc.reg_list()) {
                std::string name = r.name;
                auto it = m_run.snap.regs_now.find(name);
                if (r.size == 2 || name == "eflags" || name == "fs_base" || name == "gs_base"
                    || it == m_run.snap.regs_now.end())
                    continue;
                gfx::text(cr, width_name(name, 64), x + 12, cur, m_pal.faint, mono_b);
                gfx::text(cr, numfmt::hex_digits(it->second, digits), x + 12 + 4 * adv, cur, m_pal.faint, mono);
                cur += rh;
            }
            cur += 8;
        }
    }
    if (hints)
        for (const char* k : { "panel.hint2", "panel.hint3", "panel.hint4" }) {
            gfx::text(cr, L10n::tr(k), x + 12, cur, m_pal.dim, ui12, gfx::Align::Left, w - 24);
            cur += 20;
        }
}

void App::panel_variables(PanelPen& p)
{
    panel_title(p, 1, L10n::tr("panel.variables"));
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w, rh = p.rh, adv = p.adv;
    const gfx::Font &mono = p.mono, &mono_b = p.mono_b, &ui12 = p.ui12;
    double& cur = p.cur;
    const bool dark = m_pal.dark;
    // The number of bytes per row fits the width after the name column, at 3 advances each, and
    // stays between 4 and 16. For example, w = 300 and adv = 8 give 6.
    int per_row = std::clamp(int((w - 24 - 12 * adv) / (3.4 * adv)), 4, 16);
    for (size_t vi = 0; vi < m_run.snap.vars.size(); ++vi) {
        const stepfx::Variable& v = m_run.snap.vars[vi];
        gfx::text(cr, v.name, x + 12, cur, m_pal.s_label, mono_b, gfx::Align::Left, 10 * adv);
        // Bytes past per_row are not shown.
        size_t count = std::min(v.bytes.size(), size_t(per_row));
        for (size_t i = 0; i < count; ++i) {
            double bx = x + 12 + 11 * adv + double(i) * 3 * adv;
            uint8_t b = v.bytes[i];
            bool ch = m_run.snap.mem_changed.count(v.addr + i) != 0;
            if (ch)
                gfx::fill_rounded(cr, bx - 1, cur - 1, 2 * adv + 2, rh - 1, 2,
                                  with_alpha(m_pal.changed, dark ? 0.25 : 0.18));
            gfx::text(cr, numfmt::hex_digits(b, 2), bx, cur, ch ? m_pal.changed : b ? m_pal.text : m_pal.zero,
                      ch ? mono_b : mono);
        }
        // n indexes var_addrs, which was emptied in panel_registers. The tip is used only when one
        // was taken for this variable.
        hit(x, cur, w, rh, "var", int(m_panel.var_addrs.size()), vi < m_panel.var_tips.size() ? m_panel.var_tips[vi] : std::string());
        m_panel.var_addrs.push_back(v.addr);
        cur += rh;
    }
    if (m_run.snap.vars.empty()) {
        gfx::text(cr, L10n::tr("panel.no_vars"), x + 12, cur, m_pal.faint, ui12, gfx::Align::Left, w - 24);
        cur += rh;
    }
    cur += 10;
}

void App::panel_stack(PanelPen& p)
{
    panel_title(p, 2, L10n::tr("panel.stack"));
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w, rh = p.rh, adv = p.adv;
    const gfx::Font &mono = p.mono, &mono_b = p.mono_b;
    double& cur = p.cur;
    const bool dark = m_pal.dark;
    bool b64 = m_proc.bits() == 64;
    int slot = b64 ? 8 : 4;
    for (size_t i = 0; i < m_panel.stack_slots.size(); ++i) {
        const PanelState::StackSlot& s = m_panel.stack_slots[i];
        double row = cur + double(i) * rh;
        if (s.changed)
            gfx::fill_rounded(cr, x + 8, row - 1, w - 16, rh - 1, 3, with_alpha(m_pal.changed, dark ? 0.22 : 0.16));
        // The first slot is labelled with the stack pointer's name; later slots show their hex
        // byte offset, such as +08.
        if (i == 0)
            gfx::text(cr, b64 ? "rsp" : "esp", x + 12, row, m_pal.s_register, mono);
        else
            gfx::text(cr, "+" + numfmt::hex_digits(i * slot, 2), x + 12, row, m_pal.faint, mono);
        std::string val = numfmt::hex_digits(s.v, b64 ? 16 : 8);
        gfx::text(cr, val, x + 12 + 5 * adv, row, s.changed ? m_pal.changed : m_pal.text,
                  s.changed ? mono_b : mono);
        if (!s.sym.empty())
            gfx::text(cr, s.sym, x + 12 + (b64 ? 22 : 14) * adv, row, m_pal.s_label, mono, gfx::Align::Left,
                      std::max(1.0, x + w - 10 - (x + 12 + (b64 ? 22 : 14) * adv)));
        // n is the byte offset from sp, which panel_value_click adds back to sp.
        hit(x, row - 1, w, rh, "stack", int(i) * slot, val);
    }
    // Ten rows are always reserved, so the sections below stay put when fewer slots could be read.
    cur += 10 * rh + 10;
}

// The whole list is laid out; the panel scrolls to it.
void App::panel_breakpoints(PanelPen& p)
{
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w, rh = p.rh;
    const gfx::Font &mono = p.mono, &ui12 = p.ui12;
    double& cur = p.cur;
    std::vector<uint64_t> bp_list = bps();
    // The list is stored before the rows are laid out, so each hit's n indexes the same addresses
    // that panel_click reads.
    m_panel.bp_addrs = bp_list;
    panel_title(p, 3, L10n::tr("panel.breakpoints")
                          + (bp_list.empty() ? std::string() : "  (" + std::to_string(bp_list.size()) + ")"));
    if (bp_list.empty()) {
        cur += gfx::wrapped_text(cr, L10n::tr("panel.no_bps"), x + 12, cur, w - 24, m_pal.faint, ui12) + 8;
    } else {
        for (size_t i = 0; i < bp_list.size(); ++i, cur += rh) {
            uint64_t a = bp_list[i];
            char tip[24];
            snprintf(tip, sizeof tip, "%" PRIX64, a);
            // Hits are added even for rows out of view, and paint_right removes those afterwards.
            // Only the drawing is skipped.
            hit(x, cur - 1, w - 30, rh, "bp_go", int(i), tip);
            panel_close_button(p, x + w - 28, cur, "bp_del", int(i), tip);
            if (!p.visible(cur, rh))
                continue;
            gfx::icon(cr, gfx::Icon::Breakpoint, x + 17, cur + rh / 2 - 1, 4.5, m_pal.bp);
            // Addresses below 2^32 are shown with 8 hex digits, and larger ones with 12.
            std::string text = numfmt::hex_digits(a, a < (uint64_t(1) << 32) ? 8 : 12);
            std::string sym = symbol_at(a);
            if (!sym.empty())
                text += "  " + sym;
            gfx::text(cr, text, x + 28, cur, m_pal.text, mono, gfx::Align::Left, w - 60);
        }
        cur += 6;
    }

}

void App::panel_watches(PanelPen& p)
{
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w, rh = p.rh;
    const gfx::Font &mono = p.mono, &mono_b = p.mono_b;
    double& cur = p.cur;
    const bool stopped = p.stopped;
    size_t watch_count = 0;
    for (const std::string& wt : m_settings.watches)
        watch_count += wt.size() > 1;
    panel_title(p, 5,
                L10n::tr("panel.watch") + (watch_count ? "  (" + std::to_string(watch_count) + ")" : std::string()));
    for (size_t i = 0; i < m_settings.watches.size(); ++i) {
        const std::string& wt = m_settings.watches[i];
        if (wt.size() < 2)
            continue;
        double mid = cur + rh / 2 - 1;
        // Mode '1' draws a dot in the breakpoint colour and mode '2' one in the warning colour.
        // Any other mode draws an empty ring.
        if (wt[0] == '1' || wt[0] == '2') {
            gfx::icon(cr, gfx::Icon::Breakpoint, x + 16, mid, 4.5, wt[0] == '1' ? m_pal.bp : m_pal.warn);
        } else {
            gfx::ring(cr, x + 16, mid, 4.5, m_pal.faint, 1);
        }
        const char* mode_tip = wt[0] == '1' ? "watch.stop_write" : wt[0] == '2' ? "watch.stop_any" : "watch.stop_tip";
        hit(x + 6, cur - 1, 20, rh, "watch_stop", int(i), L10n::tr(mode_tip));
        gfx::text(cr, wt.substr(1), x + 28, cur, m_pal.text, mono, gfx::Align::Left, 0.45 * w);
        // A value is shown only while stopped and when the watch's last reading succeeded;
        // otherwise a dash is drawn.
        bool ok = stopped && i < m_panel.watch_ok_now.size() && m_panel.watch_ok_now[i];
        if (!ok) {
            gfx::text(cr, "\u2013", x + w - 34, cur, m_pal.faint, mono, gfx::Align::Right);
        } else {
            uint64_t v = m_panel.watch_now[i];
            // A value counts as changed only when the previous reading also succeeded and differs.
            bool ch = i < m_panel.watch_ok_prev.size() && m_panel.watch_ok_prev[i] && m_panel.watch_prev[i] != v;
            gfx::text(cr, m_panel.watch_value_text(i), x + w - 34, cur,
                      ch ? m_pal.changed : m_pal.text, ch ? mono_b : mono, gfx::Align::Right);
        }
        panel_close_button(p, x + w - 28, cur, "watch_del", int(i), L10n::tr("watch.remove"));
        cur += rh;
    }
    std::string add = "+ " + L10n::tr("watch.add");
    // The add button is as wide as its label, but no wider than the panel allows.
    button(cr, x + 12, cur + 2, std::min(button_width(cr, add), w - 24), 24, add, "watch_add", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "");
    cur += 34;

}

void App::panel_labels(PanelPen& p)
{
    cairo_t* cr = p.cr;
    const double x = p.x, w = p.w, rh = p.rh;
    const gfx::Font &mono = p.mono, &mono_b = p.mono_b, &ui12 = p.ui12;
    double& cur = p.cur;
    const auto& labels = m_source->ed.labels();
    panel_title(p, 4, L10n::tr("panel.labels")
                          + (labels.empty() ? std::string() : "  (" + std::to_string(labels.size()) + ")"));
    if (labels.empty()) {
        cur += gfx::wrapped_text(cr, L10n::tr("panel.no_labels"), x + 12, cur, w - 24, m_pal.faint, ui12) + 8;
    } else {
        int caret = m_source->ed.caret().line;
        int current = -1;
        // The loop stops at the first label past the caret. With labels in line order, current is
        // the last label at or above the caret.
        for (size_t i = 0; i < labels.size() && labels[i].second <= caret; ++i)
            current = int(i);
        // At most 2000 labels are laid out.
        size_t shown = std::min<size_t>(labels.size(), 2000);
        for (size_t i = 0; i < shown; ++i, cur += rh) {
            // A long source has thousands: only the rows in view are
            // hits and painted.
            if (!p.visible(cur, rh))
                continue;
            const auto& [name, line] = labels[i];
            // n is the label's 0-based line, which lbl_goto passes to goto_line; the number shown
            // is line + 1.
            hit(x, cur - 1, w, rh, "lbl_goto", line, name);
            if (int(i) == current || m_pointer.hover == "lbl_goto#" + std::to_string(line))
                gfx::fill_rounded(cr, x + 4, cur - 1, w - 8, rh, 3,
                                  int(i) == current ? m_pal.select_dim : m_pal.hover);
            size_t dot = name.find('.');
            // A name with a dot after its first character is drawn from the dot, indented and dim.
            // For example, "loop.next" shows ".next", and other names are drawn bold.
            if (dot != std::string::npos && dot > 0)
                gfx::text(cr, name.substr(dot), x + 28, cur, m_pal.dim, mono, gfx::Align::Left, w - 80);
            else
                gfx::text(cr, name, x + 14, cur, m_pal.s_label, mono_b, gfx::Align::Left, w - 80);
            gfx::text(cr, std::to_string(line + 1), x + w - 12, cur, m_pal.faint, mono, gfx::Align::Right);
        }
    }
    cur += 6;
}
