// The Reference dialog driven through the window's own input routing
// without a window (opening, list stepping, search, clicks, the wheel,
// inserting examples, the editor's hover help), and once in the real
// window under Xvfb with --reference, in both themes.
#include "app/app.h"
#include "app_probe.h"
#include "base/l10n.h"
#include "ref_probe.h"
#include "testutil.h"
#include "xwindow_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testutil;

namespace {

// Paint size for the window-less tests: every `AppProbe::paint(app, W, H)` lays out a 1280 x 800
// frame, so hit rectangles and scroll limits come from that size. The last test declares its own W
// and H, which hide these.
constexpr double W = 1280, H = 800;

// Opens a Source document, fills it and makes it active. The dialog's bit width, F1 and the hover
// help read the active document, and inserted examples go into it.
Doc* add_source(App& app, const std::string& text)
{
    Doc* d = AppProbe::new_doc(app, DocKind::Source);
    d->path = "/tmp/ref_test.asm";
    d->ed.set_text(text);
    AppProbe::activate(app, d);
    return d;
}

// Returns the hits by value, so the caller keeps its own vector even after later clicks and
// paints.
std::vector<Hit> hits_of(App& app, const std::string& id)
{
    return AppProbe::hits_of(app, id);
}

// Finds the first hit from the latest paint whose id matches. With n at its default of -1, any
// index matches; otherwise only the hit with that n. Returns null when nothing matches, so callers
// check before using the result.
const Hit* find_hit(App& app, const std::string& id, int n = -1)
{
    for (const Hit& h : AppProbe::hits(app))
        if (h.id == id && (n < 0 || h.n == n))
            return &h;
    return nullptr;
}

void click(App& app, const Hit* h)
{
    // A gtest ASSERT inside a void helper returns only from the helper, so a missing hit fails the
    // test and skips the click, but the calling test goes on.
    ASSERT_NE(h, nullptr);
    // Clicks the centre of the hit's rectangle rather than its corner, which may sit on a border
    // shared with a neighbour.
    RefProbe::click(app, h->x + h->w / 2, h->y + h->h / 2);
}

// Maps the dialog's selection index to its row's entry. A negative or too large index, such as
// when no row is selected, yields a default-constructed Entry instead of reading out of range.
ref::Entry selected(App& app)
{
    int s = RefProbe::sel(app);
    if (s < 0 || size_t(s) >= RefProbe::rows(app).size())
        return {};
    return RefProbe::rows(app)[size_t(s)].e;
}

// Counts the rows that are not kind headings, so the count can be compared with the result cap.
int entry_rows(App& app)
{
    int n = 0;
    for (const auto& r : RefProbe::rows(app))
        n += r.header ? 0 : 1;
    return n;
}

// Each line is followed by "|", so a text ending in a newline shows its empty last line as a
// trailing "||". For example, "nop\nret\n" becomes "nop|ret||".
std::string lines_joined(const Editor& ed)
{
    std::string out;
    for (int i = 0; i < ed.line_count(); ++i)
        out += ed.line(i) + "|";
    return out;
}

} // namespace

// For each word the dialog must open in the word's category with no query. The word's entry must
// be both current and selected, and its row must be painted in full on the selection colour.
TEST(RefDialog, OpensAtAWordWithItsRowSelectedAndInView)
{
    struct Case {
        const char* word;
        ref::Kind kind;
    };
    // xor sits far down the instruction list, exit in the system calls.
    const Case cases[] = { { "mov", ref::Kind::Insn }, { "XOR", ref::Kind::Insn }, { "exit", ref::Kind::Syscall },
                           { "ENOENT", ref::Kind::Errno }, { "section", ref::Kind::Directive } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        App app;
        add_source(app, "nop\n");
        RefProbe::open(app, c.word, "");
        EXPECT_EQ(AppProbe::modal(app), App::Modal::Reference);
        EXPECT_EQ(RefProbe::query(app), "");
        EXPECT_EQ(RefProbe::cat(app), int(c.kind));
        // `ref::lookup` is case-insensitive here: "XOR" must resolve to the same entry the dialog
        // shows.
        EXPECT_EQ(RefProbe::cur(app), ref::lookup(c.word));
        EXPECT_EQ(selected(app), ref::lookup(c.word));
        AppProbe::paint(app, W, H);
        const Hit* row = find_hit(app, "ref_row", RefProbe::sel(app));
        ASSERT_NE(row, nullptr) << "the selected row is painted";
        const Hit* any = find_hit(app, "ref_row");
        // A row shorter than 40 pixels would be one clipped at the list's edge.
        EXPECT_GE(row->h, 40) << "wholly visible";
        // The first painted row is the top of the visible list, so the selected row must not lie
        // above it.
        EXPECT_GE(row->y, any->y);
        // It lies on the selection colour.
        const Palette& p = AppProbe::palette(app);
        // Samples 8 pixels in from the row's left edge, halfway down, where the background shows.
        const uint32_t px = testutil::pixel(AppProbe::surface(app), int(row->x) + 8, int(row->y + row->h / 2));
        const double part[3][2] = { { p.select.r, p.panel2.r }, { p.select.g, p.panel2.g }, { p.select.b, p.panel2.b } };
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(double(px >> (16 - 8 * k) & 255), 255 * (part[k][0] * p.select.a + part[k][1] * (1 - p.select.a)), 2.0) << k;
    }
}

// A word with no entry becomes the search text. A partial word finds entries through the search. A
// topic id is chosen over any word, and an unknown topic falls back.
TEST(RefDialog, UnknownWordsBecomeTheQueryAndTopicsOpenTheirPage)
{
    App app;
    RefProbe::open(app, "qqzzqq", "");
    EXPECT_EQ(RefProbe::query(app), "qqzzqq");
    EXPECT_TRUE(RefProbe::rows(app).empty());
    EXPECT_FALSE(RefProbe::cur(app).valid());
    AppProbe::paint(app, W, H);
    // With no results, neither rows nor the insert button are painted.
    EXPECT_EQ(find_hit(app, "ref_row"), nullptr);
    EXPECT_EQ(find_hit(app, "ref_insert"), nullptr);

    // A word that is not a name but is found by the search.
    RefProbe::open(app, "writ", "");
    EXPECT_EQ(RefProbe::query(app), "writ");
    ASSERT_FALSE(RefProbe::rows(app).empty());
    EXPECT_TRUE(first_of(RefProbe::rows(app)).header) << "results come under kind headings";
    EXPECT_EQ(ref::title(selected(app)), "write");

    // Opening again on the same app replaces the query and the list.
    RefProbe::open(app, "mov", "keys");
    EXPECT_EQ(RefProbe::cat(app), 0) << "a topic id wins over the word";
    EXPECT_EQ(ref::title(RefProbe::cur(app)), "Keyboard shortcuts");
    AppProbe::paint(app, W, H);
    EXPECT_EQ(find_hit(app, "ref_insert"), nullptr) << "a topic has no example";

    // A topic that does not exist opens as without one: the last entry.
    RefProbe::open(app, "", "no-such-topic");
    // The same app last showed the keyboard page (opened above), so an unknown topic keeps it.
    EXPECT_EQ(ref::title(RefProbe::cur(app)), "Keyboard shortcuts");
}

// Closing and then opening with no word and no topic restores the entry last shown, in that
// entry's own category.
TEST(RefDialog, ReopeningReturnsToTheLastEntryInItsCategory)
{
    App app;
    RefProbe::open(app, "exit", "");
    AppProbe::key(app, SDLK_ESCAPE);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::None);
    RefProbe::open(app, "", "");
    EXPECT_EQ(RefProbe::cur(app), ref::lookup("exit"));
    EXPECT_EQ(RefProbe::cat(app), int(ref::Kind::Syscall));
    // Found through a search, then reopened: its own category, no query.
    AppProbe::text_input(app, "pipe2");
    ref::Entry e = RefProbe::cur(app);
    EXPECT_EQ(ref::title(e), "pipe2");
    // The first Escape clears the query and the second closes the dialog, so the reopen below
    // starts from the category view, not from the search.
    AppProbe::key(app, SDLK_ESCAPE);
    AppProbe::key(app, SDLK_ESCAPE);
    RefProbe::open(app, "", "");
    EXPECT_EQ(RefProbe::query(app), "");
    EXPECT_EQ(RefProbe::cur(app), e);
}

TEST(RefDialog, BitWidthFromTheFormatOrTheSource)
{
    std::string line300(299, '\n');
    std::string blanks(300000, ' '); // a regular expression on it would recurse per byte
    struct Case {
        const char* what;
        std::string text;
        std::string format;
        int bits;
    };
    const Case cases[] = {
        { "plain source", "mov eax, 1\n", "auto", 64 },
        { "output format elf32", "mov eax, 1\n", "elf32", 32 },
        { "bits 32", "  bits 32\nnop\n", "auto", 32 },
        { "bracketed capitals", "[BITS 16]\n", "auto", 32 },
        { "bits 64", "bits 64\n", "auto", 64 },
        { "at line 300", line300 + "bits 32\n", "auto", 32 },
        { "at line 301", line300 + "\nbits 32\n", "auto", 64 },
        { "behind a huge line", blanks + "x\nbits 32\n", "auto", 32 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        add_source(app, c.text);
        // Set after the document exists but before opening, since the width is taken when the
        // dialog opens.
        AppProbe::settings(app).format = c.format;
        RefProbe::open(app, "mov", "");
        EXPECT_EQ(RefProbe::bits(app), c.bits);
    }
}

// Without a query, Tab steps through the five categories 0 to 4 and wraps, and Shift+Tab steps
// back. Each step shows the new list's first entry. Once text is typed, Tab changes neither the
// category nor the query.
TEST(RefDialog, TabCyclesCategoriesOnlyWithoutAQuery)
{
    App app;
    RefProbe::open(app, "", "");
    ASSERT_EQ(RefProbe::cat(app), 0);
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) {
        AppProbe::key(app, SDLK_TAB);
        seen.push_back(RefProbe::cat(app));
    }
    EXPECT_EQ(seen, (std::vector<int>{ 1, 2, 3, 4, 0 }));
    AppProbe::key(app, SDLK_TAB, KMOD_LSHIFT);
    EXPECT_EQ(RefProbe::cat(app), 4);
    EXPECT_EQ(RefProbe::cur(app).kind, ref::Kind::Errno) << "the new list's first entry";
    AppProbe::text_input(app, "ab");
    AppProbe::key(app, SDLK_TAB);
    EXPECT_EQ(RefProbe::cat(app), 4);
    EXPECT_EQ(RefProbe::query(app), "ab");
}

// In the instruction list, group headings are rows that can't be selected. Up and Down skip over
// them, paging counts only entries, and movement stops at the first and last entries.
TEST(RefDialog, ListSteppingSkipsHeadingsAndStopsAtTheEnds)
{
    App app;
    RefProbe::open(app, "", "");
    AppProbe::key(app, SDLK_TAB); // instructions, under group headings
    const auto& rows = RefProbe::rows(app);
    ASSERT_TRUE(rows[0].header);
    int first = RefProbe::sel(app);
    // Row 0 is a heading, so the first selectable row is 1.
    EXPECT_EQ(first, 1);
    AppProbe::key(app, SDLK_UP);
    EXPECT_EQ(RefProbe::sel(app), first) << "Up from the first entry below a heading";

    // Down across a heading lands on the entry after it.
    int before_heading = -1;
    // Finds the first entry whose next row is a heading, so Down from it must jump to i + 2.
    for (size_t i = 1; i + 1 < rows.size(); ++i)
        if (rows[i + 1].header) {
            before_heading = int(i);
            break;
        }
    ASSERT_GT(before_heading, 0);
    RefProbe::show(app, rows[size_t(before_heading)].e);
    AppProbe::key(app, SDLK_DOWN);
    EXPECT_EQ(RefProbe::sel(app), before_heading + 2);
    AppProbe::key(app, SDLK_UP);
    EXPECT_EQ(RefProbe::sel(app), before_heading);

    // Ctrl+Page Down counts 12 entries, headings not counted.
    RefProbe::show(app, rows[1].e);
    AppProbe::key(app, SDLK_PAGEDOWN, KMOD_LCTRL);
    int counted = 0;
    // Counts the entries passed from row 2 up to the new selection, skipping headings. For
    // example, a heading among them makes the selection land one row further than 13.
    for (int i = 2; i <= RefProbe::sel(app); ++i)
        counted += rows[size_t(i)].header ? 0 : 1;
    EXPECT_EQ(counted, 12);
    AppProbe::key(app, SDLK_PAGEUP, KMOD_RCTRL);
    EXPECT_EQ(RefProbe::sel(app), 1);

    // Near the end it stops at the last entry; Down there keeps it.
    int last = int(rows.size()) - 1;
    // With only three rows left, Ctrl+Page Down cannot move 12 entries and stops on the last row.
    RefProbe::show(app, rows[size_t(last - 3)].e);
    AppProbe::key(app, SDLK_PAGEDOWN, KMOD_LCTRL);
    EXPECT_EQ(RefProbe::sel(app), last);
    AppProbe::key(app, SDLK_DOWN);
    EXPECT_EQ(RefProbe::sel(app), last);
    AppProbe::paint(app, W, H);
    EXPECT_NE(find_hit(app, "ref_row", last), nullptr) << "scrolled into view";
}

// Typed text searches and selects the best hit, Backspace shortens the query, and Enter without
// Ctrl neither closes nor inserts. Escape first clears the query, then closes.
TEST(RefDialog, TypingSearchesAndEscapeClearsThenCloses)
{
    App app;
    RefProbe::open(app, "", "");
    AppProbe::text_input(app, "sysc");
    EXPECT_EQ(RefProbe::query(app), "sysc");
    EXPECT_EQ(ref::title(selected(app)), "syscall");
    AppProbe::key(app, SDLK_BACKSPACE);
    EXPECT_EQ(RefProbe::query(app), "sys");
    AppProbe::key(app, SDLK_RETURN);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::Reference) << "Enter alone does nothing";

    // Escape empties the query and keeps the entry, now in its category.
    RefProbe::open(app, "mov", "");
    AppProbe::text_input(app, "xor");
    EXPECT_EQ(RefProbe::cur(app), ref::lookup("xor"));
    AppProbe::key(app, SDLK_ESCAPE);
    EXPECT_EQ(RefProbe::query(app), "");
    EXPECT_EQ(AppProbe::modal(app), App::Modal::Reference);
    // After the query is cleared, the entry found by the search stays current and selected in its
    // category's list.
    EXPECT_EQ(RefProbe::cur(app), ref::lookup("xor"));
    EXPECT_EQ(selected(app), ref::lookup("xor"));
    AppProbe::key(app, SDLK_ESCAPE);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::None);

    // Over 400 results: only the best 400 are listed, and the chip says so.
    RefProbe::open(app, "", "");
    // A one-letter query matches more than the cap, so the list holds exactly `ref::kMaxResults`
    // entries. The paint then adds the "ref_all" chip.
    AppProbe::text_input(app, "e");
    EXPECT_EQ(entry_rows(app), ref::kMaxResults);
    AppProbe::paint(app, W, H);
    EXPECT_NE(find_hit(app, "ref_all"), nullptr);
}

// Mouse clicks on category chips, list rows, the bit switch and the cancel button. A click inside
// the box changes nothing, and a click on the dimmed area outside closes the dialog.
TEST(RefDialog, ClicksOnChipsRowsBitsAndButtons)
{
    App app;
    add_source(app, "nop\n");
    RefProbe::open(app, "mov", "");
    AppProbe::paint(app, W, H);

    // Category chips carry their category number in n, and chip 3 is the system call list.
    click(app, find_hit(app, "ref_cat", 3));
    EXPECT_EQ(RefProbe::cat(app), 3);
    EXPECT_EQ(RefProbe::cur(app).kind, ref::Kind::Syscall);
    // Paint again so that the row hits belong to the new category's list.
    AppProbe::paint(app, W, H);

    auto rows = hits_of(app, "ref_row");
    ASSERT_GE(rows.size(), 3u);
    // `rows` is a copy, so the click can use its rectangle even though the click changes the app.
    click(app, &rows[2]);
    EXPECT_EQ(RefProbe::sel(app), rows[2].n);

    click(app, find_hit(app, "ref_bits", 32));
    EXPECT_EQ(RefProbe::bits(app), 32);
    // Bit chips carry their width in n. Repaint so the 64 chip's hit reflects the new state.
    AppProbe::paint(app, W, H);
    click(app, find_hit(app, "ref_bits", 64));
    EXPECT_EQ(RefProbe::bits(app), 64);

    // Inside the box nothing happens; the dimmed area around closes.
    AppProbe::paint(app, W, H);
    const Hit* box = find_hit(app, "dlg_box");
    ASSERT_NE(box, nullptr);
    RefProbe::click(app, box->x + 5, box->y + 5);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::Reference);
    // While the dialog is painted, no editor hit is recorded, so clicks cannot reach the editor.
    EXPECT_EQ(find_hit(app, "editor"), nullptr) << "nothing beneath the dialog can be hit";
    RefProbe::click(app, 2, 2);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::None);

    RefProbe::open(app, "", "");
    AppProbe::paint(app, W, H);
    click(app, find_hit(app, "dlg_cancel"));
    EXPECT_EQ(AppProbe::modal(app), App::Modal::None);
}

// At 1280 x 800 both bit chips are painted; at 560 x 600 the switch is left out while all five
// category chips stay.
TEST(RefDialog, BitSwitchOnlyWhereItFits)
{
    App app;
    RefProbe::open(app, "mov", "");
    AppProbe::paint(app, W, H);
    EXPECT_EQ(hits_of(app, "ref_bits").size(), 2u);
    AppProbe::paint(app, 560, 600);
    EXPECT_TRUE(hits_of(app, "ref_bits").empty());
    EXPECT_EQ(hits_of(app, "ref_cat").size(), 5u);
}

// The wheel over the list scrolls the list by rows ("top"), and a large upward turn clamps at 0.
// Page keys and the wheel over the page scroll the detail page, whose lower limit is applied by
// the next paint.
TEST(RefDialog, WheelAndPageKeysScrollListAndPage)
{
    App app;
    RefProbe::open(app, "", "keys"); // the longest page
    AppProbe::key(app, SDLK_TAB);
    AppProbe::key(app, SDLK_TAB);
    // The topic opened in category 0, so three Tabs reach category 3, the system calls.
    AppProbe::key(app, SDLK_TAB); // system calls: a long list
    AppProbe::paint(app, W, H);
    const Hit* row = find_hit(app, "ref_row");
    ASSERT_NE(row, nullptr);
    AppProbe::wheel(app, row->x + 10, row->y + 10, -2);
    EXPECT_EQ(RefProbe::top(app), 264);
    AppProbe::wheel(app, row->x + 10, row->y + 10, 5);
    EXPECT_EQ(RefProbe::top(app), 0);

    RefProbe::open(app, "", "keys");
    AppProbe::paint(app, W, H);
    // Per the comment here, the page height is known only from the second paint on, so the clamp
    // checks below need both paints.
    AppProbe::paint(app, W, H); // the page height is known from here on
    ASSERT_GT(RefProbe::content(app), RefProbe::view_h(app));
    AppProbe::key(app, SDLK_PAGEDOWN);
    EXPECT_EQ(RefProbe::scroll(app), RefProbe::view_h(app) - 60);
    for (int i = 0; i < 20; ++i)
        AppProbe::key(app, SDLK_PAGEDOWN);
    AppProbe::paint(app, W, H);
    // Twenty more pages overshoot, and the paint pulls the scroll back to content - view_h + 16.
    EXPECT_EQ(RefProbe::scroll(app), RefProbe::content(app) - RefProbe::view_h(app) + 16) << "clamped by the paint";
    // A wheel step at x = W - 100 lands on the page, not on the list, and scrolls the page up.
    AppProbe::wheel(app, W - 100, 400, 1);
    EXPECT_EQ(RefProbe::scroll(app), RefProbe::content(app) - RefProbe::view_h(app) + 16 - 60);
    AppProbe::key(app, SDLK_PAGEUP);
    AppProbe::key(app, SDLK_PAGEUP);
    AppProbe::key(app, SDLK_PAGEUP);
    // Three pages up from the end reach 0, because the scroll does not go below 0.
    EXPECT_EQ(RefProbe::scroll(app), 0);
}

// Forces the keyboard page far past its end and lets the paint clamp it, then counts
// non-background pixels in the lower part of the page area to confirm the last code lines were
// drawn.
TEST(RefDialog, APageScrolledToItsEndStillShowsItsCode)
{
    App app;
    RefProbe::open(app, "", "keys"); // one long code block
    AppProbe::paint(app, W, H);
    AppProbe::paint(app, W, H);
    // The probe returns the scroll by reference, so writing 1e9 sets it; the paint then clamps it.
    RefProbe::scroll(app) = 1e9;
    AppProbe::paint(app, W, H);
    // A clamped value above 100 shows the page really scrolled, so the pixels below come from its
    // end.
    ASSERT_GT(RefProbe::scroll(app), 100.0);
    const Hit* box = find_hit(app, "dlg_box");
    const Hit* row = find_hit(app, "ref_row");
    ASSERT_TRUE(box && row);
    // dx is 24 pixels right of the list rows, ly is 130 below the box top, and lh is the page
    // view's height. The scan covers the lower half of that view, stopping 30 pixels short of its
    // bottom.
    double dx = row->x + row->w + 24, ly = box->y + 130, lh = RefProbe::view_h(app);
    cairo_surface_t* s = AppProbe::surface(app);
    // Cairo requires a flush before the surface's pixel data is read directly.
    cairo_surface_flush(s);
    const Palette& pal = AppProbe::palette(app);
    auto ch = [](double v) { return uint32_t(v * 255 + 0.5); };
    // Rebuilds the background as 0x00RRGGBB with rounding, to match the surface's 24-bit pixels
    // exactly.
    uint32_t bg = ch(pal.bg.r) << 16 | ch(pal.bg.g) << 8 | ch(pal.bg.b);
    int inked = 0;
    for (int y = int(ly + lh / 2); y < int(ly + lh - 30); ++y) {
        // Each row starts at data + y * stride, since the stride can be wider than width * 4.
        const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s)
                                                           + y * cairo_image_surface_get_stride(s));
        for (int x = int(dx + 12); x < int(dx + 300); ++x)
            inked += (px[x] & 0xFFFFFF) != bg;
    }
    EXPECT_GT(inked, 500) << "the lowest code lines are drawn";
    if (const char* keep = getenv("QX_SHOT_DIR"))
        gfx::write_png(s, std::string(keep) + "/ref_keys_end.png", nullptr);
}

// Ctrl+Enter inserts the entry's example at the caret, closes the dialog and returns focus to the
// editor. The insertion can be undone in one step. Blanks on the caret's line are dropped before
// the example, a selection is replaced, and the caret lands at the example's end.
TEST(RefDialog, InsertingExamples)
{
    struct Case {
        const char* what;
        std::string text;
        Editor::Pos caret, anchor;
        const char* word;
        std::string expect;
        Editor::Pos caret_after;
    };
    const std::string loop = "    mov rcx, 10|again:|    ; ...|    loop again|";
    // The caret afterwards is at the end of the example's last line. For example, "    loop again"
    // has 14 characters, which gives {3, 14}. With "nop" kept above, the same spot is {4, 14}. For
    // call, {4, 7} is the end of "    ret"; for exit, {2, 11} is the end of "    syscall".
    const Case cases[] = {
        { "empty line", "\n", { 0, 0 }, { 0, 0 }, "loop", loop + "|", { 3, 14 } },
        // Keys would have left these blanks in front of the example.
        { "indented blank line", "    \n", { 0, 4 }, { 0, 4 }, "loop", loop + "|", { 3, 14 } },
        { "caret at the start of blanks", "  \t \n", { 0, 0 }, { 0, 0 }, "loop", loop + "|", { 3, 14 } },
        { "line with code", "nop\nret\n", { 0, 1 }, { 0, 1 }, "loop", "nop|" + loop + "ret||", { 4, 14 } },
        { "selection", "aaa\nbbb\nccc\n", { 1, 2 }, { 0, 1 }, "loop",
          "a    mov rcx, 10|again:|    ; ...|    loop againb|ccc||", { 3, 14 } },
        { "call's comment line", "\n", { 0, 0 }, { 0, 0 }, "call", "    call print|    ; ...|print:|    ; ...|    ret||",
          { 4, 7 } },
        { "system call, already indented", "\n", { 0, 0 }, { 0, 0 }, "exit",
          "    mov rax, 60             ; exit|    mov rdi, 0              ; int code|    syscall||", { 2, 11 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        Doc* d = add_source(app, c.text);
        // The anchor is placed without extending, and the caret then extends to it, so the
        // "selection" case spans from {0, 1} to {1, 2}. The characters outside the selection, "a"
        // and "b", remain around the example.
        d->ed.move_caret(c.anchor, false);
        d->ed.move_caret(c.caret, true);
        RefProbe::open(app, c.word, "");
        AppProbe::key(app, SDLK_RETURN, KMOD_LCTRL);
        EXPECT_EQ(AppProbe::modal(app), App::Modal::None);
        EXPECT_EQ(lines_joined(d->ed), c.expect);
        EXPECT_EQ(d->ed.caret(), c.caret_after);
        EXPECT_FALSE(d->ed.has_selection());
        EXPECT_EQ(AppProbe::status(app), "Example inserted at the cursor.");
        EXPECT_EQ(RefProbe::focus(app), App::Focus::Editor);
        // One undo step takes it all back.
        d->ed.undo();
        EXPECT_EQ(d->ed.text(), c.text);
    }
}

// With no document open, a topic page inserts nothing and the dialog stays open. An entry's insert
// button opens a new document holding the example, and the blank source stays empty.
TEST(RefDialog, InsertingWithoutADocumentOpensOneAndTopicsInsertNothing)
{
    App app;
    ASSERT_TRUE(AppProbe::shows_placeholder(app));
    RefProbe::open(app, "", "intro");
    AppProbe::key(app, SDLK_RETURN, KMOD_LCTRL);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::Reference) << "a topic has no example";
    EXPECT_TRUE(AppProbe::docs(app).empty());

    RefProbe::open(app, "nop", "");
    AppProbe::paint(app, W, H);
    const Hit* insert = find_hit(app, "ref_insert");
    ASSERT_NE(insert, nullptr);
    // Hovering over the insert button sets its tooltip to the key that does the same thing.
    AppProbe::mouse_move(app, insert->x + 4, insert->y + 4);
    EXPECT_EQ(RefProbe::tip(app), "Ctrl+Enter");
    AppProbe::paint(app, W, H); // the tooltip over the dialog
    // The button is found again after the repaint instead of reusing the pointer from before it.
    insert = find_hit(app, "ref_insert");
    click(app, insert);
    ASSERT_EQ(AppProbe::docs(app).size(), 1u);
    EXPECT_FALSE(AppProbe::shows_placeholder(app));
    EXPECT_EQ(AppProbe::docs(app)[0]->ed.line(0), "    nop");
    EXPECT_EQ(AppProbe::blank_source(app).ed.text(), "");
}

// `editor_tip` builds the hover help for a word on a given line. Before syscall or int it reads
// the number loaded into rax or eax and names that call with its argument registers. It gives a
// word's own entry when no number applies, and nothing for a label. Each non-empty tip must begin
// with `begins`, lack `absent`, and mention F1.
TEST(RefDialog, HoverHelpNamesTheSystemCallByItsNumber)
{
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* word;
        std::string begins;
        std::string absent;
    };
    const std::string tall(5000, ' '); // the regular expressions see only its start
    const Case cases[] = {
        { "write by rax", "mov rax, 1\nsyscall\n", 1, "syscall", "write(fd = rdi, buf = rsi, count = rdx)\n", "" },
        // Call 34 is pause; the PAUSE instruction shares the name.
        { "pause by number", "mov eax, 34\nsyscall\n", 1, "syscall", "pause()\n", "spin" },
        { "int 0x80 after eax 4", "mov eax, 4\nint 0x80\n", 1, "int", "write(fd = ebx, buf = ecx, count = edx)\n", "" },
        { "int 21h is no system call", "mov ah, 9\nint 21h\n", 1, "int", "int  \xe2\x80\x94  ", "" },
        { "a label, not a number", "mov rax, nr\nsyscall\n", 1, "syscall", "syscall  \xe2\x80\x94  ", "" },
        { "a load behind a huge line", tall + "\nmov rax, 60\n" + tall + "\nsyscall\n", 3, "syscall", "exit(", "" },
        { "a directive", "section .text\n", 0, "section", "section, segment  \xe2\x80\x94  ", "" },
        // Section names come before the local-label reading of ".name".
        { "a section name", "section .text\n", 0, ".text", "section, segment  \xe2\x80\x94  ", "local" },
        { "a label gets nothing", "start:\n", 0, "start", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        Doc* d = add_source(app, c.text);
        AppProbe::paint(app, W, H);
        // The pointer's y on the case's line of the painted editor.
        const Hit* ed = find_hit(app, "editor");
        ASSERT_NE(ed, nullptr);
        double y = ed->y + (c.line + 0.5) * d->ed.line_height_px();
        ASSERT_EQ(d->ed.line_at_y(y), c.line);
        // The word is passed in, so the x only needs to be inside the editor.
        std::string tip = RefProbe::editor_tip(app, c.word, ed->x + 100, y);
        if (c.begins.empty()) {
            EXPECT_EQ(tip, "");
            continue;
        }
        // Compares only a prefix, since the text after the first line is not fixed by these cases.
        EXPECT_EQ(tip.substr(0, c.begins.size()), c.begins) << tip;
        if (!c.absent.empty()) {
            EXPECT_EQ(tip.find(c.absent), std::string::npos) << tip;
        }
        EXPECT_NE(tip.find("F1: more about it"), std::string::npos);
    }
}

// Real pointer moves over the editor. The pointer steps in 3-pixel moves along the second line
// until the hover id names the syscall word, then the tip must start with write. Far below the
// text, the tip is cleared.
TEST(RefDialog, HoverOverTheEditorShowsTheTip)
{
    App app;
    Doc* d = add_source(app, "mov rax, 1\nsyscall\n");
    AppProbe::paint(app, W, H);
    const Hit* ed = find_hit(app, "editor");
    ASSERT_NE(ed, nullptr);
    double y = ed->y + 1.5 * d->ed.line_height_px();
    // Along the second line until the pointer is on the word.
    bool found = false;
    for (double x = ed->x; x < ed->x + 300 && !found; x += 3) {
        AppProbe::mouse_move(app, x, y);
        found = RefProbe::hover(app) == "editor#0:syscall";
    }
    ASSERT_TRUE(found);
    // `rfind(s, 0) == 0` is true only when the tip starts with s.
    EXPECT_EQ(RefProbe::tip(app).rfind("write(", 0), 0u) << RefProbe::tip(app);
    AppProbe::paint(app, W, H); // the tooltip paints over the frame

    // Nowhere near a word: no tip.
    AppProbe::mouse_move(app, ed->x + 300, ed->y + 10.5 * d->ed.line_height_px());
    EXPECT_EQ(RefProbe::tip(app), "");
}

// F1 looks up the word around the caret. Column 6 falls inside "syscall" (columns 4 to 10), which
// opens the instruction rather than a system call entry.
TEST(RefDialog, F1OpensAtTheWordAtTheCaret)
{
    App app;
    Doc* d = add_source(app, "    syscall\n");
    d->ed.move_caret({ 0, 6 }, false);
    AppProbe::key(app, SDLK_F1);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::Reference);
    EXPECT_EQ(RefProbe::cur(app), ref::lookup("syscall"));
    EXPECT_EQ(RefProbe::cur(app).kind, ref::Kind::Insn);
}

// ---- the real window

namespace {

// Runs the program in the real window through the `XWindowTest` fixture.
class RefWindow : public XWindowTest {
protected:
    // QX_SHOT_DIR keeps the pictures for a look.
    std::string shot(const std::string& name) const
    {
        const char* keep = getenv("QX_SHOT_DIR");
        // An empty QX_SHOT_DIR counts as unset, and the picture then goes to the fixture's
        // temporary directory.
        return keep && *keep ? std::string(keep) + "/" + name : m_tmp.file(name);
    }
};

} // namespace

// Runs the program with --reference for an instruction and for a topic, in the dark and light
// themes, and checks the screenshot's colours at fixed spots. An argument starting with "@" names
// a topic, and the "@" is dropped from the file name: for example, "@keys" in dark becomes
// ref_keys_dark.png.
TEST_F(RefWindow, OpensFromTheCommandLineInBothThemes)
{
    struct Case {
        const char* arg;
        const char* theme;
    };
    const Case cases[] = { { "mov", "dark" }, { "mov", "light" }, { "@keys", "dark" }, { "@keys", "light" } };
    for (const Case& c : cases) {
        std::string name = std::string("ref_") + (c.arg[0] == '@' ? c.arg + 1 : c.arg) + "_" + c.theme + ".png";
        SCOPED_TRACE(name);
        std::string png = shot(name);
        auto r = run_exe({ "--size", "1400x900", "--theme", c.theme, "--reference", c.arg, "--screenshot", png,
                           source_dir() + "/examples/hello.asm" },
                         env());
        ASSERT_EQ(r.code, 0) << r.err;
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(s), 1400);
        Palette pal = Palette::make(std::string(c.theme) == "dark");
        // The box is 1240 x 876, centred: its panel between the buttons and
        // the list, the list's own colour, the search field's background.
        int bx = (1400 - 1240) / 2, by = (900 - 876) / 2;
        // Centred in 1400 x 900, the box starts at bx = 80 and by = 12. The spots sampled are 20
        // pixels above its bottom, 80 above its bottom near its left, and 55 below its top.
        EXPECT_EQ(pixel(s, bx + 700, by + 876 - 20), rgb(pal.panel));
        EXPECT_EQ(pixel(s, bx + 25, by + 876 - 80), rgb(pal.panel2));
        EXPECT_EQ(pixel(s, bx + 600, by + 55), rgb(pal.bg));
        // Around the box the window is dimmed: darker than its own panel.
        uint32_t outside = pixel(s, 10, 890);
        // Only the low byte, the blue channel of 0x00RRGGBB, is compared as the measure of
        // darkness.
        EXPECT_LT(outside & 0xFF, rgb(pal.panel2) & 0xFF);
        cairo_surface_destroy(s);
    }
}

// Right to left, each label of a page stands beside its value (the label at
// the right edge, its value just left of it), not across the page from it.
TEST(RefDialog, LabelsStandBesideTheirValuesInBothDirections)
{
    for (const char* code : { "he", "en" })
    for (const char* page : { "add", "nop" }) {
        SCOPED_TRACE(std::string(code) + " " + page);
        // The language is global, so it is set before the App is made and reset to English after
        // the loops.
        L10n::setLanguage(code);
        App app;
        // Flags in Latin letters, and "none" in the language's own script.
        RefProbe::open(app, page, "");
        const int W = 1000, H = 3000;
        // A white 1000 x 3000 surface is tall enough for a whole page, and white is the empty
        // value in the scans below.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // Draws only the page's detail at x = 20 with width 960, and returns the height used,
        // which bounds the scan.
        double h = RefProbe::detail(app, cr, 20, 20, W - 40);
        cairo_surface_flush(s);
        // Labels are drawn in the register colour; only pixels exactly that colour count as label
        // ink.
        const uint32_t label = rgb(AppProbe::palette(app).s_register);
        auto px = [&](int x, int y) {
            const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
            return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
        };
        // Each band of rows that holds label-coloured ink: the label's ink
        // and the nearest other ink beside it.
        int bands = 0;
        for (int y = 0; y < std::min(H, int(h) + 40); ++y) {
            // Grows a band from row y while label ink keeps appearing. The band ends at once if
            // row y has none, or at the first row past 20 whose rightmost label ink does not reach
            // further right.
            int lx0 = W, lx1 = -1;
            int y1 = y;
            for (; y1 < H; ++y1) {
                int before = lx1;
                for (int x = 0; x < W; ++x)
                    if (px(x, y1) == label) {
                        lx0 = std::min(lx0, x);
                        lx1 = std::max(lx1, x);
                    }
                if (lx1 == before && (lx1 < 0 || y1 - y > 20))
                    break;
            }
            if (lx1 < 0)
                continue;
            int gap = W;
            for (int yy = y; yy < y1; ++yy)
                for (int x = 0; x < W; ++x)
                    if (px(x, yy) != 0xFFFFFF && px(x, yy) != label && (x < lx0 - 3 || x > lx1 + 3))
                        gap = std::min(gap, x < lx0 ? lx0 - x : x - lx1);
            if (gap < W) {
                ++bands;
                // The nearest other ink, which is the value, must be under 60 pixels from its
                // label, on whichever side the language puts it.
                EXPECT_LT(gap, 60) << "rows " << y << "-" << y1;
            }
            // The loop's ++y then starts the next search below this band.
            y = y1;
        }
        if (getenv("QX_REF_DUMP"))
            cairo_surface_write_to_png(s, (std::string(getenv("QX_REF_DUMP")) + "/" + code + page + ".png").c_str());
        // At least one band must have been measured, or the checks above tested nothing.
        EXPECT_GT(bands, 0);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    // Restores English so later tests in the same process see their usual texts.
    L10n::setLanguage("en");
}
