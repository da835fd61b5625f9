#include "app/main.h"
#include "cli/con_buffer.h"
#include "testutil.h"
#include "xvfb_suite.h"

#include <gtest/gtest.h>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace testutil;

namespace {

cmdline::Command parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "qxferndockassembleride");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return cmdline::parse(int(args.size()), argv.data());
}

// DT_SONAME of a 64-bit shared object, read from its file ("" when none).
std::string soname_of(const std::string& image)
{
    auto at = [&](uint64_t offset, size_t size) {
        return offset <= image.size() && size <= image.size() - offset ? image.data() + offset : nullptr;
    };
    Elf64_Ehdr eh;
    if (!at(0, sizeof eh))
        return "";
    std::memcpy(&eh, image.data(), sizeof eh);
    std::vector<Elf64_Phdr> loads;
    Elf64_Phdr dynamic{};
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        const char* p = at(eh.e_phoff + uint64_t(i) * eh.e_phentsize, sizeof ph);
        if (!p)
            return "";
        std::memcpy(&ph, p, sizeof ph);
        if (ph.p_type == PT_LOAD)
            loads.push_back(ph);
        else if (ph.p_type == PT_DYNAMIC)
            dynamic = ph;
    }
    uint64_t strtab = 0, name = UINT64_MAX;
    for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= dynamic.p_filesz; off += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        const char* p = at(dynamic.p_offset + off, sizeof d);
        if (!p)
            return "";
        std::memcpy(&d, p, sizeof d);
        if (d.d_tag == DT_NULL)
            break;
        if (d.d_tag == DT_STRTAB)
            strtab = d.d_un.d_ptr;
        else if (d.d_tag == DT_SONAME)
            name = d.d_un.d_val;
    }
    for (const auto& ph : loads)
        if (name != UINT64_MAX && strtab >= ph.p_vaddr && strtab - ph.p_vaddr < ph.p_filesz)
            if (const char* p = at(strtab - ph.p_vaddr + ph.p_offset + name, 1))
                return std::string(p, strnlen(p, image.size() - (p - image.data())));
    return "";
}

} // namespace

TEST(CommandLine, WindowOptionsAndFiles)
{
    auto c = parse({ "a.asm", "--theme", "dark", "--size", "1024x768", "--screenshot", "s.png", "--console",
                     "r;t", "--reference", "@syscalls", "-x", "-", "prog" });
    EXPECT_EQ(c.action, cmdline::Action::Window);
    EXPECT_EQ(c.window.theme, "dark");
    EXPECT_EQ(c.window.width, 1024);
    EXPECT_EQ(c.window.height, 768);
    EXPECT_EQ(c.window.screenshot, "s.png");
    EXPECT_EQ(c.window.script, "r;t");
    EXPECT_EQ(c.window.reference, "@syscalls");
    EXPECT_EQ(c.window.files, (std::vector<std::string> { "a.asm", "-x", "-", "prog" }));
}

TEST(CommandLine, FirstDecidingArgumentWins)
{
    EXPECT_EQ(parse({}).action, cmdline::Action::Window);
    EXPECT_EQ(parse({ "f.asm", "--version" }).action, cmdline::Action::Version);
    EXPECT_EQ(parse({ "--help", "--bogus" }).action, cmdline::Action::Help);
    auto d = parse({ "x", "--disasm", "file", "16", "--version" });
    EXPECT_EQ(d.action, cmdline::Action::Disasm);
    EXPECT_EQ(d.index, 2);
    EXPECT_EQ(parse({ "--disasm-source", "f" }).action, cmdline::Action::DisasmSource);
    EXPECT_EQ(parse({ "--build", "f.asm", "--crt" }).action, cmdline::Action::Build);
    EXPECT_EQ(parse({ "--trace", "p" }).action, cmdline::Action::Trace);
    EXPECT_EQ(parse({ "--render-icon", "64", "x.png" }).action, cmdline::Action::RenderIcon);
    // Options without their values say so.
    EXPECT_EQ(parse({ "--disasm" }).action, cmdline::Action::Missing);
    EXPECT_EQ(parse({ "--render-icon", "64" }).action, cmdline::Action::Missing);
    EXPECT_EQ(parse({ "--theme" }).action, cmdline::Action::Missing);
    EXPECT_EQ(parse({ "--" }).action, cmdline::Action::Unknown);
    // A window option takes the next argument whatever it looks like, and
    // a value it does not take ends the parse.
    auto t = parse({ "--theme", "--size", "--version" });
    EXPECT_EQ(t.action, cmdline::Action::Refused);
    EXPECT_EQ(t.error, "invalid value for --theme: \"--size\" (dark or light)");
    // The values of a mode are read into the command.
    auto b = parse({ "--build", "-f.asm", "bin", "--libs", "c m", "--ldflags", "-Map=x", "--crt", "--incs", "i",
                     "--srcs", "s.asm", "--libdirs", "d" });
    EXPECT_EQ(b.action, cmdline::Action::Build);
    EXPECT_EQ(b.headless.path, "./-f.asm");
    EXPECT_EQ(b.headless.format, tc::Format::Bin);
    EXPECT_EQ(b.headless.link.libs, "c m");
    EXPECT_EQ(b.headless.link.extra, "-Map=x");
    EXPECT_TRUE(b.headless.link.crt);
    EXPECT_EQ(b.headless.link.incs, "i");
    EXPECT_EQ(b.headless.link.srcs, "s.asm");
    EXPECT_EQ(b.headless.link.dirs, "d");
    auto s = parse({ "--disasm-source", "f", "16", "0x100" });
    EXPECT_EQ(s.headless.bits, 16);
    EXPECT_EQ(s.headless.base, 0x100u);
    auto i = parse({ "--render-icon", "4096", "i.png" });
    EXPECT_EQ(i.headless.icon_size, 4096);
    EXPECT_EQ(i.headless.png, "i.png");
    EXPECT_EQ(parse({ "--trace", "p", "0" }).headless.steps, 0);
    EXPECT_EQ(parse({ "--trace", "p" }).headless.steps, 8);
}

TEST(CommandLine, SizeIsParsedAndRangeChecked)
{
    struct Case {
        const char* text;
        bool ok;
        int w, h;
    };
    const Case cases[] = {
        { "1024x768", true, 1024, 768 },  { "1x1", true, 1, 1 },          { "16384x16384", true, 16384, 16384 },
        { "big", false, 0, 0 },           { "800", false, 0, 0 },         { "0x0", false, 0, 0 },
        { "-5x300", false, 0, 0 },        { "99999x99999", false, 0, 0 }, { "2147483647x2147483647", false, 0, 0 },
        { "640x-480", false, 0, 0 },      { "16384x16385", false, 0, 0 }, { "", false, 0, 0 },
        { "640x480junk", false, 0, 0 },   { "0x10x20", false, 0, 0 },     { " 640x480", false, 0, 0 },
        { "640x", false, 0, 0 },
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(cmdline::parse_size(c.text, &w, &h), c.ok) << c.text;
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
    // A later "--size" wins; a wrong one ends the parse and names the value.
    auto c = parse({ "--size", "800x600", "--size", "1024x700" });
    EXPECT_EQ(c.window.width, 1024);
    EXPECT_EQ(c.window.height, 700);
    auto bad = parse({ "--size", "800x600", "--size", "abc", "--version" });
    EXPECT_EQ(bad.action, cmdline::Action::Refused);
    EXPECT_EQ(bad.index, 3);
}

// Values the command line cannot take are refused with the code of a wrong
// option before anything is opened or written, never read as far as they
// go; the message names the option and the value.
TEST(CommandLine, WrongValuesAreRefusedWithExitTwo)
{
    TempDir tmp;
    ASSERT_TRUE(write_file(tmp.file("p.bin"), std::string("\x90\xc3", 2)));
    ASSERT_TRUE(write_file(tmp.file("x.asm"), "ret\n"));
    const std::string bin = tmp.file("p.bin"), src = tmp.file("x.asm"), png = tmp.file("i.png");
    const std::vector<std::vector<std::string>> rows = {
        { "--trace", "/bin/true", "abc" }, { "--trace", "/bin/true", "1e9" },   { "--trace", "/bin/true", "0x10" },
        { "--trace", "/bin/true", "-1" },  { "--trace", "/bin/true", "2147483648" },
        { "--disasm", bin, "7" },          { "--disasm", bin, "128" },            { "--disasm", bin, "-1" },
        { "--disasm", bin, "32bit" },      { "--disasm-source", bin, "8" },       { "--disasm-source", bin, "16", "zz" },
        { "--disasm-source", bin, "16", "0x" },
        { "--size", "0x0" },               { "--size", "99999x99999" },           { "--size", "abc" },
        { "--render-icon", "1e3", png },   { "--render-icon", "3.5", png },       { "--render-icon", "32abc", png },
        { "--render-icon", "+64", png },   { "--render-icon", " 64", png },       { "--render-icon", "0", png },
        { "--render-icon", "4097", png },  { "--render-icon", "", png },          { "--render-icon", "-5", png },
        { "--theme", "purple" },           { "--theme", "" },                     { "--theme", "Dark" },
        { "--screenshot", "" },            { "--console", "" },                   { "--reference", "" },
        { "--build", src, "elf99" },       { "--build", src, "ELF64" },           { "--build", src, "" },
        { "--build", src, "--crt", "elf32" }, { "--build", src, "bin", "extra" },
    };
    for (const auto& args : rows) {
        // Without a display a window run that gets through ends at once.
        auto r = run_exe(args, { "XDG_CONFIG_HOME=" + tmp.path(), "SDL_VIDEODRIVER=none" }, tmp.path());
        // The value shown is the one refused: the size of an icon, else the last.
        const std::string value = args[0] == "--render-icon" ? args[1] : args.back();
        const std::string shown = args[0] + " " + value;
        EXPECT_EQ(r.code, 2) << shown;
        EXPECT_NE(r.err.find("invalid value for " + args[0] + ": \"" + value + "\""), std::string::npos)
            << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string> { "p.bin", "qxFerndockAssemblerIDE", "x.asm" }))
            << shown;
    }
    // An icon without a file name.
    auto r = run_exe({ "--render-icon", "64", "" }, { "XDG_CONFIG_HOME=" + tmp.path() });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "invalid value for --render-icon: \"\" (a file name)\n");
    // The values that are right still work, at both ends of the ranges.
    for (const char* bits : { "16", "64" }) {
        r = run_exe({ "--disasm", bin, bits }, { "XDG_CONFIG_HOME=" + tmp.path() });
        EXPECT_EQ(r.code, 0) << bits << r.err;
        EXPECT_NE(r.out.find(std::string(bits) + " bit"), std::string::npos) << r.out;
    }
    EXPECT_EQ(run_exe({ "--disasm-source", bin, "32", "0x1000" }, { "XDG_CONFIG_HOME=" + tmp.path() }).code, 0);
    for (const char* size : { "1", "4096" }) {
        // Fontconfig keeps blocks to the end that a sanitizer build counts.
        r = run_exe({ "--render-icon", size, png }, { "XDG_CONFIG_HOME=" + tmp.path(), "ASAN_OPTIONS=detect_leaks=0" });
        EXPECT_EQ(r.code, 0) << size << r.err;
        EXPECT_TRUE(file_exists(png)) << size;
        unlink(png.c_str());
    }
}

// An option nobody knows, also among a build's, and an option without its
// value end the run with the code of a wrong option, naming the option, and
// nothing is built.
TEST(CommandLine, UnknownOptionsAndMissingValuesNameTheOption)
{
    TempDir tmp;
    ASSERT_TRUE(write_file(tmp.file("x.asm"), "global _start\n_start: ret\n"));
    const struct {
        std::vector<std::string> args;
        const char* err;
    } rows[] = {
        { { "--frobnicate" }, "unknown option: --frobnicate\n" },
        { { "--bogus", "--version" }, "unknown option: --bogus\n" },
        { { "--" }, "unknown option: --\n" },
        { { "--build", "x.asm", "--libz", "c" }, "unknown option: --libz\n" },
        { { "--build", "x.asm", "elf64", "--bogus" }, "unknown option: --bogus\n" },
        { { "--build", "x.asm", "--libs" }, "missing value for --libs: \"c m\"\n" },
        { { "--build", "x.asm", "--crt", "--srcs" }, "missing value for --srcs: \"more.asm \xE2\x80\xA6\"\n" },
        { { "--build" }, "missing value for --build: <file.asm>\n" },
        { { "--disasm" }, "missing value for --disasm: <file>\n" },
        { { "--trace" }, "missing value for --trace: <program> [steps]\n" },
        { { "--render-icon", "64" }, "missing value for --render-icon: <size> <file.png>\n" },
        { { "--theme" }, "missing value for --theme: dark or light\n" },
        { { "a.asm", "--screenshot" }, "missing value for --screenshot: <file.png>\n" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args.back());
        auto r = run_exe(row.args, { "XDG_CONFIG_HOME=" + tmp.path(), "SDL_VIDEODRIVER=none" }, tmp.path());
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out.rfind("qxFerndockAssemblerIDE 1.0.2 (build 1069)\n\n", 0), 0u) << r.out;
        EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string> { "qxFerndockAssemblerIDE", "x.asm" }));
    }
}

// Every mode that reads a file the user names refuses a FIFO, a device or a
// folder by its type, at once and before reading a byte.
TEST(Headless, EveryModeRefusesWhatIsNotARegularFile)
{
    TempDir tmp;
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
    const std::string fifo = tmp.file("fifo");
    const struct {
        std::vector<std::string> args;
        const char* out;
    } rows[] = {
        { { "--trace", fifo }, "start failed: {fifo}: not a regular file\n" },
        { { "--trace", "/dev/zero" }, "start failed: /dev/zero: not a regular file\n" },
        { { "--trace", tmp.path() }, "start failed: {tmp}: not a regular file\n" },
        { { "--disasm", fifo }, "cannot read {fifo} (not a regular file)\n" },
        { { "--disasm", "/dev/zero" }, "cannot read /dev/zero (not a regular file)\n" },
        { { "--disasm", "/dev/null" }, "cannot read /dev/null (not a regular file)\n" },
        { { "--disasm", "/dev/full" }, "cannot read /dev/full (not a regular file)\n" },
        { { "--disasm-source", "/dev/zero" }, "cannot read /dev/zero (not a regular file)\n" },
        { { "--disasm-source", fifo }, "cannot read {fifo} (not a regular file)\n" },
        { { "--build", fifo }, "cannot build {fifo}: not a regular file\n" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        std::vector<std::string> argv { "timeout", "20", exe_path() };
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        RunResult r = run(argv, { "XDG_CONFIG_HOME=" + tmp.path() });
        std::string out = r.out;
        for (size_t at; (at = out.find(fifo)) != std::string::npos;)
            out.replace(at, fifo.size(), "{fifo}");
        for (size_t at; (at = out.find(tmp.path())) != std::string::npos;)
            out.replace(at, tmp.path().size(), "{tmp}");
        EXPECT_EQ(r.code, 1) << "124: it waited for a writer";
        EXPECT_EQ(out, row.out);
    }
}

TEST(CommandLine, HeadlessModesCreateConfigDirectoryButNoLogOrLock)
{
    TempDir tmp;
    auto r = run_exe({ "--version" }, { "XDG_CONFIG_HOME=" + tmp.path() });
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(file_exists(tmp.file("qxFerndockAssemblerIDE")));
    EXPECT_FALSE(file_exists(tmp.file("qxFerndockAssemblerIDE/qxFerndockAssemblerIDE.log")));
    EXPECT_FALSE(file_exists(tmp.file("qxFerndockAssemblerIDE/qxFerndockAssemblerIDE.lock")));
}

TEST(CommandLine, LibrariesAreLoadedOnlyByTheRunsThatCallThem)
{
    TempDir tmp;
    const char* const libraries[] = { "libSDL2", "libcairo", "libpango", "libgio", "libglib", "libZydis",
                                      "libsodium", "libm.so" };
    // The dynamic loader names every library it maps.
    auto r = run_exe({ "--version" }, { "XDG_CONFIG_HOME=" + tmp.path(), "LD_DEBUG=files" });
    EXPECT_EQ(r.code, 0);
    ASSERT_NE(r.err.find("libc.so.6"), std::string::npos) << "the loader says nothing: " << r.err.substr(0, 400);
    // A sanitizer build's runtime needs the maths library itself.
    bool sanitized = r.err.find("libasan") != std::string::npos;
    for (const char* lib : libraries) {
        if (sanitized && std::string(lib) == "libm.so")
            continue;
        EXPECT_EQ(r.err.find(lib), std::string::npos) << lib;
    }

    // The window loads them at its first call, and fails plainly where there
    // is no display to open.
    r = run_exe({}, { "XDG_CONFIG_HOME=" + tmp.path(), "SDL_VIDEODRIVER=none", "LD_DEBUG=files" }, tmp.path());
    EXPECT_NE(r.err.find("libSDL2-2.0.so.0"), std::string::npos) << r.err.substr(0, 400);
    EXPECT_NE(r.code, 139) << "no crash";
}

// The names the program loads libraries by on first use are those of the
// libraries it was built against: this test binary links the same ones.
TEST(CommandLine, LazyLibraryNamesAreTheLinkedLibrariesSonames)
{
    const char* const sonames[] = {
#define QX_LAZY_LIBRARY(id, soname) soname,
#include "lazy_libraries.h"
#undef QX_LAZY_LIBRARY
    };
    for (const char* soname : sonames) {
        void* handle = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << soname << " is not the name of a library loaded here";
        link_map* map = nullptr;
        ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0) << dlerror();
        EXPECT_EQ(soname_of(read_file(map->l_name)), soname) << map->l_name;
        dlclose(handle);
    }
}

TEST(WindowMode, LockHoldsThePidAndLogIsWritten)
{
    TempDir tmp;
    // exec keeps the shell's pid, so the lock file must hold exactly it.
    auto r = run({ "/bin/sh", "-c", "echo $$; exec \"$0\" some.asm", exe_path() },
                 { "XDG_CONFIG_HOME=" + tmp.path(), "SDL_VIDEODRIVER=none" }, tmp.path());
    std::string dir = tmp.file("qxFerndockAssemblerIDE");
    std::string pid = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(read_file(dir + "/qxFerndockAssemblerIDE.lock"), pid);
    std::string log = read_file(dir + "/qxFerndockAssemblerIDE.log");
    EXPECT_NE(log.find("INFO  qxFerndockAssemblerIDE 1.0.2 build 1069, package plain"), std::string::npos) << log;

    // A second run rotates the first run's log.
    run_exe({}, { "XDG_CONFIG_HOME=" + tmp.path(), "SDL_VIDEODRIVER=none" }, tmp.path());
    EXPECT_EQ(read_file(dir + "/qxFerndockAssemblerIDE.log.1"), log);
}

TEST(WindowMode, SecondInstanceSaysSoAndFailsOnlyWithFiles)
{
    TempDir tmp;
    std::string dir = tmp.file("qxFerndockAssemblerIDE");
    ASSERT_EQ(run_exe({ "--version" }, { "XDG_CONFIG_HOME=" + tmp.path() }).code, 0);
    int fd = open((dir + "/qxFerndockAssemblerIDE.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(write(fd, "4242", 4), 4);

    // Without files nothing is lost; files named are opened nowhere, which
    // is said, and a failure.
    const struct {
        std::vector<std::string> args;
        int code;
        const char* err;
    } rows[] = {
        { {}, 0, "" },
        { { "--theme", "dark" }, 0, "" },
        { { "file.asm" }, 1, "not opened: file.asm\n" },
        { { "a.asm", "--size", "800x600", "prog" }, 1, "not opened: a.asm\nnot opened: prog\n" },
    };
    for (const auto& row : rows) {
        auto r = run_exe(row.args, { "XDG_CONFIG_HOME=" + tmp.path() });
        EXPECT_EQ(r.code, row.code) << row.err;
        EXPECT_EQ(r.err, std::string("qxFerndockAssemblerIDE is already running\n") + row.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir + "/qxFerndockAssemblerIDE.lock"), "4242");
        EXPECT_FALSE(file_exists(dir + "/qxFerndockAssemblerIDE.log"));
    }
    close(fd);
}

// A link planted at the lock's name is replaced, never written through.
TEST(WindowMode, PlantedLinkAtTheLockIsReplaced)
{
    TempDir tmp;
    std::string dir = tmp.file("qxFerndockAssemblerIDE");
    ASSERT_EQ(run_exe({ "--version" }, { "XDG_CONFIG_HOME=" + tmp.path() }).code, 0);
    ASSERT_TRUE(write_file(tmp.file("precious"), "keep me"));
    ASSERT_EQ(symlink(tmp.file("precious").c_str(), (dir + "/qxFerndockAssemblerIDE.lock").c_str()), 0);
    auto r = run({ "/bin/sh", "-c", "echo $$; exec \"$0\"", exe_path() }, { "XDG_CONFIG_HOME=" + tmp.path() },
                 tmp.path());
    EXPECT_EQ(read_file(tmp.file("precious")), "keep me");
    EXPECT_EQ(read_file(dir + "/qxFerndockAssemblerIDE.lock"), r.out.substr(0, r.out.find('\n')));
    struct stat st {};
    ASSERT_EQ(lstat((dir + "/qxFerndockAssemblerIDE.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(WindowMode, UnopenableLockIsSkipped)
{
    TempDir tmp;
    std::string dir = tmp.file("qxFerndockAssemblerIDE");
    ASSERT_EQ(run_exe({ "--version" }, { "XDG_CONFIG_HOME=" + tmp.path() }).code, 0);
    // A directory where the lock file should be: open fails even as root.
    ASSERT_EQ(mkdir((dir + "/qxFerndockAssemblerIDE.lock").c_str(), 0700), 0);
    auto r = run_exe({}, { "XDG_CONFIG_HOME=" + tmp.path(), "SDL_VIDEODRIVER=none" });
    // Only the window's own failure is reported, nothing about the lock.
    EXPECT_EQ(r.err.find("lock"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("already running"), std::string::npos) << r.err;
    EXPECT_TRUE(file_exists(dir + "/qxFerndockAssemblerIDE.log"));
}

TEST(Console, BrokenPipeDoesNotKillTheProgram)
{
    // SIGPIPE is ignored by the program, so a closed reader only stops the output.
    auto r2 = run({ "/bin/bash", "-c", "\"$0\" --help | (exec 0<&-; sleep 0.2); echo ${PIPESTATUS[0]}", exe_path() });
    EXPECT_EQ(r2.out, "0\n");
}

// The listing's columns are padded after the number: when the buffer is
// full in the middle of one, the padding still counts all its digits.
TEST(Console, BufferedColumnsKeepTheirWidthAcrossAFlush)
{
    TempDir dir;
    for (size_t room : { size_t(0), size_t(1), size_t(3), size_t(4), size_t(10) }) {
        const std::string fill((size_t(1) << 16) - room, 'x');
        const std::string path = dir.file("out" + std::to_string(room));
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        fflush(stdout);
        const int saved = dup(1);
        dup2(fd, 1);
        close(fd);
        {
            con::Buffer out;
            out.add(fill);
            out.hex_pad(0x1234, 8);
            out.add("|");
        }
        dup2(saved, 1);
        close(saved);
        const std::string got = read_file(path);
        ASSERT_GE(got.size(), fill.size()) << room;
        EXPECT_EQ(got.compare(0, fill.size(), fill), 0) << room;
        EXPECT_EQ(got.substr(fill.size()), "1234    |") << room << " bytes free before the number";
    }
}

// Under an address-space limit (ulimit -v) every headless mode ends with its
// "too large" message and exit code 1, never an abort: the size checks read
// the limit, and an allocation that fails all the same is caught. The
// estimate can be set aside (QXASM_TEST_MEMAVAIL) to reach the allocation.
TEST(Headless, AnAddressSpaceLimitEndsARunWithItsMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
    TempDir tmp;
    // Zero bytes decode into the most instructions per byte.
    ASSERT_TRUE(write_file(tmp.file("zeros.bin"), std::string(4000000, '\0')));
    const std::string png = tmp.file("icon.png");
    const std::string estimate_off = "QXASM_TEST_MEMAVAIL=999999999999";
    const struct {
        std::vector<std::string> args;
        int limit_mb;
        const char* env; // extra environment, or nullptr
        const char* says;
    } cases[] = {
        { { "--disasm-source", tmp.file("zeros.bin") }, 150, nullptr, "is too large for the free memory" },
        { { "--disasm-source", tmp.file("zeros.bin") }, 40, nullptr, "is too large for the free memory" },
        { { "--disasm-source", tmp.file("zeros.bin") }, 30, estimate_off.c_str(), "is too large for the free memory" },
        { { "--render-icon", "4096", png }, 150, nullptr, "(memory)\n" },
        { { "--render-icon", "64", png }, 40, nullptr, "(memory)\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " under " + std::to_string(c.limit_mb) + " MB");
        std::vector<std::string> argv { "prlimit", "--as=" + std::to_string(uint64_t(c.limit_mb) << 20), "--",
                                        exe_path() };
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env { "XDG_CONFIG_HOME=" + tmp.path() };
        if (c.env)
            env.push_back(c.env);
        RunResult r = run(argv, env);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_FALSE(file_exists(png));
    }
}

// A rebuild that the system's limits stop (no processes for a normal
// user, no descriptor for the source's file) names the system's reason in
// the note and in the summary, never a failed build or a missing tool.
TEST(Headless, SourceModeNamesTheLimitThatStoppedItsRebuild)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs descriptors of its own and a thread for its leak check at exit";
#endif
    TempDir tmp;
    chmod(tmp.path().c_str(), 0777);
    const std::string prog = tmp.file("hello");
    ASSERT_EQ(nasm_build("section .text\nglobal _start\n_start:\n    mov eax, 60\n    xor edi, edi\n    syscall\n",
                         prog, "elf64"),
              "");
    chmod(prog.c_str(), 0755);
    const std::vector<std::string> as_nobody { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" };
    const struct {
        bool nobody;
        const char* limit;
        const char* reason;
    } rows[] = {
        { true, "ulimit -u 1", "nasm: cannot start: Resource temporarily unavailable (EAGAIN)" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit);
        std::vector<std::string> argv = row.nobody ? as_nobody : std::vector<std::string> {};
        // What the test's runner left open would count against the limit.
        const std::string close_inherited
            = "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n<&-\"; done 2>/dev/null; ";
        argv.insert(argv.end(), { "/bin/bash", "-c",
                                  close_inherited + row.limit + " && exec \"$0\" --disasm-source ./hello", exe_path() });
        RunResult r = run(argv, { "XDG_RUNTIME_DIR=" + tmp.path(), "HOME=" + tmp.path() }, tmp.path());
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        const size_t note = r.out.find("; Not checked: ");
        ASSERT_NE(note, std::string::npos) << r.out;
        EXPECT_NE(r.out.substr(note, r.out.find('\n', note) - note).find(row.reason), std::string::npos) << r.out;
        const size_t why = r.out.rfind(", why: ");
        ASSERT_NE(why, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(row.reason, why), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("missing"), std::string::npos) << r.out;
    }
}

// Names from the command line reach the terminal escaped in the messages
// of the modes that refuse them.
TEST(Headless, NamesInRefusalsReachTheTerminalEscaped)
{
    TempDir tmp;
    const std::string hostile = "x\x1B]0;pwn\x07\x9B";
    const std::string shown = "x\\x1B]0;pwn\\x07\\x9B";
    ASSERT_EQ(mkdir(tmp.file(hostile).c_str(), 0700), 0);
    const std::vector<std::string> cases[] = {
        { "--render-icon", "16", tmp.file("missing/" + hostile + ".png") },
        { "--disasm-source", tmp.file(hostile) },
        { "--build", tmp.file(hostile) },
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        RunResult r = run_exe(args, { "XDG_CONFIG_HOME=" + tmp.path() });
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out.find_first_of("\x1B\x07\x9B"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    }
}

// Under an address-space limit the OpenGL drivers cannot have what they
// reserve (Mesa crashed, GLX failed with an X error): the window draws
// without them, and where even that cannot fit, says it is memory.
class WindowUnderLimit : public XvfbSuite { };

TEST_F(WindowUnderLimit, DrawsWithoutOpenGLOrSaysMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under an address-space limit";
#endif
    const struct {
        int limit_kb;
        int code;
        const char* err;
    } rows[] = {
        { 200000, 0, "" },
        { 50000, 1, "cannot open the window: not enough memory: the address-space limit (ulimit -v) leaves " },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit_kb);
        TempDir tmp;
        const std::string png = tmp.file("shot.png");
        RunResult r = run({ "timeout", "60", "prlimit", "--as=" + std::to_string(uint64_t(row.limit_kb) * 1024), "--",
                            exe_path(), "--screenshot", png },
                          { "DISPLAY=" + server().display(), "XDG_CONFIG_HOME=" + tmp.path(), "SDL_VIDEODRIVER=",
                            "SDL_RENDER_DRIVER=", "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=", "QXASM_NO_PORTAL=1" });
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        EXPECT_EQ(file_exists(png), row.code == 0) << r.err;
        const std::string log = read_file(tmp.file("qxFerndockAssemblerIDE/qxFerndockAssemblerIDE.log"));
        EXPECT_EQ(log.find("drawing without OpenGL") != std::string::npos, row.code == 0) << log;
    }
}

// Where no thread can be had (a normal user under ulimit -u), the window
// and the icon say so and exit 1: before the first library starts one
// (one process allowed), and where a library's own start fails later
// (room for a few threads only), never in a trap.
TEST_F(WindowUnderLimit, NoThreadEndsTheRunWithItsReason)
{
    const std::string reason = "cannot start a thread: Resource temporarily unavailable";
    const struct {
        const char* mode;
        int procs;
    } rows[] = { { "--screenshot", 1 }, { "--screenshot", 8 }, { "--render-icon", 1 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " under " + std::to_string(row.procs) + " processes");
        TempDir tmp;
        chmod(tmp.path().c_str(), 0777);
        const std::string png = tmp.file("shot.png");
        std::vector<std::string> argv { "timeout", "60", "setpriv", "--reuid=nobody", "--regid=nogroup",
                                        "--clear-groups", "prlimit", "--nproc=" + std::to_string(row.procs), "--",
                                        exe_path(), row.mode };
        if (std::string(row.mode) == "--render-icon")
            argv.push_back("64");
        argv.push_back(png);
        RunResult r = run(argv, { "DISPLAY=" + server().display(), "XDG_CONFIG_HOME=" + tmp.path(),
                                  "HOME=" + tmp.path(), "QXASM_NO_PORTAL=1" });
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(reason), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(file_exists(png));
    }
}
