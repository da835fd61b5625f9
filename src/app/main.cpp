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
        // The running window is not handed files: named ones are opened
        // nowhere, which is a failure to say.
        if (options.files.empty())
            return 0;
        for (const std::string& file : options.files)
            fprintf(stderr, "not opened: %s\n", con::printable(file).c_str());
        return 1;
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

int run_headless(const Command& cmd, char** argv)
{
    const HeadlessOptions& h = cmd.headless;
    switch (cmd.action) {
    case Action::Version:
        con::printf("%s %s (build %s)\n", kName, kVersion, kBuild);
        return 0;
    case Action::Help:
        print_usage();
        return 0;
    case Action::Unknown:
        fprintf(stderr, "unknown option: %s\n", con::printable(argv[cmd.index]).c_str());
        print_usage();
        return 2;
    case Action::Missing:
        fprintf(stderr, "%s\n", cmd.error.c_str());
        print_usage();
        return 2;
    case Action::Refused:
        fprintf(stderr, "%s\n", cmd.error.c_str());
        return 2;
    case Action::DisasmSource:
        // The source is proven by building it: without a work folder there
        // is nothing to prove it with, and that is the reason to give.
        if (std::string why = tc::work_dir_failure(); !why.empty()) {
            fprintf(stderr, "qxFerndockAssemblerIDE: no work folder: %s\n", why.c_str());
            return 1;
        }
        return cli_disasm_source(h.path.c_str(), h.bits, h.base);
    case Action::Disasm:
        return cli_disasm(h.path.c_str(), h.bits);
    case Action::Build:
        return cli_build(h.path, h.format, h.link);
    case Action::Trace:
        return cli_trace(h.path.c_str(), h.steps);
    case Action::RenderIcon:
        // The logo draws text, so the fonts must be found as in the window.
        init_fontconfig();
        return render_icon(h.icon_size, h.png.c_str());
    case Action::Window:
        break;
    }
    return 1;
}

// Reads option values off the argument list. The first fault ends the
// parse: the command then says what is wrong, naming the option.
class Reader {
public:
    Reader(int argc, char** argv, Command* cmd)
        : m_argc(argc)
        , m_argv(argv)
        , m_cmd(cmd)
    {
    }

    bool has(int i) const { return i < m_argc; }
    const char* at(int i) const { return m_argv[i]; }

    // The value at argv[i] of the option at argv[of]; null (and the command
    // says so) when the arguments end before it.
    const char* value(int i, int of, const char* wanted)
    {
        if (has(i))
            return m_argv[i];
        fail(Action::Missing, of, std::string("missing value for ") + m_argv[of] + ": " + wanted);
        return nullptr;
    }

    // False after saying that `text` is no value of the option at argv[of].
    bool refuse(int of, const char* text, const char* wanted)
    {
        fail(Action::Refused, of,
             std::string("invalid value for ") + m_argv[of] + ": \"" + con::printable(text) + "\" (" + wanted + ")");
        return false;
    }

    void unknown(int i)
    {
        m_cmd->action = Action::Unknown;
        m_cmd->index = i;
    }

private:
    void fail(Action action, int of, std::string text)
    {
        m_cmd->action = action;
        m_cmd->index = of;
        m_cmd->error = std::move(text);
    }

    int m_argc;
    char** m_argv;
    Command* m_cmd;
};

constexpr const char* kStepsWanted = "a step count from 0 to 2147483647";
constexpr const char* kBaseWanted = "a base address, decimal or 0x and hex";
constexpr const char* kFormatWanted = "auto, elf64, elf32 or bin";

// "--build <file> [format] [options]": every later argument is the build's.
// The format is the word right after the file; the link fields keep their
// text as typed (the build reads them).
bool read_build(Reader& r, int i, HeadlessOptions* h)
{
    const struct {
        const char* option;
        std::string tc::LinkOpts::*field;
        const char* wanted;
    } fields[] = {
        { "--libs", &tc::LinkOpts::libs, "\"c m\"" },
        { "--libdirs", &tc::LinkOpts::dirs, "dir" },
        { "--ldflags", &tc::LinkOpts::extra, "\"...\"" },
        { "--incs", &tc::LinkOpts::incs, "\"dir \xE2\x80\xA6\"" },
        { "--srcs", &tc::LinkOpts::srcs, "\"more.asm \xE2\x80\xA6\"" },
    };
    for (int j = i + 2; r.has(j); ++j) {
        const char* a = r.at(j);
        bool known = false;
        for (const auto& f : fields) {
            if (!is(a, f.option))
                continue;
            const char* v = r.value(j + 1, j, f.wanted);
            if (!v)
                return false;
            h->link.*f.field = v;
            ++j;
            known = true;
            break;
        }
        if (known)
            continue;
        if (is(a, "--crt")) {
            h->link.crt = true;
        } else if (strncmp(a, "--", 2) == 0) {
            r.unknown(j);
            return false;
        } else if (j == i + 2) {
            // Known only when the format it names has that key again.
            h->format = tc::format_from_key(a);
            if (strcmp(tc::format_key(h->format), a) != 0)
                return r.refuse(i, a, kFormatWanted);
        } else {
            return r.refuse(i, a, "the format goes right after the file; options begin with --");
        }
    }
    return true;
}

// Reads the values of the headless mode chosen by argv[i]; false when one is
// missing or wrong. Arguments after a mode's own are not looked at.
bool read_mode(Reader& r, int i, Action action, HeadlessOptions* h)
{
    const char* wanted = action == Action::RenderIcon ? "<size> <file.png>"
        : action == Action::Trace                    ? "<program> [steps]"
        : action == Action::Build                    ? "<file.asm>"
                                                     : "<file>";
    const char* first = r.value(i + 1, i, wanted);
    if (!first)
        return false;
    auto optional = [&](int k) { return r.has(i + k) ? r.at(i + k) : nullptr; };
    uint64_t v = 0;
    switch (action) {
    case Action::DisasmSource:
        if (const char* base = optional(3); base && !number_arg(base, 0, UINT64_MAX, Radix::HexToo, &h->base))
            return r.refuse(i, base, kBaseWanted);
        [[fallthrough]];
    case Action::Disasm:
        h->path = first;
        if (const char* bits = optional(2); bits && !bits_arg(bits, &h->bits))
            return r.refuse(i, bits, kBitsWanted);
        return true;
    case Action::Trace:
        h->path = first;
        if (const char* steps = optional(2)) {
            if (!number_arg(steps, 0, INT_MAX, Radix::Decimal, &v))
                return r.refuse(i, steps, kStepsWanted);
            h->steps = int(v);
        }
        return true;
    case Action::Build:
        // nasm would read a file name that starts with '-' as an option.
        h->path = first[0] == '-' ? std::string("./") + first : std::string(first);
        return read_build(r, i, h);
    case Action::RenderIcon: {
        const char* png = r.value(i + 2, i, wanted);
        if (!png)
            return false;
        if (!number_arg(first, 1, kMaxIconSize, Radix::Decimal, &v))
            return r.refuse(i, first, "a size in pixels from 1 to 4096");
        if (!*png)
            return r.refuse(i, png, "a file name");
        h->icon_size = int(v);
        h->png = png;
        return true;
    }
    default:
        return false;
    }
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
    Reader r(argc, argv, &cmd);
    const struct {
        const char* option;
        Action action;
    } modes[] = {
        { "--disasm-source", Action::DisasmSource }, { "--disasm", Action::Disasm }, { "--build", Action::Build },
        { "--trace", Action::Trace },                { "--render-icon", Action::RenderIcon },
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (is(a, "--version") || is(a, "--help") || is(a, "-h")) {
            cmd.action = is(a, "--version") ? Action::Version : Action::Help;
            cmd.index = i;
            return cmd;
        }
        for (const auto& m : modes) {
            if (!is(a, m.option))
                continue;
            cmd.index = i;
            if (read_mode(r, i, m.action, &cmd.headless))
                cmd.action = m.action;
            return cmd;
        }
        // A window option takes the next argument, whatever it looks like,
        // as its value.
        const int at = i;
        const char* v = nullptr;
        auto take = [&](const char* wanted) {
            v = r.value(at + 1, at, wanted);
            i += v ? 1 : 0;
            return v != nullptr;
        };
        auto refuse = [&](const char* wanted) {
            r.refuse(at, v, wanted);
            return cmd;
        };
        if (is(a, "--theme")) {
            if (!take("dark or light"))
                return cmd;
            if (!is(v, "dark") && !is(v, "light"))
                return refuse("dark or light");
            win.theme = v;
        } else if (is(a, "--size")) {
            if (!take("<width>x<height>"))
                return cmd;
            if (!parse_size(v, &win.width, &win.height))
                return refuse("<width>x<height>, each 1 to 16384");
        } else if (is(a, "--screenshot")) {
            if (!take("<file.png>"))
                return cmd;
            if (!*v)
                return refuse("a file name");
            win.screenshot = v;
        } else if (is(a, "--console")) {
            if (!take("\"<c1>;<c2>\""))
                return cmd;
            win.script = v;
        } else if (is(a, "--reference")) {
            if (!take("<word|@topic>"))
                return cmd;
            win.reference = v;
        } else if (strncmp(a, "--", 2) == 0) {
            r.unknown(i);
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
        int code = run_headless(cmd, argv);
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
