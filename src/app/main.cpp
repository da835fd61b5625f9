#include "app/main.h"

#include "app/app.h"
#include "cli/cli.h"
#include "cli/con.h"
#include "base/files.h"
#include "base/l10n.h"
#include "base/logger.h"
#include "base/paths.h"
#include "qxcrash.h"
#include "proc/run.h"
#include "proc/workdir.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace cmdline {

namespace {

const char* kName = "qxFerndockAssemblerIDE";
const char* kVersion = "1.0.2";
const char* kBuild = "1069";
const char* kPackage = "qxferndockassembleride";
const char* kContact = "support@qxferndock.dev";

// Window sizes are in points; anything outside this range is a typo.
constexpr int kMaxWindowSide = 16384;

bool is(const char* arg, const char* option) { return strcmp(arg, option) == 0; }

void forward_log(const char* level, const std::string& message)
{
    if (level && level[0] == 'W')
        logger::warn(message);
    else
        logger::info(message);
}

void install_crash_handler()
{
    qxcrash::App app;
    app.name = kName;
    app.version = kVersion;
    app.build = kBuild;
    app.contact = kContact;
    app.package = kPackage;
    app.log = forward_log;
    app.open_uri = nullptr;
    qxcrash::install(app);
    // A crash must not leave nasm or ld running on their own.
    qxcrash::set_fatal_hook(tc::kill_running_tools);
}

// fontconfig is optional; the handle stays open for the whole run.
void init_fontconfig()
{
    void* lib = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!lib)
        return;
    using FcInitFn = int (*)();
    if (auto fc_init = reinterpret_cast<FcInitFn>(dlsym(lib, "FcInit")))
        fc_init();
}

// A whole number from the command line, all of the text in base 10 (or
// with 0x in base 16 where hex is allowed) and within [lo, hi]; anything
// else is refused rather than read as far as it goes.
enum class Radix : int { Decimal, HexToo };
bool number_arg(const char* text, uint64_t lo, uint64_t hi, Radix radix, uint64_t* out)
{
    if (!text || !*text || *text == '-' || *text == '+' || isspace(static_cast<unsigned char>(*text)))
        return false;
    int base = 10;
    if (radix == Radix::HexToo && (strncmp(text, "0x", 2) == 0 || strncmp(text, "0X", 2) == 0))
        base = 16;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, base);
    if (errno != 0 || end == text || *end != '\0' || (base == 16 && end == text + 2))
        return false;
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// Says which value of which option is wrong; the caller exits with 2, the
// code of a wrong option.
int bad_value(const char* option, const char* what, const char* text)
{
    fprintf(stderr, "invalid value for %s: \"%s\" (%s)\n", option, con::printable(text).c_str(), what);
    return 2;
}

constexpr const char* kBitsWanted = "16, 32 or 64";

bool bits_arg(const char* text, int* bits)
{
    uint64_t v = 0;
    if (!number_arg(text, 16, 64, Radix::Decimal, &v) || (v != 16 && v != 32 && v != 64))
        return false;
    *bits = int(v);
    return true;
}

// The single-instance lock. Returns false when another instance holds it.
bool take_lock(const std::string& dir)
{
    std::string path = dir + "/qxFerndockAssemblerIDE.lock";
    int fd = files::open_regular(path, O_RDWR, 0600);
    if (fd < 0)
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only a lock held elsewhere means another instance; a file system
        // without locks must not keep the program from starting.
        bool held = errno == EWOULDBLOCK;
        close(fd);
        return !held;
    }
    if (ftruncate(fd, 0) == 0) {
        char pid[32];
        int n = snprintf(pid, sizeof pid, "%d", int(getpid()));
        if (pwrite(fd, pid, size_t(n), 0) != n)
            logger::warn("cannot write the lock file");
    }
    // The descriptor stays open, and so the lock held, until the process ends.
    return true;
}

int run_window(const WindowOptions& options)
{
    std::string dir = paths::config_dir();
    if (!dir.empty() && !take_lock(dir)) {
        fprintf(stderr, "qxFerndockAssemblerIDE is already running\n");
        return 0;
    }
    // Fonts are set up only where text is drawn: here and in the icon mode.
    init_fontconfig();
    // Without a configuration folder nothing is kept (said when it was
    // looked for): no log, no crash reports.
    if (!dir.empty()) {
        std::string log_path = dir + "/qxFerndockAssemblerIDE.log";
        qxcrash::rotate_log(log_path);
        logger::init(dir, kName);
        qxcrash::set_log_file(logger::file_path());
        qxcrash::set_report_dir(dir);
    }
    logger::info(std::string("qxFerndockAssemblerIDE 1.0.2 build 1069, package ") + paths::package_kind() + ", "
                 + qxcrash::package_line());
    qxcrash::record_system();
    // The debugged program and the tools end with the window, and so does
    // whatever they started and left behind. SIGTERM stays the window's
    // (an orderly quit), which ends them on the same way out.
    tc::end_with_us(tc::EndSignals::Leave);
    int code = 0;
    {
        auto app = std::make_unique<App>();
        app->force_theme = options.theme;
        app->force_w = options.width;
        app->force_h = options.height;
        app->screenshot = options.screenshot;
        app->script = options.script;
        app->reference = options.reference;
        code = app->run(options.files);
        // A crash mail still being composed may log only while the log is open.
        qxcrash::finish_mail(2000);
        // The log closes before the object goes; what it logs while it is
        // destroyed stays in the log's memory.
        logger::shutdown();
    }
    tc::end_descendants();
    return code;
}

int run_headless(const Command& cmd, int argc, char** argv)
{
    int i = cmd.index;
    switch (cmd.action) {
    case Action::Version:
        con::printf("%s %s (build %s)\n", kName, kVersion, kBuild);
        return 0;
    case Action::Help:
        print_usage();
        return 0;
    case Action::Unknown:
        fprintf(stderr, "unknown option: %s\n", argv[i]);
        print_usage();
        return 2;
    case Action::BadSize:
        return bad_value("--size", "<width>x<height>, each 1 to 16384", argv[i]);
    case Action::DisasmSource: {
        int bits = 0;
        uint64_t base = 0;
        if (i + 2 < argc && !bits_arg(argv[i + 2], &bits))
            return bad_value("--disasm-source", kBitsWanted, argv[i + 2]);
        if (i + 3 < argc && !number_arg(argv[i + 3], 0, UINT64_MAX, Radix::HexToo, &base))
            return bad_value("--disasm-source", "a base address, decimal or 0x and hex", argv[i + 3]);
        // The source is proven by building it: without a work folder there
        // is nothing to prove it with, and that is the reason to give.
        if (std::string why = tc::work_dir_failure(); !why.empty()) {
            fprintf(stderr, "qxFerndockAssemblerIDE: no work folder: %s\n", why.c_str());
            return 1;
        }
        return cli_disasm_source(argv[i + 1], bits, base);
    }
    case Action::Disasm: {
        int bits = 0;
        if (i + 2 < argc && !bits_arg(argv[i + 2], &bits))
            return bad_value("--disasm", kBitsWanted, argv[i + 2]);
        return cli_disasm(argv[i + 1], bits);
    }
    case Action::Build:
        return cli_build_args(argc, argv, i);
    case Action::Trace: {
        uint64_t steps = 8;
        if (i + 2 < argc && !number_arg(argv[i + 2], 0, INT_MAX, Radix::Decimal, &steps))
            return bad_value("--trace", "a step count from 0 to 2147483647", argv[i + 2]);
        return cli_trace(argv[i + 1], int(steps));
    }
    case Action::RenderIcon:
        // The logo draws text, so the fonts must be found as in the window.
        init_fontconfig();
    {
        // The icon mode says itself which sizes it draws.
        long size = strtol(argv[i + 1], nullptr, 10);
        return render_icon(int(std::clamp<long>(size, INT_MIN, INT_MAX)), argv[i + 2]);
    }
    case Action::Window:
        break;
    }
    return 1;
}

} // namespace

bool parse_size(const char* text, int* width, int* height)
{
    const char* x = strchr(text, 'x');
    if (!x)
        return false;
    std::string w(text, size_t(x - text));
    uint64_t wv = 0, hv = 0;
    if (!number_arg(w.c_str(), 1, kMaxWindowSide, Radix::Decimal, &wv)
        || !number_arg(x + 1, 1, kMaxWindowSide, Radix::Decimal, &hv))
        return false;
    *width = int(wv);
    *height = int(hv);
    return true;
}

Command parse(int argc, char** argv)
{
    Command cmd;
    WindowOptions& win = cmd.window;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool has_value = i + 1 < argc;
        bool has_two = i + 2 < argc;
        Action headless = Action::Window;
        if (is(a, "--version"))
            headless = Action::Version;
        else if (is(a, "--help") || is(a, "-h"))
            headless = Action::Help;
        else if (is(a, "--disasm-source") && has_value)
            headless = Action::DisasmSource;
        else if (is(a, "--disasm") && has_value)
            headless = Action::Disasm;
        else if (is(a, "--build") && has_value)
            headless = Action::Build;
        else if (is(a, "--trace") && has_value)
            headless = Action::Trace;
        else if (is(a, "--render-icon") && has_two)
            headless = Action::RenderIcon;
        if (headless != Action::Window) {
            cmd.action = headless;
            cmd.index = i;
            return cmd;
        }
        if (has_value && is(a, "--theme")) {
            win.theme = argv[++i];
        } else if (has_value && is(a, "--size")) {
            if (!parse_size(argv[++i], &win.width, &win.height)) {
                cmd.action = Action::BadSize;
                cmd.index = i;
                return cmd;
            }
        } else if (has_value && is(a, "--screenshot")) {
            win.screenshot = argv[++i];
        } else if (has_value && is(a, "--console")) {
            win.script = argv[++i];
        } else if (has_value && is(a, "--reference")) {
            win.reference = argv[++i];
        } else if (strncmp(a, "--", 2) == 0) {
            cmd.action = Action::Unknown;
            cmd.index = i;
            return cmd;
        } else {
            win.files.emplace_back(a);
        }
    }
    return cmd;
}

void print_usage()
{
    con::printf("%s %s (build %s)\n"
                "\n"
                "  qxFerndockAssemblerIDE [file.asm] [program]   open the window\n"
                "  --disasm <file> [bits]        print the disassembly, no window\n"
                "  --disasm-source <file> [bits [base]]  NASM source that builds the same bytes\n"
                "  --build <file.asm> [format] [--libs \"c m\"] [--libdirs dir] [--ldflags \"...\"] [--crt]\n"
                "                                [--incs \"dir \xE2\x80\xA6\"] [--srcs \"more.asm \xE2\x80\xA6\"]\n"
                "                                assemble (auto|elf64|elf32|bin) and link, no window\n"
                "  --theme dark|light            this run only\n"
                "  --size <w>x<h>                window size in points, this run only\n"
                "  --screenshot <file.png>       paint once, write the picture, quit\n"
                "  --console \"<c1>;<c2>\"         run debug console commands after loading\n"
                "  --reference <word|@topic>      open Help > Reference at a word or topic\n"
                "  --trace <program> [steps]     debugger check without a window\n"
                "  --version                     print the version\n"
                "  --render-icon <size> <file.png>   write the app icon\n",
                kName, kVersion, kBuild);
}

int run(int argc, char** argv)
{
    // Started by another of us (a debugged or built copy): what this one
    // starts for the user must not look like the other one's programs.
    // Still one thread here, so the environment may change.
    unsetenv(tc::run_mark_name());
    install_crash_handler();
    signal(SIGPIPE, SIG_IGN);
    // A file size limit makes a write fail with EFBIG ("File too large")
    // instead of ending the process with the user's edits.
    signal(SIGXFSZ, SIG_IGN);
    L10n::init(paths::config_dir());

    Command cmd = parse(argc, argv);
    // A headless run stays in the C locale: what it reads and prints is
    // bytes and ASCII, the same whatever the desktop's settings, and loading
    // a locale took a noticeable part of a run like --build. The window
    // follows the desktop in everything but numbers.
    if (cmd.action != Action::Window) {
        int code = run_headless(cmd, argc, argv);
        // Output that never arrived is no success, whatever the mode found.
        if (int err = con::write_error()) {
            fprintf(stderr, "qxFerndockAssemblerIDE: cannot write the output: %s\n", strerror(err));
            return 1;
        }
        return code;
    }
    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    return run_window(cmd.window);
}

} // namespace cmdline
