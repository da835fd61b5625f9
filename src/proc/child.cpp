// The clean start every child gets; see child.h.
#include "proc/child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace child {

namespace {

// The kernel's own form of a signal's action (rt_sigaction); all zero is
// the default action with nothing blocked.
struct KernelAction {
    void* handler = nullptr;
    unsigned long flags = 0;
    void* restorer = nullptr;
    uint64_t mask = 0;
};

// For kernels without close_range's close-on-exec (before 5.11): every
// descriptor this process has, as /proc lists them.
void close_on_exec_listed()
{
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    alignas(8) char buf[2048];
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0)
            break;
        // Each entry: inode and offset (8 bytes each), its length (2), its
        // type (1), then the name.
        for (long at = 0; at < n;) {
            unsigned short reclen = 0;
            memcpy(&reclen, buf + at + 16, sizeof reclen);
            if (reclen == 0)
                break;
            const char* c = buf + at + 19;
            at += reclen;
            int fd = 0;
            if (*c < '0' || *c > '9')
                continue;
            for (; *c >= '0' && *c <= '9'; ++c)
                fd = fd * 10 + (*c - '0');
            if (fd > 2 && fd != dir)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    close(dir);
}

} // namespace

void hold_signals(sigset_t* old)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, old);
}

void release_signals(const sigset_t& old)
{
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool prepare(pid_t parent, Group group, Ends ends)
{
    if (ends == Ends::WithUs) {
        // A parent gone before the request took effect shows as a new parent.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            return false;
    }
    if (group == Group::Session)
        setsid();
    else
        setpgid(0, 0);
    // Our handlers must not run here, and what we ignore (SIGPIPE, say)
    // would stay ignored across exec. Told to the kernel directly: the C
    // library refuses its own signals, which whoever started us may have
    // left ignored too.
    const KernelAction dfl {};
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    // Whatever we hold open (the X connection, the log, the lock, a pipe
    // made without O_CLOEXEC by a library) is not the child's; marked
    // rather than closed, so a pipe that reports a failed exec still works.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        close_on_exec_listed();
    // Last: a signal held back until now meets the default action.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    return true;
}

} // namespace child
