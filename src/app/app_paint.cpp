// One frame: the surface and texture, the layout of the window, the hit
// list, the tooltip and the small drawing routines every painter shares.
#include "app/app.h"

#include "base/l10n.h"


#include <algorithm>
#include <cmath>

namespace {

// Renders each frame into a cairo image surface sized to the renderer's output in pixels, then
// uploads it to a streaming SDL texture and presents it. paint() drives paint_surface(), which
// rebuilds the surface and texture when the pixel size changes and calls paint_all() with a device
// scale, so painters work in window units. paint_all() clears the hit list, lays out every area,
// stores the geometry in m_layout, and lets each painter record clickable rectangles through
// hit(). The hit list and m_pointer.hover, an "id#n" key, are shared with input handling and
// decide hover highlights and whether a tooltip stays. kButtonFont is used both to measure labels
// in button_width and to draw them in button.
const gfx::Font kButtonFont{ 13, false, false };

// Languages with a proportional interface family draw non-ASCII text in it
// even where monospace was asked for.
gfx::Font text_font(const std::string& s, gfx::Font f)
{
    // The check is skipped when the interface family is monospace. Otherwise any byte at or above
    // 0x80, which is part of a UTF-8 multibyte sequence, switches the whole string to the
    // proportional font. For example, "Größe" loses mono while "size" keeps it.
    if (std::string(L10n::uiFontFamily()) != "monospace")
        for (unsigned char c : s)
            if (c >= 0x80) {
                f.mono = false;
                break;
            }
    return f;
}

void replace_all(std::string& s, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not matched again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Key names in the user's language, for tooltips and menu shortcuts.
std::string keys(std::string s)
{
    // Only the literal "Ctrl+" and "Shift+" prefixes are translated, and the "+" is kept. For
    // example, "Ctrl+Shift+F" becomes the translated ctrl word, "+", the translated shift word,
    // then "+F".
    replace_all(s, "Ctrl+", L10n::tr("key.ctrl") + "+");
    replace_all(s, "Shift+", L10n::tr("key.shift") + "+");
    return s;
}

} // namespace

std::string key_names(std::string s)
{
    return keys(std::move(s));
}

double button_width(cairo_t* cr, const std::string& label)
{
    // The label is measured in the same font button() draws with. The 16 adds 8 of padding on each
    // side of the centred text.
    return gfx::text_width(cr, label, kButtonFont) + 16;
}

void App::hit(double x, double y, double w, double h, const std::string& id, int n, const std::string& tip)
{
    // Hits are appended in paint order, so a hit added later lies over earlier ones at the same
    // place. paint_all empties the list at the start of every frame.
    m_hits.push_back(Hit{ x, y, w, h, id, n, tip });
}

void App::paint()
{
    // The flag is cleared before painting rather than after. A request for another frame made
    // while this one paints is therefore kept.
    m_dirty = false;
    m_caret.blink = false;
    // A zero-sized output skips both the upload and the frame count.
    if (!paint_surface())
        return;
    ++m_window.frames;
    if (m_window.tex) {
        // Cairo's ARGB32 and SDL's ARGB8888 are both native-endian 32-bit pixels. The surface
        // bytes are therefore copied as they are, with the surface's stride as the pitch.
        SDL_UpdateTexture(m_window.tex, nullptr, cairo_image_surface_get_data(m_window.surf), cairo_image_surface_get_stride(m_window.surf));
        SDL_RenderClear(m_window.ren);
        SDL_RenderCopy(m_window.ren, m_window.tex, nullptr, nullptr);
        SDL_RenderPresent(m_window.ren);
    }
}

bool App::paint_surface()
{
    int pw = 0, ph = 0;
    if (m_window.ren)
        SDL_GetRendererOutputSize(m_window.ren, &pw, &ph);
    else {
        // Without a renderer (tests, benchmarks) the surface is the window.
        pw = int(std::lround(m_window.w * m_window.k));
        ph = int(std::lround(m_window.h * m_window.k));
    }
    if (pw < 1 || ph < 1)
        return false;
    // The surface is rebuilt only when the pixel size changes. The texture must match that size,
    // so it is dropped too and recreated below.
    if (!m_window.surf || pw != m_window.pw || ph != m_window.ph) {
        if (m_window.tex)
            SDL_DestroyTexture(m_window.tex);
        m_window.tex = nullptr;
        if (m_window.surf)
            cairo_surface_destroy(m_window.surf);
        m_window.surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        m_window.pw = pw;
        m_window.ph = ph;
    }
    // A texture that failed before is asked for again on every frame.
    if (!m_window.tex && m_window.ren) {
        // The texture uses streaming access because SDL_UpdateTexture rewrites all of it on every
        // frame.
        m_window.tex = SDL_CreateTexture(m_window.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, pw, ph);
        if (m_window.tex)
            SDL_SetTextureBlendMode(m_window.tex, SDL_BLENDMODE_NONE);
    }
    // The device scale maps window units (w×h) onto the pw×ph pixels. All painters therefore
    // measure in window units.
    cairo_surface_set_device_scale(m_window.surf, m_window.k, m_window.k);
    cairo_t* cr = cairo_create(m_window.surf);
    paint_all(cr, m_window.w, m_window.h);
    cairo_destroy(cr);
    // The surface is flushed so its pixel data is complete before paint() reads it for
    // SDL_UpdateTexture.
    cairo_surface_flush(m_window.surf);
    return true;
}

void App::paint_all(cairo_t* cr, double W, double H)
{
    // Hits from the last frame must not survive. Each painter below adds its own, in the order
    // they overlap.
    m_hits.clear();
    gfx::fill_rect(cr, 0, 0, W, H, m_pal.bg);
    paint_menubar(cr, W);
    paint_toolbar(cr, 28, W);

    // The status line takes the last 24 units of the window.
    double sy = H - 24;
    if (m_settings.show_bottom) {
        // The bottom pane is a fraction of H, at least 90 and at most H − 254, but never below 90.
        // With H = 800 and a fraction of 0.3 it is 240. With H = 300 both bounds are 90.
        double bh = std::clamp(std::round(H * m_settings.bottom_frac), 90.0, std::max(90.0, H - 254));
        m_layout.bottom_h = bh;
        m_layout.bottom_y = sy - bh;
    } else {
        m_layout.bottom_h = 0;
        m_layout.bottom_y = sy;
    }
    // A fraction of zero or less means none has been stored yet. It is then derived once from
    // right_w over W and clamped to 0.12..0.4. For example, right_w 300 with W 1200 gives 0.25.
    if (m_settings.right_frac <= 0)
        m_settings.right_frac = std::clamp(W > 1 ? m_settings.right_w / W : m_settings.right_w, 0.12, 0.4);
    double sw = 0;
    if (m_settings.show_side)
        sw = std::clamp(std::round(m_settings.right_frac * W), 220.0, std::max(220.0, 0.6 * W));
    double dx = 0, dw = W;
    if (sw > 0) {
        // One unit is left between the side panel and the main view for the separator line.
        dw = W - sw - 1;
        if (m_settings.side_left) {
            m_layout.right_x = 0;
            dx = sw + 1;
        } else {
            m_layout.right_x = W - sw;
        }
    } else {
        // With the panel hidden, right_x sits at the edge the panel would take.
        m_layout.right_x = m_settings.side_left ? 0 : W;
    }

    m_layout.main_x = dx;
    m_layout.main_w = dw;
    m_layout.main_y = 70;
    // The main view ends one unit above the bottom pane so the separator line has room.
    m_layout.main_h = m_layout.bottom_y - 70 - 1;
    paint_tabs(cr, dx, 70, dw);
    // The tab strip fills 70..102, so the document area is main_h minus those 32.
    double cy = 102, ch = m_layout.main_h - 32;
    Doc* d = shown_doc();
    if (is_placeholder(d)) {
        paint_welcome(cr, dx, cy, dw, std::max(0.0, ch));
    } else if (d->kind == DocKind::Source) {
        // The find bar takes its height from the top of the editor area.
        if (m_findbar.open) {
            double fh = paint_find(cr, dx, cy, dw);
            cy += fh;
            ch -= fh;
        }
        // The editor is drawn focused only while no dialog is open.
        bool focus = m_focus == Focus::Editor && m_modal == Modal::None;
        d->ed.paint(cr, dx, cy, dw, std::max(0.0, ch), m_pal, m_settings.font, gfx::focus_if(focus),
                    gfx::caret_if(m_caret.on));
        hit(dx, cy, dw, std::max(0.0, ch), "editor", 0, "");
    } else {
        paint_binary(cr, d, dx, cy, dw, std::max(0.0, ch));
    }

    if (sw > 0) {
        // The separator is the column just after a left panel, or just before a right one.
        double sx = m_settings.side_left ? sw : m_layout.right_x - 1;
        if (m_pointer.hover == "split_right#0" || m_drag == Drag::Right) {
            Rgba a = m_pal.accent;
            a.a *= 0.6;
            // The highlight is 3 units wide, centred on the separator line.
            gfx::fill_rect(cr, sx - 1, 70, 3, m_layout.bottom_y - 70, a);
        } else {
            gfx::vline(cr, sx, 70, m_layout.bottom_y - 70, m_pal.border);
        }
        gfx::fill_rect(cr, m_settings.side_left ? 0 : m_layout.right_x, 70, sw, m_layout.bottom_y - 70, m_pal.panel);
        paint_right(cr, m_settings.side_left ? 0 : m_layout.right_x, 70, sw, m_layout.bottom_y - 70);
        // The splitter hit is 10 wide, centred on the line. It is added after the panel's own
        // hits, so it comes later in the list than the panel rows along that edge.
        hit(sx - 5, 70, 10, m_layout.bottom_y - 70, "split_right", 0, "");
    }
    if (m_layout.bottom_h > 0) {
        if (m_pointer.hover == "split_bottom#0" || m_drag == Drag::Bottom) {
            Rgba a = m_pal.accent;
            a.a *= 0.6;
            gfx::fill_rect(cr, 0, m_layout.bottom_y - 2, W, 3, a);
        } else {
            gfx::hline(cr, 0, m_layout.bottom_y - 1, W, m_pal.border);
        }
        paint_bottom(cr, 0, m_layout.bottom_y, W, m_layout.bottom_h);
        // The splitter's 10-unit band straddles the top of the bottom pane.
        hit(0, m_layout.bottom_y - 5, W, 10, "split_bottom", 0, "");
    }
    paint_status(cr, sy, W);
    // The completion list is shown only on the source tab, with no dialog and no menu open.
    if (!m_complete.rows.empty() && m_modal == Modal::None && m_menus.open < 0 && m_settings.main_tab == MainTab::Source)
        paint_completion(cr);
    if (m_menus.open >= 0)
        paint_menu(cr);
    paint_modal(cr, W, H);
    // A tip belongs to the hit it was taken from: once a dialog covers it,
    // or the pane under a resting pointer has scrolled, it goes. Last, above
    // a dialog's frame too, so the tips of a dialog's own hits show.
    if (!m_pointer.tip.empty() && !tip_target_under_pointer()) {
        // The hover key is dropped with the tip, so a stale key leaves no highlight behind.
        m_pointer.tip.clear();
        m_pointer.hover.clear();
    }
    // While a menu is open the tip is kept but not drawn.
    if (!m_pointer.tip.empty() && m_menus.open < 0)
        paint_tooltip(cr, W, H);
}

bool App::tip_target_under_pointer() const
{
    const Hit* h = hit_at(m_pointer.x, m_pointer.y);
    if (!h)
        return false;
    // The hover key is the hit's id and index, and for the editor and the
    // binary view the word or row it tells about.
    std::string key = h->id + "#" + std::to_string(h->n);
    // The match is a prefix match that must end at a boundary. Hover "editor#0:foo" matches the
    // key "editor#0". "reg#12" must not match "reg#1", so the character after the key must be the
    // end of the string or ':'.
    return m_pointer.hover.compare(0, key.size(), key) == 0 && (m_pointer.hover.size() == key.size() || m_pointer.hover[key.size()] == ':');
}

void App::paint_tooltip(cairo_t* cr, double W, double H)
{
    std::vector<std::string> raw;
    // Key names are translated before wrapping, so the widths measured are those of the text
    // shown.
    std::string tip = keys(m_pointer.tip);
    // The tip is split on '\n' and empty lines are kept. "a\n\nb" gives three lines, and a
    // trailing newline gives an empty last line.
    for (size_t at = 0;;) {
        size_t nl = tip.find('\n', at);
        raw.push_back(tip.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    // A tip of several lines is set in monospace so that columns in it line up. A single line uses
    // the proportional face.
    gfx::Font f{ 12, false, raw.size() > 1 };
    // Lines wrap at the window width less 24, kept between 120 and 760.
    double mw = std::clamp(W - 24, 120.0, 760.0);
    std::vector<std::string> lines;
    double widest = 0;
    auto emit = [&](const std::string& s) {
        lines.push_back(s);
        widest = std::max(widest, gfx::text_width(cr, s, text_font(s, f)));
    };
    for (const std::string& line : raw) {
        if (gfx::text_width(cr, line, text_font(line, f)) <= mw) {
            emit(line);
            continue;
        }
        // Leading spaces are kept as the indent of every wrapped piece.
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            indent = line.size();
        std::vector<std::string> words;
        for (size_t i = indent; i < line.size();) {
            // The search starts one past i, so each word after the first keeps its leading space.
            // For example, "ab cd" splits into "ab" and " cd".
            size_t next = line.find(' ', i + 1);
            words.push_back(line.substr(i, next == std::string::npos ? std::string::npos : next - i));
            i = next == std::string::npos ? line.size() : next;
        }
        std::string cur = line.substr(0, indent);
        bool empty = true;
        for (const std::string& word : words) {
            std::string tried = cur + word;
            // The first word of a line is always taken, even when wider than mw, so the loop moves
            // on. text() later clips it to mw.
            if (empty || gfx::text_width(cr, tried, text_font(tried, f)) <= mw) {
                cur = tried;
                empty = false;
                continue;
            }
            emit(cur);
            // A continuation line gets the same indent, and the word's leading space is dropped.
            cur = std::string(indent, ' ') + (word[0] == ' ' ? word.substr(1) : word);
        }
        if (!empty)
            emit(cur);
    }
    // The box fits the widest line, capped at mw, plus 8 on each side.
    double bw = std::min(mw, widest) + 16;
    double lh = std::ceil(gfx::line_height(cr, f) * 1.15);
    double bh = double(lines.size()) * lh + 8;
    // The box starts 12 right of the pointer, shifted left as needed to stay 4 inside the right
    // edge and never starting left of 4.
    double x = std::max(4.0, std::min(W - bw - 4, m_pointer.x + 12));
    // The box goes 20 below the pointer unless it would run past H. In that case it goes above the
    // pointer.
    double y = m_pointer.y + 20 + bh + 2 > H ? m_pointer.y - bh - 6 : m_pointer.y + 20;
    gfx::fill_rounded(cr, x, y, bw, bh, 5, m_pal.dark ? hex("0b0c0f", 0.95) : hex("1f2329", 0.92));
    for (size_t i = 0; i < lines.size(); ++i)
        gfx::text(cr, lines[i], x + 8, y + 4 + double(i) * lh, hex("f2f3f5"), text_font(lines[i], f), gfx::Align::Left,
                  mw);
}

void App::button(cairo_t* cr, double x, double y, double w, double h, const std::string& label, const std::string& id,
                 gfx::Usable usable, gfx::Emphasis emphasis, const gfx::Icon* icon, const std::string& tip, int n)
{
    const bool enabled = usable == gfx::Usable::Yes;
    const bool primary = emphasis == gfx::Emphasis::Primary;
    // Only an enabled button can look hovered. Its key is "id#n", the same form hit() records.
    bool hovered = enabled && m_pointer.hover == id + "#" + std::to_string(n);
    bool text_only = !icon && !label.empty();
    Rgba fg = m_pal.text;
    if (enabled && primary) {
        Rgba a = m_pal.accent;
        // A hovered primary button is drawn with its accent at 85% alpha.
        if (hovered)
            a.a *= 0.85;
        gfx::fill_rounded(cr, x, y, w, h, 6, a);
        fg = m_pal.accent_text;
    } else if (enabled) {
        if (hovered)
            gfx::fill_rounded(cr, x, y, w, h, 6, m_pal.hover);
    } else {
        // A disabled button gets no background and faint text, and the check at the end gives it
        // no hit.
        fg = m_pal.faint;
    }
    // The half-unit offset puts the 1-unit outline on pixel centres.
    if (text_only && !primary)
        gfx::outline(cr, x + 0.5, y + 0.5, w - 1, h - 1, 6, m_pal.border, 1);
    const gfx::Font& f = kButtonFont;
    double lh = gfx::line_height(cr, f);
    double ty = y + (h - lh) / 2;
    if (!icon) {
        gfx::text(cr, label, x + w / 2, ty, fg, f, gfx::Align::Center, w - 4);
    } else {
        double lw = label.empty() ? 0 : gfx::text_width(cr, label, f);
        // The icon takes 16 units, then a 6-unit gap and the label, and the group is centred. For
        // example, w = 100 with a label 40 wide gives content 62 and left = x + 19. The icon is
        // centred at left + 8 and the text starts at left + 22.
        double content = 16 + (label.empty() ? 0 : 6 + lw);
        double left = x + (w - content) / 2;
        gfx::icon(cr, *icon, left + 8, y + h / 2, 7, fg);
        if (!label.empty())
            gfx::text(cr, label, left + 22, ty, fg, f);
    }
    // Disabled buttons add no hit, so clicks and tips pass through to what lies beneath.
    if (enabled)
        hit(x, y, w, h, id, n, tip);
}

double App::chip(cairo_t* cr, double x, double y, const std::string& label, gfx::Chosen chosen, const std::string& id,
                 int n, gfx::Changed changed, const std::string& tip)
{
    const bool on = chosen == gfx::Chosen::Yes;
    // A chosen chip is drawn bold.
    gfx::Font f{ 12, on, false };
    // The chip is the label plus 18, a fixed 22 tall, with a radius of 11, which makes both ends
    // round.
    double w = gfx::text_width(cr, label, f) + 18;
    Rgba fill = on ? m_pal.accent : m_pointer.hover == id + "#" + std::to_string(n) ? m_pal.hover : m_pal.panel2;
    // A changed chip takes a 2.5-wide frame in the changed colour instead of the plain border.
    if (changed == gfx::Changed::Yes)
        gfx::framed(cr, x, y, w, 22, 11, fill, m_pal.changed, 2.5);
    else
        gfx::framed(cr, x, y, w, 22, 11, fill, on ? m_pal.accent : m_pal.border, 1);
    gfx::text(cr, label, x + w / 2, y + (22 - gfx::line_height(cr, f)) / 2, on ? m_pal.accent_text : m_pal.text, f,
              gfx::Align::Center);
    // Every chip adds a hit, chosen or not. The width is returned so callers can place the next
    // chip.
    hit(x, y, w, 22, id, n, tip);
    return w;
}
