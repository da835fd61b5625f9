// The application object without a window: defaults, the frame layout and
// its hit list painted into an image surface, documents and tabs, and the
// faults mended in them.
#include "app/app.h"
#include "app_probe.h"
#include "proc/workdir.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testutil;

namespace {

// Every hit recorded under this id by the last paint, in the order the probe returns them; tests
// read the ends of a strip with first_of and last_of on this list.
std::vector<Hit> hits_of(App& app, const std::string& id)
{
    return AppProbe::hits_of(app, id);
}

// Scans from the front, so the earliest hit recorded with this id wins; nullptr when the id was
// never recorded, which the tests use to check that a disabled or hidden control left no hit.
const Hit* first_hit(App& app, const std::string& id)
{
    for (const Hit& h : AppProbe::hits(app))
        if (h.id == id)
            return &h;
    return nullptr;
}

// Path and text are set before activation, so the document is complete by the time it becomes the
// front one; the default text gives it a single line of code.
Doc* add_source(App& app, const std::string& path, const std::string& text = "mov eax, 1\n")
{
    Doc* d = AppProbe::new_doc(app, DocKind::Source);
    d->path = path;
    d->ed.set_text(text);
    AppProbe::activate(app, d);
    return d;
}

} // namespace

TEST(App, ConstructsWithoutWindowAtItsDefaults)
{
    App app;
    const Settings& s = AppProbe::settings(app);
    EXPECT_EQ(s.language, "auto");
    EXPECT_EQ(s.theme, "auto");
    EXPECT_EQ(s.format, "auto");
    EXPECT_EQ(s.font, 14.0);
    EXPECT_EQ(s.bottom_frac, 0.3);
    EXPECT_EQ(s.right_w, 300.0);
    EXPECT_EQ(s.right_frac, 0.0);
    EXPECT_TRUE(s.show_side && s.show_bottom && s.auto_debug);
    EXPECT_EQ(s.raw_bits, 16);
    EXPECT_EQ(s.reg_width, 64);
    EXPECT_FALSE(s.win.has_pos);
    // A fresh application has no documents, shows the welcome placeholder and is marked dirty, so
    // its first paint is still owed.
    EXPECT_TRUE(AppProbe::docs(app).empty());
    EXPECT_TRUE(AppProbe::shows_placeholder(app));
    EXPECT_TRUE(AppProbe::dirty(app));
    EXPECT_EQ(AppProbe::window(app), nullptr);
}

// Here 776 is the height left above the status line, the bottom pane is 0.3 × 800 = 240 high, and
// the side panel keeps its default right_w of 300.
TEST(App, FrameLayoutAndHitsAt1280x800)
{
    App app;
    add_source(app, "/tmp/a.asm");
    AppProbe::paint(app, 1280, 800);

    // Menu bar: seven titles from x 32, each the full bar high, side by side.
    auto menus = hits_of(app, "menubar");
    ASSERT_EQ(menus.size(), 7u);
    EXPECT_EQ(menus[0].x, 32);
    for (size_t i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(menus[i].n, int(i));
        EXPECT_EQ(menus[i].y, 0);
        EXPECT_EQ(menus[i].h, 28);
        if (i > 0) {
            EXPECT_EQ(menus[i].x, menus[i - 1].x + menus[i - 1].w);
        }
    }

    // Toolbar: 30-pixel buttons at y 34, 4 apart, separators of 12.
    const Hit* nw = first_hit(app, "tb_new");
    ASSERT_NE(nw, nullptr);
    EXPECT_EQ(nw->x, 8);
    EXPECT_EQ(nw->y, 34);
    // The hit is 34 wide while the layout comment above speaks of 30-pixel buttons plus a 4 gap,
    // so buttons repeat every 38 pixels.
    EXPECT_EQ(nw->w, 34);
    EXPECT_EQ(nw->h, 30);
    EXPECT_NE(nw->tip.find("(Ctrl+N)"), std::string::npos);
    const Hit* bin = first_hit(app, "tb_bin");
    const Hit* build = first_hit(app, "tb_build");
    ASSERT_TRUE(bin && build);
    // Three buttons come before the binary button, so it starts at 8 + 3 × 38 = 122; build follows
    // after one more 34 + 4 stride and a 12-pixel separator, at 172.
    EXPECT_EQ(bin->x, 8 + 3 * 38);
    EXPECT_EQ(build->x, bin->x + 34 + 4 + 12);
    EXPECT_GT(build->w, 34 + 20) << "labelled at this width";
    const Hit* debug = first_hit(app, "tb_debug");
    ASSERT_NE(debug, nullptr);
    // Nothing is being debugged: stop is disabled, no hit; step out starts
    // the debugger as the other steps do.
    EXPECT_NE(first_hit(app, "tb_out"), nullptr);
    EXPECT_EQ(first_hit(app, "tb_stop"), nullptr);
    EXPECT_NE(first_hit(app, "tb_settings"), nullptr);

    // Tab strip: one tab from x 6 under the toolbar, its close box.
    auto tabs = hits_of(app, "tab_main");
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].x, 6);
    // The tab strip starts at 70, below the toolbar that ends at 34 + 30 = 64; its tabs are 32
    // high, which puts the editor at 102.
    EXPECT_EQ(tabs[0].y, 70);
    EXPECT_EQ(tabs[0].h, 32);
    EXPECT_EQ(tabs[0].tip, "/tmp/a.asm");
    const Hit* close = first_hit(app, "tab_close");
    ASSERT_NE(close, nullptr);
    // The close box ends 5 pixels short of the tab's right edge: it starts 25 in from that edge
    // and is 20 wide.
    EXPECT_EQ(close->x, tabs[0].x + tabs[0].w - 25);
    EXPECT_EQ(close->w, 20);

    // Side panel 300 wide (right_w / W), bottom pane 240 high (0.3 H).
    const Hit* right = first_hit(app, "split_right");
    ASSERT_NE(right, nullptr);
    // The panel is 300 wide with a 1-pixel divider to its left at x 979; the 10-wide grab zone is
    // centred on that divider and starts 5 pixels before it, at 974.
    EXPECT_EQ(right->x, 1280 - 300 - 1 - 5);
    EXPECT_EQ(right->w, 10);
    EXPECT_EQ(right->y, 70);
    EXPECT_EQ(right->h, 776 - 240 - 70);
    const Hit* bottom = first_hit(app, "split_bottom");
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->y, 776 - 240 - 5);
    EXPECT_EQ(bottom->w, 1280);
    EXPECT_EQ(bottom->h, 10);

    // The editor fills the document area below the tabs.
    const Hit* ed = first_hit(app, "editor");
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->x, 0);
    EXPECT_EQ(ed->y, 102);
    EXPECT_EQ(ed->w, 1280 - 300 - 1);
    // The document area runs from 70 down to the bottom pane less its 1-pixel divider, 776 − 240 −
    // 70 − 1 = 465, and the 32-pixel tab strip leaves 433 for the editor.
    EXPECT_EQ(ed->h, (776 - 240 - 70 - 1) - 32);

    // Splitters are recorded after the panes, so their grab zones win.
    auto& all = AppProbe::hits(app);
    // Position of the first hit with this id in paint order, or −1 when it is absent.
    auto index = [&](const char* id) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].id == id)
                return int(i);
        return -1;
    };
    EXPECT_GT(index("split_right"), index("editor"));
    // The probe point is x 979, the divider column in the middle of the grab zone, and the
    // splitter is the hit found there.
    EXPECT_EQ(AppProbe::hit_at(app, right->x + 5, 200)->id, "split_right");
    // The paint cleared the dirty flag set by add_source.
    EXPECT_FALSE(AppProbe::dirty(app));
}

TEST(App, LayoutVariants)
{
    struct Case {
        const char* what;
        double w, h;
        bool side, bottom;
        double editor_w, editor_h;
        bool labelled_build;
    };
    // Each editor height is the 776 (or 276) above the status line, less the bottom pane, less 71
    // for the strip's top at 70 plus the pane divider, less the 32-pixel tab strip; for instance
    // 776 − 240 − 71 − 32 = 433.
    const Case cases[] = {
        { "compact toolbar below 1150", 1100, 800, true, true, 1100 - 300 - 1, 776 - 240 - 71 - 32, false },
        { "no side panel", 1280, 800, false, true, 1280, 776 - 240 - 71 - 32, true },
        { "no bottom pane", 1280, 800, true, false, 979, 776 - 71 - 32, true },
        // H - 254 < 90: the bottom pane keeps 90, the document takes the rest.
        { "tiny window", 800, 300, true, true, 800 - 300 - 1, 276 - 90 - 71 - 32, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        // The settings change before the document is added and painted, so the first layout
        // already uses them.
        AppProbe::settings(app).show_side = c.side;
        AppProbe::settings(app).show_bottom = c.bottom;
        add_source(app, "/tmp/b.asm");
        AppProbe::paint(app, c.w, c.h);
        const Hit* ed = first_hit(app, "editor");
        ASSERT_NE(ed, nullptr);
        EXPECT_EQ(ed->w, c.editor_w);
        EXPECT_EQ(ed->h, c.editor_h);
        // A hidden pane records no splitter, so the hit's presence must match the pane's
        // visibility.
        EXPECT_EQ(first_hit(app, "split_right") != nullptr, c.side);
        EXPECT_EQ(first_hit(app, "split_bottom") != nullptr, c.bottom);
        const Hit* build = first_hit(app, "tb_build");
        ASSERT_NE(build, nullptr);
        // A build hit wider than the bare 34-pixel button means a label was drawn beside the icon.
        EXPECT_EQ(build->w > 34, c.labelled_build);
        // Debug keeps its label at every width.
        EXPECT_GT(first_hit(app, "tb_debug")->w, 34);
    }
}

TEST(App, RightFractionIsDerivedOnceFromTheOldWidth)
{
    App app;
    // right_frac is still 0 here, as in the defaults, so the first paint derives it from right_w.
    AppProbe::settings(app).right_w = 100; // 100 / 1280 is below the 0.12 floor
    AppProbe::paint(app, 1280, 800);
    // 100 / 1280 ≈ 0.078, which the 0.12 floor raises to 0.12.
    EXPECT_DOUBLE_EQ(AppProbe::settings(app).right_frac, 0.12);
    // 0.12 of 1280 is 154, below the panel's minimum width of 220.
    EXPECT_EQ(first_hit(app, "split_right")->x, 1280 - 220 - 1 - 5);
}

// Thirty long names cannot all fit in the 979-pixel strip left of the side panel, so the strip
// must scroll.
TEST(App, OverflowingTabsKeepTheActiveOneReachable)
{
    App app;
    std::vector<Doc*> docs;
    for (int i = 0; i < 30; ++i)
        docs.push_back(add_source(app, "/tmp/tab_number_" + std::to_string(i) + ".asm"));
    AppProbe::paint(app, 1280, 800);
    // The last one is active: its tab and close box lie inside the strip.
    auto tabs = hits_of(app, "tab_main");
    ASSERT_FALSE(tabs.empty());
    const Hit& last = last_of(tabs);
    EXPECT_EQ(last.n, 29);
    EXPECT_LE(last.x + last.w, 979.0);
    // Tabs are not squeezed below 60 pixels to make them all fit.
    EXPECT_GE(last.w, 60.0);
    const Hit* close = first_hit(app, "tab_close");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->n, 29);
    // Only the tabs that are drawn record hits, and each one recorded lies wholly inside the
    // strip.
    for (const Hit& t : tabs) {
        EXPECT_GE(t.x, 0.0);
        EXPECT_LE(t.x + t.w, 979.0);
    }
    // Tabs scrolled out are reached with the wheel over the strip.
    EXPECT_NE(first_of(tabs).n, 0);
    // The point (300, 80) lies inside the strip, which spans y 70 to 102; this wheel step scrolls
    // back to the start, and the next paint puts tab 0 at its unscrolled x of 6.
    AppProbe::wheel(app, 300, 80, 100);
    AppProbe::paint(app, 1280, 800);
    EXPECT_EQ(first_of(hits_of(app, "tab_main")).n, 0);
    EXPECT_EQ(first_of(hits_of(app, "tab_main")).x, 6);
    // Choosing a tab far away brings it into view again.
    AppProbe::activate(app, docs[29]);
    AppProbe::paint(app, 1280, 800);
    EXPECT_EQ(last_of(hits_of(app, "tab_main")).n, 29);
}

TEST(App, TypingOnTheWelcomePageGoesNowhere)
{
    App app;
    AppProbe::text_input(app, "x");
    // With no document open, the input reaches nothing: the placeholder's blank source stays empty
    // and unmodified.
    EXPECT_EQ(AppProbe::blank_source(app).ed.text(), "");
    EXPECT_FALSE(AppProbe::blank_source(app).ed.modified());
    Doc* d = add_source(app, "/tmp/c.asm", "");
    AppProbe::text_input(app, "x");
    EXPECT_EQ(d->ed.line(0), "x");
}

TEST(App, FormatDetectionRunsOncePerTextGeneration)
{
    App app;
    Doc* d = add_source(app, "/tmp/d.asm", "bits 32\nmov eax, 1\n");
    AppProbe::paint(app, 1280, 800);
    AppProbe::paint(app, 1280, 800);
    AppProbe::paint(app, 1280, 800);
    // Three paints of unchanged text ran detection only once.
    EXPECT_EQ(AppProbe::format_runs(app), 1);
    EXPECT_EQ(AppProbe::format_text(app), "elf32 (Automatic)");
    // Replacing the text starts a new generation, so the next paint detects again and finds bin
    // from the org line.
    d->ed.set_text("org 0x100\n");
    AppProbe::paint(app, 1280, 800);
    EXPECT_EQ(AppProbe::format_runs(app), 2);
    EXPECT_EQ(AppProbe::format_text(app), "bin (Automatic)");
    AppProbe::settings(app).format = "elf64";
    // Naming a format explicitly drops the "(Automatic)" suffix, and format_text shows it without
    // another paint.
    EXPECT_EQ(AppProbe::format_text(app), "elf64");
}

TEST(App, ClosingPicksTheNearestNeighbour)
{
    App app;
    Doc* a = add_source(app, "/tmp/a.asm");
    Doc* b = add_source(app, "/tmp/b.asm");
    Doc* c = add_source(app, "/tmp/c.asm");
    AppProbe::activate(app, b);
    // The false argument leaves the close unforced; b is unmodified, so it closes at once.
    AppProbe::close_doc(app, b, false);
    EXPECT_EQ(AppProbe::front(app), c) << "the right neighbour slid into the gap";
    AppProbe::close_doc(app, c, false);
    EXPECT_EQ(AppProbe::front(app), a) << "no right neighbour: the left one";
    AppProbe::close_doc(app, a, false);
    EXPECT_TRUE(AppProbe::shows_placeholder(app));
    // Closing the last document returns the main tab to Source.
    EXPECT_EQ(AppProbe::settings(app).main_tab, MainTab::Source);
}

TEST(App, ModifiedDocumentIsNotClosedUnasked)
{
    App app;
    Doc* a = add_source(app, "/tmp/a.asm");
    Doc* b = add_source(app, "/tmp/b.asm");
    a->ed.insert("x");
    // An unforced close of a modified document keeps it open and brings it to the front, although
    // b was active.
    AppProbe::close_doc(app, a, false);
    EXPECT_EQ(AppProbe::docs(app).size(), 2u);
    EXPECT_EQ(AppProbe::front(app), a);
    AppProbe::close_doc(app, a, true);
    EXPECT_EQ(AppProbe::docs(app).size(), 1u);
    EXPECT_EQ(AppProbe::front(app), b);
}

TEST(App, FindDocMatchesKindAndExactPath)
{
    App app;
    Doc* untitled = AppProbe::new_doc(app, DocKind::Source);
    Doc* a = add_source(app, "/tmp/x/a.asm");
    // An untitled document has an empty path, yet an empty path still finds nothing; streaming the
    // pointer only labels a failure.
    EXPECT_EQ(AppProbe::find_doc(app, "", DocKind::Source), nullptr) << untitled;
    EXPECT_EQ(AppProbe::find_doc(app, "/tmp/x/a.asm", DocKind::Source), a);
    EXPECT_EQ(AppProbe::find_doc(app, "/tmp/x/a.asm", DocKind::Binary), nullptr);
    // Paths are compared as plain strings, so a "./" spelling of the same file does not match.
    EXPECT_EQ(AppProbe::find_doc(app, "/tmp/x/./a.asm", DocKind::Source), nullptr);
}

TEST(App, RememberedTabsSkipHiddenUntitledAndWorkFiles)
{
    App app;
    add_source(app, "/tmp/one.asm");
    AppProbe::new_doc(app, DocKind::Source); // untitled
    Doc* work = AppProbe::new_doc(app, DocKind::Source);
    work->path = tc::temp_dir() + "/build.asm";
    Doc* hidden = AppProbe::new_doc(app, DocKind::Binary);
    hidden->img.m_path = "/tmp/one";
    hidden->hidden = true;
    Doc* two = add_source(app, "/tmp/two.asm");
    AppProbe::activate(app, two);
    const Settings& s = AppProbe::settings(app);
    // Only named, visible sources outside the temp directory are remembered, each with an "s:"
    // prefix.
    EXPECT_EQ(s.open_tabs, (std::vector<std::string>{ "s:/tmp/one.asm", "s:/tmp/two.asm" }));
    // The active index counts positions in the remembered list, where two is second, not positions
    // among all five documents.
    EXPECT_EQ(s.active_tab, 1);
}

TEST(App, CommandLineFilesKeepTheRememberedTabs)
{
    // A start with files adds them to what was remembered, not instead.
    App app;
    AppProbe::keep_tabs(app, { "s:/old/a.asm", "s:/new/b.asm" });
    Doc* b = add_source(app, "/new/b.asm");
    add_source(app, "/new/c.asm");
    AppProbe::activate(app, b);
    const Settings& s = AppProbe::settings(app);
    // b was remembered already and keeps its place instead of being repeated; c is appended after
    // the remembered tabs.
    EXPECT_EQ(s.open_tabs, (std::vector<std::string>{ "s:/old/a.asm", "s:/new/b.asm", "s:/new/c.asm" }));
    EXPECT_EQ(s.active_tab, 1);
}

TEST(App, CommandLinePathsAreMadeAbsoluteOnce)
{
    TempDir tmp;
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    EXPECT_EQ(absolute_path("./a.asm"), tmp.file("a.asm"));
    EXPECT_EQ(absolute_path("a.asm"), tmp.file("a.asm"));
    // "sub/.." is collapsed from the text of the path alone.
    EXPECT_EQ(absolute_path("sub/../a.asm"), tmp.file("a.asm"));
    EXPECT_EQ(absolute_path("/x/y.asm"), "/x/y.asm");
    // The working directory moves out of tmp again before tmp goes out of scope, so later tests do
    // not run inside it.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(App, StartUpDialogsWaitTheirTurn)
{
    App app;
    AppProbe::show_modal(app, App::Modal::Settings);
    AppProbe::show_modal(app, App::Modal::Crash);
    AppProbe::show_modal(app, App::Modal::Reference);
    // Dialogs queue in the order they were asked for, and only the first one shows; each close
    // reveals the next.
    EXPECT_EQ(AppProbe::modal(app), App::Modal::Settings);
    AppProbe::close_modal(app);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::Crash);
    AppProbe::close_modal(app);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::Reference);
    AppProbe::close_modal(app);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::None);
}

TEST(App, HoverRepaintsOnlyWhenSomethingChanges)
{
    App app;
    add_source(app, "/tmp/a.asm");
    AppProbe::paint(app, 1280, 800);
    const Hit* nw = first_hit(app, "tb_new");
    // Entering a button's hit changes the hover, so a repaint is owed.
    AppProbe::mouse_move(app, nw->x + 2, nw->y + 2);
    EXPECT_TRUE(AppProbe::dirty(app));
    AppProbe::paint(app, 1280, 800);
    // The tooltip follows the mouse; outside any hit nothing changes.
    AppProbe::mouse_move(app, 600, 20);
    // Leaving the button for an empty point still changes what is shown, so this move marks the
    // app dirty too.
    EXPECT_TRUE(AppProbe::dirty(app));
    AppProbe::paint(app, 1280, 800);
    AppProbe::mouse_move(app, 601, 21);
    AppProbe::mouse_move(app, 602, 21);
    // Moves that stay outside every hit change nothing and owe no paint.
    EXPECT_FALSE(AppProbe::dirty(app));
}

TEST(App, ConsoleScriptIsReadLikeLines)
{
    struct Case {
        const char* script;
        std::vector<std::string> echoed;
    };
    const Case cases[] = {
        { "r;;d", { "-r", "-", "-d" } },
        { "r;", { "-r" } },
        { "?", { "-?" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        App app;
        AppProbe::run_script(app, c.script);
        std::vector<std::string> echoed;
        for (const Console::Line& l : AppProbe::console(app).lines())
            if (l.kind == Console::kEcho)
                echoed.push_back(l.text);
        EXPECT_EQ(echoed, c.echoed);
        // Running a script brings the console tab to the front of the bottom pane.
        EXPECT_EQ(AppProbe::settings(app).bottom_tab, BottomTab::Console);
    }
}

TEST(App, QuitNamesUnsavedDocumentsBeforeEnding)
{
    App app;
    Doc* a = add_source(app, "/tmp/a.asm");
    add_source(app, "/tmp/b.asm");
    AppProbe::cmd_quit(app);
    // With nothing modified, quitting begins without a question.
    EXPECT_TRUE(AppProbe::quitting(app)) << "nothing unsaved: no question";

    App edited;
    a = add_source(edited, "/tmp/a.asm");
    add_source(edited, "/tmp/b.asm");
    a->ed.insert("x");
    AppProbe::cmd_quit(edited);
    EXPECT_FALSE(AppProbe::quitting(edited));
    // The first unsaved document is brought to the front, and the question names it.
    EXPECT_EQ(AppProbe::front(edited), a);
    EXPECT_NE(AppProbe::dlg_text(edited).find("a.asm"), std::string::npos);
    // Button 1 of the dialog is Discard, and choosing it lets the quit go on.
    ASSERT_TRUE(AppProbe::click(edited, "dlg_button", 1)) << "Discard";
    EXPECT_TRUE(AppProbe::quitting(edited));
}

TEST(App, KeysAndTextGoToTheFocusedField)
{
    App app;
    Doc* d = add_source(app, "/tmp/a.asm", "ab");
    // End puts the caret after "ab", so the typed "c" lands at the end of the line.
    AppProbe::key(app, SDLK_END);
    AppProbe::text_input(app, "c");
    EXPECT_EQ(d->ed.line(0), "abc");
    AppProbe::open_find(app); // focus in the find field holding "mov"
    // While the find field has focus, text and Backspace edit the field and leave the editor
    // untouched.
    AppProbe::text_input(app, "e");
    AppProbe::key(app, SDLK_BACKSPACE);
    AppProbe::key(app, SDLK_BACKSPACE);
    EXPECT_EQ(d->ed.line(0), "abc");
    AppProbe::paint(app, 1280, 800);
    AppProbe::key(app, SDLK_ESCAPE);
    AppProbe::text_input(app, "d");
    EXPECT_EQ(d->ed.line(0), "abcd") << "Escape closed the bar, the editor has the keys again";
}
