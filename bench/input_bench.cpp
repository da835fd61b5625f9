// The speed of input: a typed key to its painted frame in a 100,000-line
// source with completion on, against the same frame for a key that offers
// no completion (equal painting, equal editing); and the handling of one
// pointer motion over the editor with its hover help, against one over a
// toolbar button.
#include "../tests/support/app_probe.h"
#include "bench_util.h"

#include <cstdio>

namespace {

// Median milliseconds of: type two characters (the second one completes
// or not), paint, then take them back with two Backspaces.
double key_frame_ms(App& app, const char* first, const char* second, size_t* offered)
{
    std::vector<double> t;
    for (int i = 0; i < 60; ++i) {
        double a = bench::now_ms();
        AppProbe::text_input(app, first);
        AppProbe::text_input(app, second);
        AppProbe::paint(app, 1920, 1080);
        t.push_back(bench::now_ms() - a);
        *offered = AppProbe::completion(app).size();
        AppProbe::key(app, SDLK_ESCAPE);
        AppProbe::key(app, SDLK_BACKSPACE);
        AppProbe::key(app, SDLK_BACKSPACE);
    }
    return bench::median(t);
}

double motion_ms(App& app, double x, double y)
{
    std::vector<double> t;
    for (int i = 0; i < 400; ++i) {
        double a = bench::now_ms();
        AppProbe::mouse_move(app, x + (i % 40) * 3, y);
        t.push_back(bench::now_ms() - a);
    }
    return bench::median(t);
}

} // namespace

int main()
{
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_Init(SDL_INIT_EVENTS);
    App app;
    Doc* d = AppProbe::new_doc(app, DocKind::Source);
    d->path = "/tmp/big.asm";
    d->ed.set_text(bench::big_source(100000));
    AppProbe::activate(app, d);
    d->ed.goto_line(50000, true);
    d->ed.insert("\n");
    AppProbe::paint(app, 1920, 1080);

    {
        std::vector<double> p, e;
        for (int i = 0; i < 30; ++i) {
            double a = bench::now_ms();
            AppProbe::paint(app, 1920, 1080);
            p.push_back(bench::now_ms() - a);
            a = bench::now_ms();
            AppProbe::text_input(app, " ");
            e.push_back(bench::now_ms() - a);
            AppProbe::key(app, SDLK_BACKSPACE);
        }
        std::vector<double> q;
        for (int i = 0; i < 10; ++i) {
            double a = bench::now_ms();
            AppProbe::paint(app, 1920, 1080);
            q.push_back(bench::now_ms() - a);
        }
        printf("frame of unchanged text: %.2f ms\n", bench::median(q));
        printf("frame after one typed character: %.2f ms, the character alone: %.2f ms\n", bench::median(p),
               bench::median(e));
    }
    size_t with_n = 0, without_n = 0;
    double with = key_frame_ms(app, "m", "o", &with_n);
    double without = key_frame_ms(app, " ", " ", &without_n);
    printf("key to painted frame, 100,000 lines, completion on (%zu offered): %.2f ms (target <= 16)\n", with_n, with);
    printf("key to painted frame, same edit, nothing to complete (%zu offered): %.2f ms\n", without_n, without);

    const Hit* ed = nullptr;
    const Hit* tb = nullptr;
    for (const Hit& h : AppProbe::hits(app)) {
        if (h.id == "editor")
            ed = &h;
        if (h.id == "tb_new")
            tb = &h;
    }
    double over_editor = motion_ms(app, ed->x + 120, ed->y + 8);
    printf("hover per motion over the editor's text: %.4f ms (target <= 1), last hover key %s\n", over_editor,
           AppProbe::hover(app).c_str());
    double over_button = motion_ms(app, tb->x + 2, tb->y + 2);
    printf("hover per motion over a toolbar button: %.4f ms\n", over_button);
    bool ok = with <= 16 && over_editor <= 1;
    printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    SDL_Quit();
    return ok ? 0 : 1;
}
