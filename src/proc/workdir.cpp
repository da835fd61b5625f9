// The work directory: one per process inside the per-user one, so builds
// and conversions of processes running side by side never share a file.
#include "proc/workdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tc {

namespace {

constexpr const char* kRunPrefix = "run-";
// Written into each process folder as it is made, readable by its owner
// alone: the sweep enters no folder without it, whatever the folder's name.
constexpr const char* kMarkName = ".qxFerndockAssemblerIDE-work";
constexpr const char* kMarkText = "qxFerndockAssemblerIDE work folder\n";
constexpr mode_t kMarkMode = 0400;

// Why the last folder could not be made on this thread, and why this
// process has no work folder (empty while it has one).
thread_local std::string t_failure;
std::string g_no_work_dir;

// Removes everything below the open directory `dir_fd` (which it closes).
// Links are removed, never followed; the depth is bounded because nothing
// the program writes nests deeper.
void empty_dir(int dir_fd, int depth)
{
    DIR* d = fdopendir(dir_fd);
    if (!d) {
        close(dir_fd);
        return;
    }
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (unlinkat(dirfd(d), e->d_name, 0) == 0 || errno != EISDIR || depth <= 0)
            continue;
        int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            empty_dir(sub, depth - 1);
        unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
    }
    closedir(d);
}

bool pid_alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// A process directory is stale when its owner is gone: its pid names no
// living process and nobody holds the lock on the directory. Both are asked,
// because a pid can look different from another pid namespace, and the lock
// is not yet taken in the moment after the directory was made.
bool is_stale(const std::string& path, pid_t pid)
{
    // Our own pid on a directory we have not made is an earlier process's.
    if (pid != getpid() && pid_alive(pid))
        return false;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return !held;
}

// A folder this program made: a folder (not a link) of this user, mode
// 0700, holding the mark as we write it, a regular file of this user
// readable by them alone.
bool is_ours(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 07777) != 0700)
        return false;
    int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    int fd = openat(dir, kMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(dir);
    if (fd < 0)
        return false;
    char buf[64] = {};
    size_t want = strlen(kMarkText);
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 07777) == kMarkMode
        && size_t(st.st_size) == want && read(fd, buf, sizeof buf) == ssize_t(want) && memcmp(buf, kMarkText, want) == 0;
    close(fd);
    return ok;
}

bool write_mark(const std::string& dir)
{
    int fd = open((dir + "/" + kMarkName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMarkMode);
    if (fd < 0)
        return false;
    size_t want = strlen(kMarkText);
    bool ok = write(fd, kMarkText, want) == ssize_t(want) && fchmod(fd, kMarkMode) == 0;
    return close(fd) == 0 && ok;
}

// A per-user folder we may work in: a folder (not a link) of this user
// that nobody else may write to.
bool usable_user_dir(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

void remove_stale(const std::string& user_dir)
{
    DIR* d = opendir(user_dir.c_str());
    if (!d)
        return;
    size_t prefix = strlen(kRunPrefix);
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, kRunPrefix, prefix) != 0)
            continue;
        char* end = nullptr;
        long pid = strtol(e->d_name + prefix, &end, 10);
        if (end == e->d_name + prefix || *end != '-' || pid <= 0 || pid > INT_MAX)
            continue;
        std::string path = user_dir + "/" + e->d_name;
        if (!is_ours(path))
            continue;
        if (is_stale(path, pid_t(pid)))
            remove_process_dir(path);
    }
    closedir(d);
}

// The directory removed when the process ends; fixed storage, because the
// exit handler runs after static strings have been destroyed.
char g_exit_dir[PATH_MAX];
pid_t g_exit_owner;

void remove_at_exit()
{
    // A forked child that exits must not take its parent's files along.
    if (g_exit_dir[0] && getpid() == g_exit_owner)
        remove_process_dir(g_exit_dir);
}

} // namespace

std::string choose_temp_dir(const std::string& runtime_dir)
{
    // Only places the program decides on itself; never the working folder,
    // which is the user's.
    std::string why;
    std::vector<std::string> bases;
    if (!runtime_dir.empty() && runtime_dir[0] == '/')
        bases.push_back(runtime_dir);
    bases.push_back("/tmp");
    for (const std::string& base : bases) {
        std::string candidate = base + "/qxFerndockAssemblerIDE-" + std::to_string(getuid());
        if (mkdir(candidate.c_str(), 0700) != 0 && errno != EEXIST && why.empty())
            why = candidate + ": " + strerror(errno);
        if (usable_user_dir(candidate))
            return candidate;
        if (why.empty())
            why = candidate + ": not a private folder of this user";
    }
    char tmpl[] = "/tmp/qxFerndockAssemblerIDE-XXXXXX";
    if (mkdtemp(tmpl))
        return tmpl;
    t_failure = why.empty() ? std::string("/tmp: ") + strerror(errno) : why;
    return {};
}

std::string make_process_dir(const std::string& user_dir, int* lock_fd)
{
    *lock_fd = -1;
    if (user_dir.empty())
        return {};
    remove_stale(user_dir);
    std::string tmpl = user_dir + "/" + kRunPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        t_failure = user_dir + ": " + strerror(errno);
        return {};
    }
    // The lock is taken on the directory itself: no file to create, which
    // on some file systems costs a noticeable part of a small build.
    int fd = open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_mark(tmpl)) {
        t_failure = tmpl + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        remove_process_dir(tmpl);
        return {};
    }
    *lock_fd = fd;
    return tmpl;
}

std::string work_dir_failure()
{
    temp_dir();
    return g_no_work_dir;
}

void remove_process_dir(const std::string& dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    empty_dir(fd, 4);
    rmdir(dir.c_str());
}

namespace {
thread_local std::string t_job_dir; // the calling thread's JobDir, if any
std::atomic<unsigned> g_job_serial;
} // namespace

JobDir::JobDir()
{
    m_outer = t_job_dir;
    std::string base = temp_dir();
    std::string dir = base + "/job-" + std::to_string(++g_job_serial) + "-XXXXXX";
    if (!mkdtemp(dir.data()))
        return;
    m_path = dir;
    t_job_dir = dir;
}

JobDir::~JobDir()
{
    if (m_path.empty())
        return;
    t_job_dir = m_outer;
    remove_process_dir(m_path);
}

std::string job_dir() { return t_job_dir; }

void use_job_dir(const std::string& dir) { t_job_dir = dir; }

std::string temp_dir()
{
    if (!t_job_dir.empty())
        return t_job_dir;
    // Never destroyed: a detached worker (a line for nasm) may still ask
    // for it while the process runs its exit handlers.
    static const std::string& dir = *new std::string([] {
        const char* env = getenv("XDG_RUNTIME_DIR");
        std::string user = choose_temp_dir(env ? env : "");
        int lock_fd = -1;
        std::string mine = make_process_dir(user, &lock_fd);
        if (!mine.empty() && mine.size() >= sizeof g_exit_dir) {
            t_failure = mine + ": " + strerror(ENAMETOOLONG);
            close(lock_fd);
            remove_process_dir(mine);
            mine.clear();
        }
        // Without a folder of its own the process makes nothing: a folder
        // in which nothing can be created stands in, so a caller that did
        // not ask work_dir_failure still writes nowhere else.
        if (mine.empty()) {
            g_no_work_dir = t_failure.empty() ? std::string("no folder could be made") : t_failure;
            return std::string(kNoWorkDir);
        }
        // The lock stays held, and so the directory marked in use, until
        // the process ends.
        memcpy(g_exit_dir, mine.c_str(), mine.size() + 1);
        g_exit_owner = getpid();
        atexit(remove_at_exit);
        return mine;
    }());
    return dir;
}

} // namespace tc
