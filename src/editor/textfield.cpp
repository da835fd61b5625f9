// Single-line text field: editing keys, history, clipboard, clicks, paint.
#include "editor/textfield.h"

#include "ui/x11_clipboard.h"

#include "base/l10n.h"
#include "base/logger.h"
#include "editor/editor_chars.h"
#include "ui/gfx.h"
#include "ui/palette.h"

#include <glib-object.h>

#include <algorithm>
#include <cmath>

namespace {

// Oldest history entries are dropped beyond this count.
constexpr size_t kHistoryLimit = 200;

using edchars::utf8_cont;

// Steps past one UTF-8 character by skipping its continuation bytes; at or past the end the result
// is the length.
int char_right(const std::string& s, int c)
{
    const int n = int(s.size());
    if (c >= n)
        return n;
    ++c;
    while (c < n && utf8_cont((unsigned char)s[size_t(c)]))
        ++c;
    return c;
}

// Steps back to the lead byte of the previous character; at or before 0 the result is 0.
int char_left(const std::string& s, int c)
{
    if (c <= 0)
        return 0;
    --c;
    while (c > 0 && utf8_cont((unsigned char)s[size_t(c)]))
        --c;
    return c;
}

// Works with caret and anchor in either order and leaves both at the left end.
void erase_selection(TextField& f)
{
    const int a = std::min(f.caret, f.anchor);
    const int b = std::max(f.caret, f.anchor);
    f.text.erase(size_t(a), size_t(b - a));
    f.caret = f.anchor = a;
}

void recall(TextField& f, const std::string& s)
{
    f.text = s;
    f.caret = f.anchor = int(s.size());
    f.scroll = 0;
}

// The cut text goes to the SDL clipboard, while pasting reads through clip::read.
void copy_selection(const TextField& f)
{
    const int a = std::min(f.caret, f.anchor);
    const int b = std::max(f.caret, f.anchor);
    SDL_SetClipboardText(f.text.substr(size_t(a), size_t(b - a)).c_str());
}

} // namespace

void TextField::set(const std::string& s)
{
    problem.clear();
    text = s;
    caret = anchor = int(s.size());
    scroll = 0;
}

void TextField::select_all()
{
    anchor = 0;
    caret = int(text.size());
}

// Typed text replaces any selection and leaves the caret after the insertion; a null pointer
// changes nothing.
void TextField::input(const char* utf8)
{
    if (!utf8)
        return;
    problem.clear();
    if (has_sel())
        erase_selection(*this);
    const std::string add(utf8);
    text.insert(size_t(caret), add);
    caret = anchor = caret + int(add.size());
}

bool TextField::key(const SDL_Keysym& k, bool use_history)
{
    const bool shift = k.mod & KMOD_SHIFT;
    const bool ctrl = k.mod & KMOD_CTRL;
    const int n = int(text.size());
    // Every key, even one not handled, clears the shown problem.
    problem.clear();
    switch (k.sym) {
    case SDLK_BACKSPACE:
        if (has_sel()) {
            erase_selection(*this);
        } else if (caret > 0) {
            const int a = char_left(text, caret);
            text.erase(size_t(a), size_t(caret - a));
            caret = anchor = a;
        }
        return true;
    case SDLK_DELETE:
        if (has_sel()) {
            erase_selection(*this);
        } else if (caret < n) {
            text.erase(size_t(caret), size_t(char_right(text, caret) - caret));
            anchor = caret;
        }
        return true;
    case SDLK_HOME:
    case SDLK_END:
        caret = k.sym == SDLK_HOME ? 0 : n;
        // With shift the anchor stays where it was, so the selection grows.
        if (!shift)
            anchor = caret;
        return true;
    case SDLK_RIGHT:
        // With ctrl the arrows jump to the ends of the text.
        caret = ctrl ? n : char_right(text, caret);
        if (!shift)
            anchor = caret;
        return true;
    case SDLK_LEFT:
        caret = ctrl ? 0 : char_left(text, caret);
        if (!shift)
            anchor = caret;
        return true;
    case SDLK_DOWN:
        // Down works only while browsing after Up; stepping past the newest entry ends browsing
        // with an empty field.
        if (!use_history || hist_pos < 0)
            return false;
        if (hist_pos + 1 < int(history.size())) {
            ++hist_pos;
            recall(*this, history[size_t(hist_pos)]);
        } else {
            hist_pos = -1;
            recall(*this, {});
        }
        return true;
    case SDLK_UP:
        if (!use_history || history.empty())
            return false;
        // The first Up shows the newest entry and each further Up an older one, stopping at the
        // oldest: with 3 entries, 2, 1, 0, 0.
        hist_pos = hist_pos < 0 ? int(history.size()) - 1 : std::max(hist_pos - 1, 0);
        recall(*this, history[size_t(hist_pos)]);
        return true;
    default: break;
    }
    // Keys without ctrl are left to the caller; characters arrive through input.
    if (!ctrl)
        return false;
    switch (k.sym) {
    case SDLK_a: select_all(); return true;
    case SDLK_c:
        if (has_sel())
            copy_selection(*this);
        return true;
    case SDLK_x:
        if (has_sel()) {
            copy_selection(*this);
            erase_selection(*this);
        }
        return true;
    case SDLK_v: {
        // An owner that does not hand the text over (a large paste it never
        // finishes) leaves the field as it was, with the reason in it.
        std::string t, why;
        if (clip::read(&t, &why) == clip::Got::Unreadable) {
            logger::warn("clipboard: " + why);
            problem = L10n::tr("ed.paste_failed");
            return true;
        }
        if (t.empty())
            return true;
        // The field holds one line, so line breaks are dropped: "a\r\nb" pastes as "ab".
        t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '\r' || c == '\n'; }), t.end());
        input(t.c_str());
        return true;
    }
    default: return false;
    }
}

// Stores non-empty text unless it repeats the newest entry; browsing always ends.
void TextField::push_history()
{
    if (!text.empty() && (history.empty() || history.back() != text)) {
        history.push_back(text);
        if (history.size() > kHistoryLimit)
            history.erase(history.begin());
    }
    hist_pos = -1;
}

// Maps x against m_tx, the text origin of the last paint with scroll included, using the font of
// that paint, so paint must run first; a click drops any selection.
void TextField::click(double x, const std::string&)
{
    PangoLayout* l = gfx::make_layout(text, gfx::Font { m_font, false, mono });
    caret = anchor = gfx::layout_index(l, text, std::max(x - m_tx, 0.0));
    g_object_unref(l);
}

void TextField::paint(cairo_t* cr, double x, double y, double w, double h, const Palette& p, double font,
                      gfx::Focus focus, gfx::Caret caret_shown, const std::string& prefix, const Rgba* prefix_color)
{
    m_font = font;
    const gfx::Font f { font, false, mono };
    const double lh = gfx::line_height(cr, f);
    // Whole pixels, so the text, the selection and the caret stay crisp.
    const double ty = std::round(y + (h - lh) / 2);
    // Nothing leaves the rectangle, not even a prefix wider than the field.
    gfx::push_clip(cr, x, y, std::max(w, 0.0), std::max(h, 0.0));
    double ax = x;
    if (!prefix.empty())
        ax += gfx::text(cr, prefix, x, ty, prefix_color ? *prefix_color : p.dim, f);
    // The inner clip keeps scrolled text off the prefix.
    gfx::push_clip(cr, ax, y, std::max(x + w - ax, 0.0), h);

    PangoLayout* l = gfx::make_layout(cr, text, f);
    const double cx = gfx::layout_x(l, caret);
    const double anchor_x = gfx::layout_x(l, anchor);
    g_object_unref(l);
    const double aw = x + w - ax;
    // Keeps the caret 4 pixels inside the right edge and, going left, scrolls back with 20 pixels
    // of context: aw = 200, cx = 250 and scroll 0 give a scroll of 54.
    if (cx - scroll > aw - 4)
        scroll = cx - (aw - 4);
    if (cx < scroll)
        scroll = std::max(cx - 20, 0.0);
    m_tx = ax - scroll;
    if (has_sel())
        gfx::fill_rect(cr, m_tx + std::min(anchor_x, cx), ty, std::fabs(anchor_x - cx), lh,
                       focus == gfx::Focus::Here ? p.select : p.select_dim);
    gfx::runs_text(cr, text, m_tx, ty, p.text, {}, f);
    if (focus == gfx::Focus::Here && caret_shown == gfx::Caret::Shown)
        gfx::fill_rect(cr, m_tx + cx, ty, 1.6, lh, p.caret);
    if (!problem.empty()) {
        // At the field's far end, over the text if need be, on the field's
        // own background so it reads.
        const gfx::Font ef { std::max(10.0, font - 1), false, false };
        // The message width is capped to the text area less 8 pixels, so it stays inside the
        // field.
        const double pw = std::min(gfx::text_width(cr, problem, ef), std::max(0.0, aw - 8));
        const double px = x + w - 4 - pw;
        gfx::fill_rect(cr, px - 6, y + 1, pw + 10, std::max(0.0, h - 2), p.bg);
        gfx::text(cr, problem, px, std::round(y + (h - gfx::line_height(cr, ef)) / 2), p.err, ef,
                  gfx::Align::Left, pw);
    }
    // Pops the inner clip and then the outer one, matching the two pushes.
    gfx::pop_clip(cr);
    gfx::pop_clip(cr);
}
