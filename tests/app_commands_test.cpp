// The editing and navigation commands through the application object: the
// find bar with replace, go to a line, an address, a register, a file
// offset or text in a real program, label navigation and rename, the font
// size, the program arguments, the raw-image width and load address with
// the per-file state that keeps them, and pictures of the bar and the
// prompts in a real window under Xvfb in both themes.
#include "app/app.h"
#include "app_probe.h"
#include "base/l10n.h"
#include "testutil.h"
#include "xvfb_suite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace testutil;

namespace {

// Constructing one points XDG_CONFIG_HOME at a fresh temporary directory. The member is built
// before the constructor body runs, so its path exists when setenv copies it. Everything an App
// reads or writes under that variable then lands inside the directory.
struct ConfigHome {
    TempDir dir;
    ConfigHome() { setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
};

// Shorthand for AppProbe::add_source, used for every source document in this file.
Doc* add_source(App& app, const std::string& path, const std::string& text)
{
    return AppProbe::add_source(app, path, text);
}

// Answers the open prompt with this text.
void answer(App& app, const std::string& text)
{
    // A failing ASSERT returns only from this helper, not from the calling test. Return is the key
    // that confirms the prompt here; the go-to-line test also confirms with keypad Enter.
    ASSERT_EQ(AppProbe::modal(app), App::Modal::Prompt);
    AppProbe::dlg_field(app).set(text);
    AppProbe::key(app, SDLK_RETURN);
}

// A tool counts as present when either version flag exits with status 0. Tools differ in which of
// the two flags they accept.
bool have(const char* tool)
{
    return run({ tool, "-v" }).code == 0 || run({ tool, "--version" }).code == 0;
}

// Runs the loop's binary share until no search is pending.
void settle(App& app)
{
    // The two-minute cap ends the wait even if poll_binary keeps reporting work. A search that
    // never settles then fails the later checks instead of hanging the run. The 5 ms sleep keeps
    // the loop from spinning.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (AppProbe::poll_binary(app) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Looks up a region of the last painted frame by id and index n, where n is 0 when a control has
// one region. It returns nullptr when the region is absent, so callers can assert on it. The
// pointer points into the probe's hit list, so a caller that acts before using it copies the Hit
// first.
const Hit* find_hit(App& app, const std::string& id, int n = 0)
{
    for (const Hit& h : AppProbe::hits(app))
        if (h.id == id && h.n == n)
            return &h;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Find bar and replace.

TEST(AppFind, OpeningTakesAOneLineSelectionOnly)
{
    // The selection is given by anchor and caret before Ctrl+F, along with the find text expected
    // once the bar opens. The field held "before", so a kept value is visible.
    struct Case {
        Editor::Pos anchor, caret;
        const char* find; // the find text afterwards
    } cases[] = {
        { { 1, 4 }, { 1, 7 }, "eax" },         // one line: taken
        { { 0, 0 }, { 1, 3 }, "before" },      // two lines: kept as it was
        { { 1, 2 }, { 1, 2 }, "before" },      // no selection: kept
    };
    // Each case gets a fresh App, so the find text and tab of one case cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.find);
        App app;
        Doc* d = add_source(app, "/tmp/f.asm", "start:\n    eax, 1\n");
        AppProbe::find_field(app).set("before");
        d->ed.move_caret(c.anchor, false);
        d->ed.move_caret(c.caret, true);
        AppProbe::settings(app).main_tab = MainTab::Binary; // the binary tab, but no binary
        AppProbe::key(app, SDLK_f, KMOD_LCTRL);
        TextField& f = AppProbe::find_field(app);
        // With no binary loaded, Ctrl+F switches the main tab back to Source even though Binary
        // was set. The field's whole text is selected (anchor 0, caret at its end), so typing
        // replaces it.
        EXPECT_TRUE(AppProbe::find_open(app));
        EXPECT_EQ(f.text, c.find);
        EXPECT_EQ(f.anchor, 0) << "the whole text selected";
        EXPECT_EQ(f.caret, int(f.text.size()));
        EXPECT_EQ(AppProbe::focus(app), App::Focus::Find);
        EXPECT_EQ(AppProbe::settings(app).main_tab, MainTab::Source);
    }
}

TEST(AppFind, StepsReportInTheStatusLineAndCloseReturnsTheFocus)
{
    App app;
    add_source(app, "/tmp/f.asm", "mov eax, 1\nmov ebx, 2\n");
    EXPECT_FALSE(AppProbe::find_step(app, Seek::Forward, SeekFrom::Next)) << "an empty find text searches nothing";
    const struct {
        const char* text;
        bool found;
    } cases[] = { { "edx", false }, { "EBX", true } };
    // "EBX" finds the lowercase ebx of the text, so matching ignores case. A miss writes find.none
    // as an error; a hit leaves the status empty and not an error.
    for (const auto& c : cases) {
        AppProbe::find_field(app).set(c.text);
        EXPECT_EQ(AppProbe::find_step(app, Seek::Forward, SeekFrom::Next), c.found);
        EXPECT_EQ(AppProbe::status(app), c.found ? "" : L10n::tr("find.none"));
        EXPECT_EQ(AppProbe::status_err(app), !c.found);
    }
    // Ctrl+H opens the replace field with the bar, and Tab moves from find to replace. One Escape
    // then closes both fields and hands the keys back to the editor.
    AppProbe::key(app, SDLK_h, KMOD_LCTRL);
    AppProbe::key(app, SDLK_TAB);
    EXPECT_EQ(AppProbe::focus(app), App::Focus::Replace);
    AppProbe::key(app, SDLK_ESCAPE);
    EXPECT_FALSE(AppProbe::find_open(app));
    EXPECT_FALSE(AppProbe::replace_open(app));
    EXPECT_EQ(AppProbe::focus(app), App::Focus::Editor);
}

TEST(AppFind, ReplaceOneAndAll)
{
    struct Case {
        const char* find;
        bool all;
        int presses;
        const char* text;   // afterwards
        const char* status; // "n" replaced, "-" found and selected, "" find.none
    } cases[] = {
        // The first press selects the next match, the second replaces it.
        { "eax", false, 1, "mov eax, 1\nadd eax, eax\n", "-" },
        { "EAX", false, 2, "mov ebx, 1\nadd eax, eax\n", "1" },
        { "eax", true, 1, "mov ebx, 1\nadd ebx, ebx\n", "3" },
        { "edx", false, 1, "mov eax, 1\nadd eax, eax\n", "" },
        { "edx", true, 1, "mov eax, 1\nadd eax, eax\n", "" },
        { "", true, 1, "mov eax, 1\nadd eax, eax\n", nullptr }, // nothing at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.find) + (c.all ? " all " : " next ") + std::to_string(c.presses));
        App app;
        Doc* d = add_source(app, "/tmp/r.asm", "mov eax, 1\nadd eax, eax\n");
        AppProbe::settings(app).main_tab = MainTab::Binary;
        AppProbe::find_field(app).set(c.find);
        AppProbe::replace_field(app).set("ebx");
        // The status is set to "before" first, so the empty-find case can show that replace
        // touched neither the status nor the tab.
        AppProbe::set_status(app, "before", false);
        for (int i = 0; i < c.presses; ++i)
            AppProbe::cmd_replace(app, c.all);
        EXPECT_EQ(d->ed.text(), c.text);
        if (!c.status) {
            EXPECT_EQ(AppProbe::status(app), "before");
            EXPECT_EQ(AppProbe::settings(app).main_tab, MainTab::Binary);
            continue;
        }
        // Any replace with a find text switches to the Source tab, on a hit or a miss.
        EXPECT_EQ(AppProbe::settings(app).main_tab, MainTab::Source);
        // Maps the case's code to the expected status. '-' expects an empty status, digits expect
        // find.replaced with that count, and the empty code expects find.none.
        std::string want = *c.status == '-' ? "" : *c.status ? L10n::tr("find.replaced", atoi(c.status))
                                                              : L10n::tr("find.none");
        EXPECT_EQ(AppProbe::status(app), want);
        // Only the find.none miss is flagged as an error; "-" and the counts are not.
        EXPECT_EQ(AppProbe::status_err(app), *c.status == 0);
    }
    // The placeholder behind the welcome page is never changed.
    App app;
    // This App has no document opened. Replace-all with "a" must leave the blank source behind the
    // welcome page empty.
    AppProbe::find_field(app).set("a");
    AppProbe::cmd_replace(app, true);
    EXPECT_EQ(AppProbe::blank_source(app).ed.text(), "");
}

TEST(AppFont, StepsClampAndZeroResets)
{
    // Each case starts from font size from, steps by step and expects to. Step 0 resets to 14, and
    // sizes stay within 9 to 32. So 8.5 - 1 = 7.5 clamps up to 9, and 31.5 + 1 = 32.5 clamps down
    // to 32.
    struct Case {
        double from, step, to;
    } cases[] = {
        { 20, 0, 14 }, { 32, +1, 32 }, { 8.5, -1, 9 }, { 14, +1, 15 }, { 9, -1, 9 }, { 31.5, +1, 32 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.step));
        App app;
        AppProbe::settings(app).font = c.from;
        AppProbe::cmd_font(app, c.step);
        EXPECT_EQ(AppProbe::settings(app).font, c.to);
        // A nonzero save_at means a settings save has been scheduled; it need not be written yet.
        EXPECT_NE(AppProbe::save_at(app), 0u) << "the settings are saved soon";
    }
    App app;
    AppProbe::settings(app).font = 20;
    // Ctrl+0 is the reset (20 to 14) and Ctrl+minus the step down (14 to 13). These are the same
    // outcomes as cmd_font with 0 and -1.
    AppProbe::key(app, SDLK_0, KMOD_LCTRL);
    EXPECT_EQ(AppProbe::settings(app).font, 14);
    AppProbe::key(app, SDLK_MINUS, KMOD_LCTRL);
    EXPECT_EQ(AppProbe::settings(app).font, 13);
}

TEST(AppArgs, PromptKeepsTheTextUnchanged)
{
    App app;
    AppProbe::settings(app).args = "one";
    // The prompt opens filled with the stored arguments. The answer is stored verbatim, leading
    // blanks and quotes included, with no splitting or trimming.
    AppProbe::cmd_args(app);
    EXPECT_EQ(AppProbe::dlg_field(app).text, "one");
    answer(app, "  -v \"two words\" 'x'");
    EXPECT_EQ(AppProbe::settings(app).args, "  -v \"two words\" 'x'");
    EXPECT_NE(AppProbe::save_at(app), 0u);
}

// ---------------------------------------------------------------------------
// Go to a line.

TEST(AppGoto, LineNumbersAndWhatIsNoNumber)
{
    struct Case {
        const char* text;
        int line; // caret line afterwards, from 0
        SDL_Keycode enter = SDLK_RETURN;
    } cases[] = {
        { "4", 3 }, { "  2", 1 }, { "3x", 2 }, { "0", 5 }, { "abc", 5 }, { "-2", 5 }, { "", 5 }, { "7", 6, SDLK_KP_ENTER },
        { "99999999999999999999", 9 }, // past the end: the last line
    };
    // The text is ten lines, "    nop ; 0" to "    nop ; 9". pop_back drops the final newline, so
    // there is no empty eleventh line. The last line is index 9, which is where the oversized
    // number lands.
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "    nop ; " + std::to_string(i) + "\n";
    text.pop_back();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        App app;
        Doc* d = add_source(app, "/tmp/g.asm", text);
        d->ed.move_caret({ 5, 2 }, false);
        // Focus starts in the console input. This shows that Ctrl+G works from there and still
        // leaves the editor focused.
        AppProbe::focus(app) = App::Focus::ConIn;
        AppProbe::key(app, SDLK_g, KMOD_LCTRL);
        ASSERT_EQ(AppProbe::modal(app), App::Modal::Prompt);
        EXPECT_EQ(AppProbe::dlg_title(app), L10n::tr("dlg.goto_line"));
        EXPECT_EQ(AppProbe::dlg_label(app), L10n::tr("dlg.line"));
        EXPECT_EQ(AppProbe::dlg_field(app).text, "6") << "the caret's line, from 1";
        AppProbe::dlg_field(app).set(c.text);
        AppProbe::key(app, c.enter);
        EXPECT_EQ(d->ed.caret().line, c.line);
        // A moved caret goes after the four-blank indentation, column 4, shown from 1 as "5". The
        // unmoved caret stays at column 2, shown as "3".
        const char* col = c.line == 5 ? "3" : "5"; // left where it was, or after the indentation
        // rfind at position 0 can only match at the start, so this checks that the right status
        // text begins with the position.
        EXPECT_EQ(AppProbe::status_right(app).rfind(L10n::tr("status.pos", std::to_string(c.line + 1), col), 0), 0u)
            << "the status bar counts from 1";
        EXPECT_EQ(AppProbe::focus(app), App::Focus::Editor) << "the editor has the keys in every case";
    }
}

// ---------------------------------------------------------------------------
// Labels: definition, uses, rename.

namespace {

const char* kLabels = "start:\n"            // 0
                      "    jmp start\n"     // 1
                      "    dd start, start\n" // 2
                      "first:\n"            // 3
                      ".loop:\n"            // 4
                      "    jmp .loop\n"     // 5
                      "second:\n"           // 6
                      ".loop:\n"            // 7
                      "    jnz .loop\n"     // 8
                      "    jmp first\n";    // 9

} // namespace

TEST(AppLabels, DefinitionIsSelectedOrNamedMissing)
{
    // word is what the caret stood on and line is where it stood. A found definition is expected
    // selected from col for len characters.
    struct Case {
        const char* word;
        int line;     // where the word was
        int def_line; // -1: not a label
        int col, len;
    } cases[] = {
        { "start", 2, 0, 0, 5 }, { "$start", 1, 0, 0, 5 }, { ".loop", 8, 7, 0, 5 },
        { ".loop", 5, 4, 0, 5 }, { "eax", 1, -1, 0, 0 },   { "nothing", 0, -1, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " at " + std::to_string(c.line));
        App app;
        Doc* d = add_source(app, "/tmp/l.asm", kLabels);
        d->ed.move_caret({ 9, 4 }, false);
        // Focus is on Find and the tab on Binary before the command. A found definition is then
        // seen to bring back Source and the editor focus.
        AppProbe::focus(app) = App::Focus::Find;
        AppProbe::settings(app).main_tab = MainTab::Binary;
        AppProbe::cmd_goto_definition(app, c.word, c.line);
        if (c.def_line < 0) {
            EXPECT_EQ(AppProbe::status(app), L10n::tr("ed.no_def", std::string(c.word)));
            EXPECT_TRUE(AppProbe::status_err(app));
            EXPECT_EQ(d->ed.caret(), (Editor::Pos{ 9, 4 }));
            continue;
        }
        // The anchor at the label's start and the caret at its end select the name; "start" at
        // column 0 spans 0 to 5.
        EXPECT_EQ(d->ed.anchor(), (Editor::Pos{ c.def_line, c.col }));
        EXPECT_EQ(d->ed.caret(), (Editor::Pos{ c.def_line, c.col + c.len }));
        EXPECT_EQ(AppProbe::settings(app).main_tab, MainTab::Source);
        EXPECT_EQ(AppProbe::focus(app), App::Focus::Editor);
    }
}

TEST(AppLabels, UsesAreListedOnceALineInTheMessagesPane)
{
    App app;
    add_source(app, "/tmp/l.asm", kLabels);
    AppProbe::settings(app).bottom_tab = BottomTab::Console;
    AppProbe::cmd_references(app, "start", 1);
    const auto& m = AppProbe::msgs(app);
    const auto& lines = AppProbe::msg_lines(app);
    std::string title = L10n::tr("ed.refs_title", std::string("start"), 4);
    ASSERT_EQ(m.size(), 4u) << "a heading and three lines; line 3 holds the label twice";
    EXPECT_EQ(m[0], (std::pair<std::string, int>{ title, 4 }));
    EXPECT_EQ(m[1], (std::pair<std::string, int>{ L10n::tr("ed.ref_line", 1) + "   start:", 7 }));
    EXPECT_EQ(m[2], (std::pair<std::string, int>{ L10n::tr("ed.ref_line", 2) + "   jmp start", 0 }));
    EXPECT_EQ(m[3], (std::pair<std::string, int>{ L10n::tr("ed.ref_line", 3) + "   dd start, start", 0 }));
    EXPECT_EQ(lines, (std::vector<int>{ 0, 1, 2, 3 })) << "a click on an entry goes to its line";
    EXPECT_EQ(AppProbe::settings(app).bottom_tab, BottomTab::Messages);
    EXPECT_EQ(AppProbe::msgs_top(app), 0);
    EXPECT_EQ(AppProbe::status(app), title);
    EXPECT_FALSE(AppProbe::status_err(app));

    // A local label's uses stay in their scope; the pane shows the last 8.
    for (int i = 0; i < 7; ++i)
        AppProbe::msg(app, "earlier", 0, 0);
    AppProbe::cmd_references(app, ".loop", 8);
    ASSERT_EQ(m.size(), 4u + 7u + 3u);
    EXPECT_EQ(m[11].first, L10n::tr("ed.refs_title", std::string(".loop"), 2));
    EXPECT_EQ(m[12].first, L10n::tr("ed.ref_line", 8) + "   .loop:");
    EXPECT_EQ(m[13].first, L10n::tr("ed.ref_line", 9) + "   jnz .loop");
    // Seven extra messages bring the pane to 4 + 7 = 11, and the listing adds three to make 14. A
    // top of 14 - 8 = 6 shows the last 8.
    EXPECT_EQ(AppProbe::msgs_top(app), 14 - 8);
    // Under Hebrew an entry's code is wrapped in the Unicode first-strong isolate and pop
    // directional isolate marks, so it keeps its left-to-right order inside right-to-left text.
    // The language is global, so it goes back to English right after.
    L10n::setLanguage("he");
    AppProbe::cmd_references(app, ".loop", 8);
    EXPECT_EQ(m.back().first, L10n::tr("ed.ref_line", 9) + "   \u2068jnz .loop\u2069") << "isolated right to left";
    L10n::setLanguage("en");

    // The pane holds 14 plus the three lines of the Hebrew listing, 17. A word with no definition
    // adds nothing and reports ed.no_def as an error.
    AppProbe::cmd_references(app, "nowhere", 0);
    EXPECT_EQ(m.size(), 17u) << "nothing listed for a word that is no label";
    EXPECT_EQ(AppProbe::status(app), L10n::tr("ed.no_def", std::string("nowhere")));
    EXPECT_TRUE(AppProbe::status_err(app));
}

TEST(AppLabels, RenameChecksTheNewName)
{
    // ed.rename_local takes no name, so its text is looked up once here. The other messages are
    // formatted with the typed text as it was typed.
    const std::string bad_local = L10n::tr("ed.rename_local");
    struct Case {
        const char* word;
        int line;
        const char* typed;
        const char* message; // message dialog text key; "" none
        int renamed;         // places, -1 for no rename
    } cases[] = {
        { ".loop", 5, "loop2", "ed.rename_local", -1 },
        { "first", 3, ".first", "ed.rename_local", -1 },
        { "start", 1, "eax", "ed.rename_bad", -1 },
        { "start", 1, "EAX", "ed.rename_bad", -1 },
        { "start", 1, "db", "ed.rename_bad", -1 },
        { "start", 1, "section", "ed.rename_bad", -1 },
        { "start", 1, "1abc", "ed.rename_bad", -1 },
        { "start", 1, "a-b", "ed.rename_bad", -1 },
        { "start", 1, "st\xC3\xA4rt", "ed.rename_bad", -1 },
        { "start", 1, "second", "ed.rename_exists", -1 },
        { "start", 1, "  start\t", "", -1 }, // the old name with blanks: nothing
        { "start", 1, "   ", "", -1 },
        { "start", 1, "mov", "", 4 },
        { "$start", 1, " _go.on$#@~? ", "", 4 },
        { "start", 1, "?zZ9", "", 4 }, // the last letters and digit, '?' first
        { ".loop", 8, ".again", "", 2 },
    };
    // Locals must stay local and globals global. Register names in any case, directives, leading
    // digits, '-' and non-ASCII bytes are refused, as is an existing label. Blanks, or the old
    // name once trimmed, do nothing without a message.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " -> " + c.typed);
        App app;
        Doc* d = add_source(app, "/tmp/l.asm", kLabels);
        // have_build is set so that a refused rename can be seen to keep it and a done one to
        // clear it.
        d->have_build = true;
        AppProbe::cmd_rename(app, c.word, c.line);
        ASSERT_EQ(AppProbe::modal(app), App::Modal::Prompt);
        // The prompt shows the name without a leading '$' and opens with all of it selected.
        std::string old = c.word[0] == '$' ? c.word + 1 : c.word;
        EXPECT_EQ(AppProbe::dlg_title(app), L10n::tr("ed.rename_title", old));
        EXPECT_EQ(AppProbe::dlg_field(app).text, old);
        EXPECT_EQ(AppProbe::dlg_field(app).anchor, 0) << "the name entirely selected";
        // The status is cleared so the rename's status check below cannot pass on an older text.
        AppProbe::set_status(app, "", false);
        answer(app, c.typed);
        if (*c.message) {
            EXPECT_EQ(AppProbe::modal(app), App::Modal::Message);
            EXPECT_EQ(AppProbe::dlg_title(app), L10n::tr("ed.rename"));
            std::string name = c.typed;
            std::string want = std::string(c.message) == "ed.rename_local" ? bad_local : L10n::tr(c.message, name);
            EXPECT_EQ(AppProbe::dlg_text(app), want);
        } else {
            EXPECT_EQ(AppProbe::modal(app), App::Modal::None);
        }
        if (c.renamed < 0) {
            // A refusal or a no-op leaves the text byte for byte as kLabels.
            EXPECT_EQ(d->ed.text(), kLabels);
            EXPECT_TRUE(d->have_build);
            continue;
        }
        // The expected name is the typed text with spaces cut from both ends, so " _go.on$#@~? "
        // becomes "_go.on$#@~?". Only renaming cases reach here, and each holds a non-blank, so
        // find_first_not_of never gives npos.
        std::string name = c.typed;
        name = name.substr(name.find_first_not_of(' '));
        name = name.substr(0, name.find_last_not_of(' ') + 1);
        EXPECT_EQ(AppProbe::status(app), L10n::tr("ed.renamed", std::to_string(c.renamed), name));
        EXPECT_FALSE(AppProbe::status_err(app));
        EXPECT_FALSE(d->have_build) << "the build is stale";
        EXPECT_NE(d->ed.text().find(name), std::string::npos);
        EXPECT_EQ(AppProbe::focus(app), App::Focus::Editor);
    }
}

// ---------------------------------------------------------------------------
// Go to in a real program, and raw images.

namespace {

// Writes its greeting and ends; the text is found by go to.
const char* kProgram = "section .text\n"
                       "global _start\n"
                       "_start: mov eax, 1\n"
                       "        mov edi, eax\n"
                       "        lea rsi, [rel greeting]\n"
                       "        mov edx, greeting_len\n"
                       "        syscall\n"
                       "        mov eax, 60\n"
                       "        xor edi, edi\n"
                       "        syscall\n"
                       "section .data\n"
                       "greeting: db \"Hello, binary!\", 10\n"
                       "greeting_len equ $ - greeting\n";

// This fixture serves the tests that need a real executable, and skips unless nasm and ld run. It
// builds kProgram as a 64-bit ELF into the config directory. It then takes _start's address, which
// must be nonzero for the cases that add to it.
class AppBinaryCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have("nasm") || !have("ld"))
            GTEST_SKIP() << "nasm and ld are needed";
        m_exe = m_home.dir.file("prog");
        ASSERT_EQ(nasm_build(kProgram, m_exe, "elf64"), "");
        m_start = symbols(m_exe)["_start"];
        ASSERT_NE(m_start, 0u);
    }
    // auto_debug is set from the argument before loading. Only the register test passes true, and
    // then waits for the process to stop. The paint lays out a frame, so hit regions such as the
    // bar's buttons exist for clicks.
    Doc* open(App& app, const std::string& path, bool debug = false)
    {
        AppProbe::settings(app).auto_debug = debug;
        EXPECT_TRUE(AppProbe::load_binary(app, path));
        AppProbe::paint(app, 1280, 800);
        return AppProbe::binary(app);
    }
    // Each go-to must open an empty prompt titled for addresses. settle then waits for any search
    // the answer started, so a text answer's hit is in place before the checks.
    void go_to(App& app, const std::string& text)
    {
        AppProbe::cmd_goto(app);
        ASSERT_EQ(AppProbe::modal(app), App::Modal::Prompt);
        EXPECT_EQ(AppProbe::dlg_title(app), L10n::tr("dlg.goto_addr"));
        EXPECT_EQ(AppProbe::dlg_field(app).text, "");
        answer(app, text);
        settle(app);
    }
    // Writes size bytes of 0x90 with a six-byte prefix at offset 0. The two bytes at offsets 3 and
    // 4 of that prefix are what the search in QuestionsAndSearchesStayWithTheirDocument expects to
    // hit at 3.
    std::string raw_file(const std::string& name, size_t size)
    {
        std::string path = m_home.dir.file(name);
        std::string bytes(size, '\x90');
        bytes.replace(0, 6, "\xB8\x01\x00\xCD\x21\xC3", 6);
        EXPECT_TRUE(write_file(path, bytes));
        return path;
    }
    // The config home is redirected for the fixture's lifetime, and its directory also holds the
    // built and raw files.
    ConfigHome m_home;
    std::string m_exe;
    uint64_t m_start = 0;
};

} // namespace

TEST_F(AppBinaryCommands, GoToAddressSymbolOffsetAndText)
{
    App app;
    Doc* d = open(app, m_exe);
    ASSERT_FALSE(d->bv.live());
    // The image is copied into a byte string so expected file offsets can be found with
    // std::string::find.
    std::string bytes(d->img.m_data.begin(), d->img.m_data.end());
    uint64_t msg_off = bytes.find("Hello, binary!");
    // An address in hex, a symbol or a symbol plus an offset selects a row. "0" and msg_off are no
    // program addresses, so they become file offsets with the hex cursor there. Quoted text or a
    // valueless word is searched and put in the find field.
    struct Case {
        std::string text;
        uint64_t addr;   // selected row afterwards (0: not checked)
        int64_t offset;  // hex cursor afterwards, -1 not checked
        uint64_t hit;    // search hit offset, ~0 not checked
        std::string find; // find text afterwards, "" not checked
    } cases[] = {
        { upper_hex(m_start + 5), m_start + 5, -1, ~0ull, "" },
        { "_start", m_start, -1, ~0ull, "" },
        { "_start+7", m_start + 7, -1, ~0ull, "" },
        { "0", 0, 0, ~0ull, "" },                   // no address of the program: a file offset
        { upper_hex(msg_off), 0, int64_t(msg_off), ~0ull, "" },
        { "'binary'", 0, -1, bytes.find("binary"), "binary" },
        { "\"Hello\"", 0, -1, msg_off, "Hello" },
        { "Hello", 0, -1, msg_off, "Hello" },       // no value: searched as text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Focus starts in the console input; every answer must leave it on the binary view.
        AppProbe::focus(app) = App::Focus::ConIn;
        go_to(app, c.text);
        EXPECT_EQ(AppProbe::focus(app), App::Focus::Bin);
        if (c.addr) {
            EXPECT_EQ(d->bv.selected_addr(), c.addr);
        }
        if (c.offset >= 0) {
            EXPECT_TRUE(d->bv.m_hex_focus);
            EXPECT_EQ(d->bv.m_cur, uint64_t(c.offset));
        }
        if (c.hit != ~0ull) {
            EXPECT_EQ(d->bv.m_hit, c.hit);
            EXPECT_GT(d->bv.m_hit_len, 0u);
        }
        if (!c.find.empty()) {
            EXPECT_EQ(AppProbe::find_field(app).text, c.find);
        }
    }
    // An unknown word is searched and not found.
    go_to(app, "zzqq");
    // "zzqq" has no value and no match, so it lands in the find field and the status reports
    // find.none as an error.
    EXPECT_EQ(AppProbe::find_field(app).text, "zzqq");
    EXPECT_EQ(AppProbe::status(app), L10n::tr("find.none"));
    EXPECT_TRUE(AppProbe::status_err(app));

    // The bar's button and Ctrl+G ask the same.
    AppProbe::paint(app, 1280, 800);
    ASSERT_NE(find_hit(app, "bin_goto"), nullptr);
    ASSERT_TRUE(AppProbe::click(app, "bin_goto"));
    EXPECT_EQ(AppProbe::dlg_title(app), L10n::tr("dlg.goto_addr"));
    AppProbe::key(app, SDLK_ESCAPE);
    AppProbe::key(app, SDLK_g, KMOD_LCTRL);
    EXPECT_EQ(AppProbe::dlg_title(app), L10n::tr("dlg.goto_addr"));
}

TEST_F(AppBinaryCommands, GoToARegisterOfTheStoppedProgram)
{
    App app;
    Doc* d = open(app, m_exe, true);
    dbg::Process& p = AppProbe::proc(app);
    // The loop allows up to 2000 ticks 5 ms apart, about ten seconds plus tick time, for the
    // process to stop and the view to go live.
    for (int i = 0; i < 2000 && !(p.state() == dbg::State::Stopped && d->bv.live()); ++i) {
        AppProbe::debug_tick(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (p.state() != dbg::State::Stopped)
        GTEST_SKIP() << "the program could not be stopped under the debugger here";
    ASSERT_TRUE(d->bv.live());
    uint64_t pc = p.pc();
    // The stop is at the entry point, so pc equals _start and pc + 7 equals _start+7.
    ASSERT_EQ(pc, m_start);
    go_to(app, "_start+7");
    ASSERT_EQ(d->bv.selected_addr(), pc + 7);
    // A register name evaluates to its value in the stopped process and takes an offset like a
    // symbol does.
    go_to(app, "rip");
    EXPECT_EQ(d->bv.selected_addr(), pc);
    go_to(app, "rip+5");
    EXPECT_EQ(d->bv.selected_addr(), pc + 5);
    // kill ends the debugged process before the App goes away.
    p.kill();
}

TEST_F(AppBinaryCommands, RawWidthGoesToThePaintedImageAndTheBaseMovesBreakpoints)
{
    App app;
    std::string pa = raw_file("a.bin", 64), pb = raw_file("b.bin", 64);
    Doc* b = open(app, pb);
    // a is opened last, so it is in front when the frame with the width chips is painted; its
    // width starts at 16.
    Doc* a = open(app, pa);
    ASSERT_EQ(a->img.m_bits, 16);
    // A press on the chips of the last frame reaches the image painted
    // there, even when the tabs changed before the next frame.
    const Hit* chip = find_hit(app, "bits", 32);
    ASSERT_NE(chip, nullptr);
    // The chip's region is copied before b is activated. The press at its centre then changes a,
    // the image painted under it, and not b, which is now in front.
    Hit h = *chip;
    AppProbe::activate(app, b);
    AppProbe::mouse_down(app, h.x + h.w / 2, h.y + h.h / 2);
    AppProbe::mouse_up(app, h.x + h.w / 2, h.y + h.h / 2);
    EXPECT_EQ(a->img.m_bits, 32);
    EXPECT_EQ(b->img.m_bits, 16);
    // The chosen width also becomes the setting for raw images.
    EXPECT_EQ(AppProbe::settings(app).raw_bits, 32);
    // set_raw_bits changes only the current image, which is now b.
    AppProbe::set_raw_bits(app, 64);
    EXPECT_EQ(b->img.m_bits, 64) << "the current image";
    EXPECT_EQ(a->img.m_bits, 32);

    // The base prompt starts at the load address; a breakpoint moves with
    // the bytes; a wrong value is named and changes nothing.
    AppProbe::activate(app, a);
    // In a 64-byte image, offsets 0 to 0x3F lie inside; 0x40 and 0x1000 lie outside it.
    a->bps = { 3, 0x3F, 0x40, 0x1000 };
    AppProbe::paint(app, 1280, 800);
    ASSERT_TRUE(AppProbe::click(app, "raw_base"));
    EXPECT_EQ(AppProbe::dlg_title(app), L10n::tr("bin.base_title"));
    EXPECT_EQ(AppProbe::dlg_field(app).text, "0");
    // Rebasing from 0 to 0x7C00 moves 3 to 0x7C03 and 0x3F to 0x7C3F, while 0x40 and 0x1000 stay.
    // The first row then starts at the new base.
    answer(app, "7C00");
    EXPECT_EQ(a->img.m_base, 0x7C00u);
    EXPECT_EQ(a->bv.row_addr(a->bv.first_row()), 0x7C00u);
    EXPECT_EQ(a->bps, (std::set<uint64_t>{ 0x40, 0x1000, 0x7C03, 0x7C3F })) << "the last byte moves, past it: kept";
    AppProbe::cmd_raw_base(app);
    // Asked again, the prompt opens with the current base in upper-case hex.
    EXPECT_EQ(AppProbe::dlg_field(app).text, "7C00");
    answer(app, "7C00+)");
    // An expression that does not parse reports con.err.value as an error and keeps the base.
    EXPECT_EQ(AppProbe::status(app), L10n::tr("con.err.value"));
    EXPECT_TRUE(AppProbe::status_err(app));
    EXPECT_EQ(a->img.m_base, 0x7C00u);

    // Asked for one image, answered after the tabs changed: that image.
    AppProbe::cmd_raw_base(app);
    AppProbe::activate(app, b);
    answer(app, "100");
    EXPECT_EQ(a->img.m_base, 0x100u);
    EXPECT_EQ(b->img.m_base, 0u);
    // Closed meanwhile: nothing.
    AppProbe::cmd_raw_base(app);
    AppProbe::close_doc(app, b, true);
    answer(app, "200");
    EXPECT_EQ(a->img.m_base, 0x100u);

    // An executable has no load address to set.
    Doc* exe = open(app, m_exe);
    // For an executable, no prompt opens.
    AppProbe::cmd_raw_base(app);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::None);
    EXPECT_NE(exe->img.m_base, 0x200u);
}

TEST_F(AppBinaryCommands, RawBaseAndBreakpointsSurviveARestartAndAReload)
{
    std::string path = raw_file("boot.bin", 512);
    std::string settings = m_home.dir.file("settings.dat");
    {
        App app;
        // Loading from this path makes save_now write there, so the second App can read it.
        AppProbe::settings(app).load(settings);
        Doc* d = open(app, path);
        AppProbe::cmd_raw_base(app);
        answer(app, "7C00");
        AppProbe::set_raw_bits(app, 32);
        d->bps = { 0x7C03 };
        AppProbe::save_now(app);
        // The file's entry holds the breakpoint, the base and the width, in lower-case hex.
        EXPECT_EQ(AppProbe::settings(app).fstate[path], "a:7c03;r:7c00,32");
        // Read again from disk: the view and the breakpoint stay.
        ASSERT_TRUE(AppProbe::load_binary(app, path));
        EXPECT_EQ(d->img.m_base, 0x7C00u);
        EXPECT_EQ(d->img.m_bits, 32);
        EXPECT_EQ(d->bps, (std::set<uint64_t>{ 0x7C03 }));
    }
    App again;
    AppProbe::settings(again).load(settings);
    ASSERT_EQ(AppProbe::settings(again).fstate.count(path), 1u) << "written to the settings file";
    // raw_bits is set to 16 so the stored width 32 is seen to win over the setting for this file.
    AppProbe::settings(again).raw_bits = 16;
    Doc* d = open(again, path);
    EXPECT_EQ(d->img.m_base, 0x7C00u);
    EXPECT_EQ(d->img.m_bits, 32);
    EXPECT_EQ(d->bps, (std::set<uint64_t>{ 0x7C03 }));
    EXPECT_EQ(d->bv.row_addr(d->bv.first_row()), 0x7C00u);

    // A base of 0 and no breakpoints leave no entry.
    AppProbe::cmd_raw_base(again);
    answer(again, "0");
    d->bps.clear();
    // With base 0 and no breakpoints, storing the file state removes the path's entry.
    AppProbe::store_file_state(again, d);
    EXPECT_EQ(AppProbe::settings(again).fstate.count(path), 0u);
}

TEST_F(AppBinaryCommands, QuestionsAndSearchesStayWithTheirDocument)
{
    App app;
    std::string pa = raw_file("a.bin", 64), pb = raw_file("b.bin", 64);
    Doc* b = open(app, pb);
    Doc* a = open(app, pa);
    // An edited byte, and the question whether to write it.
    a->img.m_data[10] = 0xCC;
    a->img.m_dirty = true;
    AppProbe::paint(app, 1280, 800);
    // The save question belongs to a; answering it while b is in front writes a only.
    ASSERT_TRUE(AppProbe::click(app, "bin_save"));
    ASSERT_EQ(AppProbe::bin_ask(app), AppProbe::BinAsk::Save);
    AppProbe::activate(app, b);
    AppProbe::key(app, SDLK_RETURN);
    EXPECT_EQ(uint8_t(read_file(pa)[10]), 0xCC) << "the document that asked is written";
    EXPECT_EQ(uint8_t(read_file(pb)[10]), 0x90) << "the one in front is not";

    // A search that is still running when its document closes: the next
    // search in another document does not touch the closed one.
    std::string big = raw_file("big.bin", 48u << 20);
    Doc* g = open(app, big);
    AppProbe::cmd_find(app, true);
    AppProbe::find_field(app).set("no such bytes anywhere");
    AppProbe::find_step(app, Seek::Forward, SeekFrom::Next);
    if (!AppProbe::searching(app))
        GTEST_SKIP() << "the search ended in its first slice";
    // g is closed while its search is pending. The next search in a starts before any loop turn
    // runs.
    AppProbe::close_doc(app, g, true);
    AppProbe::activate(app, a);
    AppProbe::cmd_find(app, true);
    AppProbe::find_field(app).set("\xCD\x21");
    AppProbe::find_step(app, Seek::Forward, SeekFrom::Next); // before any loop turn noticed the close
    settle(app);
    // The bytes CD 21 sit at offsets 3 and 4 of raw_file's prefix, so the hit is at 3.
    EXPECT_EQ(a->bv.m_hit, 3u);
    AppProbe::cmd_find(app, false);
    EXPECT_EQ(a->bv.m_hit_len, 0u) << "closing the bar drops the highlight";
    EXPECT_EQ(AppProbe::focus(app), App::Focus::Bin);
}

// ---------------------------------------------------------------------------
// Pictures of the find and replace bar and the prompts in a real window.

namespace {

// SetUp returns early when the Xvfb suite skipped. Otherwise it points DISPLAY at the suite's
// server and unsets SDL_VIDEODRIVER so an inherited value cannot pick another video driver.
class CommandWindow : public XvfbSuite {
protected:
    void SetUp() override
    {
        XvfbSuite::SetUp();
        if (IsSkipped())
            return;
        setenv("DISPLAY", server().display().c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
    }
    void pictures();
    // Paints a frame and writes it as an image file in the config directory; a failed write
    // reports why.
    void picture(App& app, const std::string& name)
    {
        AppProbe::paint(app, 0, 0);
        std::string why;
        ASSERT_TRUE(write_picture(AppProbe::surface(app), m_home.dir.file(name), &why)) << why;
    }
    ConfigHome m_home;
};

} // namespace

TEST_F(CommandWindow, FindBarAndPromptsInBothThemes)
{
    // The window work runs through passes_in_child with SDL's software renderer requested through
    // SDL_RENDER_DRIVER. The test passes only if that run passes.
    EXPECT_TRUE(passes_in_child([this] {
        setenv("SDL_RENDER_DRIVER", "software", 1);
        pictures();
    })) << "the window part failed: see above";
}

void CommandWindow::pictures()
{
    App app;
    ASSERT_TRUE(AppProbe::init_window(app));
    SDL_ShowWindow(AppProbe::window(app));
    Doc* d = add_source(app, m_home.dir.file("hello.asm"), kLabels);
    AppProbe::paint(app, 0, 0); // the editor's height, before the caret moves
    d->ed.move_caret({ 1, 8 }, false);
    d->ed.move_caret({ 1, 13 }, true);
    for (bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Each theme repeats the same prompts and pictures, and the file names end in -light.png
        // or -dark.png.
        AppProbe::set_theme(app, dark);
        std::string theme = dark ? "-dark.png" : "-light.png";
        AppProbe::key(app, SDLK_h, KMOD_LCTRL);
        AppProbe::replace_field(app).set("begin");
        picture(app, "find" + theme);
        EXPECT_EQ(AppProbe::find_field(app).text, "start");
        // Each of the bar's five controls must have a region in the painted frame.
        for (const char* id : { "find_in", "replace_in", "replace_one", "replace_all", "find_close" })
            EXPECT_NE(find_hit(app, id), nullptr) << id;
        AppProbe::key(app, SDLK_ESCAPE);

        AppProbe::key(app, SDLK_g, KMOD_LCTRL);
        picture(app, "goto" + theme);
        EXPECT_NE(find_hit(app, "dlg_ok"), nullptr);
        AppProbe::key(app, SDLK_ESCAPE);

        AppProbe::cmd_rename(app, "start", 1);
        picture(app, "rename" + theme);
        EXPECT_NE(find_hit(app, "dlg_ok"), nullptr);
        // eax is refused as a register name, so a message dialog follows, and Return closes it.
        answer(app, "eax");
        picture(app, "rename-refused" + theme);
        EXPECT_EQ(AppProbe::modal(app), App::Modal::Message);
        AppProbe::key(app, SDLK_RETURN);
        EXPECT_EQ(AppProbe::modal(app), App::Modal::None);

        AppProbe::cmd_references(app, "start", 1);
        picture(app, "uses" + theme);
        EXPECT_NE(find_hit(app, "msg_line", 3), nullptr) << "the entries can be clicked";
    }
    // The binary tab: go to an address and the load address of a raw image.
    std::string raw = m_home.dir.file("boot.bin");
    ASSERT_TRUE(write_file(raw, std::string(512, '\x90')));
    // A 512-byte raw image makes the binary tab current, where Ctrl+G's prompt shows the address
    // hint as its label.
    ASSERT_TRUE(AppProbe::load_binary(app, raw));
    for (bool dark : { false, true }) {
        AppProbe::set_theme(app, dark);
        std::string theme = dark ? "-dark.png" : "-light.png";
        AppProbe::key(app, SDLK_g, KMOD_LCTRL);
        EXPECT_EQ(AppProbe::dlg_label(app), L10n::tr("dlg.goto_hint"));
        picture(app, "goto-address" + theme);
        AppProbe::key(app, SDLK_ESCAPE);
        AppProbe::cmd_raw_base(app);
        picture(app, "base" + theme);
        // Each pass answers the base prompt with 7C00, so the second pass's prompt opens with that
        // base.
        answer(app, "7C00");
    }
}
