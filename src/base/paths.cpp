#include "base/paths.h"

#include "base/textutil.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace paths {

namespace {

const char* kDirName = "qxFerndockAssemblerIDE";

// An environment variable counts only when it exists and is not empty.
const char* env(const char* name)
{
    const char* v = getenv(name);
    return (v && *v) ? v : nullptr;
}

bool is_dir(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The program used to be called qxFerndockAssembler; its directory moves
// over once, leaving behind the files that only the old program used.
void take_over_older(const std::string& dir)
{
    struct stat st {};
    if (dir.size() <= 3 || stat(dir.c_str(), &st) == 0)
        return;
    std::string old_dir = dir.substr(0, dir.size() - 3);
    if (!is_dir(old_dir) || rename(old_dir.c_str(), dir.c_str()) != 0)
        return;
    for (const char* leftover : { ".log", ".log.1", ".lock" })
        unlink((dir + "/qxFerndockAssembler" + leftover).c_str());
}

// A folder named by the environment counts only as an absolute path: a
// relative one would put the user's settings wherever the program started.
const char* env_folder(const char* name)
{
    const char* v = env(name);
    return v && v[0] == '/' ? v : nullptr;
}

std::string compute_config_dir()
{
    std::string dir;
    std::string why;
    if (const char* xdg = env_folder("XDG_CONFIG_HOME"))
        dir = std::string(xdg) + "/" + kDirName;
    else if (std::string home = home_dir(); !home.empty())
        dir = home + "/.config/" + kDirName;
    else
        why = "no home folder (HOME is not set and the password database names none)";
    if (!dir.empty()) {
        take_over_older(dir);
        make_dirs(dir);
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0)
            why = dir + ": " + strerror(errno);
        else if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            why = dir + ": not a folder of this user";
    }
    if (!why.empty()) {
        // Said once, at the first question; everything that would live there
        // (settings, log, recovery copies) is then simply not kept.
        fprintf(stderr, "qxFerndockAssemblerIDE: %s: running without settings, log or recovery\n", why.c_str());
        return {};
    }
    return dir;
}

} // namespace

std::string home_dir()
{
    if (const char* home = env_folder("HOME"))
        return home;
    // The password database's answer for this user: a start with an emptied
    // environment (env -i, a service) must not make the working folder home.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(hint > 0 ? hint : 4096));
    for (;;) {
        passwd pw {};
        passwd* found = nullptr;
        int err = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found);
        if (err == ERANGE && buf.size() < (size_t(1) << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (err != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/')
            return {};
        return pw.pw_dir;
    }
}

void make_dirs(const std::string& dir)
{
    if (is_dir(dir))
        return;
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/')
            continue;
        std::string prefix = dir.substr(0, i);
        if (prefix.size() > 1)
            mkdir(prefix.c_str(), 0700);
    }
}

std::string config_dir()
{
    static const std::string dir = compute_config_dir();
    return dir;
}

const char* package_kind()
{
    if (env("SNAP"))
        return "snap";
    if (env("FLATPAK_ID"))
        return "flatpak";
    if (env("APPDIR"))
        return "appimage";
    return "plain";
}

std::string exe_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return textutil::folder_name(std::string(buf, size_t(n)), textutil::BareName::Empty);
}

bool is_sandboxed()
{
    return env("SNAP") || env("FLATPAK_ID");
}

} // namespace paths
