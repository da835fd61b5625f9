// The window's speed: a full frame at 1920x1080 over a 100,000-line source
// (at its top and near its end: equal work), the processor time of an idle
// window with a blinking caret, and the time from start to the first frame
// without a desktop portal.
#include "../tests/support/app_probe.h"
#include "../tests/support/xserver.h"
#include "bench_util.h"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string big_source(int lines)
{
    static const char* const kinds[] = {
        "    mov     rax, [rbx + rcx*8 + 0x10]   ; load the next entry",
        "loop_%d:",
        "    add     rdx, 0x%X",
        "    db      \"text of line %d\", 10, 0",
        "    jnz     loop_%d",
        "; a comment line %d that says what the block does",
        "",
        "    syscall",
    };
    std::string out;
    char buf[160];
    for (int i = 0; i < lines; ++i) {
        snprintf(buf, sizeof buf, kinds[i % 8], i / 8);
        out += buf;
        out += '\n';
    }
    return out;
}

// Paints `frames` full frames at 1920x1080 and returns the median time in milliseconds, so one
// slow frame does not move the figure.
double frame_ms(App& app, int frames)
{
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
        double a = bench::now_ms();
        AppProbe::paint(app, 1920, 1080);
        t.push_back(bench::now_ms() - a);
    }
    return bench::median(t);
}

// The command name in /proc/<pid>/stat sits in parentheses and may hold spaces, so parsing starts
// two characters past the last ')', at field 3. Fields 14 and 15 are user and system time in clock
// ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// In the child, an entry ending in "=" (such as "SDL_VIDEODRIVER=") unsets that variable instead
// of setting it empty. execv does not search PATH, so argv[0] must be a path, and a failed exec
// exits with 127.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) {
            size_t eq = e.find('=');
            if (eq + 1 == e.size())
                unsetenv(e.substr(0, eq).c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Reaps the child after SIGTERM and reports its status the way a shell does: a plain exit code, or
// 128 plus the signal, so death by SIGTERM gives 143.
int end(pid_t pid)
{
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace

int main()
{
    bool ok = true;

    // Frames into an image surface, no window.
    {
        App app;
        Doc* d = AppProbe::new_doc(app, DocKind::Source);
        d->path = "/tmp/big.asm";
        d->ed.set_text(big_source(100000));
        AppProbe::activate(app, d);
        // These unmeasured frames fill caches so the first timed set does not pay for them.
        frame_ms(app, 5); // fonts and caches
        double top = frame_ms(app, 60);
        d->ed.set_view(99950, 0, 99950 - 20);
        double end_ms = frame_ms(app, 60);
        // Once more at the top, so the order does not favour either end.
        d->ed.set_view(0, 0, 0);
        // Averaging a run before and after the end measurement keeps drift over time from
        // favouring one end.
        top = (top + frame_ms(app, 60)) / 2;
        // With top 5.0 ms and end 5.4 ms, the ratio is 1.08, which passes the 1.10 limit.
        double ratio = end_ms / top;
        bool fast = top <= 8 && end_ms <= 8;
        bool even = ratio <= 1.10;
        printf("frame 1920x1080, 100000 lines: line 0 %.2f ms, line 99950 %.2f ms (ratio %.2f)  target <= 8 ms, "
               "end within 10%% of top: %s\n",
               top, end_ms, ratio, fast && even ? "met" : "MISSED");
        ok = ok && fast && even;
    }

    testutil::XServer x;
    // Without Xvfb, only the frame result decides the exit code.
    if (!x.start("1920x1080x24")) {
        printf("window measurements skipped: Xvfb could not be started\n");
        return ok ? 0 : 1;
    }
    char tmpl[] = "/tmp/qxbench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The empty entries unset the video driver, session bus and runtime directory, so no portal is
    // reached. The config home points at the fresh directory, which also holds the log read below.
    std::vector<std::string> env{ "DISPLAY=" + x.display(), "XDG_CONFIG_HOME=" + dir, "SDL_VIDEODRIVER=",
                                  "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" };
    std::string example = std::string(QX_SOURCE_DIR) + "/examples/hello.asm";
    std::string log = dir + "/qxFerndockAssemblerIDE/qxFerndockAssemblerIDE.log";

    // Start to first frame, as the program logs it.
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i) {
        pid_t p = spawn({ QX_EXE, example }, env);
        double found = -1;
        // Polls every 50 ms for up to 5 s, rereading the whole log each time. The last matching
        // line wins, and stod reads the number that follows the 18-character marker.
        for (int wait = 0; wait < 100 && found < 0; ++wait) {
            usleep(50000);
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                size_t at = line.find("first frame after ");
                if (at != std::string::npos)
                    found = std::stod(line.substr(at + 18));
            }
        }
        // Every run is ended; runs that never logged a frame are dropped from the median.
        end(p);
        if (found >= 0)
            starts.push_back(found);
    }
    double start_ms = bench::median(starts);
    // An empty sample counts as missed, whatever the median returns.
    bool start_ok = !starts.empty() && start_ms <= 300;
    printf("start to first frame (no portal, Xvfb): %.0f ms median of %zu  target <= 300 ms: %s\n", start_ms,
           starts.size(), start_ok ? "met" : "MISSED");
    ok = ok && start_ok;

    // Idle: the caret blinks, nothing else happens.
    {
        pid_t p = spawn({ QX_EXE, example }, env);
        // Two seconds of settling keep the start-up work out of the idle figure.
        sleep(2);
        long a = cpu_ticks(p);
        double t0 = bench::now_s();
        sleep(10);
        long b = cpu_ticks(p);
        double secs = bench::now_s() - t0;
        // Ticks are turned into seconds of processor time per wall second. For example, 10 ticks
        // at 100 ticks per second over 10 s give 1 %.
        double percent = double(b - a) / double(sysconf(_SC_CLK_TCK)) / secs * 100;
        end(p);
        bool idle_ok = percent < 2;
        printf("idle window 1536x918 with a blinking caret: %.2f %% of one core  target < 2 %%: %s\n", percent,
               idle_ok ? "met" : "MISSED");
        ok = ok && idle_ok;
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
