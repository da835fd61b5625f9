// Running the external tools as child processes with a time limit, and
// ending everything of ours when we end.
#include "base/monotonic.h"
#include "proc/run.h"

#include "proc/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tc {

namespace {

constexpr size_t kOutputCap = 4194304;
constexpr size_t kReadChunk = 4096;

using monotonic::now_ms;

// A worker's cancel flag.
thread_local const std::atomic<bool>* t_cancel = nullptr;

bool cancelled() { return t_cancel && t_cancel->load(); }

// Process groups of the tools running now, one slot each, so that a signal
// handler can end them without taking a lock. A slot is emptied before its
// child is reaped, while the pid cannot yet belong to anyone else.
constexpr int kToolSlots = 32;
std::atomic<pid_t> g_tool_groups[kToolSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);
// Threads between starting a tool and putting it on record; they hold the
// ending signals back meanwhile, so the handler runs on another thread and
// can wait for them.
std::atomic<int> g_starting;

int claim_slot(pid_t pid)
{
    for (int i = 0; i < kToolSlots; ++i) {
        pid_t empty = 0;
        if (g_tool_groups[i].compare_exchange_strong(empty, pid))
            return i;
    }
    return -1;
}

void release_slot(int slot)
{
    if (slot >= 0)
        g_tool_groups[slot].store(0);
}

// The signals that end the program from outside. The tools run in process
// groups of their own, so a Ctrl-C at the terminal never reaches them.
constexpr int kEndSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

void on_end_signal(int sig)
{
    int saved = errno;
    kill_running_tools();
    end_descendants();
    errno = saved;
    // The handler was reset on entry: the signal now takes its default
    // effect, ending the program as it would have without the handler.
    raise(sig);
}

// Installed with the first tool run, for the signals whose default effect
// would end the program; an inherited "ignore" is left alone.
void arm_end_signals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kEndSignals) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
                continue;
            struct sigaction sa {};
            sa.sa_handler = on_end_signal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESETHAND | SA_RESTART;
            sigaction(sig, &sa, nullptr);
        }
    });
}

// ---- what this process started, ended with it (all async-signal-safe) ----

// In the environment of every program we start (a tool, the debugged
// program), and so of all they start in turn: what carries it is ours to
// end. A browser, a mail program or a session bus that a library started
// does not.
constexpr char kRunMarkName[] = "QXASM_STARTED_BY";
constexpr char kRunMark[] = "QXASM_STARTED_BY=qxFerndockAssemblerIDE";

// Appends text to a fixed buffer; false when it does not fit.
bool put(char* buf, size_t cap, size_t* at, const char* text)
{
    for (; *text; ++text) {
        if (*at + 1 >= cap)
            return false;
        buf[(*at)++] = *text;
    }
    buf[*at] = 0;
    return true;
}

bool put_number(char* buf, size_t cap, size_t* at, long v)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 23);
    char text[24];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = 0;
    return put(buf, cap, at, text);
}

// "/proc/<pid>/<name>" into path; false when it does not fit.
bool proc_file(char (&path)[64], pid_t pid, const char* name)
{
    size_t at = 0;
    return put(path, sizeof path, &at, "/proc/") && put_number(path, sizeof path, &at, pid)
        && put(path, sizeof path, &at, "/") && put(path, sizeof path, &at, name);
}

// Reads the stat line of a process into buf (NUL-terminated); its length,
// 0 when it cannot be read. *state is the index of the state letter,
// which follows the last ')' (the name may hold one), or -1.
ssize_t read_stat(pid_t pid, char* buf, size_t cap, ssize_t* state)
{
    *state = -1;
    char path[64];
    if (!proc_file(path, pid, "stat"))
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, buf, cap - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = 0;
    ssize_t close_paren = n - 1;
    while (close_paren >= 0 && buf[close_paren] != ')')
        --close_paren;
    if (close_paren >= 0 && close_paren + 2 < n)
        *state = close_paren + 2;
    return n;
}

// Whether the process has ended and waits to be collected: a zombie has no
// environment left to read.
bool zombie(pid_t pid)
{
    char buf[512];
    ssize_t state = -1;
    read_stat(pid, buf, sizeof buf, &state);
    return state < 0 || buf[state] == 'Z' || buf[state] == 'X';
}

// Whether the environment of the process carries our mark. A process in
// the middle of its exec shows an empty environment for a moment: it is
// read again, briefly, rather than taken for another's.
bool ours(pid_t pid)
{
    char path[64];
    if (!proc_file(path, pid, "environ"))
        return false;
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Entries are NUL-separated; the mark is matched as one whole entry.
        constexpr long kMark = sizeof kRunMark - 1;
        char buf[4096];
        long pos = 0; // characters of the mark matched in this entry; -1: another entry
        bool found = false;
        ssize_t total = 0;
        for (ssize_t n; !found && (n = read(fd, buf, sizeof buf)) > 0;) {
            total += n;
            for (ssize_t i = 0; i < n && !found; ++i) {
                if (buf[i] == 0) {
                    found = pos == kMark;
                    pos = 0;
                } else if (pos >= 0) {
                    pos = pos < kMark && buf[i] == kRunMark[pos] ? pos + 1 : -1;
                }
            }
        }
        close(fd);
        if (total > 0 || zombie(pid))
            return found;
        timespec pause { 0, 1000000 };
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The children of any process, through its threads' lists; at most `cap`.
size_t children_of(pid_t pid, pid_t* out, size_t cap)
{
    char path[64];
    if (!proc_file(path, pid, "task"))
        return 0;
    int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    size_t count = 0;
    alignas(8) char ents[2048];
    for (long got; (got = syscall(SYS_getdents64, dir, ents, sizeof ents)) > 0;) {
        for (long off = 0; off < got;) {
            const char* name = ents + off + 19; // d_ino, d_off, d_reclen, d_type
            off += *reinterpret_cast<const unsigned short*>(ents + off + 16);
            if (name[0] < '0' || name[0] > '9')
                continue;
            char list[96];
            size_t len = 0;
            if (!put(list, sizeof list, &len, path) || !put(list, sizeof list, &len, "/")
                || !put(list, sizeof list, &len, name) || !put(list, sizeof list, &len, "/children"))
                continue;
            int fd = open(list, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char buf[1024];
            long v = -1;
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] >= '0' && buf[i] <= '9') {
                        v = (v < 0 ? 0 : v * 10) + (buf[i] - '0');
                    } else if (v >= 0) {
                        if (count < cap)
                            out[count++] = pid_t(v);
                        v = -1;
                    }
                }
            if (v >= 0 && count < cap)
                out[count++] = pid_t(v);
            close(fd);
        }
    }
    close(dir);
    return count;
}

// The start time of a process (field 22 of its stat), 0 when it is gone:
// with the pid it names one process, however pids are reused.
unsigned long long start_time(pid_t pid)
{
    char buf[1024];
    ssize_t state = -1;
    const ssize_t n = read_stat(pid, buf, sizeof buf, &state);
    if (state < 0 || buf[state] == 'Z')
        return 0; // a zombie has ended already
    // After ")": state is field 3; the start time is field 22.
    int field = 2;
    ssize_t i = state - 1;
    for (; i < n && field < 22; ++i)
        if (buf[i] == ' ')
            ++field;
    unsigned long long v = 0;
    for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
        v = v * 10 + unsigned(buf[i] - '0');
    return v;
}

// The guard: a small process of ours that outlives a kill -9 of this one.
// It learns, several times a second, what runs below us, and when we are
// gone (its pipe from us reads end of file) it ends that, so a daemon of
// the debugged program or of a tool never outlives us in any way we end.
// Only system calls after the fork: the parent may run threads.
constexpr size_t kGuardMax = 1024;
constexpr int kGuardPollMs = 20;
std::atomic<pid_t> g_guard { 0 };

struct Seen {
    pid_t pid;
    unsigned long long start;
};

// Everything of ours below `root` (the guard is not), breadth first; what
// is not ours is passed over with all below it.
size_t below(pid_t root, pid_t self, Seen* out, size_t cap)
{
    size_t n = 0;
    pid_t kids[256];
    size_t k = children_of(root, kids, 256);
    for (size_t i = 0; i < k && n < cap; ++i)
        if (kids[i] != self)
            out[n++] = { kids[i], 0 };
    for (size_t next = 0; next < n; ++next) {
        out[next].start = start_time(out[next].pid);
        if (out[next].start == 0 || !ours(out[next].pid)) {
            out[next] = out[--n];
            --next;
            continue;
        }
        k = children_of(out[next].pid, kids, 256);
        for (size_t i = 0; i < k && n < cap; ++i)
            out[n++] = { kids[i], 0 };
    }
    return n;
}

[[noreturn]] void guard_main(int fd, pid_t parent)
{
    // A terminal's Ctrl-C and the group's signals are for the program: the
    // guard goes only when its work is done.
    setsid();
    for (int sig : kEndSignals)
        signal(sig, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    dup2(fd, 0);
    syscall(SYS_close_range, 1u, ~0u, 0u);
    // Nothing of the program's is held: not its folder, not its files.
    if (chdir("/") != 0) { }
    const pid_t self = getpid();
    static Seen seen[kGuardMax];
    size_t n = 0;
    for (;;) {
        pollfd p { 0, POLLIN, 0 };
        int r = poll(&p, 1, kGuardPollMs);
        if (r > 0) {
            char c;
            if (read(0, &c, 1) <= 0)
                break;
            continue;
        }
        if (r < 0 && errno != EINTR)
            break;
        // Added to, not replaced: while a kill -9 takes our threads one by
        // one, a look shows only part of the tree, and the pipe reads end
        // of file only after the last thread. What has ended is dropped.
        static Seen now[kGuardMax];
        size_t k = below(parent, self, now, kGuardMax);
        for (size_t i = 0; i < n && k < kGuardMax; ++i) {
            bool again = false;
            for (size_t j = 0; j < k && !again; ++j)
                again = now[j].pid == seen[i].pid && now[j].start == seen[i].start;
            if (!again && start_time(seen[i].pid) == seen[i].start)
                now[k++] = seen[i];
        }
        std::copy(now, now + k, seen);
        n = k;
    }
    // The program is gone: what it had below it is stopped (so it starts
    // nothing more), searched for what it started meanwhile, then ended.
    static Seen all[kGuardMax];
    size_t total = 0;
    auto known = [&](pid_t pid) {
        for (size_t i = 0; i < total; ++i)
            if (all[i].pid == pid)
                return true;
        return false;
    };
    for (size_t i = 0; i < n; ++i)
        if (start_time(seen[i].pid) == seen[i].start)
            all[total++] = seen[i];
    for (int round = 0; round < 8; ++round) {
        size_t before = total;
        for (size_t i = 0; i < before; ++i)
            kill(all[i].pid, SIGSTOP);
        timespec pause { 0, 2000000 };
        nanosleep(&pause, nullptr);
        for (size_t i = 0; i < before && total < kGuardMax; ++i) {
            Seen found[256];
            size_t k = below(all[i].pid, self, found, 256);
            for (size_t j = 0; j < k && total < kGuardMax; ++j)
                if (!known(found[j].pid))
                    all[total++] = found[j];
        }
        if (total == before)
            break;
    }
    for (size_t i = 0; i < total; ++i)
        if (start_time(all[i].pid) == all[i].start)
            kill(all[i].pid, SIGKILL);
    _exit(0);
}

void start_guard()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        guard_main(fds[0], parent);
    }
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        return;
    }
    // The write end stays open, unused, until this process ends.
    g_guard.store(pid);
}

// Waits for the child's exit, without reaping it; false when none came
// by `deadline`. Without a process descriptor it waits without a limit.
bool wait_exit(pid_t pid, int pidfd, int64_t deadline)
{
    if (pidfd >= 0) {
        for (;;) {
            int64_t left = deadline - now_ms();
            if (left < 1)
                return false;
            pollfd p { pidfd, POLLIN, 0 };
            int n = poll(&p, 1, int(left));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
    }
    siginfo_t info {};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
    return true;
}

// The child's side of run: plumbing, then the program. Only system calls,
// so it is safe between vfork and exec; a failed exec leaves its errno in
// `exec_error`, which the parent, sharing this memory until then, reads.
[[noreturn]] __attribute__((noinline)) void exec_child(int out_fd, const char* cwd, char* const* argv,
                                                       char* const* envp, pid_t parent, volatile int* exec_error)
{
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0)
        dup2(null_fd, 0);
    // The tool ends with us, even when we are killed outright, in a group
    // of its own, so a time-limit kill also reaches what the tool started
    // itself (cc runs collect2 and ld).
    if (!child::prepare(parent, child::Group::Own, child::Ends::WithUs))
        _exit(126);
    if (cwd && chdir(cwd) != 0)
        _exit(126);
    execve(argv[0], argv, envp);
    *exec_error = errno;
    _exit(127);
}

} // namespace

namespace {

// A tool or debugged program of ours, running now (its slot is taken).
bool on_record(pid_t pid)
{
    for (const auto& slot : g_tool_groups)
        if (slot.load() == pid)
            return true;
    return false;
}

// Hands each child we have (but the guard) to `end_one`, which says whether
// it ended, round by round: ending a child hands its own children to us (the
// sub-reaper), one generation a round, until a round ends nothing.
template <typename EndOne> void end_in_rounds(int rounds, EndOne end_one)
{
    for (int round = 0; round < rounds; ++round) {
        pid_t kids[512];
        size_t n = children_of(getpid(), kids, 512);
        int ended = 0;
        for (size_t i = 0; i < n; ++i)
            if (kids[i] != g_guard.load() && end_one(kids[i]))
                ++ended;
        if (ended == 0)
            break;
    }
}

} // namespace

void end_descendants()
{
    int saved = errno;
    // Until only what is not ours is left.
    end_in_rounds(256, [](pid_t kid) {
        if (!on_record(kid) && !ours(kid)) {
            // Not ours, or already ended (a killed tool's environment is
            // gone): collected if it has ended, so what it started comes to
            // us for the next round.
            int status = 0;
            return waitpid(kid, &status, WNOHANG | __WALL) == kid && (WIFEXITED(status) || WIFSIGNALED(status));
        }
        kill(kid, SIGKILL);
        // Until it is gone: a traced program may report a stop that was
        // queued before, and its children come to us only at its end.
        // Another thread may reap it first; then there is nothing to wait for.
        for (;;) {
            int status = 0;
            pid_t got = waitpid(kid, &status, __WALL);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || WIFEXITED(status) || WIFSIGNALED(status))
                break;
        }
        return true;
    });
    errno = saved;
}

void end_with_us(EndSignals signals)
{
    // Whatever our programs start and leave behind comes to us instead of
    // init, however far it went (its own session included).
    static std::once_flag once;
    std::call_once(once, [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        start_guard();
    });
    if (signals == EndSignals::Arm)
        arm_end_signals();
}

void end_strays()
{
    // A tool between its start and its record would look like a stray.
    if (g_starting.load() > 0)
        return;
    int saved = errno;
    end_in_rounds(64, [](pid_t kid) {
        if (on_record(kid) || !ours(kid))
            return false;
        // Its descriptor, taken before the kill, tells when it is gone.
        const int pidfd = process_fd(kid);
        kill(kid, SIGKILL);
        // Gone at once but for I/O the kernel finishes first; one that
        // takes longer is collected by a later call, not waited for.
        if (pidfd >= 0) {
            pollfd p { pidfd, POLLIN, 0 };
            while (poll(&p, 1, 100) < 0 && errno == EINTR) { }
            close(pidfd);
        }
        bool gone = false;
        for (int t = 0; t < 100 && !gone; ++t) {
            int status = 0;
            pid_t got = waitpid(kid, &status, WNOHANG | __WALL);
            gone = got < 0 || (got == kid && (WIFEXITED(status) || WIFSIGNALED(status)));
            if (got == 0) {
                timespec pause { 0, 1000000 };
                nanosleep(&pause, nullptr);
            }
        }
        return gone;
    });
    errno = saved;
}

std::vector<char*> marked_environment()
{
    // The mark first: the guard looks for it several times a second.
    std::vector<char*> env { const_cast<char*>(kRunMark) };
    const size_t name = sizeof kRunMarkName - 1;
    for (char** e = environ; e && *e; ++e)
        if (strncmp(*e, kRunMarkName, name) != 0 || (*e)[name] != '=')
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

int process_fd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // Close-on-exec is the only way a pidfd comes.
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int record_child(pid_t pid) { return claim_slot(pid); }

void forget_child(int slot) { release_slot(slot); }

const char* run_mark_name() { return kRunMarkName; }

void kill_running_tools()
{
    for (int i = 0; i < 1000 && g_starting.load() > 0; ++i) {
        timespec pause { 0, 1000000 };
        nanosleep(&pause, nullptr);
    }
    for (auto& slot : g_tool_groups) {
        pid_t pid = slot.load();
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
    }
}

ProcResult run(const std::vector<std::string>& argv, const std::string& cwd, int limit_ms)
{
    ProcResult r;
    if (argv.empty())
        return r;
    if (cancelled()) {
        r.error = ECANCELED;
        return r;
    }

    // Everything the child needs is prepared before fork: another thread may
    // hold the allocator's lock at that moment.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp = marked_environment();

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = errno;
        return r;
    }
    arm_end_signals();
    // The ending signals wait until the child's group is on record, so no
    // tool can start unseen by a handler. Nothing in between can fault, so
    // holding back the fatal ones too loses no crash report.
    sigset_t old_mask;
    child::hold_signals(&old_mask);
    ++g_starting;
    const pid_t parent = getpid();
    volatile int exec_error = 0;
    // vfork spares copying the parent's page tables, a noticeable part of
    // a short tool run; the child only makes system calls until it execs.
    pid_t pid = vfork();
    if (pid == 0)
        exec_child(fds[1], cwd.empty() ? nullptr : cwd.c_str(), args.data(), envp.data(), parent, &exec_error);
    const int fork_error = errno;
    int slot = pid > 0 ? claim_slot(pid) : -1;
    --g_starting;
    child::release_signals(old_mask);
    if (pid < 0) {
        r.error = fork_error;
        close(fds[0]);
        close(fds[1]);
        return r;
    }

    close(fds[1]);
    r.started = true;
    const int64_t start = now_ms();
    const int64_t deadline = start + limit_ms;
    // The end of the run is the program's exit, seen on its descriptor:
    // whatever it left behind may hold the output open much longer.
    const int pidfd = process_fd(pid);
    bool timed_out = false;
    bool exited = false;
    bool output_open = true;
    char buf[kReadChunk];
    auto take = [&](ssize_t n) {
        // Past the cap the output is still read, so the child never blocks
        // on a full pipe, but dropped.
        if (r.out.size() < kOutputCap)
            r.out.append(buf, size_t(n));
    };
    while (output_open || (pidfd >= 0 && !exited)) {
        int64_t left = deadline - now_ms();
        if (left < 1) {
            timed_out = r.timed_out = true;
            break;
        }
        if (cancelled()) {
            timed_out = true;
            break;
        }
        pollfd p[2] = { { output_open ? fds[0] : -1, POLLIN, 0 }, { pidfd, POLLIN, 0 } };
        // With a cancel flag the wait is cut into slices that look at it.
        if (poll(p, 2, t_cancel ? int(std::min<int64_t>(left, 100)) : int(left)) <= 0)
            continue;
        if (p[0].revents) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0)
                take(n);
            else if (!(n < 0 && errno == EINTR))
                output_open = false;
        }
        if (p[1].revents) {
            exited = true;
            // All it wrote before its exit is in the pipe now, and only that
            // is read: what writes on is what it left behind, not the tool.
            int queued = 0;
            if (output_open && ioctl(fds[0], FIONREAD, &queued) == 0 && fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0) {
                while (queued > 0) {
                    ssize_t n = read(fds[0], buf, std::min(sizeof buf, size_t(queued)));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        break;
                    take(n);
                    queued -= int(n);
                }
            }
            output_open = false;
        }
    }
    close(fds[0]);

    if (!timed_out && !exited) {
        // A child that closed its output but lingers still gets the limit.
        if (!wait_exit(pid, pidfd, deadline))
            timed_out = r.timed_out = true;
    }
    if (pidfd >= 0)
        close(pidfd);
    // The program has ended or is ended now with what it started in its
    // group; the group's number is ours until the program is reaped.
    kill(-pid, SIGKILL);
    if (timed_out) {
        kill(pid, SIGKILL);
        r.out += "\n(timeout)\n";
    }
    release_slot(slot);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) { }
    if (timed_out)
        return r;
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
        if (r.status == 127) {
            r.started = false;
            r.error = exec_error;
        }
    } else if (WIFSIGNALED(wstatus)) {
        r.signal = WTERMSIG(wstatus);
    }
    return r;
}

std::string errno_text(int err)
{
    const char* name = strerrorname_np(err);
    return std::string(strerror(err)) + (name ? std::string(" (") + name + ")" : "");
}

bool program_absent(const ProcResult& r)
{
    return !r.started && (r.error == 0 || r.error == ENOENT || r.error == ENOTDIR);
}

std::string failure_text(const ProcResult& r)
{
    if (!r.started && r.error != 0 && !program_absent(r))
        return "cannot start: " + errno_text(r.error);
    if (!r.started)
        return "not found";
    if (r.signal != 0) {
        const char* name = sigabbrev_np(r.signal);
        const char* what = sigdescr_np(r.signal);
        return std::string("ended by ") + (name ? "SIG" + std::string(name) : "signal " + std::to_string(r.signal))
            + (what ? std::string(" (") + what + ")" : "");
    }
    return {};
}

void set_cancel_flag(const std::atomic<bool>* flag) { t_cancel = flag; }

const std::atomic<bool>* cancel_flag() { return t_cancel; }

void check_cancel()
{
    if (cancelled())
        throw Cancelled();
}

} // namespace tc
