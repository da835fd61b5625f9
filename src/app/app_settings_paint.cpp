// Painting the Settings dialog: the tool rows with what was found, the
// install advice, the build defaults and the appearance rows, in a band
// that scrolls when the window is small.
#include "app/app.h"

#include "base/l10n.h"
#include "proc/distro.h"

#include <algorithm>
#include <cstdio>

namespace {

// Draws the Settings dialog each frame from m_set and m_settings, and registers click targets by
// id such as set_field, set_browse, set_auto, set_copy and set_lang. paint_settings lays rows down
// a running y minus the scroll offset, clips them to the band between the title and the Close
// button, and measures content_h, which limits the scroll. The nasm and ld rows carry an editable
// path field with Browse and Automatic buttons. The C compiler and 32-bit runtime rows show status
// only. Probe answers are taken again at the start of each paint, so a pending "…" turns into a
// version on a later frame.
const gfx::Font kTitle{ 16, true, false };
const gfx::Font kSection{ 13, true, false };
const gfx::Font kLabel{ 13, false, false };
const gfx::Font kSmall{ 12, false, false };

// Each key is both the stored theme value and the suffix of its label's translation key; its index
// is the set_theme hit number.
const char* const kThemeKeys[3] = { "auto", "light", "dark" };

void dot(cairo_t* cr, double x, double y, const Rgba& c)
{
    gfx::disc(cr, x, y, 4.5, c);
}

// A label with its note after it, as the tool rows show them.
void label_and_note(cairo_t* cr, const Palette& pal, const std::string& label, const std::string& note, double cx,
                    double ry, double cw)
{
    // gfx::text returns the drawn width, which places the note 10 px after the label and limits
    // the note to the rest of the row.
    double tw = gfx::text(cr, label, cx, ry, pal.text, kLabel);
    gfx::text(cr, "–  " + note, cx + tw + 10, ry + 1, pal.faint, kSmall, gfx::Align::Left, cw - tw - 10);
}

} // namespace

void App::paint_path_field(cairo_t* cr, int i, double fx, double fy, double fw)
{
    bool focused = m_set.focus == i;
    // A focused field gets the accent border at 1.5 px, others the plain border at 1 px.
    gfx::framed(cr, fx, fy, fw, 30, 6, m_pal.bg, focused ? m_pal.accent : m_pal.border, focused ? 1.5 : 1);
    // The placeholder appears only in an empty, unfocused nasm or ld field; the arguments field (i
    // == 2) never has one. It shows the path that automatic search found, marked as automatic, or
    // a general hint when search found nothing.
    if (!focused && m_set.field[i].text.empty() && i < 2) {
        // Found when the tool paths were last applied, not on every frame.
        const std::string& found = m_set.tool_auto[i];
        std::string hint = found.empty() ? L10n::tr("settings.path_hint")
                                         : L10n::isolate(found) + "   (" + L10n::tr("settings.auto") + ")";
        gfx::text(cr, hint, fx + 10, fy + 7, m_pal.faint, gfx::Font{ 12.5, false, true }, gfx::Align::Left, fw - 20);
    }
    // The text is inset 8 px, but the click target covers the whole 30 px frame and carries i, so
    // settings_click focuses field i.
    m_set.field[i].paint(cr, fx + 8, fy, fw - 16, 30, m_pal, 12.5, gfx::focus_if(focused), gfx::caret_if(m_caret.on), "", nullptr);
    hit(fx, fy, fw, 30, "set_field", i, "");
}

// One of the two tool rows with a path field; returns the next row's y.
double App::paint_tool_row(cairo_t* cr, int i, double cx, double ry, double cw)
{
    label_and_note(cr, m_pal, L10n::tr(i == 0 ? "settings.nasm" : "settings.ld"),
                   L10n::tr(i == 0 ? "settings.need_nasm" : "settings.need_ld"), cx, ry, cw);
    std::string browse = L10n::tr("settings.browse"), automatic = L10n::tr("settings.auto");
    // Each button is its label plus 22 px, and the field takes what is left minus 12 px of gaps.
    // Example: cw 500, bw 80, aw 90 gives a 318 px field, Browse at cx + 326 and Automatic at cx +
    // 410.
    double bw = gfx::text_width(cr, browse, kSmall) + 22, aw = gfx::text_width(cr, automatic, kSmall) + 22;
    double fy = ry + 22;
    paint_path_field(cr, i, cx, fy, cw - bw - aw - 12);
    // Both buttons carry the row index as their hit number, which settings_click uses to tell nasm
    // from ld.
    button(cr, cx + cw - bw - aw - 4, fy, bw, 30, browse, "set_browse", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "", i);
    button(cr, cx + cw - aw, fy, aw, 30, automatic, "set_auto", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "", i);

    double sy = fy + 36;
    // Green dot when found, red otherwise.
    bool found = !m_set.tool_found[i].empty();
    dot(cr, cx + 6, sy + 8, found ? m_pal.ok : m_pal.err);
    std::string line;
    const std::string& configured = i == 0 ? m_settings.nasm_path : m_settings.ld_path;
    if (found) {
        line = L10n::tr("settings.found", m_set.tool_found[i]);
        // While the version is pending a "…" follows the path; an answered but empty version adds
        // nothing.
        if (m_set.tool_waiting[i])
            line += "  ·  …";
        else if (!m_set.tool_ver[i].empty())
            line += "  ·  " + L10n::isolate(m_set.tool_ver[i]);
    } else {
        // With no configured path the tool is missing. With one that wasn't found, the message
        // names the configured path as unusable.
        line = configured.empty() ? L10n::tr("settings.missing") : L10n::tr("settings.not_exec", configured);
    }
    gfx::text(cr, line, cx + 18, sy, found ? m_pal.dim : m_pal.err, kSmall, gfx::Align::Left, cw - 18);
    // A row takes 22 px of label, 36 px of field and 26 px of status: 84 px in all.
    return sy + 26;
}

void App::paint_settings(cairo_t* cr, double x, double y, double w, double h)
{
    settings_take_answers();
    double cx = x + 28, cw = w - 56;
    gfx::text(cr, L10n::tr("settings.title"), x + 24, y + 20, m_pal.text, kTitle, gfx::Align::Left, w - 48);

    // The band runs from 50 px below the dialog's top to 64 px above its bottom; the scroll is
    // clamped again because a smaller window shrinks view_h.
    double top = y + 50, bottom = y + h - 64;
    m_set.view_h = std::max(0.0, bottom - top);
    m_set.scroll = std::clamp(m_set.scroll, 0.0, std::max(0.0, m_set.content_h - m_set.view_h));
    gfx::push_clip(cr, x, top, w, m_set.view_h);
    // Marks where this band's click targets begin; the ones added from here on are handed to
    // end_scrolled_body.
    size_t first_hit = m_hits.size();
    // Every y inside the band subtracts s, so rows move up as the band scrolls.
    double s = m_set.scroll;

    gfx::text(cr, L10n::tr("settings.tools"), cx, y + 58 - s, m_pal.text, kSection);
    double ry = y + 58 + 24 - s;
    ry += gfx::wrapped_text(cr, L10n::tr("settings.tools_hint"), cx, ry, cw, m_pal.dim, kSmall) + 14;
    for (int i = 0; i < 2; ++i)
        ry = paint_tool_row(cr, i, cx, ry, cw);

    // The C compiler and the 32-bit runtime: status only, a lack is a warning.
    label_and_note(cr, m_pal, L10n::tr("settings.cc"), L10n::tr("settings.need_cc"), cx, ry, cw);
    bool cc = !m_set.tool_found[2].empty();
    // A missing C compiler is shown as a warning colour, not the error colour the nasm and ld rows
    // use.
    dot(cr, cx + 6, ry + 24 + 8, cc ? m_pal.ok : m_pal.warn);
    std::string cc_line = L10n::tr("settings.missing");
    if (cc) {
        cc_line = L10n::tr("settings.found", m_set.tool_found[2]);
        if (m_set.tool_waiting[2])
            cc_line += "  ·  …";
        else if (!m_set.tool_ver[2].empty())
            cc_line += "  ·  " + L10n::isolate(m_set.tool_ver[2]);
    }
    gfx::text(cr, cc_line, cx + 18, ry + 24, cc ? m_pal.dim : m_pal.warn, kSmall, gfx::Align::Left, cw - 18);
    ry += 24 + 26;

    label_and_note(cr, m_pal, L10n::tr("settings.crt32"), L10n::tr("settings.need_crt32"), cx, ry, cw);
    // Three states: ok colour when present, faint while the probe is pending, warning when absent.
    dot(cr, cx + 6, ry + 24 + 8, m_set.crt32 ? m_pal.ok : m_set.crt32_waiting ? m_pal.faint : m_pal.warn);
    std::string crt_line = m_set.crt32           ? L10n::tr("settings.present")
                           : m_set.crt32_waiting ? std::string("…")
                                             : L10n::tr("settings.missing");
    gfx::text(cr, crt_line, cx + 18, ry + 24, m_set.crt32 || m_set.crt32_waiting ? m_pal.dim : m_pal.warn, kSmall,
              gfx::Align::Left, cw - 18);
    ry += 24 + 26;

    // An empty command hides the whole install block and reserves no space for it.
    std::string command = tools_install_command();
    if (!command.empty()) {
        gfx::text(cr, L10n::tr("settings.install_on", tc::os_name()), cx, ry, m_pal.text, kLabel, gfx::Align::Left,
                  cw);
        ry += 24;
        gfx::Font mono_bold{ 13, true, true };
        // The command box fits the text plus 20 px but leaves at least 120 px for the Copy button;
        // a longer command is cut to the box.
        double pw = std::min(gfx::text_width(cr, command, mono_bold) + 20, cw - 120);
        gfx::fill_rounded(cr, cx, ry, pw, 30, 6, m_pal.panel2);
        gfx::text(cr, command, cx + 10, ry + 6, m_pal.text, mono_bold, gfx::Align::Left, pw - 20);
        std::string copy_label = L10n::tr("settings.copy");
        button(cr, cx + pw + 8, ry, gfx::text_width(cr, copy_label, kLabel) + 22, 30, copy_label, "set_copy", gfx::Usable::Yes,
               gfx::Emphasis::Primary, nullptr, "");
        ry += 40;
    }

    gfx::hline(cr, cx, ry + 8, cw, m_pal.border);
    gfx::text(cr, L10n::tr("settings.build"), cx, ry + 22, m_pal.text, kSection);
    ry += 48;
    gfx::text(cr, L10n::tr("settings.format"), cx, ry + 3, m_pal.dim, kSmall, gfx::Align::Left, 160);
    // Chip i stands for tc::Format(i) and is chosen when its format_key equals the saved format; i
    // is also its set_fmt hit number.
    const std::string format_labels[4] = { L10n::tr("settings.auto"), "ELF64", "ELF32", "BIN / .COM" };
    double chip_x = cx + 170;
    // chip returns its width; 6 px separate the chips.
    for (int i = 0; i < 4; ++i)
        chip_x += chip(cr, chip_x, ry, format_labels[i], gfx::chosen_if(m_settings.format == tc::format_key(tc::Format(i))), "set_fmt", i, gfx::Changed::No, "") +
                  6;

    double row = ry + 34;
    gfx::text(cr, L10n::tr("settings.args"), cx, row + 7, m_pal.dim, kSmall, gfx::Align::Left, 160);
    // The arguments are field 2, drawn by the same painter as the tool paths but without a
    // placeholder.
    paint_path_field(cr, 2, cx + 170, row, cw - 170);

    double cb = row + 40;
    bool on = m_settings.auto_debug;
    paint_check_box(cr, cx + 170, cb + 2, on);
    double lw = gfx::text(cr, L10n::tr("settings.auto_debug"), cx + 196, cb + 2, m_pal.text, kLabel,
                          gfx::Align::Left, cw - 200);
    // The click target spans the box and its label, with a few pixels of margin, so either can be
    // clicked.
    hit(cx + 166, cb - 2, lw + 40, 26, "set_autodebug", 0, "");

    gfx::hline(cr, cx, cb + 34, cw, m_pal.border);
    gfx::text(cr, L10n::tr("settings.view"), cx, cb + 48, m_pal.text, kSection);
    double t = cb + 74;
    gfx::text(cr, L10n::tr("settings.theme"), cx, t + 3, m_pal.dim, kSmall, gfx::Align::Left, 160);
    chip_x = cx + 170;
    for (int i = 0; i < 3; ++i)
        chip_x += chip(cr, chip_x, t, L10n::tr(std::string("settings.theme_") + kThemeKeys[i]),
                       gfx::chosen_if(m_settings.theme == kThemeKeys[i]), "set_theme", i, gfx::Changed::No, "") +
                  6;

    double f = t + 34;
    gfx::text(cr, L10n::tr("settings.font"), cx, f + 3, m_pal.dim, kSmall, gfx::Align::Left, 160);
    // The two font buttons share the id set_font and carry −1 and 1 as their hit numbers.
    button(cr, cx + 170, f - 3, 30, 28, "-", "set_font", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "", -1);
    char size[32];
    // The font size is shown rounded to a whole number.
    snprintf(size, sizeof size, "%.0f", m_settings.font);
    gfx::text(cr, size, cx + 220, f + 3, m_pal.text, kLabel, gfx::Align::Center);
    button(cr, cx + 240, f - 3, 30, 28, "+", "set_font", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "", 1);

    double g = f + 34;
    gfx::text(cr, L10n::tr("settings.language"), cx, g + 3, m_pal.dim, kSmall, gfx::Align::Left, 160);
    std::string name = L10n::tr("lang.auto");
    // The chosen language's native name is shown, or the automatic label when no available
    // language matches the saved code.
    for (const L10n::LanguageInfo& li : L10n::available())
        if (li.code == m_settings.language)
            name = li.native_name;
    name += "  ›";
    button(cr, cx + 170, g - 3, gfx::text_width(cr, name, kLabel) + 40, 28, name, "set_lang", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "");

    // Measured from the first row's unscrolled top (y + 58) to 40 px below the language row,
    // adding s back because g already had it subtracted. Example: g = y + 458 − s gives content_h
    // = 440.
    m_set.content_h = (g + 40 + s) - (y + 58);
    gfx::pop_clip(cr);
    // Controls scrolled out of the band cannot be clicked.
    end_scrolled_body(cr, x, w, top, bottom, first_hit, m_set.scroll, m_set.content_h, m_set.view_h);
    // Close is drawn outside the clip and does not scroll.
    button(cr, x + w - 124, y + h - 52, 100, 32, L10n::tr("btn.close"), "set_close", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, "");
}
