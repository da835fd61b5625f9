// The single-line text field: keys, history, the clipboard (SDL's dummy
// video driver), clicks and painting with scrolling into an image surface.
#include "editor/textfield.h"

#include "dummy_video.h"
#include "ui/gfx.h"
#include "ui/palette.h"
#include "paint_canvas.h"
#include "testutil.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstdlib>

namespace {

using testpaint::Canvas;
using testutil::first_of;
using testutil::last_of;
using testpaint::over;

// Builds the key event that TextField::key reads; mod defaults to none.
SDL_Keysym ks(SDL_Keycode sym, Uint16 mod = 0)
{
    SDL_Keysym k {};
    k.sym = sym;
    k.mod = mod;
    return k;
}

// Sets caret and anchor directly. The selection is the range between them, in either order, as the
// "delete the selection" case with caret 3 and anchor 1 shows.
TextField field(const std::string& text, int caret, int anchor)
{
    TextField f;
    f.text = text;
    f.caret = caret;
    f.anchor = anchor;
    return f;
}

struct Case {
    const char* name;
    const char* text;
    int caret, anchor;
    SDL_Keycode sym;
    Uint16 mod;
    const char* want_text;
    int want_caret, want_anchor;
    bool want_result;
};

TEST(TextField, EditingKeys)
{
    const char* euro = "a\xE2\x82\xAC";  // a and a three-byte character
    // Each row gives a start state and one key, then the expected text, caret and anchor, and
    // whether key claimed the event. Positions are byte offsets, so in the three-byte text the
    // character after "a" runs from 1 to 4.
    const Case cases[] = {
        { "backspace at 0", "ab", 0, 0, SDLK_BACKSPACE, 0, "ab", 0, 0, true },
        { "backspace after a 3-byte character", euro, 4, 4, SDLK_BACKSPACE, 0, "a", 1, 1, true },
        { "backspace deletes the selection", "abcd", 1, 3, SDLK_BACKSPACE, 0, "ad", 1, 1, true },
        { "delete before a 3-byte character", euro, 1, 1, SDLK_DELETE, 0, "a", 1, 1, true },
        { "delete at the end", "ab", 2, 2, SDLK_DELETE, 0, "ab", 2, 2, true },
        { "delete the selection", "abcd", 3, 1, SDLK_DELETE, 0, "ad", 1, 1, true },
        { "shift home selects to the start", "abcd", 2, 2, SDLK_HOME, KMOD_LSHIFT, "abcd", 0, 2, true },
        { "home collapses", "abcd", 2, 3, SDLK_HOME, 0, "abcd", 0, 0, true },
        { "end", "abcd", 1, 1, SDLK_END, KMOD_RSHIFT, "abcd", 4, 1, true },
        { "right over a 3-byte character", euro, 1, 1, SDLK_RIGHT, 0, euro, 4, 4, true },
        { "left over a 3-byte character", euro, 4, 4, SDLK_LEFT, 0, euro, 1, 1, true },
        { "ctrl right to the end", "abcd", 1, 1, SDLK_RIGHT, KMOD_LCTRL, "abcd", 4, 4, true },
        { "ctrl shift left to the start", "abcd", 3, 3, SDLK_LEFT, KMOD_LCTRL | KMOD_LSHIFT, "abcd", 0, 3, true },
        { "ctrl a", "abcd", 1, 1, SDLK_a, KMOD_RCTRL, "abcd", 4, 0, true },
        { "return is the owner's", "ab", 1, 1, SDLK_RETURN, 0, "ab", 1, 1, false },
        { "other ctrl letter", "ab", 1, 1, SDLK_z, KMOD_LCTRL, "ab", 1, 1, false },
        { "plain letter", "ab", 1, 1, SDLK_q, 0, "ab", 1, 1, false },
        { "tab is the owner's", "ab", 1, 1, SDLK_TAB, 0, "ab", 1, 1, false },
    };
    for (const Case& c : cases) {
        TextField f = field(c.text, c.caret, c.anchor);
        // Every case passes false as the second argument; the History test passes true where Up
        // and Down should walk the history.
        EXPECT_EQ(f.key(ks(c.sym, c.mod), false), c.want_result) << c.name;
        EXPECT_EQ(f.text, c.want_text) << c.name;
        EXPECT_EQ(f.caret, c.want_caret) << c.name;
        EXPECT_EQ(f.anchor, c.want_anchor) << c.name;
    }
}

TEST(TextField, InputSetAndSelection)
{
    TextField f;
    EXPECT_EQ(f.hist_pos, -1);
    EXPECT_EQ(f.m_font, 13);
    f.set("hello");
    EXPECT_EQ(f.caret, 5);
    EXPECT_EQ(f.anchor, 5);
    EXPECT_FALSE(f.has_sel());
    f.anchor = 1;
    f.caret = 4;
    f.input("EL\nL");  // stored unchanged
    EXPECT_EQ(f.text, "hEL\nLo");
    // The input replaces the selection 1..4 and leaves caret and anchor together after the 4
    // inserted bytes: 1 + 4 = 5.
    EXPECT_EQ(f.caret, 5);
    EXPECT_EQ(f.anchor, 5);
    // A null input changes nothing.
    f.input(nullptr);
    EXPECT_EQ(f.text, "hEL\nLo");
    f.select_all();
    EXPECT_TRUE(f.has_sel());
    f.input("");
    EXPECT_EQ(f.text, "");
}

TEST(TextField, History)
{
    TextField f;
    EXPECT_FALSE(f.key(ks(SDLK_UP), true));
    EXPECT_FALSE(f.key(ks(SDLK_DOWN), true));
    // A repeat of the last entry and the empty string are not recorded, so five pushes leave three
    // entries.
    for (const char* s : { "one", "two", "two", "", "three" }) {
        f.set(s);
        f.push_history();
    }
    ASSERT_EQ(f.history, (std::vector<std::string> { "one", "two", "three" }));
    f.set("draft");
    // With false, Up does not walk the history, so key returns false and the draft stays.
    EXPECT_FALSE(f.key(ks(SDLK_UP), false));
    EXPECT_FALSE(f.key(ks(SDLK_DOWN), true));  // not walking
    EXPECT_TRUE(f.key(ks(SDLK_UP), true));
    EXPECT_EQ(f.text, "three");
    EXPECT_EQ(f.caret, 5);
    EXPECT_EQ(f.anchor, 5);
    f.key(ks(SDLK_UP), true);
    f.key(ks(SDLK_UP), true);
    f.key(ks(SDLK_UP), true);  // stays on the oldest
    EXPECT_EQ(f.text, "one");
    EXPECT_EQ(f.hist_pos, 0);
    EXPECT_TRUE(f.key(ks(SDLK_DOWN), true));
    EXPECT_EQ(f.text, "two");
    f.key(ks(SDLK_DOWN), true);
    EXPECT_TRUE(f.key(ks(SDLK_DOWN), true));  // past the newest: cleared
    EXPECT_EQ(f.text, "");
    EXPECT_EQ(f.hist_pos, -1);
    EXPECT_FALSE(f.key(ks(SDLK_DOWN), true));

    // 201 pushes overflow the 200-entry limit, so the oldest entry, e0, is dropped.
    for (int i = 0; i < 201; ++i) {
        f.set("e" + std::to_string(i));
        f.push_history();
    }
    EXPECT_EQ(f.history.size(), 200u);
    EXPECT_EQ(first_of(f.history), "e1");
    EXPECT_EQ(last_of(f.history), "e200");
}

using TextFieldClipboard = testutil::DummyVideo;

TEST_F(TextFieldClipboard, CopyCutAndPaste)
{
    // Caret 0 and anchor 5 select "hello".
    TextField f = field("hello world", 0, 5);
    EXPECT_TRUE(f.key(ks(SDLK_c, KMOD_LCTRL), false));
    EXPECT_EQ(clip(), "hello");
    EXPECT_EQ(f.text, "hello world");
    f.caret = f.anchor = 3;
    EXPECT_TRUE(f.key(ks(SDLK_c, KMOD_LCTRL), false));  // nothing selected: clipboard kept
    EXPECT_EQ(clip(), "hello");
    f.caret = 11;
    f.anchor = 6;
    EXPECT_TRUE(f.key(ks(SDLK_x, KMOD_RCTRL), false));
    EXPECT_EQ(clip(), "world");
    EXPECT_EQ(f.text, "hello ");
    EXPECT_EQ(f.caret, 6);

    // Pasting drops the line break: "a\r\nb" over the selection 0..6 gives "ab", with the caret
    // after it.
    SDL_SetClipboardText("a\r\nb");
    f.anchor = 0;
    EXPECT_TRUE(f.key(ks(SDLK_v, KMOD_LCTRL), false));
    EXPECT_EQ(f.text, "ab");
    EXPECT_EQ(f.caret, 2);
    SDL_SetClipboardText("");
    f.select_all();
    EXPECT_TRUE(f.key(ks(SDLK_v, KMOD_LCTRL), false));  // empty clipboard: nothing
    EXPECT_EQ(f.text, "ab");
}

// A field painted once into a canvas; its font measured the same way.
struct PaintedField {
    Canvas c { 400, 40 };
    TextField f;
    Palette pal = Palette::make(false);
    // Painting and x_of both use this size, so measured positions match the drawn ones.
    double font = 14;

    void paint(double x, double w, gfx::Focus focus = gfx::Focus::Here, gfx::Caret caret = gfx::Caret::Shown,
               const std::string& prefix = {}, const Rgba* colour = nullptr)
    {
        gfx::fill_rect(c.cr, 0, 0, c.w, c.h, pal.bg);
        f.paint(c.cr, x, 4, w, 32, pal, font, focus, caret, prefix, colour);
    }
    double x_of(int index)
    {
        // Measures with the field's own mono choice; the result is the x of a byte index relative
        // to the text's left edge.
        PangoLayout* l = gfx::make_layout(c.cr, f.text, gfx::Font { font, false, f.mono });
        const double x = gfx::layout_x(l, index);
        g_object_unref(l);
        return x;
    }
};

TEST(TextFieldPaint, ScrollingKeepsTheCaretInside)
{
    PaintedField p;
    p.f.mono = true;
    p.f.set(std::string(80, 'w'));
    p.paint(10, 200);
    const double end = p.x_of(80);
    // With the caret at the end of a 200-wide box, scroll = end - 196.
    EXPECT_DOUBLE_EQ(p.f.scroll, end - (200 - 4));  // caret 4 pixels inside the right edge
    // m_tx is the canvas x where the text's x = 0 lands: the box's x minus the scroll.
    EXPECT_DOUBLE_EQ(p.f.m_tx, 10 - p.f.scroll);
    // Back left of the visible part: 20 pixels of text show left of it.
    p.f.caret = p.f.anchor = 30;
    p.paint(10, 200);
    // A caret at 30, left of the view, makes scroll place it 20 pixels right of the box's left
    // edge.
    EXPECT_DOUBLE_EQ(p.f.scroll, p.x_of(30) - 20);
    p.f.key(ks(SDLK_HOME), false);
    p.paint(10, 200);
    EXPECT_EQ(p.f.scroll, 0);
    // set() and history recall scroll back to the start.
    p.f.key(ks(SDLK_END), false);
    p.paint(10, 200);
    EXPECT_GT(p.f.scroll, 0);
    p.f.set("x");
    EXPECT_EQ(p.f.scroll, 0);
}

TEST(TextFieldPaint, ClicksUseTheLastPaint)
{
    PaintedField p;
    p.f.set("mov eax, 1");
    p.f.anchor = 0;
    p.paint(30, 300, gfx::Focus::Here, gfx::Caret::Shown, "> ");
    const double tx = p.f.m_tx;
    EXPECT_GT(tx, 30);  // after the prefix
    const double a3 = p.x_of(3), a4 = p.x_of(4);
    // Clicking 30% of the way across character 3 lands on its left boundary and 70% lands on its
    // right, so a click picks the nearer boundary.
    p.f.click(tx + a3 + (a4 - a3) * 0.3, {});
    EXPECT_EQ(p.f.caret, 3);
    EXPECT_EQ(p.f.anchor, 3);
    p.f.click(tx + a3 + (a4 - a3) * 0.7, "ignored");
    EXPECT_EQ(p.f.caret, 4);
    p.f.anchor = 0;
    p.f.click(tx + 500, {});  // right of the last character: the end, no selection
    EXPECT_EQ(p.f.caret, 10);
    EXPECT_EQ(p.f.anchor, 10);
    // A click left of the text clamps to 0.
    p.f.click(0, {});
    EXPECT_EQ(p.f.caret, 0);
}

TEST(TextFieldPaint, PrefixSelectionAndCaretPixels)
{
    PaintedField p;
    p.f.mono = true;
    p.f.set("abcdefgh");
    p.f.anchor = 2;
    p.f.caret = 6;
    const Rgba red { 1, 0, 0, 1 };
    p.paint(10, 300, gfx::Focus::Here, gfx::Caret::Shown, "#", &red);
    const double tx = p.f.m_tx;
    const int mid = 20;  // the text's middle row
    // over composites the selection colour onto the background, as it appears on the canvas.
    const Rgba sel = over(p.pal.select, p.pal.bg);
    // Seven rows above the middle and one pixel right of character 3's left edge lies inside the
    // selection 2..6; the same spot at character 1 lies outside it.
    EXPECT_TRUE(p.c.near(int(tx + p.x_of(3)) + 1, mid - 7, sel)) << p.c.describe(int(tx + p.x_of(3)) + 1, mid - 7);
    EXPECT_FALSE(p.c.near(int(tx + p.x_of(1)) + 1, mid - 7, sel));
    // The caret is drawn at character 6's x, matched with a tolerance of 30.
    EXPECT_TRUE(p.c.near(int(tx + p.x_of(6)), mid, p.pal.caret, 30)) << p.c.describe(int(tx + p.x_of(6)), mid);
    bool prefix_red = false;
    // Scans everything left of the text start for the given colour to show that the prefix was
    // drawn in it.
    for (int x = 10; x < int(tx) && !prefix_red; ++x)
        for (int y = 10; y < 30 && !prefix_red; ++y)
            prefix_red = p.c.near(x, y, red, 60);
    EXPECT_TRUE(prefix_red);
    // Without focus: dimmer selection and no caret.
    p.paint(10, 300, gfx::Focus::Elsewhere, gfx::Caret::Shown, "#", &red);
    EXPECT_TRUE(p.c.near(int(tx + p.x_of(3)) + 1, mid - 7, over(p.pal.select_dim, p.pal.bg)));
    EXPECT_FALSE(p.c.near(int(tx + p.x_of(6)), mid, p.pal.caret, 30));
    // Nothing is drawn outside the rectangle, prefix included.
    p.f.set(std::string(100, 'x'));
    p.paint(10, 100);
    // A 100-wide box at x = 10 ends at 110, so x = 115 must stay exactly the background.
    EXPECT_TRUE(p.c.near(115, mid, p.pal.bg, 0));
    p.f.set("abc");
    // In a 12-wide box the long prefix must be clipped, so every pixel of the middle row from x =
    // 22 onwards stays background.
    p.paint(10, 12, gfx::Focus::Here, gfx::Caret::Shown, "a long prefix");
    for (int x = 22; x < 200; ++x)
        ASSERT_TRUE(p.c.near(x, mid, p.pal.bg, 0)) << p.c.describe(x, mid);
}

// A reason the field was given shows at its far end, in the error colour,
// inside the field, until the next text or key.
TEST(TextFieldPaint, AProblemShowsInsideTheFieldUntilTheNextInput)
{
    PaintedField p;
    p.f.set("abc");
    p.f.problem = "Clipboard unreadable";
    // Counts the columns in [from, to) that hold at least one error-coloured pixel in rows 8 to
    // 31.
    auto err_columns = [&](int from, int to) {
        int n = 0;
        for (int x = from; x < to; ++x)
            for (int y = 8; y < 32; ++y)
                if (p.c.near(x, y, p.pal.err, 60)) {
                    ++n;
                    break;
                }
        return n;
    };
    p.paint(10, 300);
    // The problem shows toward the far end of the box, which spans x = 10 to 310, so more than 20
    // columns between 160 and 310 show it.
    EXPECT_GT(err_columns(160, 310), 20);
    EXPECT_EQ(err_columns(10, 10 + int(p.x_of(3)) + 2), 0) << "the text itself stays readable";
    EXPECT_EQ(err_columns(310, 400), 0) << "nothing outside the field";
    p.f.input("d");
    EXPECT_EQ(p.f.problem, "");
    p.paint(10, 300);
    EXPECT_EQ(err_columns(10, 400), 0);
    p.f.problem = "x";
    // A key clears the problem just as input does.
    p.f.key(ks(SDLK_LEFT), false);
    EXPECT_EQ(p.f.problem, "");
}

TEST(TextFieldPaint, Picture)
{
    // The picture is saved only when QX_PNG_DIR is set; the painting runs either way.
    const char* dir = getenv("QX_PNG_DIR");
    Canvas c(420, 120);
    for (bool dark : { true, false }) {
        const Palette pal = Palette::make(dark);
        // Dark goes on the top half of the 120-high canvas and light on the bottom half, with the
        // problem text only in the light one.
        const double y0 = dark ? 0 : 60;
        gfx::fill_rect(c.cr, 0, y0, 420, 60, pal.bg);
        gfx::rounded(c.cr, 10, y0 + 12, 400, 36, 7);
        gfx::set(c.cr, pal.panel);
        cairo_fill(c.cr);
        TextField f;
        f.mono = dark;
        f.set("mov rax, [rbp-8] ; field text that scrolls past the right edge");
        f.anchor = 4;
        f.caret = 7;
        if (!dark)
            f.problem = "The clipboard could not be read: the program holding it did not answer.";
        f.paint(c.cr, 22, y0 + 12, 376, 36, pal, dark ? 16 : 13.5, gfx::Focus::Here, gfx::Caret::Shown, "Find: ", nullptr);
    }
    if (dir) {
        std::string why;
        EXPECT_TRUE(gfx::write_png(c.surface, std::string(dir) + "/textfield.png", &why)) << why;
    }
}

} // namespace
