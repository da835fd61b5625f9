// Editor speed: painting the visible rows of a 1400x1000 editor over a
// 100,000-line file at its start and at its end (only visible rows may
// cost), and single key presses on a 10,000-byte line, each beside a peer
// doing the same work elsewhere. Then the peak memory of a 10 MB source of
// each line shape (one line of data, one comment line, one UTF-8 line, short
// lines) while it is painted, scrolled to its end, typed into and selected.
#include "bench_util.h"
#include "editor/editor.h"
#include "editor/editor_measure.h"
#include "ui/palette.h"

#include <SDL.h>
#include <cairo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string source(int lines)
{
    static const char* rows[] = {
        "        mov rax, [rbp-8]        ; load the counter",
        "        add rax, 0x10",
        ".loop:  dec ecx",
        "        jnz .loop",
        "msg     db \"Hello, world!\", 10, 0",
        "%define SIZE 4096",
        "        lea rsi, [rel msg]",
        "",
        "func_%1:",
        "        syscall",
    };
    std::string t;
    for (int i = 0; i < lines; ++i) {
        t += rows[i % 10];
        t += '\n';
    }
    return t;
}

double time_ms(const std::function<void()>& f, int reps)
{
    std::vector<double> v;
    for (int i = 0; i < reps; ++i) {
        const double t0 = bench::now_ms();
        f();
        v.push_back(bench::now_ms() - t0);
    }
    return bench::median(v);
}

SDL_Keysym key(SDL_Keycode sym, Uint16 mod = 0)
{
    SDL_Keysym k {};
    k.sym = sym;
    k.mod = mod;
    return k;
}

long peak_kib()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// 10 MB of one line shape.
std::string shaped(int shape)
{
    const size_t size = 10000000;
    std::string t;
    t.reserve(size + 64);
    if (shape == 0) {
        t = "db ";
        for (int i = 0; t.size() < size; ++i)
            t += "0x" + std::string(1, "0123456789ABCDEF"[i % 16]) + "5, ";
    } else if (shape == 1) {
        t = "; ";
        while (t.size() < size)
            t += "a long comment ";
    } else if (shape == 2) {
        t = "msg db \"";
        while (t.size() < size)
            t += "caf\xC3\xA9 \xE2\x82\xAC ";
    } else {
        while (t.size() < size)
            t += "    mov rax, [rbx+8]   ; load\n";
    }
    t += '\n';
    return t;
}

// In a child of its own, so that its peak is its own: the growth of the
// peak over the text itself while the editor holds, paints, scrolls to the
// end, types into and selects the source, per byte of the source.
double peak_per_byte(cairo_t* cr, const Palette& pal, int shape)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double ratio = -1;
        {
            const std::string text = shaped(shape);
            const long before = peak_kib();
            Editor e;
            e.set_text(text);
            auto paint = [&] { e.paint(cr, 0, 0, 1400, 1000, pal, 14, gfx::Focus::Here, gfx::Caret::Shown); };
            paint();
            e.key(key(SDLK_END, KMOD_LCTRL));
            e.key(key(SDLK_END));
            const double paint_ms = time_ms(paint, 5);
            e.text_input("x");
            paint();
            e.select_all();
            paint();
            e.key(key(SDLK_HOME, KMOD_LCTRL));
            paint();
            ratio = double(peak_kib() - before) * 1024 / double(text.size());
            std::printf("  (a paint at the end of the last line: %.2f ms)\n", paint_ms);
        }
        ssize_t n = write(fds[1], &ratio, sizeof ratio);
        _exit(n == sizeof ratio ? 0 : 1);
    }
    close(fds[1]);
    double ratio = -1;
    if (read(fds[0], &ratio, sizeof ratio) != sizeof ratio)
        ratio = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return ratio;
}

} // namespace

int main()
{
    // Unbuffered: the children that measure memory print too.
    setvbuf(stdout, nullptr, _IONBF, 0);
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1400, 1000);
    cairo_t* cr = cairo_create(surf);
    const Palette pal = Palette::make(true);
    bool ok = true;

    Editor e;
    e.set_text(source(100000));
    // The same decorations on the same kind of row in each view.
    for (int at : { 0, 10000, 99950 }) {
        e.breakpoints.insert(at + 5);
        e.marks[at + 6] = { true, "error" };
        e.marks[at + 12] = { false, "warning" };
    }
    auto paint = [&] { e.paint(cr, 0, 0, 1400, 1000, pal, 14, gfx::Focus::Here, gfx::Caret::Shown); };
    paint();  // fonts and glyph caches warm
    // Interleaved, so a busy machine slows all three alike. The control at
    // line 10,000 draws five-digit line numbers like line 99,950 does.
    std::vector<double> top, mid, end;
    for (int round = 0; round < 60; ++round) {
        e.set_view(10, 4, 0);
        top.push_back(time_ms(paint, 5));
        e.set_view(10010, 4, 10000);
        mid.push_back(time_ms(paint, 5));
        e.set_view(99960, 4, 99950);
        end.push_back(time_ms(paint, 5));
    }
    const double t0 = bench::median(top), tm = bench::median(mid), t1 = bench::median(end);
    const double diff = (t1 > t0 ? t1 - t0 : t0 - t1) / t0 * 100;
    std::printf("paint 1400x1000, 100000 lines: line 0 %.3f ms, line 99950 %.3f ms, difference %.1f %%\n", t0, t1,
                diff);
    std::printf("  control with line numbers as wide: line 10000 %.3f ms, difference to line 99950 %.1f %%\n", tm,
                (t1 > tm ? t1 - tm : tm - t1) / tm * 100);
    std::printf("  target: each <= 2 ms, difference within 10 %%: %s\n",
                t0 <= 2 && t1 <= 2 && diff <= 10 ? "met" : "MISSED");
    ok = ok && t0 <= 2 && t1 <= 2 && diff <= 10;

    // Key presses on a 10,000-byte line and, as the peer, on a short one.
    std::string long_line;
    while (long_line.size() < 10000)
        long_line += "mov eax, [rbx+4] ; x ";
    long_line.resize(10000);
    struct K {
        const char* name;
        std::function<void(Editor&)> act;
    };
    bool keys_ok = true;
    const K keys[] = {
        { "right", [](Editor& ed) { ed.key(key(SDLK_RIGHT)); } },
        { "left", [](Editor& ed) { ed.key(key(SDLK_LEFT)); } },
        { "type a character", [](Editor& ed) { ed.text_input("x"); } },
        { "backspace", [](Editor& ed) { ed.key(key(SDLK_BACKSPACE)); } },
        { "down then up", [](Editor& ed) { ed.key(key(SDLK_DOWN)); ed.key(key(SDLK_UP)); } },
        { "end then home", [](Editor& ed) { ed.key(key(SDLK_END)); ed.key(key(SDLK_HOME)); } },
        { "shift end", [](Editor& ed) { ed.key(key(SDLK_END, KMOD_LSHIFT)); } },
    };
    for (const K& k : keys) {
        double ms[2] = {};
        for (int which = 0; which < 2; ++which) {
            Editor ed;
            const std::string line = which == 0 ? long_line : long_line.substr(0, 40);
            ed.set_text(line + "\n" + line + "\n" + line + "\n");
            ed.paint(cr, 0, 0, 1400, 1000, pal, 14, gfx::Focus::Here, gfx::Caret::Shown);
            ed.set_view(1, int(line.size()) / 2, 0);
            ms[which] = time_ms([&] { k.act(ed); }, 200);
        }
        std::printf("key %-17s 10000-byte line %.4f ms, 40-byte line %.4f ms\n", k.name, ms[0], ms[1]);
        keys_ok = keys_ok && ms[0] <= 1;
    }
    std::printf("  target: a key press on a 10000-byte line <= 1 ms: %s\n", keys_ok ? "met" : "MISSED");
    ok = ok && keys_ok;

    // Lines outside the character grid (UTF-8 text) are laid out by Pango.
    Editor u;
    std::string utf;
    while (utf.size() < 10000)
        utf += "mov eax, 1 ; caf\xC3\xA9 ";
    u.set_text(utf + "\n" + utf + "\n");
    u.paint(cr, 0, 0, 1400, 1000, pal, 14, gfx::Focus::Here, gfx::Caret::Shown);
    u.set_view(0, 5000, 0);
    std::printf("(for reference, Pango path) right on a 10000-byte UTF-8 line %.3f ms, typing there %.3f ms\n",
                time_ms([&] { u.key(key(SDLK_RIGHT)); }, 50), time_ms([&] { u.text_input("x"); }, 20));

    // Peak memory per line shape; the target holds for any shape.
    const char* const shapes[] = { "one line of data", "one comment line", "one UTF-8 line", "short lines" };
    bool memory_ok = true;
    for (int shape = 0; shape < 4; ++shape) {
        const double ratio = peak_per_byte(cr, pal, shape);
        std::printf("10 MB source, %-17s peak memory %.1f x the source\n", shapes[shape], ratio);
        memory_ok = memory_ok && ratio >= 0 && ratio <= 20;
    }
    std::printf("  target: <= 20 x the source for every shape: %s\n", memory_ok ? "met" : "MISSED");
    ok = ok && memory_ok;

    cairo_destroy(cr);
    cairo_surface_destroy(surf);
    return ok ? 0 : 1;
}
