// The side panel's frame with a stopped program whose image has 100,000
// symbols and a source with 3,000 labels, against the same panel over a
// program with a handful of symbols and no labels (the peer: equal rows on
// screen, none of the bulk). Also the once-per-stop work that keeps the
// painting free of reads from the program.
#include "../tests/support/app_probe.h"
#include "x86/image_load.h"
#include "bench_util.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::string program(int data_labels, int code_labels)
{
    std::string s = "bits 64\nsection .data\n";
    // 64 bytes holds the longest line formatted here, such as "d96999: dq 96999\n".
    char b[64];
    for (int i = 0; i < data_labels; ++i) {
        snprintf(b, sizeof b, "d%d: dq %d\n", i, i);
        s += b;
    }
    s += "section .text\nglobal _start\n_start:\n    mov rax, 60\n";
    for (int i = 0; i < code_labels; ++i) {
        snprintf(b, sizeof b, "c%d:\n    nop\n", i);
        s += b;
    }
    s += "    xor edi, edi\n    syscall\n";
    return s;
}

// Writes base.asm, assembles it, then links the executable at base. ld runs only when nasm
// succeeded, so false means either tool failed.
bool build(const std::string& base, const std::string& source)
{
    std::ofstream(base + ".asm") << source;
    return bench::run_quiet({ "nasm", "-f", "elf64", "-o", base + ".o", base + ".asm" }) == 0
        && bench::run_quiet({ "ld", "-o", base, base + ".o" }) == 0;
}

struct Result {
    double stop_ms = 0;
    double paint_ms = 0;
    size_t symbols = 0;
    size_t labels = 0;
};

// Opens the source and the loaded image as two documents, marks them as the debugged pair, and
// starts the program. Once it has stopped, it times the panel's per-stop work and then its paint,
// each as a median. It returns false if the image fails to load, the start fails or no stop comes.
bool measure(const std::string& exe, const std::string& source, Result* r)
{
    App app;
    Doc* src = AppProbe::new_doc(app, DocKind::Source);
    src->path = exe + ".asm";
    src->ed.set_text(source);
    Doc* bin = AppProbe::new_doc(app, DocKind::Binary);
    std::string err;
    if (!dis::load_image(bin->img, exe, &err)) {
        fprintf(stderr, "load: %s\n", err.c_str());
        return false;
    }
    AppProbe::activate(app, src);
    AppProbe::set_debugged(app, src, bin);
    dbg::Process& p = AppProbe::proc(app);
    if (!p.start(exe, {}, "", true, &err)) {
        fprintf(stderr, "start: %s\n", err.c_str());
        return false;
    }
    // Waits at most 100 times for the first stop. A program still not Stopped ends the measurement
    // instead of timing a running process.
    for (int i = 0; i < 100 && p.state() != dbg::State::Stopped; ++i) {
        std::vector<dbg::Event> ev;
        p.wait(&ev, 100);
    }
    if (p.state() != dbg::State::Stopped)
        return false;
    std::vector<double> stops;
    for (int i = 0; i < 9; ++i) {
        double a = bench::now_ms();
        AppProbe::panel_on_stop(app);
        stops.push_back(bench::now_ms() - a);
    }
    // The panel paints into an offscreen 320x1000 ARGB surface, so no window or display is needed.
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 1000);
    cairo_t* cr = cairo_create(surf);
    std::vector<double> t;
    for (int i = 0; i < 60; ++i) {
        double a = bench::now_ms();
        AppProbe::paint_right(app, cr, 0, 0, 320, 1000);
        t.push_back(bench::now_ms() - a);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
    p.kill();
    r->stop_ms = bench::median(stops);
    r->paint_ms = bench::median(t);
    // These counts come from the image's symbol table and the editor's labels, and are printed
    // beside the timings.
    r->symbols = bin->img.m_symbols.size();
    r->labels = src->ed.labels().size();
    return true;
}

} // namespace

int main()
{
    // mkdtemp replaces the XXXXXX in place, so tmpl then names the created directory.
    char tmpl[] = "/tmp/panel_bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = tmpl;
    std::string big = program(97000, 3000), small = program(4, 0);
    if (!build(dir + "/big", big) || !build(dir + "/small", small)) {
        fprintf(stderr, "nasm or ld failed\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    Result rb, rs;
    // The source in front holds the 3,000 labels; the image has every symbol.
    bool measured = measure(dir + "/big", program(0, 3000), &rb) && measure(dir + "/small", small, &rs);
    std::filesystem::remove_all(dir);
    if (!measured)
        return 1;
    printf("side panel paint, %zu symbols, %zu labels: %.3f ms (target <= 4 ms)\n", rb.symbols, rb.labels, rb.paint_ms);
    printf("side panel paint, %zu symbols, %zu labels (peer): %.3f ms\n", rs.symbols, rs.labels, rs.paint_ms);
    printf("values taken at a stop: %.3f ms with %zu symbols, %.3f ms with %zu\n", rb.stop_ms, rb.symbols, rs.stop_ms,
           rs.symbols);
    // Only the big program's paint time decides the exit code. The peer and per-stop figures are
    // printed for comparison.
    bool ok = rb.paint_ms <= 4.0;
    printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
