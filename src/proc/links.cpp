#include "proc/links.h"

#include "proc/child.h"
#include "proc/tools.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace links {
namespace {

struct Failed {
    std::mutex mutex;
    std::vector<std::string> urls;
    std::atomic<uint64_t> generation { 0 };
};

// Never destroyed: a reaper thread may still wait when the program ends.
Failed& failed()
{
    static Failed* f = new Failed;
    return *f;
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Waits for the opener off the main thread; the opener may wait for the
// browser it started.
void reap(pid_t pid, std::string url)
{
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    Failed& f = failed();
    if (r == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.urls.push_back(std::move(url));
    }
    f.generation.fetch_add(1);
}

// The opener's side: nothing of the window (its X connection, the log, the
// lock) is handed on to the browser, input comes from nowhere, and it runs
// in a session of its own that may outlive us. Only system calls, so it is
// safe between vfork and exec; a failed exec leaves its reason in `error`.
[[noreturn]] __attribute__((noinline)) void exec_opener(const char* path, char* const* argv, volatile int* error)
{
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0)
        dup2(null_fd, 0);
    child::prepare(getppid(), child::Group::Session, child::Ends::Alone);
    execve(path, argv, environ);
    *error = errno ? errno : ENOEXEC;
    _exit(127);
}

} // namespace

bool acceptable(const std::string& url)
{
    if (!starts_with(url, "http://") && !starts_with(url, "https://") && !starts_with(url, "mailto:"))
        return false;
    size_t rest = url.find(':') + 1;
    while (rest < url.size() && url[rest] == '/')
        ++rest;
    if (rest >= url.size())
        return false;
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7F)
            return false;
    return true;
}

Opened open(const std::string& url)
{
    if (!acceptable(url))
        return Opened::Refused;
    std::string opener = tc::find_tool_auto("xdg-open");
    if (opener.empty())
        return Opened::NoOpener;

    std::string name = "xdg-open", arg = url;
    char* argv[] = { name.data(), arg.data(), nullptr };
    volatile int exec_error = 0;
    sigset_t old_mask;
    child::hold_signals(&old_mask);
    // vfork, like the tool runner: the child only makes system calls.
    pid_t pid = vfork();
    if (pid == 0)
        exec_opener(opener.c_str(), argv, &exec_error);
    child::release_signals(old_mask);
    if (pid < 0)
        return Opened::NoOpener;
    // The child has exec'd or ended when vfork returns here: a failed exec
    // (a broken opener) is known now.
    if (exec_error != 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return Opened::NoOpener;
    }
    try {
        std::thread(reap, pid, url).detach();
    } catch (const std::system_error&) {
        // No thread to wait: the opener's answer is lost, not the link.
        return Opened::Started;
    }
    return Opened::Started;
}

std::vector<std::string> take_failed()
{
    Failed& f = failed();
    std::lock_guard<std::mutex> lock(f.mutex);
    std::vector<std::string> out;
    out.swap(f.urls);
    return out;
}

uint64_t generation()
{
    return failed().generation.load();
}

} // namespace links
