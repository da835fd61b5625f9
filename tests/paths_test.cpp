#include "base/paths.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using namespace testutil;

namespace {

// config_dir is decided once per process, so each case runs in a child
// with its own environment and working directory.
std::string config_dir_in_child(const std::vector<std::pair<const char*, const char*>>& env,
                                const std::string& cwd)
{
    return run_in_child(env, [&] { return chdir(cwd.c_str()) == 0 ? paths::config_dir() : std::string("no chdir"); });
}

int mode_of(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

TEST(Paths, ConfigDirFromXdgOrHome)
{
    TempDir tmp;
    std::string xdg = tmp.file("xdg/deeper");
    EXPECT_EQ(config_dir_in_child({ { "XDG_CONFIG_HOME", xdg.c_str() } }, tmp.path()),
              xdg + "/qxFerndockAssemblerIDE");
    EXPECT_EQ(mode_of(xdg + "/qxFerndockAssemblerIDE"), 0700);

    std::string home = tmp.file("home");
    EXPECT_EQ(config_dir_in_child({ { "XDG_CONFIG_HOME", "" }, { "HOME", home.c_str() } }, tmp.path()),
              home + "/.config/qxFerndockAssemblerIDE");
    EXPECT_TRUE(file_exists(home + "/.config/qxFerndockAssemblerIDE"));

    // A link planted where the folder belongs is not followed, nor is a file
    // taken for it: the run keeps nothing.
    std::string elsewhere = tmp.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    for (const char* kind : { "link", "file" }) {
        std::string base = tmp.file(std::string("planted-") + kind);
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        std::string at = base + "/qxFerndockAssemblerIDE";
        if (kind[0] == 'l')
            ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0);
        else
            ASSERT_TRUE(write_file(at, "x"));
        EXPECT_EQ(config_dir_in_child({ { "XDG_CONFIG_HOME", base.c_str() } }, tmp.path()), "") << kind;
    }
    EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{});
}

TEST(Paths, TakesOverTheOlderDirectory)
{
    TempDir tmp;
    std::string base = tmp.file("cfg");
    mkdir(base.c_str(), 0700);
    ASSERT_EQ(mkdir((base + "/qxFerndockAssembler").c_str(), 0755), 0);
    write_file(base + "/qxFerndockAssembler/settings.dat", "sealed");
    for (const char* left : { ".log", ".log.1", ".lock" })
        write_file(base + "/qxFerndockAssembler/qxFerndockAssembler" + left, "old");

    EXPECT_EQ(config_dir_in_child({ { "XDG_CONFIG_HOME", base.c_str() } }, tmp.path()),
              base + "/qxFerndockAssemblerIDE");
    EXPECT_EQ(read_file(base + "/qxFerndockAssemblerIDE/settings.dat"), "sealed");
    EXPECT_EQ(names_in(base + "/qxFerndockAssemblerIDE"), std::vector<std::string>{ "settings.dat" });
    EXPECT_FALSE(file_exists(base + "/qxFerndockAssembler"));
}

// Fault mended: without HOME and XDG_CONFIG_HOME the configuration folder
// was made in the working folder, taking over a folder of the older name
// there and deleting its log. Now home comes from the password database;
// without a usable one the run keeps nothing and says so once.
TEST(Paths, WithoutHomeNeverTheWorkingFolder)
{
    TempDir tmp;
    // Relative values name no folder either.
    for (const char* home : { (const char*)nullptr, "", "rel/home" }) {
        std::string got = run_in_child({ { "XDG_CONFIG_HOME", home ? "rel/xdg" : nullptr }, { "HOME", home } },
                                       [] { return paths::home_dir(); });
        const passwd* pw = getpwuid(geteuid());
        ASSERT_NE(pw, nullptr);
        EXPECT_EQ(got, pw->pw_dir) << (home ? home : "unset");
    }

    // The user's way: an emptied environment, as a user whose database home
    // cannot be made (nobody's is /nonexistent), building in a folder that
    // holds a folder of the older name.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run as nobody";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody || access(nobody->pw_dir, F_OK) == 0)
        GTEST_SKIP() << "nobody has a home folder here";
    ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    std::string old = tmp.file(".qxFerndockAssembler");
    ASSERT_EQ(mkdir(old.c_str(), 0755), 0);
    write_file(old + "/qxFerndockAssembler.log", "their log\n");
    write_file(tmp.file("hello.asm"), "section .text\nglobal _start\n_start:\n mov eax, 60\n syscall\n");
    RunResult r = run({ "env", "-i", "PATH=/usr/bin:/bin", "setpriv", "--reuid=nobody", "--regid=nogroup",
                        "--clear-groups", exe_path(), "--build", "hello.asm" },
                      {}, tmp.path());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const std::string said = "running without settings, log or recovery";
    size_t first = r.err.find(said);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, first + 1), std::string::npos) << "said once: " << r.err;
    EXPECT_EQ(read_file(old + "/qxFerndockAssembler.log"), "their log\n");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{ ".qxFerndockAssembler", "hello", "hello.asm" }));
}

TEST(Paths, BothDirectoriesExistNothingMoves)
{
    TempDir tmp;
    std::string base = tmp.file("cfg");
    mkdir(base.c_str(), 0700);
    mkdir((base + "/qxFerndockAssembler").c_str(), 0700);
    mkdir((base + "/qxFerndockAssemblerIDE").c_str(), 0700);
    write_file(base + "/qxFerndockAssembler/qxFerndockAssembler.log", "old");
    write_file(base + "/qxFerndockAssemblerIDE/settings.dat", "new");
    config_dir_in_child({ { "XDG_CONFIG_HOME", base.c_str() } }, tmp.path());
    EXPECT_EQ(read_file(base + "/qxFerndockAssembler/qxFerndockAssembler.log"), "old");
    EXPECT_EQ(read_file(base + "/qxFerndockAssemblerIDE/settings.dat"), "new");
}

TEST(Paths, PackageKindAndSandbox)
{
    struct Case {
        const char* snap;
        const char* flatpak;
        const char* appdir;
        const char* kind;
        bool sandboxed;
    };
    const Case cases[] = {
        { "/snap/x", nullptr, "/app", "snap", true },
        { nullptr, "org.x", nullptr, "flatpak", true },
        { nullptr, nullptr, "/tmp/.mount", "appimage", false },
        { "", "", "", "plain", false },
        { nullptr, nullptr, nullptr, "plain", false },
    };
    for (const auto& c : cases) {
        auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
        set("SNAP", c.snap);
        set("FLATPAK_ID", c.flatpak);
        set("APPDIR", c.appdir);
        EXPECT_STREQ(paths::package_kind(), c.kind);
        EXPECT_EQ(paths::is_sandboxed(), c.sandboxed) << c.kind;
    }
    unsetenv("SNAP");
    unsetenv("FLATPAK_ID");
    unsetenv("APPDIR");
}

TEST(Paths, ExeDirIsTheDirectoryOfThisBinary)
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    std::string self(buf, size_t(n));
    EXPECT_EQ(paths::exe_dir(), self.substr(0, self.rfind('/')));
}
