// The modal frame over the dimmed window, the bodies of the generic
// dialogs, the crash report and About, and the welcome page.
#include "app/app.h"

#include "base/l10n.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char* kMakerDomain = "ferndock.dev";
const char* kMakerLine = "Made by Ferndock: small tools for people who read machine code.";
const char* kProductPage = "https://ferndock.dev/assembler-ide";
const char* kSupportMail = "support@ferndock.dev";

} // namespace

std::string App::about_build()
{
    std::string out = "1069";
    // The revision from this environment variable is appended only when it is 1 to 11 characters
    // long and made up of digits and 'x'. Otherwise the build string stays as it is.
    const char* rev = getenv("SNAP_REVISION");
    if (rev) {
        size_t n = strlen(rev);
        if (n >= 1 && n <= 11 && strspn(rev, "0123456789x") == n)
            out += std::string(", Snap Rev. ") + rev;
    }
    return out;
}

std::string App::about_address(bool mail)
{
    // The mail form gets the mailto: scheme so it opens as a link.
    return mail ? std::string("mailto:") + kSupportMail : std::string(kProductPage);
}

void App::paint_modal(cairo_t* cr, double W, double H)
{
    if (m_modal == Modal::None)
        return;
    // Hits from the window below are dropped, so only the dialog can be clicked.
    m_hits.clear();
    // The window is dimmed more heavily under the dark palette.
    gfx::fill_rect(cr, 0, 0, W, H, Rgba{ 0, 0, 0, m_pal.dark ? 0.55 : 0.35 });
    // A hit covering the whole window catches clicks outside the box.
    hit(0, 0, W, H, "modal_bg", 0, "");

    gfx::Font title{ 16, true, false };
    gfx::Font body{ 13, false, false };
    // 520 by 200 is the size Prompt keeps. The other kinds set their own size below.
    double w = 520, h = 200;
    switch (m_modal) {
    case Modal::Message:
    // The height follows the wrapped text, plus room for the title and the button row.
    case Modal::Confirm: h = gfx::wrapped_height(cr, m_dlg.text, 520 - 48, body) + 140; break;
    case Modal::Prompt: break;
    // These dialogs take a preferred size, shrunk to leave a margin inside a small window.
    case Modal::Language: w = std::min(720.0, W - 60), h = std::min(620.0, H - 60); break;
    case Modal::About:
    case Modal::License: w = std::min(820.0, W - 40), h = std::min(760.0, H - 30); break;
    case Modal::Reference: w = std::min(1240.0, W - 32), h = std::min(900.0, H - 24); break;
    case Modal::Crash: w = std::min(720.0, W - 60), h = std::min(520.0, H - 60); break;
    case Modal::Settings: w = std::min(760.0, W - 40), h = std::min(800.0, H - 40); break;
    case Modal::Convert: w = std::min(640.0, W - 40), h = std::min(560.0, H - 30); break;
    case Modal::Link: w = std::min(700.0, W - 40), h = std::min(780.0, H - 40); break;
    case Modal::None: return;
    }
    // Centred and rounded to whole pixels. For example, W 1000 and w 520 give x 240.
    double x = std::round((W - w) / 2), y = std::round((H - h) / 2);
    paint_raised_box(cr, x, y, w, h, 12, 3, 6, 0.3);
    hit(x, y, w, h, "dlg_box", 0, "");

    switch (m_modal) {
    case Modal::Message:
    case Modal::Confirm: {
        gfx::text(cr, m_dlg.title, x + 24, y + 20, m_pal.text, title, gfx::Align::Left, w - 48);
        gfx::wrapped_text(cr, m_dlg.text, x + 24, y + 56, w - 48, m_pal.text, body);
        // Right to left from the last button, so they keep their order.
        double right = x + w - 24;
        // Walks from the last button to the first. Each one is placed left of the previous, so the
        // last button sits at the right edge.
        for (size_t i = m_dlg.buttons.size(); i-- > 0;) {
            const DlgButton& b = m_dlg.buttons[i];
            // A button is at least 96 px wide, otherwise its text width plus 32.
            double bw = std::max(96.0, gfx::text_width(cr, b.label, body) + 32);
            right -= bw;
            button(cr, right, y + h - 52, bw, 32, b.label, "dlg_button", gfx::Usable::Yes, gfx::emphasis_if(b.primary), nullptr, "", int(i));
            right -= 8;
        }
        break;
    }
    case Modal::Prompt:
        gfx::text(cr, m_dlg.title, x + 24, y + 20, m_pal.text, title, gfx::Align::Left, w - 48);
        gfx::text(cr, m_dlg.label, x + 24, y + 58, m_pal.dim, body, gfx::Align::Left, w - 48);
        gfx::framed(cr, x + 24, y + 84, w - 48, 32, 6, m_pal.bg, m_pal.accent, 1);
        m_dlg.field.paint(cr, x + 34, y + 84, w - 68, 32, m_pal, 14, gfx::Focus::Here, gfx::caret_if(m_caret.on), "", nullptr);
        hit(x + 24, y + 84, w - 48, 32, "dlg_field", 0, "");
        if (!m_dlg.error.empty())
            gfx::text(cr, m_dlg.error, x + 24, y + 122, m_pal.err, gfx::Font { 12, false, false }, gfx::Align::Left,
                      w - 48);
        button(cr, x + w - 124, y + h - 52, 100, 32, L10n::tr("btn.ok"), "dlg_ok", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, "");
        button(cr, x + w - 232, y + h - 52, 100, 32, L10n::tr("btn.cancel"), "dlg_cancel", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "");
        break;
    case Modal::Crash: {
        gfx::text(cr, L10n::tr("crash.title"), x + 24, y + 20, m_pal.text, title, gfx::Align::Left, w - 48);
        double th = gfx::wrapped_text(cr, L10n::tr("crash.text"), x + 24, y + 56, w - 48, m_pal.text, body);
        // The report fills the space between the explanation and the buttons. Its height is held
        // at zero or more when the text is tall.
        double ry = y + 56 + th + 12, rh = std::max(0.0, y + h - 70 - ry);
        gfx::fill_rect(cr, x + 24, ry, w - 48, rh, m_pal.bg);
        // Clipped so a long report cannot draw over the buttons.
        gfx::push_clip(cr, x + 24, ry, w - 48, rh);
        gfx::wrapped_text(cr, m_dlg.crash_text, x + 32, ry + 6, w - 64, m_pal.dim, gfx::Font{ 11, false, true });
        gfx::pop_clip(cr);
        button(cr, x + w - 164, y + h - 52, 140, 32, L10n::tr("crash.send"), "crash_send", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, "");
        button(cr, x + w - 312, y + h - 52, 140, 32, L10n::tr("crash.discard"), "crash_discard", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr,
               "");
        break;
    }
    case Modal::About:
        paint_about(cr, x, y, w, h);
        break;
    case Modal::Reference:
        paint_reference(cr, x, y, w, h);
        break;
    case Modal::Settings:
        paint_settings(cr, x, y, w, h);
        break;
    case Modal::Language:
        paint_language(cr, x, y, w, h);
        break;
    case Modal::License:
        paint_license(cr, x, y, w, h);
        break;
    case Modal::Convert:
        paint_converter(cr, x, y, w, h);
        break;
    case Modal::Link:
        paint_link(cr, x, y, w, h);
        break;
    default:
        // The other dialogs paint their own bodies into the box.
        break;
    }
}

void App::paint_about(cairo_t* cr, double x, double y, double w, double h)
{
    gfx::app_logo(cr, x + 60, y + 64, 34);
    gfx::text(cr, "qxFerndockAssemblerIDE", x + 112, y + 34, m_pal.text, gfx::Font{ 20, true, false });
    gfx::text(cr, L10n::tr("about.version", "1.0.2", about_build()), x + 112, y + 70, m_pal.dim,
              gfx::Font{ 13, false, false }, gfx::Align::Left, w - 136);

    // The scrolling area runs from under the heading to just above the Close button.
    double top = y + 116, bottom = y + h - 64, view = bottom - top;
    m_about.view_h = view;
    // Scroll is clamped with the content height measured on the previous paint, since this paint
    // measures it only at its end.
    m_about.scroll = std::clamp(m_about.scroll, 0.0, std::max(0.0, m_about.content_h - view));
    // Hits recorded from here on belong to the scrolled body. end_scrolled_body drops those that
    // fall outside the view.
    size_t first_hit = m_hits.size();
    gfx::push_clip(cr, x, top, w, std::max(0.0, view));
    // Content is drawn shifted up by the scroll offset.
    double cy = y + 124 - m_about.scroll, lx = x + 28, cw = w - 56;
    gfx::Font f12{ 12, false, false }, f13{ 13, false, false }, bold12{ 12, true, false };
    cy += gfx::wrapped_text(cr, L10n::tr("about.comment"), lx, cy, cw, m_pal.text, f13) + 14;

    std::string formats = L10n::tr("about.formats");
    // The text is measured first so the panel behind it can be sized before the text is drawn.
    double ph = gfx::wrapped_height(cr, formats, cw - 28, f12);
    gfx::fill_rounded(cr, lx, cy, cw, ph + 36, 8, m_pal.panel2);
    gfx::wrapped_text(cr, formats, lx + 14, cy + 9, cw - 28, m_pal.text, f12);
    double dw = gfx::text(cr, kMakerDomain, lx + 14, cy + 13 + ph, m_pal.accent, gfx::Font{ 12.5, true, false });
    // Link hits share the id "url" and differ by index: 0 here, 1 for the product page.
    hit(lx + 14, cy + 11 + ph, dw, 20, "url", 0, "");
    cy += ph + 36 + 14;

    gfx::text(cr, kMakerLine, lx, cy, m_pal.dim, f13, gfx::Align::Left, cw);
    cy += 24;
    double uw = gfx::text(cr, kProductPage, lx, cy, m_pal.accent, f13);
    hit(lx, cy, uw, 20, "url", 1, "");
    cy += 22;
    double mw = gfx::text(cr, kSupportMail, lx, cy, m_pal.accent, f13);
    hit(lx, cy, mw, 20, "mail", 0, "");
    cy += 30;
    cy += paint_components(cr, lx, cy, cw) + 16;
    // Drawn only when the SNAP environment variable is set.
    if (getenv("SNAP")) {
        cy += gfx::wrapped_text(cr, L10n::tr("about.snap_bundled"), lx, cy, cw, m_pal.text, f12) + 4;
        double sw = gfx::text(cr, L10n::tr("about.snap_sources"), lx, cy, m_pal.accent, gfx::Font{ 12.5, true, false });
        hit(lx, cy - 2, sw, 20, "snap_sources", 0, "");
        cy += 30;
    }
    gfx::text(cr, L10n::tr("about.disclaimer.title"), lx, cy, m_pal.dim, bold12);
    cy += 20;
    cy += gfx::wrapped_text(cr, L10n::tr("about.disclaimer.text"), lx, cy, cw, m_pal.faint,
                            gfx::Font{ 11.5, false, false })
          + 16;
    // Undoing the scroll shift gives the true content height. For example, with scroll 50 the
    // drawing started at y+74, and if cy ends at y+674 the content is 650 px tall.
    m_about.content_h = cy + m_about.scroll - (y + 124);
    gfx::pop_clip(cr);

    end_scrolled_body(cr, x, w, top, bottom, first_hit, m_about.scroll, m_about.content_h, view);
    button(cr, x + w - 124, y + h - 52, 100, 32, L10n::tr("btn.close"), "dlg_cancel", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, "");
}

void App::paint_welcome(cairo_t* cr, double x, double y, double w, double h)
{
    gfx::fill_rect(cr, x, y, w, h, m_pal.panel);
    double cx = x + w / 2, cy = y + h / 2 - 110;
    gfx::app_logo(cr, cx, cy, 30);
    gfx::text(cr, "qxFerndockAssemblerIDE", cx, cy + 44, m_pal.text, gfx::Font{ 18, true, false }, gfx::Align::Center);
    struct Row {
        const char* id;
        gfx::Icon icon;
        const char* key;
        bool primary;
    };
    // Drawn top to bottom in this order. Only the first button is emphasised.
    static const Row rows[] = {
        { "tb_new", gfx::Icon::New, "menu.new", true },
        { "tb_open", gfx::Icon::Open, "tb.open", false },
        { "tb_bin", gfx::Icon::Binary, "tb.binary", false },
        { "welcome_example", gfx::Icon::Run, "menu.example", false },
        { "welcome_intro", gfx::Icon::Search, "ref.first_steps", false },
    };
    double by = cy + 86;
    for (const Row& r : rows) {
        // Steps of 42 px leave an 8 px gap under each 34 px button.
        button(cr, cx - 100, by, 200, 34, L10n::tr(r.key), r.id, gfx::Usable::Yes, gfx::emphasis_if(r.primary), &r.icon, "");
        by += 42;
    }
}

// Escape in the Language and License dialogs: each first clears its own
// field or goes back a page.
void App::dialog_escape()
{
    // Language handles its own escape. Any dialog not listed simply closes.
    switch (m_modal) {
    case Modal::Language: lang_escape(); break;
    case Modal::License:
        // The licence viewer always returns to the About dialog.
        m_modal = Modal::About;
        // The About view is reopened from the top.
        m_about.scroll = 0;
        m_dirty = true;
        break;
    default: close_modal(); break;
    }
}

void App::dialog_wheel(double x, double y, double dy)
{
    switch (m_modal) {
    case Modal::Reference: ref_wheel(x, y, dy); break;
    case Modal::Settings: settings_wheel(dy); break;
    case Modal::Language: lang_wheel(dy); break;
    case Modal::About:
        // Each wheel step moves 40 px, and a positive dy scrolls up. For example, scroll 100 and
        // dy 1 give 60, held between 0 and the content beyond the view.
        m_about.scroll = std::clamp(m_about.scroll - 40 * dy, 0.0, std::max(0.0, m_about.content_h - m_about.view_h));
        break;
    case Modal::License: license_wheel(dy); break;
    default: break; // the other dialogs do not scroll
    }
}

// A check box of 18 x 18 at (x, y), ticked when on.
void App::paint_check_box(cairo_t* cr, double x, double y, bool on)
{
    // When ticked, both the fill and the border take the accent colour.
    gfx::framed(cr, x, y, 18, 18, 4, on ? m_pal.accent : m_pal.bg, on ? m_pal.accent : m_pal.border, 1.2);
    if (on)
        gfx::check_mark(cr, x, y, m_pal.accent_text);
}

// Ends a dialog body that scrolls between top and bottom: hits recorded
// since first_hit that were scrolled out of view cannot be clicked, and a
// thumb shows the position when the content is taller than the view.
void App::end_scrolled_body(cairo_t* cr, double x, double w, double top, double bottom, size_t first_hit,
                            double scroll, double content, double view)
{
    // A hit counts as outside only if it lies wholly above top or wholly below bottom. Partly
    // visible hits stay clickable.
    auto outside = [&](const Hit& t) { return t.y + t.h <= top || t.y >= bottom; };
    // Only hits from first_hit onward are filtered, so the dialog's other hits survive.
    m_hits.erase(std::remove_if(m_hits.begin() + long(first_hit), m_hits.end(), outside), m_hits.end());
    // Requiring view > 0 together with content > view keeps the division below from dividing by
    // zero.
    if (content > view && view > 0) {
        // The thumb's length is in proportion to the visible share, with at least 30 px. For
        // example, view 400 and content 1000 give 160, and scroll 300 of 600 puts it at top+120.
        double thumb = std::max(30.0, view * view / content);
        double ty = top + scroll / (content - view) * (view - thumb);
        gfx::fill_rounded(cr, x + w - 10, ty, 4, thumb, 2, m_pal.border);
        // A line at the bottom edge marks where the scrolled content is cut off.
        gfx::hline(cr, x + 1, bottom, w - 2, m_pal.border);
    }
}

// A panel-coloured box with a border, raised over what lies below by a
// shadow offset by (dx, dy) in black of the given alpha: menus, the
// completion list and dialogs.
void App::paint_raised_box(cairo_t* cr, double x, double y, double w, double h, double radius, double dx,
                           double dy, double shadow_alpha)
{
    // The shadow is filled first so the bordered panel covers all of it except the offset edge.
    gfx::fill_rounded(cr, x + dx, y + dy, w, h, radius, Rgba{ 0, 0, 0, shadow_alpha });
    gfx::framed(cr, x, y, w, h, radius, m_pal.panel, m_pal.border, 1);
}
