// The binary view on a 100 MB raw file and on libc: opening, a byte edit,
// a scroll step and a frame at the start, middle and end of the file, and a
// search for a missing pattern; next to the eager design on equal work
// (every row decoded again per edit, the image copied per search), and a
// plain memmem over the same bytes for the search.
//
// Usage: binview_bench [megabytes]   (default 100)
// Exit code 0 when the targets hold: open <= 1 s and <= 2x the file's size
// in memory; edit, scroll step and frame <= 16 ms each; missing-pattern
// search <= 0.3 s; 1 otherwise.
#include "bench_util.h"
#include "x86/image_load.h"
#include "elf/binimage.h"
#include "binview/binview.h"
#include "x86/disasm.h"
#include "ui/palette.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Resident memory now, in bytes.
uint64_t rss()
{
    std::ifstream in("/proc/self/statm");
    uint64_t pages = 0, res = 0;
    in >> pages >> res;
    return res * uint64_t(sysconf(_SC_PAGESIZE));
}

struct Frame {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1400, 900);
    cairo_t* cr = cairo_create(s);
    Palette pal = Palette::make(true);
    ~Frame()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    void paint(BinView& v) { v.paint(cr, 0, 0, 1400, 900, pal, 13, gfx::Focus::Here, gfx::Caret::Shown); }
};

// The eager design: every row of the image decoded again (up to 1.5 million).
double eager_rebuild_ms(const BinImage& img)
{
    double t0 = bench::now_ms();
    std::vector<dis::Insn> rows;
    for (const BinImage::CodeRange& c : img.code_ranges()) {
        dis::Insn in;
        for (uint64_t off = 0; off < c.size && rows.size() < 1500000; off += in.len) {
            dis::decode(img.m_data.data() + c.off + off, size_t(c.size - off), c.addr + off, img.m_bits, &in);
            if (in.len == 0)
                break;
            rows.push_back(in);
        }
    }
    return bench::now_ms() - t0;
}

struct Worst {
    double edit = 0, scroll = 0, frame = 0;
};

// Edits, scroll steps and frames at the start, middle and end.
Worst at_positions(BinView& v, BinImage& img, Frame& f)
{
    Worst w;
    uint64_t size = img.m_data.size();
    for (uint64_t off : { uint64_t(0), size / 2, size - 2 }) {
        v.goto_offset(off);
        f.paint(v);
        v.m_hex_focus = true;
        for (int i = 0; i < 5; ++i) {
            double t0 = bench::now_ms();
            v.text_input("a");
            f.paint(v);
            w.edit = std::max(w.edit, bench::now_ms() - t0);
        }
        v.m_hex_focus = false;
        SDL_Keysym down {};
        down.sym = SDLK_PAGEDOWN;
        for (int i = 0; i < 5; ++i) {
            double t0 = bench::now_ms();
            v.wheel(v.m_split + 50, 300, -1);
            v.key(down);
            f.paint(v);
            w.scroll = std::max(w.scroll, bench::now_ms() - t0);
        }
        for (int i = 0; i < 5; ++i) {
            double t0 = bench::now_ms();
            f.paint(v);
            w.frame = std::max(w.frame, bench::now_ms() - t0);
        }
        while (v.undo()) { }
    }
    return w;
}

bool report(const char* what, double value, double limit, const char* unit)
{
    bool ok = value <= limit;
    printf("  %-44s %10.2f %s  (target <= %.0f)  %s\n", what, value, unit, limit, ok ? "ok" : "MISSED");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t mb = argc > 1 ? strtoull(argv[1], nullptr, 10) : 100;
    bool all = true;
    char tmpl[] = "/tmp/binview_bench_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return 1;
    {
        // Code-like bytes: a random mix, so rows have every length.
        std::vector<uint8_t> buf(mb << 20);
        std::mt19937 rng(7);
        for (auto& b : buf)
            b = uint8_t(rng());
        if (write(fd, buf.data(), buf.size()) != ssize_t(buf.size()))
            return 1;
        close(fd);
    }
    std::string raw = std::string(tmpl);

    printf("binary view, %llu MB raw file:\n", static_cast<unsigned long long>(mb));
    uint64_t base = rss();
    double t0 = bench::now_ms();
    BinImage img;
    BinView v;
    v.m_img = &img;
    Frame f;
    if (!dis::load_image(img, raw))
        return 1;
    v.image_changed();
    f.paint(v);
    double open_ms = bench::now_ms() - t0;
    double grow = double(rss() - base) / double(img.m_data.size());
    all &= report("open (load, rows, first frame)", open_ms, 1000, "ms");
    all &= report("memory after open / file size", grow * 100, 200, "%");
    if (getenv("QX_BENCH_FRAMES")) {
        // Only frames, for a profiler.
        v.goto_offset(img.m_data.size() / 2);
        for (int i = 0; i < 300; ++i)
            f.paint(v);
        return 0;
    }
    Worst w = at_positions(v, img, f);
    all &= report("byte edit + frame, worst of start/middle/end", w.edit, 16, "ms");
    all &= report("scroll step + frame, worst", w.scroll, 16, "ms");
    all &= report("frame, worst", w.frame, 16, "ms");
    printf("  blocks decoded in all: %llu\n", static_cast<unsigned long long>(v.m_blocks_decoded));

    // Search: the byte phase over everything, then the rows' texts.
    v.goto_offset(0);
    t0 = bench::now_ms();
    bool found = v.find("qx-not-there", Seek::Forward, SeekFrom::Next);
    double find_ms = bench::now_ms() - t0;
    all &= report("find a missing pattern (bytes, UTF-16, rows)", find_ms, 300, "ms");
    if (found)
        printf("  (unexpectedly found)\n");
    double slice_max = 0;
    int slices = 0;
    v.find_begin("qx-not-there", Seek::Forward, SeekFrom::Next);
    for (;;) {
        double s0 = bench::now_ms();
        BinView::Search st = v.find_poll(8);
        slice_max = std::max(slice_max, bench::now_ms() - s0);
        ++slices;
        if (st != BinView::Search::Running)
            break;
    }
    printf("  the same search in slices of 8 ms: %d slices, longest %.2f ms\n", slices, slice_max);

    // Peers on equal work.
    double eager = eager_rebuild_ms(img);
    printf("  peer: eager rebuild of all rows per edit       %10.2f ms\n", eager);
    t0 = bench::now_ms();
    std::vector<uint8_t> copy = img.m_data;
    const char* needle = "qx-not-there";
    void* hit = memmem(copy.data(), copy.size(), needle, strlen(needle));
    double memmem_ms = bench::now_ms() - t0;
    printf("  peer: image copy + memmem, one pattern          %10.2f ms%s\n", memmem_ms, hit ? " (hit)" : "");
    copy.clear();
    copy.shrink_to_fit();

    const char* libc = "/usr/lib/x86_64-linux-gnu/libc.so.6";
    BinImage lib;
    if (dis::load_image(lib, libc)) {
        printf("libc (%zu bytes):\n", lib.m_data.size());
        BinView lv;
        lv.m_img = &lib;
        t0 = bench::now_ms();
        lv.image_changed();
        f.paint(lv);
        all &= report("open (rows, first frame)", bench::now_ms() - t0, 1000, "ms");
        Worst lw = at_positions(lv, lib, f);
        all &= report("byte edit + frame, worst", lw.edit, 16, "ms");
        all &= report("scroll step + frame, worst", lw.scroll, 16, "ms");
        all &= report("frame, worst", lw.frame, 16, "ms");
        t0 = bench::now_ms();
        lv.find("qx-not-there", Seek::Forward, SeekFrom::Next);
        all &= report("find a missing pattern (bytes, UTF-16, rows)", bench::now_ms() - t0, 300, "ms");
        printf("  peer: eager rebuild of all rows per edit       %10.2f ms\n", eager_rebuild_ms(lib));
        // How often the blocks' fresh starts disagree with one sweep.
        size_t rows = 0, differ = 0;
        for (const BinImage::CodeRange& c : lib.code_ranges()) {
            dis::Insn in;
            BinView::Key k = lv.row_of_addr(c.addr);
            for (uint64_t off = 0; off < c.size; off += in.len) {
                dis::decode(lib.m_data.data() + c.off + off, size_t(c.size - off), c.addr + off, 64, &in);
                while (k.valid() && k.kind != BinView::Key::Insn)
                    k = lv.next_row(k);
                ++rows;
                if (!k.valid() || lv.row_addr(k) != c.addr + off) {
                    ++differ;
                    k = lv.row_of_addr(c.addr + off + in.len);
                    continue;
                }
                k = lv.next_row(k);
            }
        }
        printf("  rows of one sweep over the code that the blocks place elsewhere: %zu of %zu\n", differ, rows);
    }
    unlink(raw.c_str());
    printf("%s\n", all ? "all targets met" : "some targets missed");
    return all ? 0 : 1;
}
