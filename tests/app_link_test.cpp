// The link options dialog, driven through its hits and keys, with its
// effect read back from the settings file; the linker call it previews; and
// folders with blanks reaching the tools whole.
#include "about_probe.h"
#include "app/app.h"
#include "app_probe.h"
#include "base/l10n.h"
#include "base/settings.h"
#include "testutil.h"
#include "proc/build.h"
#include "proc/linker.h"
#include "ui/gfx.h"
#include "xvfb_suite.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

class LinkDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", m_home.path().c_str(), 1);
        AppProbe::settings(m_app).m_path = m_home.file("settings.dat");
    }

    // A source document with a path (saved) or without (untitled).
    Doc* source(const std::string& path, const std::string& text = "section .text\n")
    {
        Doc* d = AppProbe::new_doc(m_app, DocKind::Source);
        d->path = path;
        d->ed.set_text(text);
        AppProbe::activate(m_app, d);
        return d;
    }
    // The links the settings file holds after the dialog's save.
    std::map<std::string, tc::LinkOpts> stored()
    {
        AppProbe::save_now(m_app);
        Settings s;
        s.load(m_home.file("settings.dat"));
        return s.links;
    }
    void type(const std::string& text) { AppProbe::text_input(m_app, text.c_str()); }
    void click_field(int n) { ASSERT_TRUE(AppProbe::click(m_app, "link_field", n)); }

    testutil::TempDir m_home;
    App m_app;
};

// The window on a private X server, driven by X events as a user's mouse
// and keyboard make them.
class LinkWindow : public testutil::XvfbSuite {
protected:
    void SetUp() override
    {
        XvfbSuite::SetUp();
        if (IsSkipped())
            return;
        if (testutil::run({ "xdotool", "--version" }).code != 0)
            GTEST_SKIP() << "xdotool is not installed";
        setenv("DISPLAY", server().display().c_str(), 1);
        setenv("QXASM_NO_PORTAL", "1", 1);
        setenv("XDG_CONFIG_HOME", m_tmp.path().c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
    }
    void TearDown() override { unsetenv("QXASM_NO_PORTAL"); }
    void printf_program();

    testutil::TempDir m_tmp;
};

} // namespace

TEST_F(LinkDialog, FieldsTypedThroughHitsAndKeysAreStoredForTheSourcesPath)
{
    std::string path = m_home.file("prog.asm");
    source(path);
    AboutProbe::cmd_link(m_app);
    ASSERT_EQ(AppProbe::modal(m_app), App::Modal::Link);
    EXPECT_EQ(AboutProbe::link_focus(m_app), 0);
    type(" c   m "); // libs: outer blanks go, inner ones stay
    AppProbe::key(m_app, SDLK_TAB);
    type("/opt/lib");
    AppProbe::key(m_app, SDLK_TAB);
    type("-s");
    click_field(3);
    type("inc");
    click_field(4);
    type("util.asm");
    ASSERT_TRUE(AppProbe::click(m_app, "link_crt"));
    EXPECT_TRUE(AboutProbe::link_crt(m_app));
    ASSERT_TRUE(AppProbe::click(m_app, "link_ok"));
    EXPECT_EQ(AppProbe::modal(m_app), App::Modal::None);
    EXPECT_EQ(AppProbe::status(m_app), L10n::tr("link.saved", "prog.asm"));

    auto links = stored();
    ASSERT_EQ(links.count(path), 1u);
    const tc::LinkOpts& o = links[path];
    EXPECT_EQ(o.libs, "c   m");
    EXPECT_EQ(o.dirs, "/opt/lib");
    EXPECT_EQ(o.extra, "-s");
    EXPECT_EQ(o.incs, "inc");
    EXPECT_EQ(o.srcs, "util.asm");
    EXPECT_TRUE(o.crt);
    EXPECT_NE(AppProbe::status_right(m_app).find("C + c m"), std::string::npos) << AppProbe::status_right(m_app);

    // Opened again, the dialog shows them; clearing everything and
    // unticking removes the record. Enter stores like OK.
    AboutProbe::cmd_link(m_app);
    EXPECT_EQ(AboutProbe::link_field(m_app, 0).text, "c   m");
    EXPECT_TRUE(AboutProbe::link_crt(m_app));
    for (int i = 0; i < 5; ++i)
        AboutProbe::link_field(m_app, i).set("");
    ASSERT_TRUE(AppProbe::click(m_app, "link_crt"));
    AppProbe::key(m_app, SDLK_RETURN);
    EXPECT_EQ(AppProbe::modal(m_app), App::Modal::None);
    EXPECT_EQ(stored().count(path), 0u);

    // Of six libraries the status line names four and counts the rest.
    AboutProbe::cmd_link(m_app);
    type("a b c d e f");
    AppProbe::key(m_app, SDLK_RETURN);
    EXPECT_NE(AppProbe::status_right(m_app).find("a b c d \xE2\x80\xA6 (+2)"), std::string::npos) << AppProbe::status_right(m_app);
}

TEST_F(LinkDialog, CancelAndEscapeStoreNothing)
{
    std::string path = m_home.file("a.asm");
    Doc* d = source(path);
    d->have_build = true;
    for (int way = 0; way < 3; ++way) {
        AboutProbe::cmd_link(m_app);
        type("m");
        if (way == 0)
            ASSERT_TRUE(AppProbe::click(m_app, "dlg_cancel"));
        else if (way == 1)
            AppProbe::key(m_app, SDLK_ESCAPE);
        else {
            AppProbe::paint(m_app, 1280, 800);
            AppProbe::mouse_down(m_app, 3, 3);
        }
        EXPECT_EQ(AppProbe::modal(m_app), App::Modal::None) << way;
    }
    EXPECT_TRUE(d->have_build);
    EXPECT_TRUE(stored().empty()) << "an opened and cancelled dialog leaves no record";
}

TEST_F(LinkDialog, AnUntitledSourceKeepsItsOptionsInTheDocument)
{
    Doc* d = source("");
    d->have_build = true;
    AboutProbe::cmd_link(m_app);
    type("c");
    ASSERT_TRUE(AppProbe::click(m_app, "link_ok"));
    EXPECT_EQ(d->link.libs, "c");
    EXPECT_FALSE(d->have_build) << "the next run builds again";
    EXPECT_EQ(AppProbe::status(m_app), L10n::tr("link.saved", L10n::tr("file.untitled")));
    EXPECT_TRUE(stored().empty());
    AboutProbe::cmd_link(m_app);
    AboutProbe::link_field(m_app, 0).set("  ");
    ASSERT_TRUE(AppProbe::click(m_app, "link_ok"));
    EXPECT_TRUE(d->link.empty());
}

TEST_F(LinkDialog, TabOrderIsTheIndexOrder)
{
    source(m_home.file("t.asm"));
    AboutProbe::cmd_link(m_app);
    struct Step {
        Uint16 mod;
        int focus;
    };
    // Shift+Tab on libs goes to srcs; Tab on srcs back to libs.
    const Step steps[] = { { KMOD_LSHIFT, 4 }, { KMOD_NONE, 0 }, { KMOD_NONE, 1 }, { KMOD_RSHIFT, 0 } };
    for (const Step& s : steps) {
        AppProbe::key(m_app, SDLK_TAB, s.mod);
        EXPECT_EQ(AboutProbe::link_focus(m_app), s.focus);
    }
    EXPECT_EQ(AppProbe::modal(m_app), App::Modal::Link);
    // Clicking a field gives it the keys.
    click_field(2);
    EXPECT_EQ(AboutProbe::link_focus(m_app), 2);
    type("-x");
    EXPECT_EQ(AboutProbe::link_field(m_app, 2).text, "-x");
}

// Fault mended: a saved file's options went to the settings while the build
// read the document's own empty copy, so a program calling printf could not
// be built in the window; and the dialog previewed a call that never ran
// ("ld -o prog prog.o"). Typed into the dialog, the options reach the build
// that F7 starts, whose logged linker call is the preview, and the program
// runs and prints.
TEST_F(LinkDialog, TheBuildUsesTheOptionsTypedAndThePreviewIsItsCall)
{
    const std::string with_main = "default rel\nextern printf\nglobal main\nsection .data\n"
                                  "fmt: db \"sum %d\", 10, 0\nsection .text\nmain:\n  push rbp\n"
                                  "  lea rdi, [fmt]\n  mov esi, 42\n  xor eax, eax\n  call printf\n"
                                  "  xor eax, eax\n  pop rbp\n  ret\n";
    const std::string with_start = "default rel\nextern puts\nextern exit\nglobal _start\nsection .data\n"
                                   "msg: db \"plain ld\", 0\nsection .text\n_start:\n  lea rdi, [msg]\n"
                                   "  call puts\n  xor edi, edi\n  call exit\n";
    const std::string bare = "global _start\nsection .data\nmsg: db \"bare\", 10\nsection .text\n_start:\n"
                             "  mov eax, 1\n  mov edi, 1\n  lea rsi, [rel msg]\n  mov edx, 5\n  syscall\n"
                             "  mov eax, 60\n  xor edi, edi\n  syscall\n";
    struct Row {
        std::string file; // empty: an untitled document
        std::string text, libs;
        bool crt;
        std::string prints;
    };
    const Row rows[] = {
        { "sum.asm", with_main, "c", true, "sum 42\n" },
        { "", with_main, "c", true, "sum 42\n" },
        { "start.asm", with_start, "c", false, "plain ld\n" },
        // Its work files have names of their own, and so has the call.
        { "reasm-mine.asm", bare, "", false, "bare\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file + " " + row.libs);
        Doc* d = nullptr;
        if (!row.file.empty()) {
            ASSERT_TRUE(testutil::write_file(m_home.file(row.file), row.text));
            AppProbe::open_start_documents(m_app, { m_home.file(row.file) });
            d = AppProbe::source(m_app);
            ASSERT_EQ(d->path, m_home.file(row.file));
        } else {
            d = source("", row.text);
        }
        AboutProbe::cmd_link(m_app);
        type(row.libs);
        if (row.crt) {
            ASSERT_TRUE(AppProbe::click(m_app, "link_crt"));
        }
        AppProbe::paint(m_app, 1280, 800);
        const std::string preview = AboutProbe::link_preview(m_app);
        AppProbe::key(m_app, SDLK_RETURN);
        ASSERT_EQ(AppProbe::modal(m_app), App::Modal::None);

        AppProbe::key(m_app, SDLK_F7);
        AboutProbe::finish_build(m_app);
        std::vector<std::string> calls;
        for (const auto& [line, kind] : AppProbe::msgs(m_app))
            if (line.rfind("$ ", 0) == 0)
                calls.push_back(line.substr(2));
        EXPECT_EQ(calls.size(), 2u);
        EXPECT_EQ(testutil::last_of(calls), preview);
        EXPECT_TRUE(d->have_build && d->build.ok) << d->build.log;
        if (!d->build.ok)
            continue;
        auto ran = testutil::run({ d->build.output });
        EXPECT_EQ(ran.code, 0);
        EXPECT_EQ(ran.out, row.prints);
    }
}

// The dialog stores nothing the build's gate would refuse: it names the
// field, gives it the keys and shows the refusal where the call would be.
TEST_F(LinkDialog, RefusedWordsAreNamedAndNeverStored)
{
    struct Row {
        int field;
        std::string text, word;
    };
    const Row rows[] = {
        { 0, "c -Map=pwned", "-Map=pwned" },
        { 0, "--output=victim.asm", "--output=victim.asm" },
        { 0, "c;m", "c;m" },
        { 1, "\"/opt/x,-Map=pwned\"", "/opt/x,-Map=pwned" },
        { 3, "inc -I/etc", "-I/etc" },
        { 4, "util.asm -o.asm", "-o.asm" },
    };
    const char* const labels[] = { "link.libs", "link.dirs", "link.extra", "link.incs", "link.srcs" };
    std::string path = m_home.file("r.asm");
    source(path);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        AboutProbe::cmd_link(m_app);
        click_field(row.field);
        type(row.text);
        click_field(2);
        AppProbe::paint(m_app, 1280, 800);
        const std::string said = tc::refusal_text(L10n::tr(labels[row.field]), row.word);
        EXPECT_EQ(AboutProbe::link_preview(m_app), said);
        ASSERT_TRUE(AppProbe::click(m_app, "link_ok"));
        EXPECT_EQ(AppProbe::modal(m_app), App::Modal::Link) << "the dialog stays open";
        EXPECT_EQ(AboutProbe::link_error(m_app), said);
        EXPECT_TRUE(AppProbe::status_err(m_app));
        EXPECT_EQ(AboutProbe::link_focus(m_app), row.field);
        AppProbe::key(m_app, SDLK_ESCAPE);
    }
    EXPECT_TRUE(stored().empty());
}

// A settings file may hold anything: the window's build passes what it
// finds there through the same gate and runs no tool for a refused word.
TEST_F(LinkDialog, RefusedOptionsFromTheSettingsFileStopTheBuild)
{
    std::string path = m_home.file("p.asm");
    ASSERT_TRUE(testutil::write_file(path, "global _start\nsection .text\n_start:\n  mov eax, 60\n  syscall\n"));
    Settings planted;
    planted.m_path = m_home.file("settings.dat");
    planted.links[path].libs = "c -Map=pwned";
    ASSERT_TRUE(planted.save(nullptr));
    AppProbe::settings(m_app).load(m_home.file("settings.dat"));
    AppProbe::settings(m_app).m_path = m_home.file("settings.dat");
    AppProbe::open_start_documents(m_app, { path });
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(m_home.path().c_str()), 0);
    AppProbe::key(m_app, SDLK_F7);
    AboutProbe::finish_build(m_app);
    ASSERT_EQ(chdir(here), 0);
    const std::string said = tc::refusal_text("--libs", "-Map=pwned");
    EXPECT_EQ(AppProbe::status(m_app), said);
    bool named = false, ran = false;
    for (const auto& [line, kind] : AppProbe::msgs(m_app)) {
        named = named || line == said;
        ran = ran || line.rfind("$ ", 0) == 0;
    }
    EXPECT_TRUE(named);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(testutil::file_exists(m_home.file("pwned")));
    EXPECT_FALSE(testutil::file_exists(m_home.file("p")));
}

// Save as takes the options along, from the document's own (untitled) or
// the old path's record, and leaves no second copy; a document without
// options does not take up what another file left under the new path.
TEST_F(LinkDialog, SaveAsCarriesTheOptionsToTheNewPath)
{
    struct Row {
        std::string from; // empty: untitled
        std::string libs;
        std::string to;
    };
    const Row rows[] = {
        { "", "c", "first.asm" },
        { "first.asm", "m", "second.asm" },
        { "", "", "second.asm" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from + " -> " + row.to);
        Doc* d = source(row.from.empty() ? "" : m_home.file(row.from));
        AboutProbe::cmd_link(m_app);
        AboutProbe::link_field(m_app, 0).set("");
        type(row.libs);
        AppProbe::key(m_app, SDLK_RETURN);
        AboutProbe::save_source_to(m_app, d, m_home.file(row.to));
        EXPECT_EQ(d->path, m_home.file(row.to));
        EXPECT_TRUE(d->link.empty()) << "one home: the settings' record";
        auto links = stored();
        EXPECT_EQ(links.count(m_home.file(row.to)) ? links[m_home.file(row.to)].libs : "", row.libs);
        AboutProbe::cmd_link(m_app);
        EXPECT_EQ(AboutProbe::link_field(m_app, 0).text, row.libs);
        AppProbe::key(m_app, SDLK_ESCAPE);
    }
}

// A flat binary is not linked: a note says so and the rows move below it.
TEST_F(LinkDialog, FlatBinaryNotePushesTheRowsDown)
{
    source(m_home.file("boot.asm"), "org 0x7c00\nbits 16\njmp $\ntimes 510-($-$$) db 0\ndw 0xAA55\n");
    auto first_row_y = [&](const std::string& format) {
        AppProbe::settings(m_app).format = format;
        AboutProbe::cmd_link(m_app);
        AppProbe::paint(m_app, 1280, 800);
        double y = AppProbe::hits_of(m_app, "link_field").at(0).y;
        AppProbe::key(m_app, SDLK_ESCAPE);
        return y;
    };
    double elf = first_row_y("elf64");
    double bin = first_row_y("bin");
    double autodetected = first_row_y("auto");
    EXPECT_GT(bin, elf + 6);
    EXPECT_EQ(autodetected, bin) << "this source is detected as a flat binary";
}

// Fault mended: the painter joined the whole source and detected its format
// on every frame. Now once per change of the text.
TEST_F(LinkDialog, FormatIsDetectedOncePerTextChange)
{
    Doc* d = source(m_home.file("f.asm"), "global _start\n_start:\n  mov eax, 60\n  syscall\n");
    AppProbe::settings(m_app).format = "auto";
    AboutProbe::cmd_link(m_app);
    int before = AboutProbe::link_format_runs(m_app);
    for (int i = 0; i < 5; ++i) {
        type("x");
        AppProbe::paint(m_app, 1280, 800);
    }
    EXPECT_EQ(AboutProbe::link_format_runs(m_app), before + 1);
    AppProbe::key(m_app, SDLK_ESCAPE);
    d->ed.insert("; more\n");
    AboutProbe::cmd_link(m_app);
    AppProbe::paint(m_app, 1280, 800);
    AppProbe::paint(m_app, 1280, 800);
    EXPECT_EQ(AboutProbe::link_format_runs(m_app), before + 2);
}

// Fault mended: a value holding the settings file's record separators or a
// line break was stored and came back as something else.
TEST_F(LinkDialog, ValuesWithSeparatorsOrLineBreaksAreRefused)
{
    std::string path = m_home.file("s.asm");
    source(path);
    for (const char* bad : { "c\nm", "c\rm", "c\x1Fm", "a\x1E" "b" }) {
        AboutProbe::cmd_link(m_app);
        click_field(1);
        type(bad);
        ASSERT_TRUE(AppProbe::click(m_app, "link_ok"));
        EXPECT_EQ(AppProbe::modal(m_app), App::Modal::Link) << "the dialog stays open";
        EXPECT_EQ(AboutProbe::link_error(m_app), L10n::tr("link.bad_value", L10n::tr("link.dirs")));
        EXPECT_TRUE(AppProbe::status_err(m_app));
        EXPECT_EQ(AboutProbe::link_focus(m_app), 1);
        AppProbe::key(m_app, SDLK_ESCAPE);
    }
    EXPECT_TRUE(stored().empty());
}

// Fault mended: folder lists were split at every blank, so a folder whose
// name holds one could not be named. Quotes keep it whole.
TEST(LinkFolders, QuotedFoldersKeepTheirBlanks)
{
    struct Case {
        std::string text;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        { "/a /b", { "/a", "/b" } },
        { "/a:/b,/c", { "/a", "/b", "/c" } },
        { "\"/opt/my libs\" /usr/x", { "/opt/my libs", "/usr/x" } },
        { "'/a b:c' \"it's\"", { "/a b:c", "it's" } },
        { "\"\" /z", { "/z" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(tc::folders(c.text), c.folders) << c.text;

    tc::LinkOpts o;
    o.dirs = "\"/opt/my libs\"";
    tc::LinkCheck c = tc::check_link(o);
    ASSERT_TRUE(c.ok);
    auto argv = tc::link_command("ld", tc::Format::Elf64, c.plan, "p.o", "p");
    EXPECT_NE(std::find(argv.begin(), argv.end(), "-L/opt/my libs"), argv.end());
    auto dirs = tc::lib_dirs(c.plan, tc::Format::Elf64);
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs[0], "/opt/my libs");
}

// The real assembler finds an include file in a quoted folder with a blank.
TEST(LinkFolders, AnIncludeFolderWithABlankReachesNasm)
{
    testutil::TempDir t;
    testutil::sh("mkdir -p '" + t.path() + "/my inc'");
    ASSERT_TRUE(testutil::write_file(t.file("my inc/exit.inc"), "%define EXIT_CODE 7\n"));
    ASSERT_TRUE(testutil::write_file(t.file("p.asm"), "%include \"exit.inc\"\nglobal _start\nsection .text\n"
                                                       "_start:\n  mov edi, EXIT_CODE\n  mov eax, 60\n  syscall\n"));
    tc::LinkOpts o;
    o.incs = "\"my inc\"";
    tc::BuildResult r = tc::build(t.file("p.asm"), tc::Format::Elf64, t.file("p"), o);
    EXPECT_TRUE(r.ok) << r.log;
    auto run = testutil::run({ t.file("p") });
    EXPECT_EQ(run.code, 7);
}

// Fault mended: the options set in Build -> Libraries and linker never
// reached the build of a saved file. The whole way a user goes: open a
// saved file that calls printf, open the dialog from the menu, type the
// library and tick the C runtime, Enter, F7; the log's linker call is the
// one the dialog showed, and the program runs and prints.
TEST_F(LinkWindow, APrintfProgramBuiltWithTheDialogsOptionsRunsAndPrints)
{
    EXPECT_TRUE(testutil::passes_in_child([this] {
        // SDL's software renderer: the picture is the same, no GL driver.
        setenv("SDL_RENDER_DRIVER", "software", 1);
        printf_program();
    }));
}

void LinkWindow::printf_program()
{
    const std::string src = m_tmp.file("greet.asm");
    ASSERT_TRUE(testutil::write_file(src, "default rel\nextern printf\nglobal main\nsection .data\n"
                                          "fmt: db \"%s from the window\", 10, 0\nwho: db \"hello\", 0\n"
                                          "section .text\nmain:\n  push rbp\n  lea rdi, [fmt]\n  lea rsi, [who]\n"
                                          "  xor eax, eax\n  call printf\n  xor eax, eax\n  pop rbp\n  ret\n"));
    App app;
    ASSERT_TRUE(AppProbe::init_window(app));
    SDL_ShowWindow(AppProbe::window(app));
    AppProbe::open_start_documents(app, { src });
    Doc* d = AppProbe::source(app);
    ASSERT_EQ(d->path, src);

    const std::string display = "DISPLAY=" + server().display();
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        testutil::RunResult r = testutil::run(args, { display });
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    };
    // Turns of the loop, painting, until the condition holds (about 5 s).
    auto until = [&](const std::function<bool()>& cond) {
        for (int i = 0; i < 500; ++i) {
            AppProbe::pump(app);
            AppProbe::paint(app, 0, 0);
            if (cond())
                return true;
            SDL_Delay(10);
        }
        return false;
    };
    AppProbe::pump(app);
    AppProbe::paint(app, 0, 0);
    std::string xid = xdo({ "search", "--pid", std::to_string(getpid()) });
    xid = xid.substr(0, xid.find('\n'));
    ASSERT_FALSE(xid.empty());
    xdo({ "windowfocus", "--sync", xid });
    auto click = [&](const Hit& h) {
        xdo({ "mousemove", "--window", xid, std::to_string(int(h.x + h.w / 2)), std::to_string(int(h.y + h.h / 2)),
              "click", "1" });
    };

    auto bar = AppProbe::hits_of(app, "menubar");
    ASSERT_GT(bar.size(), 2u);
    click(bar[2]);
    ASSERT_TRUE(until([&] { return AppProbe::menu(app) == 2; })) << "the Build menu opens";
    int row = -1;
    const auto& items = AppProbe::menu_list(app);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].label == L10n::tr("menu.link"))
            row = int(i);
    ASSERT_GE(row, 0);
    for (const Hit& h : AppProbe::hits_of(app, "menu_item"))
        if (h.n == row)
            click(h);
    ASSERT_TRUE(until([&] { return AppProbe::modal(app) == App::Modal::Link; }));

    xdo({ "type", "--delay", "20", "c" });
    ASSERT_TRUE(until([&] { return AboutProbe::link_field(app, 0).text == "c"; }));
    auto box = AppProbe::hits_of(app, "link_crt");
    ASSERT_EQ(box.size(), 1u);
    click(box[0]);
    ASSERT_TRUE(until([&] { return AboutProbe::link_crt(app); }));
    auto pictures = [&](const std::string& name) {
        for (bool dark : { false, true }) {
            AppProbe::set_theme(app, dark);
            AppProbe::paint(app, 0, 0);
            std::string why;
            EXPECT_TRUE(testutil::write_picture(AppProbe::surface(app),
                                                m_tmp.file(name + (dark ? "-dark.png" : "-light.png")), &why))
                << why;
        }
    };
    pictures("link-call");
    const std::string preview = AboutProbe::link_preview(app);
    xdo({ "key", "Return" });
    ASSERT_TRUE(until([&] { return AppProbe::modal(app) == App::Modal::None; }));

    xdo({ "key", "F7" });
    ASSERT_TRUE(until([&] { return AppProbe::building(app) || d->have_build; })) << "F7 starts the build";
    AboutProbe::finish_build(app);
    ASSERT_TRUE(d->have_build);
    std::string call;
    for (const auto& [line, kind] : AppProbe::msgs(app))
        if (line.rfind("$ ", 0) == 0)
            call = line.substr(2);
    EXPECT_EQ(call, preview);
    EXPECT_NE(call.find(" -lc"), std::string::npos) << call;
    ASSERT_TRUE(d->build.ok) << d->build.log;
    testutil::RunResult ran = testutil::run({ d->build.output });
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, "hello from the window\n");

    // A word that would be an option: where the call was, the reason.
    AboutProbe::cmd_link(app);
    xdo({ "type", "--delay", "20", " -Map=pwned" });
    ASSERT_TRUE(until([&] { return AboutProbe::link_field(app, 0).text == "c -Map=pwned"; }));
    EXPECT_EQ(AboutProbe::link_preview(app), tc::refusal_text(L10n::tr("link.libs"), "-Map=pwned"));
    pictures("link-refused");
    AppProbe::shutdown_window(app);
}
