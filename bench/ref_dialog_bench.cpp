// One frame of the window with the Reference dialog open, at 1920x1080, on
// the entry whose detail page is the longest (the page is rebuilt and laid
// out on every paint), scrolled to its top and to its end. As peers on the
// same frame: the dialog on the shortest page, and the window without the
// dialog.
//
// Usage: ref_dialog_bench
// Exit code 0 when the frame on the longest page takes at most 8 ms
// (median), 1 otherwise.
#include "../tests/support/app_probe.h"
#include "../tests/support/ref_probe.h"
#include "bench_util.h"

#include <cstdio>
#include <string>

namespace {

constexpr double W = 1920, H = 1080;

double frame_ms(App& app, int frames)
{
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
        double a = bench::now_ms();
        AppProbe::paint(app, W, H);
        t.push_back(bench::now_ms() - a);
    }
    return bench::median(t);
}

} // namespace

int main()
{
    App app;
    Doc* d = AppProbe::new_doc(app, DocKind::Source);
    d->ed.set_text("    mov rax, 60\n    syscall\n");
    AppProbe::activate(app, d);
    AppProbe::paint(app, W, H);
    double plain = frame_ms(app, 60);

    // Every entry once, in both bit widths, to find the longest page and
    // the shortest one as the dialog lays them out.
    RefProbe::open(app, "", "");
    ref::Entry longest, shortest;
    int longest_bits = 64;
    double most = 0, least = 1e9;
    for (int k = 0; k <= 4; ++k)
        for (const ref::Entry& e : ref::list(ref::Kind(k)))
            for (int b : { 64, 32 }) {
                RefProbe::show(app, e);
                RefProbe::bits_set(app, b);
                AppProbe::paint(app, W, H);
                double c = RefProbe::content(app);
                if (c > most) {
                    most = c;
                    longest = e;
                    longest_bits = b;
                }
                if (c < least) {
                    least = c;
                    shortest = e;
                }
            }

    RefProbe::show(app, longest);
    RefProbe::bits_set(app, longest_bits);
    AppProbe::paint(app, W, H);
    double top = frame_ms(app, 60);
    RefProbe::scroll(app) = 1e9; // clamped to the end by the paint
    AppProbe::paint(app, W, H);
    double end = frame_ms(app, 60);
    RefProbe::show(app, shortest);
    AppProbe::paint(app, W, H);
    double small = frame_ms(app, 60);

    printf("longest page: %s (%d-bit), %.0f px high\n", ref::title(longest).c_str(), longest_bits, most);
    printf("frame, dialog on the longest page, at its top:  %6.2f ms  (target <= 8 ms)\n", top);
    printf("frame, dialog on the longest page, at its end:  %6.2f ms  (target <= 8 ms)\n", end);
    printf("frame, dialog on the shortest page (%s):  %6.2f ms\n", ref::title(shortest).c_str(), small);
    printf("frame, window without the dialog:              %6.2f ms\n", plain);
    bool ok = top <= 8 && end <= 8;
    printf(ok ? "dialog frame target met\n" : "dialog frame target MISSED\n");
    return ok ? 0 : 1;
}
