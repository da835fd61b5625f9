// The toolchain driver against the real nasm, ld and gcc.
#include "base/split.h"
#include "proc/beside.h"
#include "proc/build.h"
#include "proc/linker.h"
#include "proc/run.h"
#include "proc/tools.h"
#include "proc/workdir.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

using namespace testutil;
using Strings = std::vector<std::string>;

// Cases build link options with designated initializers naming only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Builds write fixed names into the per-user work directory; test processes
// running side by side each get their own so they cannot collide.
struct PrivateWorkDir {
    TempDir dir;
    PrivateWorkDir() { setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
} g_work_dir;

// Sets (or with null unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
        , m_had(getenv(name) != nullptr)
        , m_old(m_had ? getenv(name) : "")
    {
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_had ? setenv(m_name.c_str(), m_old.c_str(), 1) : unsetenv(m_name.c_str()); }

private:
    std::string m_name;
    bool m_had;
    std::string m_old;
};

bool contains(const std::string& hay, const std::string& needle)
{
    return hay.find(needle) != std::string::npos;
}

// Each diagnostic as "line E|W file: message".
Strings described(const std::vector<tc::Diag>& diags)
{
    Strings out;
    for (const auto& d : diags)
        out.push_back(std::to_string(d.line) + (d.error ? " E " : " W ") + d.file + ": " + tc::diag_text(d));
    return out;
}

// In a forked child: becomes nobody with a limit of one process, so no
// process or thread can be made. Root is never refused one.
bool no_more_processes()
{
    rlimit rl { 1, 1 };
    return setgid(65534) == 0 && setuid(65534) == 0 && setrlimit(RLIMIT_NPROC, &rl) == 0;
}

std::string script(const TempDir& dir, const std::string& name, const std::string& text)
{
    write_file(dir.file(name), "#!/bin/sh\n" + text);
    chmod(dir.file(name).c_str(), 0755);
    return dir.file(name);
}

// The plan of options a case expects the gate to let through.
tc::LinkPlan plan(const tc::LinkOpts& o)
{
    tc::LinkCheck c = tc::check_link(o);
    EXPECT_TRUE(c.ok) << c.word;
    return c.plan;
}

} // namespace

TEST(Text, CodePartWordsTrimAndFormats)
{
    EXPECT_EQ(tc::code_part("db 'a;b', \"x\" ; note"), "db      ,     ");
    EXPECT_EQ(tc::code_part("mov al, `;` ;c"), "mov al,     ");
    EXPECT_EQ(tc::code_part("db 'unterminated ; still string"), std::string(31, ' ').replace(0, 2, "db"));
    EXPECT_EQ(tc::words("a,,b   c\td", false), (Strings { "a", "b", "c", "d" }));
    EXPECT_EQ(tc::words("x:y, z", true), (Strings { "x", "y", "z" }));
    EXPECT_EQ(tc::words("x:y, z", false), (Strings { "x:y", "z" }));
    EXPECT_TRUE(tc::words(" , ,", true).empty());
    // The one splitter underneath, in each of its ways with quotes.
    using Q = split::Quotes;
    const std::string_view args = " \t", console = ", \t\r\n\v\f";
    const struct {
        std::string_view text, separators;
        Q quotes;
        Strings want;
    } splits[] = {
        { "a 'b c'\n", split::kBlanks, Q::Plain, { "a", "'b", "c'" } },
        { "x \"a b\" '' c", split::kBlanks, Q::Group, { "x", "a b", "c" } },
        { "x \"a b\" '' c", args, Q::GroupOrEmpty, { "x", "a b", "", "c" } },
        { "a\"b c\"d\n \"open", args, Q::GroupOrEmpty, { "ab cd\n", "open" } },
        { "db 'a, b',x'y'z \"", console, Q::Apart, { "db", "'a, b'", "x", "'y'", "z", "\"" } },
        { "", args, Q::GroupOrEmpty, {} },
    };
    for (const auto& s : splits)
        EXPECT_EQ(split::words(s.text, s.separators, s.quotes), s.want) << s.text;
    EXPECT_EQ(tc::trim("\t\v a b \r\n\f"), "a b");
    EXPECT_EQ(tc::trim(" \t "), "");
    // Letters fold in ASCII only: the bytes of UTF-8 text pass unchanged.
    EXPECT_EQ(textutil::lower("MOV \xC3\x84x"), "mov \xC3\x84x");
    EXPECT_EQ(textutil::upper("rax \xC3\xA4"), "RAX \xC3\xA4");

    for (auto f : { tc::Format::Auto, tc::Format::Elf64, tc::Format::Elf32, tc::Format::Bin })
        EXPECT_EQ(tc::format_from_key(tc::format_key(f)), f);
    EXPECT_STREQ(tc::format_key(static_cast<tc::Format>(7)), "auto");
    EXPECT_EQ(tc::format_from_key("ELF64"), tc::Format::Auto);

    const std::pair<const char*, tc::Format> detect[] = {
        { "mov eax, 1\n; org 0x100\n", tc::Format::Elf64 }, { "db 'bits 16'\n", tc::Format::Elf64 },
        { "  [ORG 0x7C00]  \n", tc::Format::Bin }, { "org\t0x100\n", tc::Format::Bin },
        { "bits 32\nnop\nbits 16\n", tc::Format::Bin }, { "bits 32\nbits 64\n", tc::Format::Elf32 },
        { "use32\n", tc::Format::Elf32 }, { "origin: nop\nbitsy: nop\n", tc::Format::Elf64 },
    };
    for (const auto& [text, want] : detect)
        EXPECT_EQ(tc::detect_format(text), want) << text;
}

TEST(Listing, RealListingOfMacrosRepeatsAndIncbin)
{
    TempDir dir;
    write_file(dir.file("data.bin"), std::string(300, 'x'));
    write_file(dir.file("t.asm"), "%macro three 0\n  nop\n  inc eax\n  ret\n%endmacro\nsection .text\n"
                                  "  mov eax, [rel msg]\n" // 7
                                  "  three\n"              // 8
                                  "  times 16 db 0x90\n"   // 9
                                  "  incbin \"data.bin\"\n" // 10
                                  "  times 2 db 1,2,3,4,5,6,7,8,9,10,11,12\nSECTION .Data\n"
                                  "msg: dq 1,2,3,4\n"); // 13
    RunResult nasm = run({ "nasm", "-f", "elf64", "-l", "t.lst", "-o", "t.o", "t.asm" }, {}, dir.path());
    ASSERT_EQ(nasm.code, 0) << nasm.err;
    Strings got;
    for (const auto& e : tc::parse_listing(read_file(dir.file("t.lst"))))
        got.push_back(std::to_string(e.line) + " " + e.section + " " + std::to_string(e.offset) + " "
                      + std::to_string(e.len));
    EXPECT_EQ(got, (Strings { "7 .text 0 6", "8 .text 6 4", "9 .text 10 16", "10 .text 26 300", "11 .text 326 24",
                              "13 .data 0 32" }));

    // Read from the file in blocks, the same entries; a listing of many
    // megabytes crosses block ends inside lines and inside a continued
    // statement.
    auto from_file = [](const std::string& path) {
        Strings out;
        EXPECT_TRUE(tc::read_listing(path, [&](const tc::ListEntry& e) {
            out.push_back(std::to_string(e.line) + " " + e.section + " " + std::to_string(e.offset) + " "
                          + std::to_string(e.len));
        }));
        return out;
    };
    EXPECT_EQ(from_file(dir.file("t.lst")), got);
    std::string big = "section .text\n";
    for (int i = 0; i < 40000; ++i)
        big += i % 3 ? "  mov rax, 0x1122334455667788\n" : "  db 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n";
    write_file(dir.file("big.asm"), big);
    nasm = run({ "nasm", "-f", "elf64", "-l", "big.lst", "-o", "big.o", "big.asm" }, {}, dir.path());
    ASSERT_EQ(nasm.code, 0) << nasm.err;
    ASSERT_GT(read_file(dir.file("big.lst")).size(), size_t(2) << 20);
    Strings whole;
    for (const auto& e : tc::parse_listing(read_file(dir.file("big.lst"))))
        whole.push_back(std::to_string(e.line) + " " + e.section + " " + std::to_string(e.offset) + " "
                        + std::to_string(e.len));
    ASSERT_EQ(whole.size(), 40000u);
    EXPECT_EQ(whole[0], "2 .text 0 20");
    EXPECT_EQ(from_file(dir.file("big.lst")), whole);
    EXPECT_FALSE(tc::read_listing(dir.file("missing.lst"), [](const tc::ListEntry&) {}));

    // A line without a line number, one inside a macro (charged to the last
    // line outside a macro, none yet), a relocation and a reservation.
    auto e = tc::parse_listing("header line\n    ab 00000000 90" + std::string(22, ' ') + "nop\n"
                               "     5 00000000 90                  <2> nop ; marker in a macro\n"
                               "     6 00000001 90                  <5> nop\n"
                               "     7 00000002 E8(00000000)                call x\n"
                               "     8 00000007 <res 10h>               resb 16\n");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].line, 0);
    EXPECT_EQ(e[1].line, 6);
    EXPECT_EQ(e[2].line, 7);
    EXPECT_EQ(e[2].len, 5u);
}

TEST(Diags, RealNasmAndLinkerMessages)
{
    TempDir dir;
    // An error inside a macro is charged to the line that uses the macro.
    write_file(dir.file("e.asm"),
               "%macro bad 0\n mov eax, nosuch\n%endmacro\n bad\n%warning careful\n mov eax, 1, 2\n"
               "%error own\n");
    RunResult r = run({ "nasm", "-f", "elf64", "-o", dir.file("e.o"), dir.file("e.asm") });
    std::string e = dir.file("e.asm");
    // Every kind NASM writes: an error, a warning, its own %error, and the
    // %fatal that ends the run at once (an error, never a warning).
    EXPECT_EQ(described(tc::parse_diags(r.out + r.err)),
              (Strings { "4 E " + e + ": symbol `nosuch' not defined", "5 W " + e + ": careful [-w+user]",
                         "6 E " + e + ": invalid combination of opcode and operands", "7 E " + e + ": own" }));
    write_file(dir.file("f.asm"), "nop\n%fatal stop here\n");
    r = run({ "nasm", "-f", "elf64", "-o", dir.file("f.o"), dir.file("f.asm") });
    EXPECT_EQ(described(tc::parse_diags(r.out + r.err)), (Strings { "2 E " + dir.file("f.asm") + ": stop here" }));
    r = run({ "nasm", "-f", "elf64", "-o", dir.file("x.o"), dir.file("nosuch.asm") });
    EXPECT_EQ(described(tc::parse_diags(r.out + r.err)),
              (Strings { "0 E nasm: unable to open input file `" + dir.file("nosuch.asm") + "' No such file or directory" }))
        << r.err;

    // Each reference gets the line from the debug information.
    write_file(dir.file("u.asm"), "section .text\nglobal _start\nextern foo\n_start:\n call foo\n nop\n call foo\n");
    ASSERT_EQ(run({ "nasm", "-f", "elf64", "-g", "-F", "dwarf", "-o", dir.file("u.o"), dir.file("u.asm") }).code, 0);
    auto placed = [](const std::string& err) {
        Strings lines;
        for (const auto& x : tc::parse_diags(err))
            if (x.line > 0)
                lines.push_back(std::to_string(x.line) + (x.error ? " E " : " W ")
                                + x.file.substr(x.file.rfind('/') + 1) + ": " + x.msg.substr(0, x.msg.find(';')));
        return lines;
    };
    r = run({ "/usr/bin/ld", "-o", dir.file("u"), dir.file("u.o") });
    EXPECT_EQ(placed(r.out + r.err),
              (Strings { "5 E u.asm: undefined reference to `foo'", "7 E u.asm: undefined reference to `foo'" }))
        << r.err;
    // A second definition too, in a folder whose name holds a colon.
    ASSERT_EQ(mkdir(dir.file("a:b").c_str(), 0700), 0);
    write_file(dir.file("a:b/v.asm"), "global _start\n_start:\n nop\n");
    write_file(dir.file("w.asm"), "global _start\n\n_start:\n nop\n");
    for (std::string name : { "a:b/v", "w" })
        ASSERT_EQ(run({ "nasm", "-f", "elf64", "-g", "-F", "dwarf", "-o", dir.file(name + ".o"), dir.file(name + ".asm") })
                      .code,
                  0);
    r = run({ "/usr/bin/ld", "-o", dir.file("v"), dir.file("a:b/v.o"), dir.file("w.o") });
    EXPECT_EQ(placed(r.out + r.err), (Strings { "4 E w.asm: multiple definition of `_start'" })) << r.err;
    write_file(dir.file("a:b/v.asm"), "nop\n%error own\n");
    r = run({ "nasm", "-f", "elf64", "-o", dir.file("v.o"), dir.file("a:b/v.asm") });
    EXPECT_EQ(described(tc::parse_diags(r.out + r.err)), (Strings { "2 E " + dir.file("a:b/v.asm") + ": own" }));

    // Without line information the message has only an object and offset.
    ASSERT_EQ(run({ "nasm", "-f", "elf64", "-o", dir.file("n.o"), dir.file("u.asm") }).code, 0);
    auto d = tc::parse_diags(run({ "/usr/bin/ld", "-o", dir.file("n"), dir.file("n.o") }, {}, dir.path()).err);
    ASSERT_FALSE(d.empty());
    for (const auto& x : d) {
        EXPECT_TRUE(x.line == 0 && x.file.empty() && x.error) << x.msg;
        EXPECT_FALSE(contains(x.msg, "in function")) << "a context line is no error: " << x.msg;
    }
    d = tc::parse_diags(run({ "/usr/bin/ld", "-o", dir.file("n"), dir.file("n.o"), "-lqxnosuchlib" }).err);
    EXPECT_TRUE(std::any_of(d.begin(), d.end(), [](const tc::Diag& x) {
        return x.error && contains(x.msg, "cannot find -lqxnosuchlib");
    }));
}

TEST(Diags, ShapesByRule)
{
    EXPECT_EQ(described(tc::parse_diags("x.asm:3:(.text+0x1): relocation truncated to fit: R_X86_64_32\n"
                                        "ld: x.o:(.text+0x5): undefined reference to `y'\n"
                                        "ld: warning: cannot find entry symbol _start\n"
                                        "a.asm:9: error: one: warning: two\n"
                                        "a.asm:2: ... from macro `m' defined here\n"
                                        "/usr/bin/ld: NOTE: This behaviour is deprecated\n"
                                        // Where the next message belongs, not a message of its own.
                                        "/usr/bin/ld: /w/build.o: in function `_start':\n"
                                        "ld: x.o: In function `main':\n"
                                        "x.o: in function `_start':\n"
                                        // The linker's position line after its full path.
                                        "/usr/bin/ld: /w/x.asm:12:(.text+0x3): relocation truncated to fit\n"
                                        "/usr/local/bin/x86_64-linux-gnu-ld: y.asm:4:(.data+0x0): undefined reference to `z'\n"
                                        // Each kind of NASM's, with and without a line.
                                        "f.asm:2: fatal: stop here\n"
                                        "nasm: fatal: no input file\n"
                                        "f.asm:3: warning: w [-w+user]\n"
                                        "f.asm:4: error: e\n"
                                        "f.asm:5: panic: internal\n"
                                        "f.asm:6: critical: gone\n")),
              (Strings { "3 E x.asm: relocation truncated to fit: R_X86_64_32",
                         "0 E : ld: x.o:(.text+0x5): undefined reference to `y'",
                         "0 W ld: cannot find entry symbol _start", "9 E a.asm: one: warning: two",
                         "0 W : /usr/bin/ld: NOTE: This behaviour is deprecated",
                         "12 E /w/x.asm: relocation truncated to fit", "4 E y.asm: undefined reference to `z'",
                         "2 E f.asm: stop here", "0 E nasm: no input file", "3 W f.asm: w [-w+user]", "4 E f.asm: e",
                         "5 E f.asm: internal", "6 E f.asm: gone" }));
}

TEST(Run, ExitCodesDirectoriesAndMergedOutput)
{
    struct Case {
        Strings argv;
        const char* cwd;
        bool started;
        int status;
        const char* out;
    } cases[] = {
        { { "/bin/sh", "-c", "echo out; echo err >&2; cat; exit 3" }, "", true, 3, "out\nerr\n" },
        { { "/nonexistent/tool" }, "", false, 127, "" },
        { { "/bin/pwd" }, "/nonexistent-dir", true, 126, "" },
        { { "/bin/pwd" }, "/usr", true, 0, "/usr\n" },
        { { "/bin/sh", "-c", "kill -9 $$" }, "", true, -1, "" },
        { {}, "", false, -1, "" },
        // The program ignores SIGPIPE; a tool writing into a closed pipe must
        // still die quietly instead of reporting write errors.
        { { "/bin/sh", "-c", "yes | head -n 1" }, "", true, 0, "y\n" },
    };
    auto old = signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        tc::ProcResult r = tc::run(c.argv, c.cwd, 10000);
        SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv.back());
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    signal(SIGPIPE, old);
}

TEST(Run, TimeLimitKillsTheChildAndOutputIsCapped)
{
    tc::ProcResult r = tc::run({ "/bin/sh", "-c", "echo begun; sleep 20" }, "", 300);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "begun\n\n(timeout)\n");
    // Closing the output does not escape the limit.
    r = tc::run({ "/bin/sh", "-c", "exec >&- 2>&-; sleep 20" }, "", 300);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "\n(timeout)\n");

    // The output is capped, but the child runs to its end.
    r = tc::run({ "/bin/sh", "-c", "head -c 6000000 /dev/zero; echo done >&2; exit 4" }, "", 20000);
    EXPECT_EQ(r.status, 4);
    EXPECT_GE(r.out.size(), 4194304u);
    EXPECT_LE(r.out.size(), 4194304u + 4096u);
    EXPECT_FALSE(contains(r.out, "done"));
}

TEST(Run, ASignalWhileTheChildLingersIsNoTimeout)
{
    // A signal taken while waiting for a child that closed its output but
    // still runs is no reason to give up on it.
    struct sigaction quiet {}, was {};
    quiet.sa_handler = [](int) {};
    sigaction(SIGUSR1, &quiet, &was);
    std::atomic<bool> done { false };
    pthread_t self = pthread_self();
    std::thread poker([&] {
        while (!done) {
            pthread_kill(self, SIGUSR1);
            usleep(10000);
        }
    });
    tc::ProcResult r = tc::run({ "/bin/sh", "-c", "exec >&- 2>&-; sleep 0.5; exit 3" }, "", 20000);
    done = true;
    poker.join();
    sigaction(SIGUSR1, &was, nullptr);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
}

// Why a run failed, in the system's words: a signal by its name and
// meaning, a tool that cannot start for want of descriptors or processes by
// the system's reason, never as a missing program; and a tool that leaves
// something running on its output has still ended when it exits.
TEST(Run, FailuresSayTheSystemsReasonAndTheRunEndsWithTheTool)
{
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string daemon_pid = dir.file("daemon.pid");
    // What a run gives, in one line, from a child with the given limits.
    enum class Limit { None, NoDescriptors, NoProcesses };
    auto attempt = [&](const Strings& argv, Limit limit) {
        return run_in_child({}, [&] {
            if (limit == Limit::NoDescriptors) {
                // The lowest free descriptor is the limit: none can be opened.
                int free_fd = dup(0);
                close(free_fd);
                rlimit rl { rlim_t(free_fd), rlim_t(free_fd) };
                setrlimit(RLIMIT_NOFILE, &rl);
            }
            if (limit == Limit::NoProcesses && !no_more_processes())
                return std::string("cannot become nobody");
            tc::ProcResult r = tc::run(argv, "", 20000);
            const char* err = r.error ? strerrorname_np(r.error) : "0";
            return std::string(r.started ? "started" : "not started") + " status " + std::to_string(r.status)
                + " error " + err + (tc::program_absent(r) ? " absent" : "") + (r.timed_out ? " timed out" : "")
                + " out '" + r.out + "' why '" + tc::failure_text(r) + "'";
        });
    };
    const struct {
        Strings argv;
        Limit limit;
        const char* want;
    } rows[] = {
        { { "/bin/sh", "-c", "kill -XFSZ $$" }, Limit::None,
          "started status -1 error 0 out '' why 'ended by SIGXFSZ (File size limit exceeded)'" },
        { { "/bin/sh", "-c", "kill -SEGV $$" }, Limit::None,
          "started status -1 error 0 out '' why 'ended by SIGSEGV (Segmentation fault)'" },
        { { "/nonexistent/tool" }, Limit::None, "not started status 127 error ENOENT absent out '' why 'not found'" },
        { { "/bin/true" }, Limit::NoDescriptors,
          "not started status -1 error EMFILE out '' why 'cannot start: Too many open files (EMFILE)'" },
        { { "/bin/true" }, Limit::NoProcesses,
          "not started status -1 error EAGAIN out '' why 'cannot start: Resource temporarily unavailable (EAGAIN)'" },
        // The daemon keeps the output open for half a minute; the tool itself
        // is done at once, and what it left in its group goes with it.
        { { "/bin/sh", "-c", "echo made; sleep 30 & echo $! > " + daemon_pid }, Limit::None,
          "started status 0 error 0 out 'made\n' why ''" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argv.back());
        EXPECT_EQ(attempt(row.argv, row.limit), row.want);
    }
    const std::string left = read_file(daemon_pid);
    ASSERT_FALSE(left.empty());
    const std::string stat = "/proc/" + std::to_string(atoi(left.c_str())) + "/stat";
    for (int i = 0; i < 500 && file_exists(stat) && read_file(stat).find(") Z") == std::string::npos; ++i)
        usleep(10000);
    EXPECT_TRUE(!file_exists(stat) || read_file(stat).find(") Z") != std::string::npos) << "the daemon outlived its tool";
}

// "--build" under the limits a user can set: a tool that no descriptor or
// process is left for, or that the file size limit ends, is named with the
// system's reason, never as missing with advice to install it.
TEST(Build, LimitsOfTheSystemAreNamedNotTakenForAMissingTool)
{
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    write_file(dir.file("hello.asm"), "section .text\nglobal _start\n_start:\n    mov eax, 60\n    xor edi, edi\n    syscall\n");
    chmod(dir.file("hello.asm").c_str(), 0644);
    const Strings as_nobody { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" };
    const struct {
        bool nobody;
        const char* limit;
        const char* reason;
    } rows[] = {
        { false, "ulimit -f 4", "error line 0: ld: ended by SIGXFSZ (File size limit exceeded)\n" },
        // With so few descriptors the work folder cannot be made: that is the reason given.
        { false, "ulimit -n 5", ": Too many open files\n" },
        { true, "ulimit -u 1", "error line 0: nasm: cannot start: Resource temporarily unavailable (EAGAIN)\n" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit);
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's runtime starts threads of its own, which a process
        // limit of one refuses before any of the program's code runs.
        if (row.nobody)
            continue;
#endif
        Strings argv = row.nobody ? as_nobody : Strings {};
        argv.insert(argv.end(), { "/bin/bash", "-c", std::string(row.limit) + " && exec \"$0\" --build hello.asm", exe_path() });
        RunResult r = run(argv, { "XDG_RUNTIME_DIR=" + dir.path(), "HOME=" + dir.path() }, dir.path());
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(contains(r.out, row.reason)) << r.out << r.err;
        EXPECT_FALSE(contains(r.out, "missing") || contains(r.out, "Install")) << r.out;
        EXPECT_TRUE(contains(r.out, "FAILED -> hello")) << r.out;
    }
}

// A C compiler that cannot be asked for the 32-bit C runtime (a limit
// ends it) leaves the runtime unchecked with the system's reason: the build
// says so rather than that the runtime is missing.
TEST(Build, A32BitRuntimeCheckThatCannotRunIsNotAMissingRuntime)
{
    TempDir dir;
    write_file(dir.file("main.asm"), "section .text\nglobal main\nmain:\n    xor eax, eax\n    ret\n");
    const std::string cc = script(dir, "cc", "kill -XFSZ $$\n");
    tc::set_tool_path("cc", cc);
    tc::LinkOpts link;
    link.crt = true;
    tc::BuildResult r = tc::build(dir.file("main.asm"), tc::Format::Elf32, dir.file("main"), link);
    tc::set_tool_path("cc", "");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(described(r.diags), Strings { "0 E cc: cc: ended by SIGXFSZ (File size limit exceeded)" }) << r.log;
    EXPECT_FALSE(file_exists(dir.file("main")));
}

TEST(Tools, OverridesPathSearchVersionsAndQuoting)
{
    TempDir dir;
    std::string fake = script(dir, "nasm", "echo fake\n");
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file("sub/nasm").c_str(), 0755); // a directory is not a tool
    write_file(dir.file("plain"), "not executable");
    {
        ScopedEnv path("PATH", ("::" + dir.file("sub") + ":" + dir.path() + ":").c_str());
        EXPECT_EQ(tc::find_tool_auto("nasm"), fake);
    }
    {
        ScopedEnv path("PATH", nullptr);
        EXPECT_EQ(tc::find_tool_auto("sh"), "/usr/bin/sh");
    }
    tc::set_tool_path("nasm", dir.file("plain"));
    EXPECT_EQ(tc::find_tool("nasm"), "");
    tc::set_tool_path("nasm", fake);
    EXPECT_EQ(tc::find_tool("nasm"), fake);
    tc::set_tool_path("nasm", "");
    EXPECT_EQ(tc::find_tool("nasm"), tc::find_tool_auto("nasm"));
    EXPECT_FALSE(tc::is_executable(dir.file("sub")));
    EXPECT_FALSE(tc::is_executable(""));

    std::string nasm = tc::tool_version(tc::find_tool("nasm"));
    EXPECT_EQ(nasm.rfind("NASM version ", 0), 0u) << nasm;
    EXPECT_FALSE(contains(nasm, "compiled on"));
    EXPECT_EQ(tc::tool_version(tc::find_tool("ld")).rfind("GNU ld", 0), 0u);
    EXPECT_EQ(tc::tool_version(tc::find_tool("gcc")), tc::trim(sh("gcc --version | head -n 1").out));
    EXPECT_EQ(tc::tool_version("/nonexistent"), "");

    EXPECT_EQ(tc::has_crt32(), sh("test -f \"$(gcc -m32 -print-file-name=crt1.o)\"").code == 0);

    // A command is always one line: a newline in a name shows as \x0A.
    EXPECT_EQ(tc::quote_cmd({ "/usr/bin/ld", "-o", "a b", "it's", "x\"y", "t\tz", "a\nb.asm", "c\r'\\.o", "" }),
              "/usr/bin/ld -o 'a b' 'it'\\''s' 'x\"y' 't\tz' $'a\\x0Ab.asm' $'c\\x0D\\'\\\\.o' ''");
    // A word for a command the user may paste: nothing in it runs.
    EXPECT_EQ(tc::shell_word("libz-1.2_x+y"), "libz-1.2_x+y");
    EXPECT_EQ(tc::shell_word("$(id)"), "'$(id)'");
    EXPECT_EQ(tc::shell_word("a`id`b;c"), "'a`id`b;c'");
}

TEST(WorkDir, PerUserDirectoryAndFallbacks)
{
    TempDir dir;
    std::string uid = std::to_string(getuid());
    std::string mine = tc::choose_temp_dir(dir.path());
    EXPECT_EQ(mine, dir.path() + "/qxFerndockAssemblerIDE-" + uid);
    struct stat st {};
    ASSERT_EQ(lstat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(tc::choose_temp_dir("").rfind("/tmp/qxFerndockAssemblerIDE-", 0), 0u);

    // Refused in its place: a symbolic link, a directory of another user
    // (only root can arrange that), one its group or anyone may write to.
    enum class Other { Link, Theirs, GroupWrites, AnyoneWrites };
    for (Other kind : { Other::Link, Other::Theirs, Other::GroupWrites, Other::AnyoneWrites }) {
        if (kind == Other::Theirs && getuid() != 0)
            continue;
        TempDir other;
        std::string theirs = other.file("qxFerndockAssemblerIDE-" + uid);
        if (kind == Other::Link) {
            ASSERT_EQ(symlink(dir.path().c_str(), theirs.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        }
        if (kind == Other::Theirs) {
            ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        }
        if (kind == Other::GroupWrites || kind == Other::AnyoneWrites) {
            ASSERT_EQ(chmod(theirs.c_str(), kind == Other::GroupWrites ? 0770 : 0707), 0);
        }
        std::string picked = tc::choose_temp_dir(other.path());
        EXPECT_NE(picked, theirs);
        EXPECT_EQ(picked.rfind("/tmp/qxFerndockAssemblerIDE-", 0), 0u);
        rmdir(picked.c_str());
    }
    // A relative runtime folder would put it wherever the program started.
    char* was = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string relative = tc::choose_temp_dir(".");
    EXPECT_EQ(chdir(was), 0);
    free(was);
    EXPECT_EQ(relative.rfind("/tmp/qxFerndockAssemblerIDE-", 0), 0u) << relative;

    ScopedEnv snap("SNAP", dir.path().c_str());
    EXPECT_EQ(tc::snap_root(), dir.path());
    mkdir(dir.file("sysroot").c_str(), 0755);
    EXPECT_EQ(tc::snap_root(), dir.file("sysroot"));
    ScopedEnv no_snap("SNAP", "");
    EXPECT_EQ(tc::snap_root(), "");
}

TEST(Link, CommandShapes)
{
    ScopedEnv snap("SNAP", nullptr);
    tc::LinkOpts o { .libs = "c m" };
    EXPECT_EQ(tc::link_command("/usr/bin/ld", tc::Format::Elf64, plan(o), "/w/build.o", "prog"),
              (Strings { "/usr/bin/ld", "-o", "prog", "/w/build.o", "-lc", "-lm", "-dynamic-linker",
                         "/lib64/ld-linux-x86-64.so.2" }));

    o = { .dirs = "/opt/a:/opt/b", .extra = "--gc-sections,-s", .crt = true, .srcs = "lib/util.asm other/util.s" };
    EXPECT_EQ(tc::link_command("cc", tc::Format::Elf32, plan(o), "build.o", "p"),
              (Strings { "cc", "-no-pie", "-m32", "-o", "p", "build.o", "x-util.o", "x-util.o", "-L/opt/a",
                         "-Wl,-rpath,/opt/a", "-L/opt/b", "-Wl,-rpath,/opt/b", "--gc-sections", "-s" }));

    o.crt = false;
    auto cmd = tc::link_command("ld", tc::Format::Elf32, plan(o), "/w/build.o", "p");
    EXPECT_EQ(Strings(cmd.begin(), cmd.begin() + 3), (Strings { "ld", "-m", "elf_i386" }));
    EXPECT_EQ(cmd[6], "/w/x-util.o");
    EXPECT_EQ(std::count(cmd.begin(), cmd.end(), std::string("-rpath")), 2);

    TempDir dir;
    // Linked with the C library, each width names its own loader: the
    // program starts and ends through the library.
    write_file(dir.file("c64.asm"), "extern exit\nglobal _start\nsection .text\n_start: mov edi, 7\n call exit\n");
    write_file(dir.file("c32.asm"), "bits 32\nextern exit\nglobal _start\nsection .text\n_start: push 7\n call exit\n");
    for (auto [name, fmt] : { std::pair{ "c64", tc::Format::Elf64 }, std::pair{ "c32", tc::Format::Elf32 } }) {
        SCOPED_TRACE(name);
        if (fmt == tc::Format::Elf32 && access("/usr/lib32/libc.so", R_OK) != 0)
            continue; // no 32-bit C library here
        tc::BuildResult r = tc::build(dir.file(std::string(name) + ".asm"), fmt, dir.file(name), { .libs = "c" },
                                      tc::Detail::Plain, tc::Assembly::Fresh);
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(run({ dir.file(name) }).code, 7);
    }
    ScopedEnv in_snap("SNAP", dir.path().c_str());
    EXPECT_EQ(tc::link_command("ld", tc::Format::Elf64, {}, "b.o", "p")[1], "--sysroot=" + dir.path());
    EXPECT_EQ(first_of(tc::lib_dirs({}, tc::Format::Elf32)), dir.path() + "/usr/local/lib32");
}

TEST(Link, LibraryResolutionAndMaps)
{
    TempDir a, b;
    for (std::string f : { b.file("libver.so.1.2.3"), b.file("libver.so.1"), a.file("libver.so.10"),
                           a.file("libstat.a"), b.file("libfoo.so") })
        write_file(f, "");
    using K = tc::Library::Kind;
    // The first folder that has a versioned file decides.
    const std::tuple<tc::Library, std::string, bool> cases[] = {
        { { K::Name, "ver" }, "-l:libver.so.10", true }, { { K::Name, "libstat.a" }, "-lstat", true },
        { { K::Name, "libver.so.1" }, "-l:libver.so.1", true }, { { K::Name, "libver.so.7" }, "-l:libver.so.7", false },
        { { K::Path, b.file("libver.so.1") }, b.file("libver.so.1"), true },
        { { K::Path, "./qxnothere/libx.a" }, "./qxnothere/libx.a", false },
        { { K::Name, "nothere" }, "-lnothere", false },
        // A file name of a plain shared library is linked by its short name.
        { { K::Name, "libfoo.so" }, "-lfoo", true }, { { K::Name, "libfoo.a" }, "-lfoo", true },
        { { K::Name, "libgone.so" }, "-lgone", false },
    };
    for (const auto& [lib, want, found_want] : cases) {
        bool found = !found_want;
        EXPECT_EQ(tc::resolve_lib(lib, { a.path(), b.path() }, &found), want);
        EXPECT_EQ(found, found_want) << lib.text;
    }
    // Split once, at blanks and commas alike, for the check as for the link.
    EXPECT_EQ(tc::missing_libs(plan({ .libs = "c qxnope1 qxnope2 m,c" }), tc::Format::Elf64),
              (Strings { "qxnope1", "qxnope2" }));

    auto s = tc::object_sections("Discarded input sections\n\n"
                                 " .spare         0x0000000000000000        0x2 /w/build.o\n"
                                 "\nLinker script and memory map\n\n"
                                 " .text          0x0000000000401110        0x3 /w/build.o\n"
                                 " .text          0x0000000000401120       0x10 /w/x-more.o\n"
                                 " .mysect_with_a_really_long_name\n"
                                 "                0x0000000000402004        0x1 /w/build.o\n"
                                 " .Data          0x0000000000404010        0x4 /w/build.o\n"
                                 "                0x0000000000404010                msg\n"
                                 " *fill*         0x0000000000404014        0x4 \n",
                                 "/w/build.o");
    EXPECT_EQ(s, (std::map<std::string, uint64_t> { { ".text", 0x401110 },
                                                     { ".mysect_with_a_really_long_name", 0x402004 },
                                                     { ".data", 0x404010 } }));
}

// Fault mended: words of the library, folder and source fields reached the
// linker as options: "--output=victim.asm" overwrote that file with a
// program, "-Map=pwned" made a file, and the build said OK. The gate refuses
// each, naming the field, before any tool runs; nothing appears or changes
// in the folder the linker runs in.
TEST(LinkGate, WordsThatWouldBeOptionsAreRefusedBeforeAnyToolRuns)
{
    using F = tc::LinkField;
    struct Row {
        tc::LinkOpts opts;
        F field;
        std::string word;
    };
    const Row rows[] = {
        { { .libs = "--output=victim.asm" }, F::Libs, "--output=victim.asm" },
        { { .libs = "c -Map=pwned" }, F::Libs, "-Map=pwned" },
        { { .libs = "-opwned" }, F::Libs, "-opwned" },
        { { .libs = "c,--output=victim.asm", .crt = true }, F::Libs, "--output=victim.asm" },
        { { .libs = "-lc" }, F::Libs, "-lc" },
        { { .libs = "-l:libc.so.6" }, F::Libs, "-l:libc.so.6" },
        { { .libs = "m c$(touch\tpwned)" }, F::Libs, "c$(touch" },
        { { .libs = "c\x01" }, F::Libs, "c\x01" },
        // A comma kept by quotes: "-Wl,-rpath,<folder>" would split it.
        { { .libs = "c", .dirs = "\"/tmp,-Map=pwned\"", .crt = true }, F::Dirs, "/tmp,-Map=pwned" },
        { { .dirs = "/usr/lib -Map=pwned" }, F::Dirs, "-Map=pwned" },
        { { .dirs = "'-opwned'" }, F::Dirs, "-opwned" },
        { { .dirs = "/usr/lib\x1b[2J" }, F::Dirs, "/usr/lib\x1b[2J" },
        { { .incs = "inc:--output=victim.asm" }, F::Incs, "--output=victim.asm" },
        { { .srcs = "-opwned.asm" }, F::Srcs, "-opwned.asm" },
        { { .srcs = "ok.asm,--output=victim.asm" }, F::Srcs, "--output=victim.asm" },
    };
    TempDir dir;
    write_file(dir.file("hello.asm"), "global _start\nsection .text\n_start:\n  mov eax, 60\n  syscall\n");
    write_file(dir.file("ok.asm"), "section .text\n");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The linker runs where we run: there is where "-Map=pwned" would land.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        write_file(dir.file("victim.asm"), "keep\n");
        tc::LinkCheck c = tc::check_link(row.opts);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.field, row.field);
        EXPECT_EQ(c.word, row.word);
        EXPECT_TRUE(c.plan.libs.empty() && c.plan.extra.empty()) << "no half plan is left to use";

        tc::BuildResult r = tc::build("hello.asm", tc::Format::Elf64, dir.file("hello"), row.opts);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.runs.empty()) << r.log;
        EXPECT_EQ(described(r.diags), Strings { "0 E : " + tc::refusal_text(tc::field_option(row.field), row.word) });
        EXPECT_EQ(names_in(dir.path()), (Strings { "hello.asm", "ok.asm", "victim.asm" }));
        EXPECT_EQ(read_file(dir.file("victim.asm")), "keep\n");
    }
    ASSERT_EQ(chdir(here), 0);
}

// What passes the gate: each field split once into its own list, a library
// path made one that cannot be an option, the options field kept as typed.
TEST(LinkGate, NamesPathsAndOptionsEachGoToTheirList)
{
    using K = tc::Library::Kind;
    tc::LinkCheck c = tc::check_link({ .libs = "c, m libSDL2-2.0.so.0 lib/libx.a /opt/liby.so g++",
                                       .dirs = "\"/opt/my libs\":/x",
                                       .extra = "-s,--gc-sections -o other",
                                       .crt = true,
                                       .incs = "inc ../common",
                                       .srcs = "util.asm,more/b.asm" });
    ASSERT_TRUE(c.ok) << c.word;
    Strings libs;
    for (const auto& l : c.plan.libs)
        libs.push_back((l.kind == K::Path ? "path " : "name ") + l.text);
    EXPECT_EQ(libs, (Strings { "name c", "name m", "name libSDL2-2.0.so.0", "path ./lib/libx.a", "path /opt/liby.so",
                               "name g++" }));
    EXPECT_EQ(c.plan.dirs, (Strings { "/opt/my libs", "/x" }));
    EXPECT_EQ(c.plan.extra, (Strings { "-s", "--gc-sections", "-o", "other" }));
    EXPECT_EQ(c.plan.incs, (Strings { "inc", "../common" }));
    EXPECT_EQ(c.plan.srcs, (Strings { "util.asm", "more/b.asm" }));
    EXPECT_TRUE(c.plan.crt);
}

// The command line's "--build" goes through the gate: the field's option is
// named, the exit code is 2, and the folder is as it was.
TEST(LinkGate, BuildFromTheCommandLineRefusesWithTheOptionsName)
{
    TempDir dir;
    write_file(dir.file("hello.asm"), "global _start\nsection .text\n_start:\n  mov eax, 60\n  syscall\n");
    const std::pair<Strings, std::string> rows[] = {
        { { "--libs", "--output=victim.asm" }, tc::refusal_text("--libs", "--output=victim.asm") },
        { { "--libs", "c -Map=pwned" }, tc::refusal_text("--libs", "-Map=pwned") },
        { { "--crt", "--libdirs", "'/x,-Map=pwned'" }, tc::refusal_text("--libdirs", "/x,-Map=pwned") },
        { { "--srcs", "-opwned" }, tc::refusal_text("--srcs", "-opwned") },
    };
    for (const auto& [options, said] : rows) {
        write_file(dir.file("victim.asm"), "keep\n");
        Strings args { "--build", "hello.asm" };
        args.insert(args.end(), options.begin(), options.end());
        RunResult r = run_exe(args, { "LANGUAGE=en", "LANG=C.UTF-8" }, dir.path());
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, said)) << r.out << r.err;
        EXPECT_EQ(names_in(dir.path()), (Strings { "hello.asm", "victim.asm" }));
        EXPECT_EQ(read_file(dir.file("victim.asm")), "keep\n");
    }
}

TEST(Build, FlatBinaryUsesTheLastOrgAndCountsIncbin)
{
    TempDir dir;
    write_file(dir.file("blob"), "12345");
    // NASM takes one origin only; the first is hidden from it but not from
    // the scan for the base address, where the last one wins. Link options
    // mean nothing for a flat file.
    write_file(dir.file("boot.asm"), "%if 0\norg 0x100\n%endif\nbits 16\norg\t0x7c00\nstart: mov ax, 1\n"
                                     "incbin \"blob\"\njmp start\n");
    tc::BuildResult r = tc::build(dir.file("boot.asm"), tc::Format::Auto, dir.file("boot.bin"),
                                  { .libs = "qxnosuchlib", .crt = true });
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.fmt, tc::Format::Bin);
    EXPECT_EQ(r.org, 0x7c00u);
    Strings lines;
    for (const auto& l : r.lines)
        lines.push_back(std::to_string(l.line) + " " + std::to_string(l.addr - 0x7c00) + " " + std::to_string(l.len));
    EXPECT_EQ(lines, (Strings { "6 0 3", "7 3 5", "8 8 2" }));
    struct stat st {};
    stat(dir.file("boot.bin").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '$'), 1);

    // The work files of a conversion to source have their own names.
    write_file(dir.file("r.asm"), "bits 16\nnop\n");
    r = tc::build(dir.file("r.asm"), tc::Format::Auto, dir.file("reasm.out"), {});
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_TRUE(contains(r.log, tc::temp_dir() + "/reasm.lst"));
}

// Each tool run is on record with its step and where its command begins in
// the log: what the window asks to know whether the linker ran.
TEST(Build, RunsRecordEachToolsStepAndCommand)
{
    TempDir dir;
    write_file(dir.file("ok.asm"), "global _start\nsection .text\n_start: ret\n");
    write_file(dir.file("ext.asm"), "global _start\nextern nowhere\nsection .text\n_start: call nowhere\n");
    write_file(dir.file("bad.asm"), "mov eax, nosuch\n");
    write_file(dir.file("flat.asm"), "bits 16\nnop\n");
    // Included from a folder named by its full path, with a blank in it.
    ASSERT_EQ(mkdir(dir.file("my inc").c_str(), 0700), 0);
    write_file(dir.file("my inc/v.inc"), "%define VAL 1\n");
    write_file(dir.file("inc.asm"), "%include \"v.inc\"\nglobal _start\nsection .text\n_start: mov eax, VAL\n");
    struct Case {
        const char* source;
        tc::LinkOpts link;
        bool ok;
        std::string steps; // A: assemble, L: link
        tc::Assembly assembly = tc::Assembly::Fresh;
        uint64_t first_line = 0; // where line 3 landed, when asked
    } cases[] = {
        { "flat.asm", {}, true, "A" },
        { "ok.asm", {}, true, "AL", tc::Assembly::Fresh, 0x401000 },
        // The same text, other link options: linked again, its lines moved.
        { "ok.asm", { .extra = "-Ttext=0x500000" }, true, "L", tc::Assembly::Kept, 0x500000 },
        { "ext.asm", {}, false, "AL" },
        { "bad.asm", {}, false, "A" },
        // No object left by the last build: assembled after all.
        { "ok.asm", {}, true, "AL", tc::Assembly::Kept, 0x401000 },
        // A further source that does not assemble: the linker never ran.
        { "ok.asm", { .srcs = "bad.asm" }, false, "AA" },
        { "inc.asm", { .incs = "\"" + dir.file("my inc") + "\"" }, true, "AL" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.link.srcs + c.link.extra);
        tc::BuildResult r = tc::build(dir.file(c.source), tc::Format::Auto, dir.file("out"), c.link,
                                      tc::Detail::LinesAndDebug, c.assembly);
        EXPECT_EQ(r.ok, c.ok) << r.log;
        if (c.first_line) {
            ASSERT_FALSE(r.lines.empty());
            EXPECT_EQ(r.lines.front().line, 3);
            EXPECT_EQ(r.lines.front().addr, c.first_line);
        }
        std::string steps;
        for (const auto& run : r.runs) {
            steps += run.step == tc::Step::Link ? 'L' : 'A';
            EXPECT_EQ(r.log.compare(run.log_at, 2, "$ "), 0) << r.log;
            EXPECT_TRUE(run.log_at == 0 || r.log[run.log_at - 1] == '\n') << r.log;
        }
        EXPECT_EQ(steps, c.steps) << r.log;
    }
}

TEST(Build, LargeSourceIsScannedAcrossBlocksAndPlainBuildsSkipTheListing)
{
    TempDir dir;
    // The source is read in blocks of 1 MiB: the org line that decides the
    // base starts a few bytes before the first block ends and goes on in
    // the second, and a "bits 32" line sits exactly at the second boundary.
    std::string text = "bits 16\n";
    const size_t block = size_t(1) << 20;
    const std::string filler = "; filler line of a comment that says nothing at all\n";
    while (text.size() + 2 * filler.size() < block)
        text += filler;
    text += std::string(block - 6 - text.size() - 1, ';') + "\n";
    text += "org 0x7e00\n"; // "org 0x" in the first block, "7e00" in the second
    while (text.size() < 2 * block)
        text += ";\n";
    text.resize(2 * block);
    text.back() = '\n';
    text += "bits 32\nnop\n";
    write_file(dir.file("big.asm"), text);
    tc::BuildResult r = tc::build(dir.file("big.asm"), tc::Format::Auto, dir.file("big.bin"), {});
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.fmt, tc::Format::Bin);
    EXPECT_EQ(r.org, 0x7e00u);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].addr, 0x7e00u);
    EXPECT_EQ(tc::detect_format("use32\n"), tc::Format::Elf32);
    EXPECT_EQ(tc::detect_format("  [BITS 16]  ; boot\n"), tc::Format::Bin);
    EXPECT_EQ(tc::detect_format("mov eax, ebx ; org and bits in a comment\n"), tc::Format::Elf64);

    // Without listing and debug data: the program only.
    write_file(dir.file("p.asm"), "global _start\nsection .text\n_start: mov eax, 60\n xor edi, edi\n syscall\n");
    r = tc::build(dir.file("p.asm"), tc::Format::Elf64, dir.file("p"), {}, tc::Detail::Plain);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_TRUE(r.lines.empty());
    EXPECT_FALSE(contains(r.log, "-l ")) << r.log;
    EXPECT_FALSE(contains(r.log, "dwarf")) << r.log;
    EXPECT_EQ(run({ dir.file("p") }).code, 0);
}

// A tool that is missing, or that its time limit ended, is named; a tool
// ended by its limit is not taken for one that failed on the source.
TEST(Build, MissingOrSlowTools)
{
    TempDir dir;
    tc::set_tool_limit_ms(300);
    write_file(dir.file("t.asm"), "section .text\nglobal _start\n_start: ret\n");
    struct Case {
        std::vector<std::pair<const char*, std::string>> tools; // overrides for the case
        tc::Format fmt;
        bool crt;
        const char* diag;
    } cases[] = {
        { { { "nasm", dir.file("none") } }, tc::Format::Auto, false, "0 E nasm: missing:nasm" },
        { { { "ld", dir.file("none") } }, tc::Format::Auto, false, "0 E ld: missing:ld" },
        { { { "cc", dir.file("none") }, { "gcc", dir.file("none") } }, tc::Format::Auto, true, "0 E ld: missing:cc" },
        // A compiler without the 32-bit runtime prints the bare file name.
        { { { "cc", script(dir, "cc", "echo crt1.o\n") } }, tc::Format::Elf32, true, "0 E ld: missing:crt32" },
        { { { "nasm", script(dir, "slow_nasm", "echo working\nexec sleep 30\n") } }, tc::Format::Auto, false,
          "0 E nasm: time limit: nasm ended after 1 s" },
        { { { "ld", script(dir, "slow_ld", "exec sleep 30\n") } }, tc::Format::Auto, false,
          "0 E ld: time limit: ld ended after 1 s" },
    };
    for (const auto& c : cases) {
        for (const auto& [tool, path] : c.tools)
            tc::set_tool_path(tool, path);
        tc::BuildResult r = tc::build(dir.file("t.asm"), c.fmt, dir.file("t"), { .crt = c.crt });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(described(r.diags), Strings { c.diag });
        if (c.tools[0].first == std::string("nasm")) {
            tc::LineCode code = tc::assemble_line("nop", 64, 0);
            EXPECT_FALSE(code.ok);
            const bool slow = c.diag != std::string("0 E nasm: missing:nasm");
            EXPECT_EQ(code.failure, slow ? tc::LineFailure::TimedOut : tc::LineFailure::NoNasm);
            if (slow) {
                EXPECT_EQ(tc::line_failure_text(code), "nasm was stopped: time limit of 1 s reached.");
            }
        }
        for (const auto& [tool, path] : c.tools)
            tc::set_tool_path(tool, "");
    }
    tc::set_tool_limit_ms(0);
}

TEST(AssembleLine, BytesAddressesAndFailures)
{
    struct Row {
        const char* text;
        int bits;
        uint64_t addr;
        std::vector<uint8_t> bytes;
        tc::LineFailure failure;
        const char* shown;
    };
    const Row rows[] = {
        { "mov eax, 1", 32, 0, { 0xB8, 1, 0, 0, 0 }, tc::LineFailure::None, "" },
        { "jmp short 0x401000", 64, 0x401000, { 0xEB, 0xFE }, tc::LineFailure::None, "" },
        { "here:", 64, 0, {}, tc::LineFailure::Nothing, "empty" },
        { "mov eax, 1, 2", 64, 0, {}, tc::LineFailure::Rejected, "invalid combination of opcode and operands" },
    };
    for (const Row& r : rows) {
        tc::LineCode code = tc::assemble_line(r.text, r.bits, r.addr);
        EXPECT_EQ(code.ok, r.failure == tc::LineFailure::None) << r.text;
        EXPECT_EQ(code.bytes, r.bytes) << r.text;
        EXPECT_EQ(code.failure, r.failure) << r.text;
        EXPECT_EQ(tc::line_failure_text(code), r.shown) << r.text;
    }
    // Lines assembled at the same time each get their own bytes, and leave
    // no work file behind.
    std::vector<std::future<tc::LineCode>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(tc::assemble_line_async("db " + std::to_string(i), 64, 0));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(answers[size_t(i)].get().bytes, std::vector<uint8_t> { uint8_t(i) }) << i;
    for (const auto& e : std::filesystem::directory_iterator(tc::temp_dir()))
        EXPECT_EQ(e.path().filename().string().rfind("line-", 0), std::string::npos) << e.path();
}

namespace {

pid_t dead_pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

Strings run_dirs(const std::string& user_dir)
{
    Strings out;
    for (const auto& e : std::filesystem::directory_iterator(user_dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind("run-", 0) == 0)
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(WorkDir, OwnDirectoryPerProcessAndStaleOnesRemoved)
{
    // This process's own: inside the per-user one, private, its lock held.
    std::string mine = tc::temp_dir();
    std::string user = tc::choose_temp_dir(getenv("XDG_RUNTIME_DIR"));
    EXPECT_EQ(mine.rfind(user + "/run-" + std::to_string(getpid()) + "-", 0), 0u) << mine;
    struct stat st {};
    ASSERT_EQ(lstat(mine.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int probe = open(mine.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0) << "the lock is held while the process lives";
    close(probe);

    // What another process finds in the per-user directory: folders that
    // ended processes made (renamed to the pid each row needs), and the
    // user's own folders that only look like them.
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("precious"), "keep me"));
    std::string dead = std::to_string(dead_pid());
    std::string live = std::to_string(getppid());
    std::string own = std::to_string(getpid());
    enum Made { Ours, Users, OursOpened, OthersOwn, MarkOpened, MarkLinked };
    struct Plant {
        std::string name;
        Made made;
        bool held, kept;
    } plants[] = {
        { "run-" + dead + "-gone01", Ours, false, false },      // ended: removed with its files
        { "run-" + dead + "-inuse1", Ours, true, true },        // pid looks dead, but the lock is held
        { "run-" + live + "-alive1", Ours, false, true },       // its process still runs
        { "run-" + own + "-old001", Ours, false, false },       // an earlier process that had our pid
        { "run-" + dead + "-user01", Users, false, true },      // the user's own, named like ours
        { "run-" + dead + "-open01", OursOpened, false, true }, // ours, opened up to others
        { "run-" + dead + "-nobody", OthersOwn, false, true },  // ours, given to another user
        { "run-" + dead + "-markop", MarkOpened, false, true }, // its mark readable by others
        { "run-" + dead + "-marklk", MarkLinked, false, true }, // its mark a link to a true mark
        { "keep-" + dead + "-other", Ours, false, true },       // not a process directory
        { "run-" + dead, Ours, false, true },                   // not our name form: no '-' after the pid
    };
    // A folder made as a process makes its own, by a child that then ends.
    auto made_by_a_process = [&](const std::string& path) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = -1;
            std::string m = tc::make_process_dir(dir.path(), &fd);
            _exit(m.empty() || rename(m.c_str(), path.c_str()) != 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    int held_fd = -1;
    for (const auto& p : plants) {
        std::string path = dir.file(p.name);
        if (p.made == Users) {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        } else {
            ASSERT_TRUE(made_by_a_process(path)) << p.name;
            if (p.made == OursOpened) {
                ASSERT_EQ(chmod(path.c_str(), 0755), 0);
            }
            if (p.made == OthersOwn) {
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            }
            // The mark: the one file a fresh folder holds.
            std::string mark = path + "/" + std::filesystem::directory_iterator(path)->path().filename().string();
            if (p.made == MarkOpened) {
                ASSERT_EQ(chmod(mark.c_str(), 0444), 0);
            }
            if (p.made == MarkLinked) {
                ASSERT_EQ(rename(mark.c_str(), (path + "/true-mark").c_str()), 0);
                ASSERT_EQ(symlink("true-mark", mark.c_str()), 0);
            }
        }
        ASSERT_TRUE(write_file(path + "/build.o", "x"));
        ASSERT_EQ(mkdir((path + "/sub").c_str(), 0700), 0);
        ASSERT_EQ(symlink(dir.file("precious").c_str(), (path + "/sub/link").c_str()), 0);
        if (p.held) {
            held_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_EQ(flock(held_fd, LOCK_EX), 0);
        }
    }
    // A link named like a process directory is never followed.
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("run-" + dead + "-link01").c_str()), 0);

    int lock_fd = -1;
    std::string made = tc::make_process_dir(dir.path(), &lock_fd);
    ASSERT_FALSE(made.empty());
    EXPECT_GE(lock_fd, 0);
    for (const auto& p : plants)
        EXPECT_EQ(file_exists(dir.file(p.name + "/build.o")), p.kept) << p.name;
    EXPECT_EQ(read_file(dir.file("precious")), "keep me");
    EXPECT_TRUE(file_exists(dir.file("run-" + dead + "-link01")));

    // Ours is not stale to the next process; once its lock is let go and its
    // pid is gone it would be, and it can always be removed by its owner.
    int other_fd = -1;
    std::string second = tc::make_process_dir(dir.path(), &other_fd);
    EXPECT_TRUE(file_exists(made));
    close(other_fd);
    tc::remove_process_dir(second);
    close(lock_fd);
    tc::remove_process_dir(made);
    close(held_fd);
    Strings left { "run-" + dead,
                   "run-" + dead + "-inuse1",
                   "run-" + dead + "-link01",
                   "run-" + dead + "-marklk",
                   "run-" + dead + "-markop",
                   "run-" + dead + "-nobody",
                   "run-" + dead + "-open01",
                   "run-" + dead + "-user01",
                   "run-" + live + "-alive1" };
    std::sort(left.begin(), left.end());
    EXPECT_EQ(run_dirs(dir.path()), left);
}

// Fault mended: with /tmp unwritable and no XDG_RUNTIME_DIR the work
// folder was the working folder, and the sweep emptied the user's own
// run-<pid>-* folders there. Now the build fails, saying why, and nothing
// of the user's is touched.
TEST(WorkDir, NoWorkFolderFailsTheRunAndTouchesNothingOfTheUsers)
{
    if (getuid() != 0 || sh("unshare -m true").code != 0)
        GTEST_SKIP() << "needs root and unshare to hide /tmp behind a read-only mount";
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("hello.asm"), "section .text\nglobal _start\n_start:\n mov eax, 60\n syscall\n"));
    const std::string users = "run-" + std::to_string(dead_pid()) + "-x";
    ASSERT_EQ(mkdir(dir.file(users).c_str(), 0700), 0);
    ASSERT_TRUE(write_file(dir.file(users + "/n"), "keep\n"));
    ASSERT_TRUE(write_file(dir.file("code.bin"), "\x90\xC3"));
    for (const char* mode : { "--build hello.asm", "--disasm-source ./code.bin 64" }) {
        // The working folder is held while /tmp, where it lies, is covered.
        RunResult r = run({ "unshare", "-m", "sh", "-c",
                            std::string("mount -t tmpfs -o ro none /tmp && exec \"$0\" ") + mode, exe_path() },
                          { "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=" }, dir.path());
        EXPECT_EQ(r.code, 1) << mode << ": " << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, "no work folder: /tmp")) << mode << ": " << r.out << r.err;
        EXPECT_EQ(read_file(dir.file(users + "/n")), "keep\n") << mode;
        EXPECT_EQ(names_in(dir.path()), (Strings { "code.bin", "hello.asm", users })) << "nothing made or taken away";
    }
}

// A file name can hold terminal control sequences (an OSC that sets the
// title, a raw C1 CSI): they reach the terminal escaped in the command echo,
// in nasm's own messages and in the result line.
TEST(Build, NamesReachTheTerminalEscaped)
{
    TempDir dir;
    const std::string hostile = "x\x1B]0;pwn\x07\x9B";
    const std::string shown = "x\\x1B]0;pwn\\x07\\x9B";
    const struct {
        const char* text;
        int code;
        const char* result; // the result line's start
        const char* message; // a line of nasm's that names the file, or nullptr
    } cases[] = {
        { "nop\n", 0, "OK -> ", nullptr },
        { "nop\nbogus eax\n", 1, "FAILED -> ", ".asm:2: error: " },
    };
    std::vector<std::string> env { "XDG_RUNTIME_DIR=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("config") };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(write_file(dir.file(hostile + ".asm"), c.text));
        RunResult r = run_exe({ "--build", hostile + ".asm", "bin" }, env, dir.path());
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_EQ(r.out.find_first_of("\x1B\x07\x9B"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" ./" + shown + ".asm\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.result + shown + ".bin (bin)\n"), std::string::npos) << r.out;
        if (c.message) {
            EXPECT_NE(r.out.find("\n./" + shown + c.message), std::string::npos) << r.out;
        }
    }
}

// Advice in a right-to-left language carries direction marks for the
// window; the terminal gets the text without them.
TEST(Build, RightToLeftAdviceReachesTheTerminalPlain)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("p.asm"), "nop\n"));
    RunResult r = run_exe({ "--build", dir.file("p.asm") },
        { "LANGUAGE=he", "PATH=" + dir.file("none"), "XDG_RUNTIME_DIR=" + dir.path(),
            "XDG_CONFIG_HOME=" + dir.file("config") });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\nNASM ("), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xE2\x80\x8F"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xE2\x81\xA8"), std::string::npos) << r.out;
}

// Builds of different programs at the same time, with the same per-user
// directory: each gets its own program and its own line table.
TEST(Build, SideBySideBuildsKeepTheirOwnFiles)
{
    TempDir dir;
    auto program = [](int code, int pad) {
        return "section .text\nglobal _start\n_start:\n    times " + std::to_string(pad) + " nop\n    mov edi, "
            + std::to_string(code) + "\n    mov eax, 60\n    syscall\n";
    };
    write_file(dir.file("a.asm"), program(3, 20000));
    write_file(dir.file("b.asm"), program(5, 7));
    std::vector<std::string> env { "XDG_RUNTIME_DIR=" + dir.path(), "XDG_CONFIG_HOME=" + dir.file("config") };
    for (int round = 0; round < 5; ++round) {
        RunResult ra, rb;
        std::thread ta([&] { ra = run_exe({ "--build", "a.asm" }, env, dir.path()); });
        std::thread tb([&] { rb = run_exe({ "--build", "b.asm" }, env, dir.path()); });
        ta.join();
        tb.join();
        ASSERT_EQ(ra.code, 0) << ra.out;
        ASSERT_EQ(rb.code, 0) << rb.out;
        // The line of the exit code's move sits after each program's own padding.
        EXPECT_TRUE(contains(ra.out, "  line 5    00405e20 5\n")) << ra.out;
        EXPECT_TRUE(contains(rb.out, "  line 5    00401007 5\n")) << rb.out;
        EXPECT_EQ(run({ dir.file("a") }).code, 3);
        EXPECT_EQ(run({ dir.file("b") }).code, 5);
    }
    // Every process took its directory along when it ended.
    EXPECT_EQ(run_dirs(tc::choose_temp_dir(dir.path())), Strings {});
}

// The tools write into the work directory; the result replaces whatever is
// at the output's name. A link planted there is replaced, its target kept.
TEST(Build, OutputReplacesAPlantedLink)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("precious"), "keep me"));
    write_file(dir.file("p.asm"), "section .text\nglobal _start\n_start:\n mov edi, 7\n mov eax, 60\n syscall\n");
    write_file(dir.file("boot.asm"), "org 0x7c00\njmp $\n");
    for (const char* out : { "p", "boot.bin" }) {
        ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file(out).c_str()), 0);
        std::string src = std::string(out) == "p" ? "p.asm" : "boot.asm";
        tc::BuildResult r = tc::build(dir.file(src), tc::Format::Auto, dir.file(out), {});
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(read_file(dir.file("precious")), "keep me") << out;
        struct stat st {};
        ASSERT_EQ(lstat(dir.file(out).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << out;
    }
    EXPECT_EQ(run({ dir.file("p") }).code, 7);
    EXPECT_EQ(read_file(dir.file("boot.bin")), "\xEB\xFE");

    // An output that cannot be written leaves the build failed and says so.
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(dir.file("taken/inside"), ""));
    tc::BuildResult r = tc::build(dir.file("p.asm"), tc::Format::Auto, dir.file("taken"), {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(described(r.diags), Strings { "0 E " + dir.file("taken") + ": cannot write: not a regular file" });

    // A source that is not a regular file is not read at all.
    for (const char* odd : { "/dev/zero", "/dev/null" }) {
        r = tc::build(odd, tc::Format::Auto, dir.file("odd"), {});
        EXPECT_EQ(described(r.diags), Strings { std::string("0 E ") + odd + ": cannot read: not a regular file" });
    }
}

namespace {

// The pids of the processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = read_file("/proc/" + name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent)
            out.push_back(pid_t(atoi(name.c_str())));
    }
    return out;
}

} // namespace

// Ending the program while nasm runs ends nasm too: by Ctrl-C, by a
// termination request, by a crash (which still leaves its report) and by a
// kill that no handler sees. The
// test process adopts orphans, so a tool left behind would be seen here.
TEST(Run, EndingTheProgramEndsItsTools)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TempDir dir;
    // Preprocessing this takes nasm hours.
    write_file(dir.file("slow.asm"), "%assign i 0\n%rep 1000000\n%rep 1000000\n%assign i i+1\n%endrep\n%endrep\n");
    for (int sig : { SIGINT, SIGTERM, SIGSEGV, SIGKILL }) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
            setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
            // As from a terminal: a test run in the background inherits an
            // ignored SIGINT, which the program rightly leaves alone.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            if (chdir(dir.path().c_str()) != 0)
                _exit(126);
            execl(exe_path().c_str(), exe_path().c_str(), "--build", "slow.asm", nullptr);
            _exit(127);
        }
        // Beside nasm the program has its guard, a copy of itself.
        std::vector<pid_t> tools, guards;
        for (int i = 0; i < 1000 && tools.empty(); ++i) {
            usleep(10000);
            tools.clear();
            guards.clear();
            for (pid_t kid : children_of(pid))
                (read_file("/proc/" + std::to_string(kid) + "/comm") == "nasm\n" ? tools : guards).push_back(kid);
        }
        ASSERT_EQ(tools.size(), 1u) << "nasm did not start";
        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(testutil::wait_child(pid, &status), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;

        // The orphaned tool is ours now; it must already be on its way out.
        int tool_status = 0;
        pid_t got = 0;
        for (int i = 0; i < 500 && got == 0; ++i) {
            got = waitpid(tools[0], &tool_status, WNOHANG);
            if (got == 0)
                usleep(10000);
        }
        if (got == 0) {
            kill(-tools[0], SIGKILL);
            waitpid(tools[0], &tool_status, 0);
            ADD_FAILURE() << "nasm outlived the program after signal " << sig;
        } else if (got > 0) {
            EXPECT_TRUE(WIFSIGNALED(tool_status) && WTERMSIG(tool_status) == SIGKILL) << tool_status;
        } else {
            // The program ended it and collected it itself on its way out.
            EXPECT_EQ(errno, ECHILD);
            EXPECT_TRUE(sig == SIGINT || sig == SIGTERM) << sig;
        }
        for (pid_t guard : guards)
            waitpid(guard, nullptr, 0); // it ends once its program is gone
    }
    EXPECT_TRUE(read_file(dir.file("qxFerndockAssemblerIDE_crash.txt")).starts_with("=== qxFerndockAssemblerIDE crash report"));
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A large source (a whole program disassembled to source) must not hit the
// fixed limit only for its size: the limit grows with the source.
// Work beside a job's thread sees the job's folder, tool paths and cancel
// flag, and what it throws reaches the one who waits.
TEST(WorkDir, WorkBesideAJobSeesWhatTheJobSees)
{
    std::atomic<bool> cancel { false };
    const std::map<std::string, std::string> paths { { "nasm", "/bin/true" } };
    tc::JobDir job;
    ASSERT_FALSE(job.path().empty());
    tc::use_tool_paths(&paths);
    tc::set_cancel_flag(&cancel);
    std::string dir, nasm;
    bool cancelled = false;
    {
        tc::Beside beside([&] {
            dir = tc::temp_dir();
            nasm = tc::find_tool("nasm");
            cancel = true;
            tc::check_cancel();
        });
        try {
            beside.wait();
        } catch (const tc::Cancelled&) {
            cancelled = true;
        }
    }
    tc::set_cancel_flag(nullptr);
    tc::use_tool_paths(nullptr);
    EXPECT_EQ(dir, job.path());
    EXPECT_EQ(nasm, "/bin/true");
    EXPECT_TRUE(cancelled);
}

// Without a thread to be had, the work runs on the calling thread, and
// what it throws still reaches the one who waits.
TEST(WorkDir, WorkBesideRunsHereWhenNoThreadCanBeMade)
{
    std::string got = run_in_child({}, [] {
        if (!no_more_processes())
            return std::string("cannot become nobody");
        try {
            std::thread([] {}).join();
            return std::string("a thread was made after all");
        } catch (const std::system_error&) {
        }
        std::thread::id ran_on;
        std::string text;
        try {
            tc::Beside beside([&] {
                ran_on = std::this_thread::get_id();
                throw std::runtime_error("thrown beside");
            });
            beside.wait();
        } catch (const std::runtime_error& e) {
            text = e.what();
        }
        return std::string(ran_on == std::this_thread::get_id() ? "here" : "elsewhere") + ", " + text;
    });
    EXPECT_EQ(got, "here, thrown beside");
}

TEST(ToolLimit, GrowsWithTheSourceSize)
{
    const std::pair<uint64_t, int> cases[] = { { 0, 30000 }, { 512 * 1024 - 1, 30000 }, { 512 * 1024, 31000 },
                                                { 110ull << 20, 250000 } };
    for (const auto& [bytes, ms] : cases)
        EXPECT_EQ(tc::tool_limit_ms(bytes), ms) << bytes;
    EXPECT_EQ(tc::tool_limit_ms(UINT64_MAX), 24 * 3600 * 1000);
}
