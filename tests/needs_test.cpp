// Advice for missing tools on each kind of distribution.
#include "proc/needs.h"

#include "base/l10n.h"
#include "testutil.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;
using testutil::last_of;

// Each fixture is parsed from os-release style KEY=value text; Rocky's double quotes are stripped,
// but the os_name check shows Fedora's single quotes are kept in the name.
const tc::Distro kUbuntu
    = tc::distro_from_text("NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\nPRETTY_NAME=\"Ubuntu 24.04 LTS\"\n");
const tc::Distro kRocky = tc::distro_from_text("NAME=\"Rocky Linux\"\nID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n");
const tc::Distro kArch = tc::distro_from_text("NAME=\"Arch Linux\"\nID=arch\n");
const tc::Distro kSuse
    = tc::distro_from_text("NAME=\"openSUSE Tumbleweed\"\nID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n");
const tc::Distro kFedora = tc::distro_from_text("ID=fedora\nNAME='Fedora'\n");
// Alpine has no ID_LIKE, and the command helpers give it only package names or the search term,
// with no package manager command.
const tc::Distro kAlpine = tc::distro_from_text("ID=alpine\nNAME=\"Alpine Linux\"\n");

// Adds the four-space indent that explain() puts before command lines; the explain_line check
// strips these same four characters.
std::string command(const std::string& key, const std::string& cmd)
{
    return "    " + L10n::tr(key, cmd);
}

} // namespace

TEST(Distro, ParsesOsReleaseAndPicksCommands)
{
    EXPECT_EQ(kRocky.id, "rocky");
    EXPECT_EQ(kRocky.id_like, "rhel centos fedora");
    EXPECT_EQ(tc::os_name(kRocky), "Rocky Linux");
    // Ubuntu's PRETTY_NAME wins over NAME, and text with no name at all falls back to Linux.
    EXPECT_EQ(tc::os_name(kUbuntu), "Ubuntu 24.04 LTS");
    EXPECT_EQ(tc::os_name(kFedora), "'Fedora'");
    EXPECT_EQ(tc::os_name(tc::distro_from_text("")), "Linux");
    EXPECT_EQ(tc::distro_from_text("ID_LIKE=debian\n").id, "") << "ID_LIKE must not be taken for ID";

    const std::pair<tc::Distro, const char*> searches[] = { { kArch, "pacman -Ss sdl2" },
        { kSuse, "zypper search sdl2" }, { kFedora, "dnf search sdl2" }, { kUbuntu, "apt search sdl2" },
        { kAlpine, "sdl2" } };
    for (const auto& [d, want] : searches)
        EXPECT_EQ(tc::search_command("sdl2", d), want);
    EXPECT_EQ(tc::install_command({ "nasm", "gcc" }, kSuse), "sudo zypper install nasm gcc");
    EXPECT_EQ(tc::install_command({ "nasm", "gcc" }, kAlpine), "nasm, gcc");
    // One need can map to several packages of the distribution, and a lib: need maps to none.
    EXPECT_EQ(tc::packages_for("crt32", kArch), (Lines { "lib32-glibc", "lib32-gcc-libs" }));
    EXPECT_EQ(tc::packages_for("crt32", kSuse), (Lines { "gcc-32bit", "glibc-devel-32bit" }));
    EXPECT_EQ(tc::packages_for("ld", kAlpine), (Lines { "binutils" }));
    EXPECT_TRUE(tc::packages_for("lib:m", kUbuntu).empty());
}

TEST(Needs, ItemsFromDiagnostics)
{
    using K = tc::DiagKind;
    auto stop = [](K kind, const char* what) {
        tc::Diag d;
        d.kind = kind;
        d.what = what;
        return d;
    };
    // A Diag with a message but no kind. With the repeats below, the result lists each need once
    // in first-seen order, and the missing source file adds nothing.
    tc::Diag message;
    message.msg = "missing:lib:m"; // the source's own %error: no code
    std::vector<tc::Diag> diags { stop(K::MissingTool, "nasm"), message, stop(K::MissingTool, "nasm"),
        stop(K::MissingLib, "m"), stop(K::MissingTool, "crt32"), stop(K::MissingSource, "/a.asm") };
    EXPECT_EQ(needs::from_diags(diags), (Lines { "nasm", "lib:m", "crt32" }));
    EXPECT_TRUE(needs::from_diags({}).empty());
}

TEST(Needs, ToolsShareOneInstallCommand)
{
    EXPECT_NE(command("need.install", "sudo apt install nasm").find("sudo apt install nasm"), std::string::npos);
    // The advice lines keep the repeated nasm, but the one install line lists each package once:
    // nasm, then binutils for ld.
    EXPECT_EQ(needs::explain({ "nasm", "ld", "nasm" }, kUbuntu, ""),
        (Lines { L10n::tr("need.nasm"), L10n::tr("need.ld"), L10n::tr("need.nasm"),
            command("need.install", "sudo apt install nasm binutils") }));
    // Rocky reaches dnf through its ID_LIKE; crt32 expands to two packages and cc to gcc, all in
    // one command.
    EXPECT_EQ(needs::explain({ "crt32", "cc" }, kRocky, ""),
        (Lines { L10n::tr("need.crt32"), L10n::tr("need.cc"),
            command("need.install", "sudo dnf install glibc-devel.i686 libgcc.i686 gcc") }));
    EXPECT_EQ(last_of(needs::explain({ "crt32" }, kAlpine, "")), command("need.install", "gcc-multilib"));

    std::string line = needs::explain_line({ "nasm" });
    Lines lines = needs::explain({ "nasm" });
    ASSERT_EQ(lines.size(), 2u);
    // explain_line joins the advice line and the install line, minus its indent, with one space.
    EXPECT_EQ(line, lines[0] + " " + lines[1].substr(4));
    EXPECT_EQ(needs::explain_line({}), "");
}

TEST(Needs, LibrariesGetSearchHintsOrTheSnapNote)
{
    EXPECT_EQ(needs::explain({ "lib:-lSDL2" }, kArch, ""),
        (Lines { L10n::tr("need.lib", "-lSDL2"), command("need.search", "pacman -Ss sdl2") }));
    // A non-empty snap path as the third argument replaces the search hint with the snap.lib note.
    EXPECT_EQ(needs::explain({ "lib:-lSDL2" }, kArch, "/snap/qx/current"),
        (Lines { L10n::tr("need.lib", "-lSDL2"), "    " + L10n::tr("snap.lib") }));
    // The term drops -l or -l:, leading dashes, any folder, a lib prefix and .so or .a with
    // version suffixes, then lowercases; a bare lib stays, and text with shell characters is
    // single-quoted, with an inner quote written as '\''.
    const std::pair<const char*, const char*> terms[] = { { "-l:libFoo.so.3", "foo" }, { "/opt/x/libBar.a", "bar" },
        { "libz.so", "z" }, { "libm", "m" }, { "lib", "lib" }, { "Qt5Core", "qt5core" }, { "a`id`b", "'a`id`b'" },
        { "x$(id);y", "'x$(id);y'" }, { "it's", "'it'\\''s'" }, { "-l--all", "all" } };
    for (const auto& [word, term] : terms)
        EXPECT_EQ(needs::explain({ std::string("lib:") + word }, kAlpine, ""),
            (Lines { L10n::tr("need.lib", word), command("need.search", term) }));
}
