// The About dialog's component table and licence viewer, driven through
// their hits and keys: versions against what the process really linked and
// what the tools really say, licence pages, keys and wheel.
#include "about_probe.h"
#include "app/app.h"
#include "app_probe.h"
#include "base/l10n.h"
#include "licenses_data.h"
#include "testutil.h"

#include <SDL.h>
#include <Zycore/Zycore.h>
#include <Zydis/Zydis.h>
#include <cairo.h>
#include <dlfcn.h>
#include <glib.h>
#include <pango/pango.h>
#include <sodium.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

// The text a version cell holds when a tool is missing (kDash) and while its answer is pending
// (kWaiting), compared byte for byte.
const std::string kDash = "\xE2\x80\x93";
const std::string kWaiting = "\xE2\x80\xA6";

int row_of(const std::string& name)
{
    for (int k = 0; k < licenses_data::COUNT; ++k)
        if (name == licenses_data::COMPONENTS[k].name)
            return k;
    // An unknown name fails the test but still returns 0, so callers keep indexing inside the
    // table.
    ADD_FAILURE() << name << " is not in the table";
    return 0;
}

// Paints until no row waits for a tool's version (bounded), as the loop
// repaints when an answer arrives.
void settle(App& app)
{
    // At most 3000 rounds of 10 ms, about 30 seconds. The loop returns after the first paint that
    // leaves no cell equal to kWaiting.
    for (int i = 0; i < 3000; ++i) {
        AppProbe::paint(app, 1280, 900);
        bool waiting = false;
        for (const std::string& v : AboutProbe::versions(app))
            waiting |= v == kWaiting;
        if (!waiting)
            return;
        SDL_Delay(10);
    }
    ADD_FAILURE() << "a tool's version never arrived";
}

// The upstream part of a Debian package version: no epoch, no revision.
std::string upstream(std::string v)
{
    // The epoch is cut at the first colon and the revision at the first '-', '+' or '~':
    // "1:7.70.7-2+b1" gives "7.70.7", and a bare "7.70.7" comes back unchanged.
    size_t colon = v.find(':');
    if (colon != std::string::npos)
        v = v.substr(colon + 1);
    return v.substr(0, v.find_first_of("-+~"));
}

// The version of the installed package that holds the shared object
// defining `symbol` in this process; empty when dpkg cannot tell.
std::string package_version_of(const void* symbol)
{
    Dl_info info{};
    // dladdr names the shared object that holds the address in this process. realpath resolves
    // symlinks so that dpkg-query -S is asked about the file itself.
    if (!dladdr(symbol, &info) || !info.dli_fname)
        return {};
    char real[PATH_MAX];
    if (!realpath(info.dli_fname, real))
        return {};
    auto owner = testutil::run({ "dpkg-query", "-S", real });
    if (owner.code != 0)
        return {};
    // dpkg-query -S prints "package:arch: /path" or "package: /path"; the text up to the first
    // colon is the package name either way.
    std::string pkg = owner.out.substr(0, owner.out.find(':'));
    auto ver = testutil::run({ "dpkg-query", "-W", "-f=${Version}", pkg });
    return ver.code == 0 ? upstream(ver.out) : std::string();
}

// Sets PATH for one test and puts it back.
struct PathGuard {
    // The default member initializer runs before the constructor body, so the old PATH is saved
    // before it is replaced; an unset PATH comes back as an empty one.
    std::string old = getenv("PATH") ? getenv("PATH") : "";
    explicit PathGuard(const std::string& path) { setenv("PATH", path.c_str(), 1); }
    ~PathGuard() { setenv("PATH", old.c_str(), 1); }
};

} // namespace

TEST(AppAbout, VersionsAreThoseOfTheLibrariesThisProcessLinked)
{
    if (testutil::run({ "dpkg-query", "--version" }).code != 0)
        GTEST_SKIP() << "no dpkg to ask which packages the libraries come from";
    App app;
    AboutProbe::cmd_about(app);
    ASSERT_EQ(AppProbe::modal(app), App::Modal::About);
    settle(app);
    const auto& shown = AboutProbe::versions(app);
    ASSERT_EQ(shown.size(), size_t(licenses_data::COUNT));
    struct Case {
        const char* row;
        const void* symbol;
    };
    // Each row is paired with a function from its library, so dladdr finds the object this process
    // really loaded; g_strdup is used for the GLib row.
    const Case cases[] = {
        { "Zydis", reinterpret_cast<const void*>(&ZydisGetVersion) },
        { "Zycore", reinterpret_cast<const void*>(&ZycoreGetVersion) },
        { "libsodium", reinterpret_cast<const void*>(&sodium_version_string) },
        { "SDL2", reinterpret_cast<const void*>(&SDL_GetVersion) },
        { "Cairo", reinterpret_cast<const void*>(&cairo_version_string) },
        { "Pango", reinterpret_cast<const void*>(&pango_version_string) },
        { "GLib / GIO", reinterpret_cast<const void*>(&g_strdup) },
    };
    for (const Case& c : cases) {
        std::string pkg = package_version_of(c.symbol);
        // A library that no package owns, for instance one built locally, fails the test here
        // rather than skipping it.
        ASSERT_FALSE(pkg.empty()) << c.row << ": no package owns the library";
        EXPECT_EQ(shown[size_t(row_of(c.row))], pkg) << c.row;
    }
}

TEST(AppAbout, ToolVersionsAreWhatTheToolsSayAndADashWithoutThem)
{
    App app;
    AboutProbe::cmd_about(app);
    settle(app);
    const auto& shown = AboutProbe::versions(app);
    auto nasm = testutil::run({ "nasm", "-v" });
    auto ld = testutil::run({ "ld", "-v" });
    auto cc = testutil::run({ "cc", "-dumpfullversion" });
    ASSERT_EQ(nasm.code, 0);
    // "NASM version 2.16.01 compiled on ...": the third word.
    std::string nasm_ver = nasm.out.substr(13, nasm.out.find_first_of(" \n", 13) - 13);
    // The ld version is the text after the last space of its output, cut at the newline that
    // follows.
    std::string ld_ver = ld.out.substr(ld.out.rfind(' ') + 1);
    ld_ver = ld_ver.substr(0, ld_ver.find('\n'));
    std::string cc_ver = cc.out.substr(0, cc.out.find('\n'));
    EXPECT_EQ(shown[size_t(row_of("NASM"))], nasm_ver);
    EXPECT_EQ(shown[size_t(row_of("GNU ld (binutils)"))], ld_ver);
    EXPECT_EQ(shown[size_t(row_of("GCC (cc)"))], cc_ver);

    // Without the tools on PATH each shows a dash; the libraries stay.
    testutil::TempDir empty;
    // An empty directory as PATH leaves no tool to find. shown is a reference, so it sees the
    // refreshed cells. They are read without settle, so a missing tool must show kDash at once,
    // not kWaiting.
    PathGuard guard(empty.path());
    AboutProbe::cmd_about(app);
    for (const char* tool : { "NASM", "GNU ld (binutils)", "GCC (cc)" })
        EXPECT_EQ(shown[size_t(row_of(tool))], kDash) << tool;
    EXPECT_NE(shown[size_t(row_of("SDL2"))], kDash);
}

// Fault mended: opening About ran every tool for its version on the main
// thread. Now a slow tool shows an ellipsis until its answer arrives.
TEST(AppAbout, OpeningAboutNeverWaitsForASlowTool)
{
    testutil::TempDir dir;
    std::string nasm = dir.file("nasm");
    // A script that sleeps one second before printing a NASM-style version line. It is put first
    // in PATH so that it shadows any real nasm; its version parses as "7.70.7".
    ASSERT_TRUE(testutil::write_file(nasm, "#!/bin/sh\nsleep 1\necho 'NASM version 7.70.7 compiled on Jan 1 2000'\n"));
    chmod(nasm.c_str(), 0755);
    PathGuard guard(dir.path() + ":" + std::string(getenv("PATH")));
    App app;
    AboutProbe::cmd_about(app);
    const int row = row_of("NASM");
    // Checked before any paint, right after opening.
    EXPECT_EQ(AboutProbe::versions(app)[size_t(row)], kWaiting) << "the open waited for the tool";
    AppProbe::paint(app, 1280, 900);
    settle(app);
    EXPECT_EQ(AboutProbe::versions(app)[size_t(row)], "7.70.7");
}

TEST(AppAbout, TableHitsOpenLicencesAndLinks)
{
    App app;
    AboutProbe::cmd_about(app);
    AppProbe::paint(app, 1280, 1000);
    // Read after a paint at 1280 by 1000, the size that every click below also uses.
    auto lic = AppProbe::hits_of(app, "comp_license");
    auto urls = AppProbe::hits_of(app, "comp_url");
    ASSERT_EQ(lic.size(), size_t(licenses_data::COUNT));
    ASSERT_EQ(urls.size(), size_t(licenses_data::COUNT));
    for (int k = 0; k < licenses_data::COUNT; ++k) {
        EXPECT_EQ(lic[size_t(k)].n, k);
        EXPECT_EQ(urls[size_t(k)].n, k);
        EXPECT_EQ(urls[size_t(k)].tip.rfind("https://", 0), 0u) << urls[size_t(k)].tip;
        EXPECT_GT(lic[size_t(k)].w, 0);
    }
    // Rows 22 px apart, the licence column at 0.27 of the width.
    EXPECT_EQ(lic[1].y - lic[0].y, 22);

    // A link click is recorded in opened and leaves the About dialog in front.
    ASSERT_TRUE(AppProbe::click(app, "comp_url", 3, 1280, 1000));
    EXPECT_EQ(AboutProbe::opened(app), licenses_data::COMPONENTS[3].url);
    EXPECT_EQ(AppProbe::modal(app), App::Modal::About);

    // The last row catches an off-by-one at the table's end. Escape then returns to About before
    // row 0 is opened.
    ASSERT_TRUE(AppProbe::click(app, "comp_license", licenses_data::COUNT - 1, 1280, 1000));
    EXPECT_EQ(AboutProbe::lic_comp(app), licenses_data::COUNT - 1) << "the last row";
    AppProbe::key(app, SDLK_ESCAPE);
    ASSERT_TRUE(AppProbe::click(app, "comp_license", 0, 1280, 1000));
    EXPECT_EQ(AppProbe::modal(app), App::Modal::License);
    EXPECT_EQ(AboutProbe::lic_comp(app), 0);
    ASSERT_TRUE(AppProbe::click(app, "lic_url", 0, 1280, 1000));
    EXPECT_EQ(AboutProbe::opened(app), licenses_data::COMPONENTS[0].url);

    // Back, Escape and the dimmed background all return to About at its top.
    struct Way {
        const char* name;
        std::function<void()> act;
    };
    // The first way starts in the licence page left open by the lic_url click; the later ways
    // reopen row 5 first. Each way sets a scroll of 30 beforehand, to check that the return resets
    // it to 0.
    const Way ways[] = {
        { "back", [&] { ASSERT_TRUE(AppProbe::click(app, "lic_back", 0, 1280, 1000)); } },
        { "escape", [&] { AppProbe::key(app, SDLK_ESCAPE); } },
        { "background",
          [&] {
              AppProbe::paint(app, 1280, 1000);
              // At this window size, a press near the corner lands on the dimmed background rather
              // than the dialog.
              AppProbe::mouse_down(app, 5, 5);
          } },
    };
    for (const Way& w : ways) {
        if (AppProbe::modal(app) != App::Modal::License) {
            ASSERT_TRUE(AppProbe::click(app, "comp_license", 5, 1280, 1000)) << w.name;
        }
        ASSERT_EQ(AppProbe::modal(app), App::Modal::License) << w.name;
        AppProbe::about_scroll(app) = 30;
        w.act();
        EXPECT_EQ(AppProbe::modal(app), App::Modal::About) << w.name;
        EXPECT_EQ(AppProbe::about_scroll(app), 0) << w.name;
    }
}

TEST(AppAbout, TwoLicencesArePartedByARuleOfSixtyHyphens)
{
    App app;
    AboutProbe::cmd_about(app);
    ASSERT_TRUE(AppProbe::click(app, "comp_license", row_of("Cairo"), 1280, 1000));
    const std::string& text = AboutProbe::lic_text(app);
    const std::string rule = "\n\n" + std::string(60, '-') + "\n\n";
    size_t at = text.find(rule);
    ASSERT_NE(at, std::string::npos);
    // Cairo's page is LGPL-2.1, the rule, then MPL-1.1, all read from the system's common-licenses
    // directory; Pango's page is the LGPL alone.
    std::string lgpl = testutil::read_file("/usr/share/common-licenses/LGPL-2.1");
    std::string mpl = testutil::read_file("/usr/share/common-licenses/MPL-1.1");
    ASSERT_FALSE(lgpl.empty());
    EXPECT_EQ(text.substr(0, at), lgpl);
    EXPECT_EQ(text.substr(at + rule.size()), mpl);
    EXPECT_NE(mpl.find("MOZILLA PUBLIC LICENSE"), std::string::npos);

    // A single licence has no rule.
    AppProbe::key(app, SDLK_ESCAPE);
    ASSERT_TRUE(AppProbe::click(app, "comp_license", row_of("Pango"), 1280, 1000));
    EXPECT_EQ(AboutProbe::lic_text(app), lgpl);
}

// The copy the build embeds is byte for byte the installed text, so a
// machine without the files shows the same page.
TEST(AppAbout, EmbeddedLicenceTextsEqualTheInstalledFiles)
{
    for (int k = 0; k < licenses_data::COUNT; ++k) {
        const licenses_data::Component& c = licenses_data::COMPONENTS[k];
        std::string files = c.files, first;
        // files lists candidate paths separated by '|', and the first one that reads non-empty
        // wins. For "a|b" with "a" empty it reads "b", then sets at to 4, past the length 3, which
        // ends the loop.
        for (size_t at = 0; first.empty() && at <= files.size();) {
            size_t bar = files.find('|', at);
            first = testutil::read_file(files.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            at = bar == std::string::npos ? files.size() + 1 : bar + 1;
        }
        if (first.empty())
            continue; // built elsewhere: nothing to compare with here
        EXPECT_EQ(std::string(c.text), first) << c.name;
        // ALSO[k], when it is set, is checked the same way against the single path ALSO_FILES[k].
        if (licenses_data::ALSO[k]) {
            EXPECT_EQ(std::string(licenses_data::ALSO[k]), testutil::read_file(licenses_data::ALSO_FILES[k])) << c.name;
        }
    }
    // Zydis's notice carries a name with a non-ASCII letter.
    EXPECT_NE(std::string(licenses_data::COMPONENTS[row_of("Zydis")].text).find("H\xC3\xB6ner"), std::string::npos);
}

TEST(AppAbout, LicenceViewerKeysAndWheel)
{
    App app;
    AboutProbe::cmd_about(app);
    // The GCC row's licence is long enough to scroll at a window 800 pixels tall.
    ASSERT_TRUE(AppProbe::click(app, "comp_license", row_of("GCC (cc)"), 1280, 800));
    int& scroll = AboutProbe::lic_scroll(app);
    struct Step {
        const char* what;
        std::function<void()> act;
        int expect; // -1: the last page's first line
    };
    // Each lambda copies its keycode or value, so every step keeps its own. set writes lic_scroll
    // directly, as if the view had scrolled there.
    auto key = [&](SDL_Keycode k) { return [&app, k] { AppProbe::key(app, k); }; };
    auto set = [&](int v) { return [&scroll, v] { scroll = v; }; };
    const Step steps[] = {
        { "down", key(SDLK_DOWN), 1 },
        { "down again", key(SDLK_DOWN), 2 },
        { "up", key(SDLK_UP), 1 },
        { "page down", key(SDLK_PAGEDOWN), 21 },
        { "home", key(SDLK_HOME), 0 },
        { "up at the top", key(SDLK_UP), 0 },
        { "line 5", set(5), 5 },
        { "page up at line 5", key(SDLK_PAGEUP), 0 },
        { "wheel down", [&] { AppProbe::wheel(app, 600, 400, -1); }, 3 },
        { "wheel up past the top", [&] { AppProbe::wheel(app, 600, 400, 2); }, 0 },
        { "far down", set(100000), -1 },
        { "page down at the end", key(SDLK_PAGEDOWN), -1 },
    };
    // -2 means that no clamped end position has been seen yet. The first -1 step records it, and
    // the second must land on the same line.
    int last = -2;
    for (const Step& s : steps) {
        s.act();
        AppProbe::paint(app, 1280, 800); // clamps to the text
        if (s.expect >= 0) {
            EXPECT_EQ(scroll, s.expect) << s.what;
        } else {
            EXPECT_GT(scroll, 600) << s.what << ": the GPL is long";
            if (last >= 0) {
                EXPECT_EQ(scroll, last) << s.what;
            }
            last = scroll;
        }
        EXPECT_EQ(AppProbe::modal(app), App::Modal::License) << s.what;
    }
}

TEST(AppAbout, SnapSourcesPage)
{
    // SNAP is saved, unset to get the default path, and put back at the end.
    const char* old = getenv("SNAP");
    std::string saved = old ? old : "";
    unsetenv("SNAP");
    // Without SNAP the path is the fixed one shown; with SNAP set, it is that same path under the
    // SNAP directory.
    EXPECT_EQ(AboutProbe::snap_sources_path(), "/usr/share/doc/qxferndockassembleride/SOURCES.txt");

    testutil::TempDir snap;
    setenv("SNAP", snap.path().c_str(), 1);
    std::string path = snap.path() + "/usr/share/doc/qxferndockassembleride/SOURCES.txt";
    EXPECT_EQ(AboutProbe::snap_sources_path(), path);
    App app;
    AboutProbe::cmd_about(app);
    // Without the file the page shows its path as the only line.
    ASSERT_TRUE(AppProbe::click(app, "snap_sources", 0, 1280, 1000));
    EXPECT_EQ(AppProbe::modal(app), App::Modal::License);
    // lic_comp of -1 marks a page that belongs to no component row, so it offers no lic_url link.
    EXPECT_EQ(AboutProbe::lic_comp(app), -1);
    EXPECT_EQ(AboutProbe::lic_text(app), path);
    AppProbe::paint(app, 1280, 1000);
    EXPECT_TRUE(AppProbe::hits_of(app, "lic_url").empty());

    AppProbe::key(app, SDLK_ESCAPE);
    // Once the file exists, clicking again loads its text verbatim in place of the path.
    testutil::sh("mkdir -p '" + snap.path() + "/usr/share/doc/qxferndockassembleride'");
    ASSERT_TRUE(testutil::write_file(path, "zydis 4.0.0 https://example.org/zydis\nsdl2\n"));
    ASSERT_TRUE(AppProbe::click(app, "snap_sources", 0, 1280, 1000));
    EXPECT_EQ(AboutProbe::lic_text(app), "zydis 4.0.0 https://example.org/zydis\nsdl2\n");
    if (old)
        setenv("SNAP", saved.c_str(), 1);
    else
        unsetenv("SNAP");
}

// A Snap revision is one to eleven digits, "x" for one installed by hand.
TEST(AppAbout, BuildShowsTheSnapRevisionOnlyWhenItLooksLikeOne)
{
    const char* old = getenv("SNAP_REVISION");
    std::string saved = old ? old : "";
    // One to eleven digits are shown, as is "x1"; twelve digits, an empty value, trailing letters,
    // a minus sign or a space are not.
    const struct {
        const char* rev;
        bool shown;
    } cases[] = {
        { "1", true }, { "9", true }, { "0", true }, { "10", true }, { "x1", true },
        { "12345678901", true }, { "123456789012", false }, { "", false }, { "12a", false },
        { "-1", false }, { "1 2", false },
    };
    unsetenv("SNAP_REVISION");
    // With no revision the build text stands alone. An accepted revision is appended after ", Snap
    // Rev. ".
    EXPECT_EQ(AboutProbe::about_build(), "1069");
    for (const auto& c : cases) {
        setenv("SNAP_REVISION", c.rev, 1);
        EXPECT_EQ(AboutProbe::about_build(), c.shown ? std::string("1069, Snap Rev. ") + c.rev : "1069") << c.rev;
    }
    if (old)
        setenv("SNAP_REVISION", saved.c_str(), 1);
    else
        unsetenv("SNAP_REVISION");
}
