// Every way of starting a program (the tool runner, the debugger, the link
// opener) gives it a clean start, whatever this process set up for itself.
#include "proc/debugger_linux.h"
#include "proc/links.h"
#include "proc/run.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

using namespace testutil;

namespace {

// Exits 0 when it started clean; 100 + the signal when a signal is not at
// its default action, 2 when one is blocked, 3 when a descriptor above 2
// is open.
const char kProbe[] = R"(bits 64
section .bss
old:    resq 4                  ; the kernel's sigaction: handler, flags, restorer, mask
mask:   resq 1
section .text
global _start
_start:
        mov r12d, 1
.signal:
        mov eax, 13             ; rt_sigaction(sig, 0, &old, 8)
        mov edi, r12d
        xor esi, esi
        lea rdx, [rel old]
        mov r10d, 8
        syscall
        cmp qword [rel old], 0  ; SIG_DFL
        jne .bad_signal
        inc r12d
        cmp r12d, 64
        jbe .signal
        mov eax, 14             ; rt_sigprocmask(SIG_BLOCK, 0, &mask, 8)
        xor edi, edi
        xor esi, esi
        lea rdx, [rel mask]
        mov r10d, 8
        syscall
        cmp qword [rel mask], 0
        jne .bad_mask
        mov r12d, 3
.fd:
        mov eax, 72             ; fcntl(fd, F_GETFD)
        mov edi, r12d
        mov esi, 1
        syscall
        cmp rax, -9             ; EBADF: not open
        jne .bad_fd
        inc r12d
        cmp r12d, 1024
        jb .fd
        xor edi, edi
        jmp .exit
.bad_signal:
        lea edi, [r12 + 100]
        jmp .exit
.bad_mask:
        mov edi, 2
        jmp .exit
.bad_fd:
        mov edi, 3
.exit:
        mov eax, 60
        syscall
)";

// The kernel's form of a signal's action: the C library will not set the
// two signals it keeps for itself.
struct KernelAction {
    void* handler = nullptr;
    unsigned long flags = 0;
    void* restorer = nullptr;
    uint64_t mask = 0;
};

// What a program of ours sets up, or inherits from whoever started it, that
// no child may inherit: ignored signals (the last one and the C library's
// own too), a blocked one, a descriptor without O_CLOEXEC.
struct Unclean {
    Unclean()
    {
        old_usr2 = signal(SIGUSR2, SIG_IGN);
        old_last = signal(SIGRTMAX, SIG_IGN);
        const KernelAction ignore { reinterpret_cast<void*>(SIG_IGN) };
        for (int i = 0; i < 2; ++i)
            syscall(SYS_rt_sigaction, kLibrarySignals[i], &ignore, &old_library[i], sizeof ignore.mask);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
        fd = fcntl(0, F_DUPFD, 40);
    }
    ~Unclean()
    {
        close(fd);
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        signal(SIGRTMAX, old_last);
        signal(SIGUSR2, old_usr2);
        for (int i = 0; i < 2; ++i)
            syscall(SYS_rt_sigaction, kLibrarySignals[i], &old_library[i], nullptr, sizeof old_library[i].mask);
    }
    static constexpr int kLibrarySignals[2] = { 32, 33 };
    KernelAction old_library[2];
    sighandler_t old_usr2, old_last;
    sigset_t old_mask;
    int fd;
};

int by_runner(const std::string& probe)
{
    return tc::run({ probe }, "", 10000).status;
}

int by_debugger(const std::string& probe)
{
    dbg::Process p;
    std::string err;
    if (!p.start(probe, {}, "", false, &err))
        return -1;
    for (int i = 0; i < 5000 && p.state() != dbg::State::Exited; ++i) {
        std::vector<dbg::Event> ev;
        p.poll(&ev);
        usleep(1000);
    }
    return p.state() == dbg::State::Exited ? p.exit_code() : -1;
}

// The opener ends with 0 or counts as failed.
int by_opener(const std::string&)
{
    uint64_t gen = links::generation();
    if (links::open("https://example.org/") != links::Opened::Started)
        return -1;
    for (int i = 0; i < 1000 && links::generation() == gen; ++i)
        usleep(10000);
    return links::generation() != gen && links::take_failed().empty() ? 0 : -1;
}

} // namespace

TEST(Child, StartsWithDefaultSignalsAnEmptyMaskAndOnlyItsStandardDescriptors)
{
    TempDir t;
    // The link opener is found on PATH by its name.
    std::string probe = t.file("xdg-open");
    ASSERT_EQ(nasm_build(kProbe, probe, "elf64"), "");
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (t.path() + ":" + path).c_str(), 1);

    struct Row {
        const char* starter;
        std::function<int(const std::string&)> start;
    };
    const Row rows[] = {
        { "tool runner", by_runner },
        { "debugger", by_debugger },
        { "link opener", by_opener },
    };
    for (const Row& row : rows) {
        Unclean unclean;
        ASSERT_GE(unclean.fd, 40);
        EXPECT_EQ(row.start(probe), 0) << row.starter << " (100 + N: signal N not at its default, 2: a blocked signal, "
                                       << "3: an inherited descriptor)";
    }
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child process was left behind";
}
