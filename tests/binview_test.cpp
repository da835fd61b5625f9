// The binary view against real images built here (ELF64, ELF32, PE32, MZ,
// .COM, raw), a real program stopped under the debugger, and an image
// surface: rows, navigation, search, editing with undo and redo checked
// against the saved file, painting with its hit records, keys and mouse.
#include "binview/binview.h"
#include "x86/image_load.h"
#include "proc/debugger_linux.h"
#include "ui/gfx.h"
#include "base/l10n.h"
#include "proc/tools.h"
#include "ui/palette.h"
#include "x86/pseudo.h"
#include "stop_reason.h"
#include "testutil.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace testutil;

namespace {

using Key = BinView::Key;

const char* kElf64 = R"(bits 64
section .text
global _start
_start:
    mov eax, 1
    mov edi, 1
    lea rsi, [rel msg]
    mov edx, 5
    syscall
    call helper
    xor edi, edi
    mov eax, 60
    syscall
helper:
    nop
    ret
section .data
msg: db "a'c", 10, 0
blob: times 20 db 0x11
s3: db 1, '~', 3
s4: db 4, ' ', 6
)";

const char* kElf32 = R"(bits 32
section .text
global _start
_start:
    mov eax, 4
    mov ebx, 1
    mov ecx, text
    int 0x80
    ret
section .data
text: db 'hello', 0
)";

// A PE32 or PE32+ image with a code and a data section, written out field
// by field; the two differ in the optional header and the code.
std::string pe_source(bool plus)
{
    std::string opt = plus ? "    dd 0x1000, 0x1000\n    dq 0x140000000\n    dd 0x1000, 0x200\n"
                             "    dw 6, 0, 0, 0, 6, 0\n    dd 0, 0x3000, 0x200, 0\n    dw 3, 0\n"
                             "    dq 0x100000, 0x1000, 0x100000, 0x1000\n"
                           : "    dd 0x1000, 0x1000, 0x2000, 0x400000, 0x1000, 0x200\n"
                             "    dw 4, 0, 0, 0, 4, 0\n    dd 0, 0x3000, 0x200, 0\n    dw 3, 0\n"
                             "    dd 0x100000, 0x1000, 0x100000, 0x1000\n";
    std::string code = plus ? "    sub rsp, 40\n    xor ecx, ecx\n    add rsp, 40\n    ret\n"
                            : "    push ebp\n    mov ebp, esp\n    mov eax, [0x402000]\n    pop ebp\n    ret\n";
    return std::string(plus ? "bits 64\n" : "bits 32\n") + "    db 'MZ'\n    times 0x3c-($-$$) db 0\n    dd pe\n"
        + "    times 0x80-($-$$) db 0\npe: db 'PE', 0, 0\n    dw " + (plus ? "0x8664" : "0x14c")
        + ", 2\n    dd 0, 0, 0\n    dw opt_end - opt, 0x0102\nopt: dw " + (plus ? "0x20b" : "0x10b")
        + "\n    db 0, 0\n    dd 0x200, 0x200, 0\n" + opt + "    dd 0, 16\n    times 32 dd 0\nopt_end:\n"
        + "    db '.text', 0, 0, 0\n    dd 0x200, 0x1000, 0x200, 0x200, 0, 0\n    dw 0, 0\n    dd 0x60000020\n"
        + "    db '.data', 0, 0, 0\n    dd 0x200, 0x2000, 0x200, 0x400, 0, 0\n    dw 0, 0\n    dd 0xC0000040\n"
        + "    times 0x200-($-$$) db 0\n" + code + "    times 0x400-($-$$) db 0x90\n    db 'PE data', 0\n"
        + "    times 0x600-($-$$) db 0\n";
}

// A DOS MZ program: a 64-byte header, then code from CS:IP = 0:0.
const char* kMz = R"(bits 16
    db 'MZ'
    dw 0, 1, 0, 4, 0, 0xffff, 0, 0x100, 0, 0, 0, 0x3e, 0
    times 64-($-$$) db 0
    mov ax, 0x4c00
    int 0x21
)";

const char* kCom = R"(bits 16
org 0x100
    mov dx, msg
    mov ah, 9
    int 0x21
    ret
msg: db 'Hi$'
)";

std::string build(const TempDir& dir, const std::string& name, const std::string& src, const std::string& fmt)
{
    std::string out = dir.file(name);
    std::string err = nasm_build(src, out, fmt);
    EXPECT_EQ(err, "") << name;
    return out;
}

// A view over its own image with every callback recorded.
struct View {
    BinImage img;
    BinView v;
    std::vector<std::pair<std::string, bool>> status;
    std::vector<uint64_t> toggled;
    std::vector<int> asked;
    int edits = 0;

    explicit View(const std::string& path = {})
    {
        v.m_img = &img;
        v.on_status = [this](std::function<std::string()> t, bool e) { status.push_back({ t(), e }); };
        v.on_toggle_bp = [this](uint64_t a) { toggled.push_back(a); };
        v.on_edited = [this] { ++edits; };
        v.ask_overwrite = [this](int n, const std::string&) { asked.push_back(n); };
        if (!path.empty()) {
            std::string err;
            EXPECT_TRUE(dis::load_image(img, path, &err)) << err;
            v.image_changed();
        }
    }
    void bytes(std::vector<uint8_t> b, const std::string& name)
    {
        dis::load_image_bytes(img, std::move(b), name);
        v.image_changed();
    }
    // Every row from the first on.
    std::vector<Key> rows()
    {
        std::vector<Key> out;
        for (Key k = v.first_row(); k.valid(); k = v.next_row(k))
            out.push_back(k);
        return out;
    }
    // The top left corner of a byte's cell, hex or ASCII, as last painted.
    std::pair<double, double> cell(uint64_t q, bool ascii)
    {
        const uint64_t i = (q - v.m_hex_top) % uint64_t(v.m_bpr), k = (q - v.m_hex_top) / uint64_t(v.m_bpr);
        return { ascii ? v.m_asc_x + double(i) * v.m_adv : v.m_hex_x + double(3 * i + i / 8) * v.m_adv,
                 v.m_y + v.m_head + double(k) * v.m_lh };
    }
    std::string text(const Key& k)
    {
        const BinView::Row* r = v.row(k);
        return r ? (r->header ? "#" + r->label : r->insn.len ? r->insn.text : r->label + ":") : "?";
    }
    uint64_t sym(const std::string& name)
    {
        uint64_t a = 0;
        EXPECT_TRUE(img.find_symbol(name, &a)) << name;
        return a;
    }
};

SDL_Keysym keysym(SDL_Keycode k, uint16_t mod = 0)
{
    SDL_Keysym s {};
    s.sym = k;
    s.mod = mod;
    return s;
}

struct Canvas {
    cairo_surface_t* s;
    cairo_t* cr;
    Canvas(int w, int h)
        : s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h))
        , cr(cairo_create(s))
    {
    }
    ~Canvas()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    // Written when QX_BINVIEW_PNG names a directory, to look at.
    void save(const std::string& name)
    {
        const char* dir = getenv("QX_BINVIEW_PNG");
        if (!dir)
            return;
        std::string why;
        EXPECT_TRUE(gfx::write_png(s, std::string(dir) + "/" + name, &why)) << why;
    }
    // Whether a pixel of the rectangle is exactly the colour.
    bool inked(double x, double y, double w, double h, const Rgba& c)
    {
        cairo_surface_flush(s);
        const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
        for (int py = std::max(int(y), 0); py < std::min(int(y + h), sh); ++py)
            for (int px = std::max(int(x), 0); px < std::min(int(x + w), sw); ++px)
                if (pixel(s, px, py) == rgb(c))
                    return true;
        return false;
    }
};

// The colour the layers give filled one over the other, the first opaque.
uint32_t over(std::initializer_list<Rgba> layers)
{
    Canvas one(1, 1);
    for (const Rgba& c : layers)
        gfx::fill_rect(one.cr, 0, 0, 1, 1, c);
    cairo_surface_flush(one.s);
    return pixel(one.s, 0, 0);
}

// ---- rows ----------------------------------------------------------------

TEST(Rows, EveryFormatListsItsPartsAndSelectsTheEntry)
{
    TempDir dir;
    struct Case {
        std::string name, fmt;
        std::string src;
        BinImage::Kind kind;
        bool data_part;
        std::string entry_text;
    };
    std::vector<Case> cases = {
        { "e64", "elf64", kElf64, BinImage::Elf64, true, "mov eax, 0x1" },
        { "e32", "elf32", kElf32, BinImage::Elf32, true, "mov eax, 0x4" },
        { "p.exe", "bin", pe_source(false), BinImage::Pe32, true, "push ebp" },
        { "p64.exe", "bin", pe_source(true), BinImage::Pe64, true, "sub rsp, 0x28" },
        { "m.exe", "bin", kMz, BinImage::Mz, false, "mov ax, 0x4C00" },
        { "c.com", "bin", kCom, BinImage::Com, false, "mov dx, 0x108" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View w(build(dir, c.name, c.src, c.fmt));
        ASSERT_EQ(w.img.m_kind, c.kind);
        std::vector<Key> rows = w.rows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].kind, Key::Header);
        bool has_data = false;
        for (const Key& k : rows) {
            const BinView::Row* r = w.v.row(k);
            ASSERT_NE(r, nullptr);
            has_data = has_data || r->data;
        }
        EXPECT_EQ(has_data, c.data_part);
        const dis::Insn* in = w.v.selected_insn();
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->addr, w.img.m_entry);
        EXPECT_EQ(in->text, c.entry_text);
        // The binary bar: base only for raw, bit chips for raw, .COM and MZ.
        EXPECT_TRUE(w.v.bar_shown());
        EXPECT_FALSE(w.v.bar_base());
        EXPECT_EQ(w.v.bar_bits(), c.kind == BinImage::Com || c.kind == BinImage::Mz);
        EXPECT_EQ(w.v.info_text().rfind(std::string(w.img.kind_name()) + " · entry ", 0), 0u) << w.v.info_text();
    }
}

TEST(Rows, RawImagesListOnlyCodeAndEmptyImagesNothing)
{
    View w;
    w.bytes({ 0x90, 0x90, 0xC3 }, "/x/blob.bin");
    std::vector<Key> rows = w.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(w.text(rows[3]), "ret");
    EXPECT_TRUE(w.v.bar_base() && w.v.bar_bits());
    EXPECT_EQ(w.v.info_text(), "RAW · entry 0 · 3 B");
    // Right to left, every technical value keeps its own order.
    L10n::setLanguage("he");
    EXPECT_EQ(w.v.info_text(), "\u2068RAW\u2069 · " + L10n::tr("bin.entry") + " \u20680\u2069 · \u20683 B\u2069");
    w.v.m_hex_focus = true;
    w.v.m_cur = 1;
    EXPECT_EQ(w.v.status_line(), L10n::tr("bin.offset") + " \u206800000001\u2069  ·  " + L10n::tr("bin.address")
                                     + " \u2068" + w.v.addr_text(1) + "\u2069");
    L10n::setLanguage("en");
    View e;
    e.bytes({}, "/x/empty.bin");
    EXPECT_FALSE(e.v.bar_shown());
    EXPECT_FALSE(e.v.first_row().valid());
    EXPECT_EQ(e.v.selected_insn(), nullptr);
}

TEST(Rows, DataLinesQuoteTextAndBreakAtLabelsAnd15Bytes)
{
    TempDir dir;
    View w(build(dir, "e64", kElf64, "elf64"));
    std::vector<std::string> texts;
    for (const Key& k : w.rows())
        texts.push_back(w.text(k));
    auto at = std::find(texts.begin(), texts.end(), "msg:");
    ASSERT_NE(at, texts.end());
    std::vector<std::string> want = { "msg:", "db 'a', 0x27, 'c', 0x0A, 0x00", "blob:",
        "db 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11",
        "db 0x11, 0x11, 0x11, 0x11, 0x11", "s3:", "db 0x01, '~', 0x03", "s4:", "db 0x04, ' ', 0x06" };
    ASSERT_GE(size_t(texts.end() - at), want.size());
    EXPECT_EQ(std::vector<std::string>(at, at + ptrdiff_t(want.size())), want);
}

// A GOT slot that the relocations name starts a label line wherever it
// lies, in the middle of a 15-byte row too, in the rows and on the surface.
TEST(Rows, EveryNamedSlotOfARealPieStartsALabelLine)
{
    TempDir dir;
    std::string exe = dir.file("pie");
    write_file(exe + ".c", "#include <stdio.h>\n#include <stdlib.h>\nextern char **environ;\n"
                           "int main(int c, char **v) { printf(\"%d %s\\n\", c, v[0]); puts(getenv(\"HOME\"));"
                           " return environ != 0; }\n");
    RunResult cc = run({ "gcc", "-O1", "-fpie", "-pie", "-o", exe, exe + ".c" });
    if (cc.code != 0)
        GTEST_SKIP() << "gcc cannot build a PIE here: " << cc.out;
    View w(exe);
    std::vector<BinImage::Symbol> slots;
    for (const BinImage::Symbol& s : w.img.m_linkage)
        for (const BinImage::Section& g : w.img.m_sections)
            if (g.name.rfind(".got", 0) == 0 && g.in_file && s.addr >= g.addr && s.addr < g.addr + g.size)
                slots.push_back(s);
    // printf, puts, getenv, environ and the runtime's own.
    ASSERT_GE(slots.size(), 4u);
    bool mid_row = false;
    for (const BinImage::Symbol& s : slots) {
        SCOPED_TRACE(s.name);
        Key at = w.v.row_of_addr(s.addr);
        ASSERT_TRUE(at.valid());
        Key label { at.part, s.addr - w.v.row_addr(Key { at.part, 0, Key::Header }), Key::Label };
        EXPECT_EQ(w.text(label), s.name + ":");
        // The data line before the label ends where the slot begins.
        Key before = w.v.prev_row(label);
        const BinView::Row* r = w.v.row(before);
        ASSERT_NE(r, nullptr);
        if (r->data) {
            EXPECT_EQ(r->insn.addr + r->insn.len, s.addr);
            mid_row |= (s.addr - w.v.row_addr(Key { at.part, 0, Key::Header })) % 15 != 0;
        }
    }
    EXPECT_TRUE(mid_row) << "no slot lies in the middle of a 15-byte row";
    // On the surface each label is a line of its own, in the label colour,
    // just above the row that starts at its slot.
    Key first = w.v.row_of_addr(slots[0].addr);
    for (bool dark : { true, false }) {
        Palette pal = Palette::make(dark);
        w.v.m_top = Key { first.part, 0, Key::Header };
        Canvas c(1000, 700);
        w.v.paint(c.cr, 0, 0, 1000, 700, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
        c.save(dark ? "got-dark.png" : "got-light.png");
        size_t seen = 0;
        for (const BinImage::Symbol& s : slots) {
            if (w.v.row_of_addr(s.addr).part != first.part)
                continue;
            SCOPED_TRACE(s.name);
            auto vr = std::find_if(w.v.m_vis.begin(), w.v.m_vis.end(),
                                   [&](const BinView::VisRow& v) { return w.v.row_addr(v.key) == s.addr; });
            ASSERT_NE(vr, w.v.m_vis.end());
            bool inked = false;
            for (int y = int(vr->y - w.v.m_lh) + 1; y < int(vr->y) && !inked; ++y)
                for (int x = int(w.v.m_dis_x); x < int(w.v.m_dis_x) + 120 && !inked; ++x)
                    inked = pixel(c.s, x, y) == rgb(pal.s_label);
            EXPECT_TRUE(inked);
            ++seen;
        }
        EXPECT_GE(seen, 2u);
    }
}

// Data rows run 15 bytes from the part's start and from each name, symbol
// or slot alike, across the blocks the list is decoded in: names on both
// sides of a block boundary, and a first boundary with no name before it.
TEST(Rows, DataRowsRunFifteenBytesFromEveryNameAcrossBlocks)
{
    TempDir dir;
    View w(build(dir, "big", "bits 64\nsection .text\nglobal _start\n_start: ret\nsection .data\n"
                                "times 5000 db 0x22\nb: times 9000 db 0x33\n", "elf64"));
    uint64_t a = w.sym("b") - 5000;
    for (uint64_t off : { 4200u, 8188u, 8191u, 12000u })
        w.img.m_linkage.push_back({ a + off, 8, "s" + std::to_string(off) + "@got", false });
    w.v.image_changed();
    std::vector<uint64_t> names = { w.sym("b") };
    for (const auto& l : w.img.m_linkage)
        names.push_back(l.addr);
    std::sort(names.begin(), names.end());
    const size_t named = names.size();
    names.push_back(UINT64_MAX);
    uint64_t end = a + 14000, at = a;
    size_t labels = 0;
    for (Key k = w.v.row_of_addr(a); k.valid() && at < end; k = w.v.next_row(k)) {
        const BinView::Row* r = w.v.row(k);
        ASSERT_NE(r, nullptr);
        if (k.kind == Key::Label) {
            EXPECT_TRUE(std::binary_search(names.begin(), names.end(), w.v.row_addr(k))) << w.text(k);
            ++labels;
            continue;
        }
        ASSERT_EQ(r->insn.addr, at);
        uint64_t next = *std::upper_bound(names.begin(), names.end(), at);
        ASSERT_EQ(r->insn.len, std::min<uint64_t>({ 15, next - at, end - at })) << std::hex << at;
        at += r->insn.len;
    }
    EXPECT_EQ(at, end);
    EXPECT_EQ(labels, named);
}

// The list is decoded in blocks; walking it must give exactly a linear
// sweep of each code range, forwards and backwards.
TEST(Rows, BlocksAgreeWithOneSweepOverARealProgram)
{
    View w("/usr/bin/ls");
    ASSERT_FALSE(w.img.code_ranges().empty());
    BinImage::CodeRange text = w.img.code_ranges()[0];
    for (const BinImage::CodeRange& c : w.img.code_ranges()) {
        if (c.size > text.size)
            text = c;
    }
    ASSERT_GT(text.size, 40000u);
    std::vector<uint64_t> sweep;
    dis::Insn in;
    for (uint64_t off = 0; off < text.size; off += in.len) {
        dis::decode(w.img.m_data.data() + text.off + off, size_t(text.size - off), text.addr + off, 64, &in);
        sweep.push_back(text.addr + off);
    }
    Key k = w.v.row_of_addr(text.addr);
    ASSERT_TRUE(k.valid());
    std::vector<uint64_t> forward;
    for (; k.valid() && w.v.row_addr(k) < text.addr + text.size; k = w.v.next_row(k)) {
        if (k.kind == Key::Insn)
            forward.push_back(w.v.row_addr(k));
        if (k.kind == Key::Header && !forward.empty())
            break;
    }
    EXPECT_EQ(forward, sweep);
    std::vector<uint64_t> backward;
    for (Key b = w.v.row_of_addr(sweep.back()); b.valid() && b.kind != Key::Header; b = w.v.prev_row(b)) {
        if (b.kind == Key::Insn)
            backward.push_back(w.v.row_addr(b));
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, sweep);
    // The last byte of an instruction across a block boundary is in its row.
    size_t crossing = 0;
    for (size_t i = 0; i + 1 < sweep.size(); ++i)
        if ((sweep[i] - text.addr) / 4096 != (sweep[i + 1] - 1 - text.addr) / 4096 && ++crossing) {
            EXPECT_EQ(w.v.row_addr(w.v.row_of_addr(sweep[i + 1] - 1)), sweep[i]);
        }
    EXPECT_GT(crossing, 0u);
    std::vector<uint8_t> movs; // mov eax, 0 (5 bytes): one crosses the first boundary
    for (int i = 0; i < 2000; ++i)
        movs.insert(movs.end(), { 0xB8, 0, 0, 0, 0 });
    View raw;
    raw.bytes(movs, "/x/movs.bin");
    EXPECT_EQ(raw.v.row_addr(raw.v.row_of_addr(4096)), 4095u);
}

TEST(Rows, AddressTexts)
{
    TempDir dir;
    View com(build(dir, "c.com", kCom, "bin"));
    EXPECT_EQ(com.v.addr_text(0x1234), "1234");
    EXPECT_EQ(com.v.addr_text(0xFFFF), "FFFF");
    EXPECT_EQ(com.v.addr_text(0x10000), "00010000");
    View e(build(dir, "e64", kElf64, "elf64"));
    EXPECT_EQ(e.v.addr_text(0x1234), "00001234");
    EXPECT_EQ(e.v.addr_text(0x100000000ULL), "000100000000");
    BinView none;
    EXPECT_EQ(none.addr_text(0x12), "00000012");
}

// ---- navigation ----------------------------------------------------------------

TEST(Navigation, RowsByAddressFollowBackAndOffsets)
{
    TempDir dir;
    View w(build(dir, "e64", kElf64, "elf64"));
    uint64_t start = w.sym("_start");
    // Inside the 5-byte mov, and the label row sharing the address.
    Key k = w.v.row_of_addr(start + 3);
    ASSERT_TRUE(k.valid());
    EXPECT_EQ(w.v.row_addr(k), start);
    EXPECT_EQ(k.kind, Key::Insn);
    EXPECT_FALSE(w.v.row_of_addr(0x1000).valid());
    // A top row past the last part is painted as the last row.
    w.v.m_top = Key { 1000, 0, Key::Insn };
    Canvas c(800, 300);
    w.v.paint(c.cr, 0, 0, 800, 300, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    EXPECT_EQ(w.v.m_top, w.v.last_row());

    // The call: Right follows, Backspace returns.
    uint64_t call = start + 24;
    w.v.select_row(w.v.row_of_addr(call), true);
    ASSERT_NE(w.v.selected_insn(), nullptr);
    EXPECT_EQ(w.v.selected_insn()->text.substr(0, 4), "call");
    EXPECT_TRUE(w.v.key(keysym(SDLK_RIGHT)));
    EXPECT_EQ(w.v.selected_addr(), w.sym("helper"));
    EXPECT_TRUE(w.v.key(keysym(SDLK_BACKSPACE)));
    EXPECT_EQ(w.v.selected_addr(), call);
    // A ret has nothing to follow: the key is not used.
    w.v.select_row(w.v.row_of_addr(w.sym("helper") + 1), true);
    EXPECT_FALSE(w.v.key(keysym(SDLK_RIGHT)));

    // The back stack keeps 200 entries, whichever way they came.
    w.v.m_back.clear();
    for (int i = 0; i < 201; ++i)
        w.v.goto_addr(start);
    EXPECT_EQ(w.v.m_back.size(), 200u);
    for (int i = 0; i < 3; ++i)
        w.v.show_in_hex(start);
    EXPECT_EQ(w.v.m_back.size(), 200u);
    // Back from the hex pane returns to the list; there Alt+Left goes back, a plain Left does not.
    EXPECT_TRUE(w.v.back());
    EXPECT_FALSE(w.v.m_hex_focus);
    EXPECT_FALSE(w.v.key(keysym(SDLK_LEFT)));
    EXPECT_EQ(w.v.m_back.size(), 199u);
    EXPECT_TRUE(w.v.key(keysym(SDLK_LEFT, KMOD_LALT)));
    EXPECT_EQ(w.v.m_back.size(), 198u);
    w.v.m_back.clear();
    EXPECT_FALSE(w.v.back());

    // An address without a row and without a file byte.
    w.v.goto_addr(0x10);
    ASSERT_FALSE(w.status.empty());
    EXPECT_EQ(last_of(w.status), std::make_pair(std::string("No file byte at this address."), true));
    EXPECT_TRUE(w.v.m_hex_focus);

    // A file offset inside the code selects its row; past the end fails.
    uint64_t off = 0;
    ASSERT_TRUE(w.img.addr_to_off(start + 5, &off));
    EXPECT_TRUE(w.v.goto_offset(off));
    EXPECT_EQ(w.v.m_cur, off);
    EXPECT_EQ(w.v.selected_addr(), start + 5);
    EXPECT_FALSE(w.v.goto_offset(w.img.m_data.size()));
}

TEST(Navigation, ScrollingKeepsTheSelectionInSightInABigImage)
{
    View w;
    std::vector<uint8_t> b(4 << 20, 0x90);
    w.bytes(b, "/x/nops.bin");
    w.v.m_h = 18 * 21 + 20;
    w.v.m_head = 20;
    w.v.m_lh = 18;
    w.v.select_row(w.v.last_row(), true);
    EXPECT_EQ(w.v.selected_addr(), (4u << 20) - 1);
    // m_top is visible rows - v/4 - 1 above the selection.
    Key k = w.v.m_top;
    int n = 0;
    while (k.valid() && k != w.v.m_sel) {
        k = w.v.next_row(k);
        ++n;
    }
    EXPECT_EQ(n, 20 - 20 / 4 - 1);
    EXPECT_LT(w.v.m_blocks_decoded, 10u);
}

// ---- search ----------------------------------------------------------------

TEST(Search, BytesTextUtf16HexAndRowTexts)
{
    View w;
    std::vector<uint8_t> b(600, 0x90);
    memcpy(b.data() + 100, "MZ", 2);
    memcpy(b.data() + 200, "\x7f" "ELF", 4);
    memcpy(b.data() + 300, "w\0i\0d\0e\0", 8);
    memcpy(b.data() + 400, "\x7f" "ELF", 4);
    b[500] = 0x0F;
    b[501] = 0x05; // syscall
    b[598] = 0xAB; // a match that ends on the last byte
    b[599] = 0xCD;
    w.bytes(b, "/x/s.bin");
    struct Case {
        std::string q;
        bool next;
        bool found;
        uint64_t at;
        size_t len;
        bool ascii;
    };
    std::vector<Case> cases = {
        { "4D 5A", false, true, 100, 2, false },
        { "0x4d,0x5a", false, true, 100, 2, false },
        { "0X4D 0X5A", false, true, 100, 2, false },
        { "7f45", false, true, 200, 2, false },
        { "elf", false, true, 201, 3, true },
        { "WIDE", false, true, 300, 8, true },
        { "7f45", true, true, 400, 2, false },
        { "7f45", true, true, 200, 2, false }, // wraps to the first
        { "ABCD", false, true, 598, 2, false },
        { "4D5", false, false, 0, 0, false },
    };
    w.v.m_cur = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(w.v.find(c.q, Seek::Forward, c.next ? SeekFrom::Next : SeekFrom::Anew), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(w.v.m_hit, c.at);
        EXPECT_EQ(w.v.m_hit_len, c.len);
        EXPECT_EQ(w.v.m_ascii, c.ascii);
        EXPECT_EQ(w.v.m_cur, c.at);
        EXPECT_TRUE(w.v.m_hex_focus);
    }
    // Backwards from the hit at 200.
    EXPECT_TRUE(w.v.find("7f45", Seek::Forward, SeekFrom::Anew));
    EXPECT_TRUE(w.v.find("7f45", Seek::Backward, SeekFrom::Next));
    EXPECT_EQ(w.v.m_hit, 400u);
    // No byte spells it, a row's text does.
    w.v.select_row(w.v.first_row(), true);
    EXPECT_TRUE(w.v.find("syscall", Seek::Forward, SeekFrom::Next));
    EXPECT_EQ(w.v.m_hit_len, 0u);
    EXPECT_EQ(w.v.selected_addr(), 500u);
    EXPECT_FALSE(w.v.m_hex_focus);
    // Next leaves the selected row even when it matches.
    w.v.select_row(w.v.row_of_addr(502), true);
    EXPECT_TRUE(w.v.find("nop", Seek::Forward, SeekFrom::Next));
    EXPECT_EQ(w.v.selected_addr(), 503u);
    EXPECT_FALSE(w.v.find("", Seek::Forward, SeekFrom::Next));
    // Painted, the hit covers its last byte in both panes and stops there.
    ASSERT_TRUE(w.v.find("4D 5A", Seek::Forward, SeekFrom::Anew));
    for (bool dark : { true, false }) {
        SCOPED_TRACE(dark);
        const Palette pal = Palette::make(dark);
        Canvas c(1000, 300);
        Rgba warn = pal.warn;
        warn.a *= 0.35;
        w.v.paint(c.cr, 0, 0, 1000, 300, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
        cairo_surface_flush(c.s);
        ASSERT_LE(w.v.m_hex_top, 100u);
        for (bool ascii : { false, true }) {
            // Above the letters, mid-cell.
            auto at = [&](uint64_t q) {
                auto [cx, cy] = w.cell(q, ascii);
                return pixel(c.s, int(cx + (ascii ? 0.5 : 1) * w.v.m_adv), int(cy) + 1);
            };
            EXPECT_EQ(at(101), over({ pal.panel, warn })) << ascii;
            EXPECT_EQ(at(102), rgb(pal.panel)) << ascii;
        }
    }
    // A pattern as long as the whole file.
    View two;
    two.bytes({ 0xAB, 0xCD }, "/x/two.bin");
    two.v.m_cur = 0;
    EXPECT_TRUE(two.v.find("ABCD", Seek::Forward, SeekFrom::Anew));
    EXPECT_EQ(two.v.m_hit_len, 2u);
}

TEST(Search, RunsInSlicesUntilDone)
{
    View w;
    std::vector<uint8_t> b(32 << 20, 0);
    memcpy(b.data() + (30 << 20), "needle", 6);
    w.bytes(b, "/x/big.bin");
    w.v.m_cur = 0;
    w.v.find_begin("needle", Seek::Forward, SeekFrom::Anew);
    BinView::Search s = BinView::Search::Running;
    int polls = 0;
    while (s == BinView::Search::Running && polls < 100000) {
        s = w.v.find_poll(0);
        ++polls;
    }
    EXPECT_EQ(s, BinView::Search::Found);
    EXPECT_GT(polls, 1);
    EXPECT_EQ(w.v.m_hit, uint64_t(30 << 20));
    EXPECT_EQ(w.v.find_poll(1), BinView::Search::Idle);
}

// ---- editing ----------------------------------------------------------------

TEST(Editing, HexAndTextUndoRedoAndTheSavedFile)
{
    TempDir dir;
    std::string path = dir.file("data.bin");
    std::vector<uint8_t> b(64, 0);
    write_file(path, std::string(b.begin(), b.end()));
    View w(path);
    w.v.m_hex_focus = true;
    w.v.m_cur = 10;
    w.v.text_input("4");
    EXPECT_EQ(w.img.m_data[10], 0x40);
    w.v.text_input("1");
    EXPECT_EQ(w.img.m_data[10], 0x41);
    EXPECT_EQ(w.v.m_cur, 11u);
    w.v.m_ascii = true;
    w.v.text_input("Z");
    EXPECT_EQ(w.img.m_data[11], 'Z');
    w.v.text_input("xy"); // more than one character at once is not typed
    EXPECT_EQ(w.img.m_data[12], 0);
    EXPECT_EQ(w.v.m_changed, (std::set<uint64_t> { 10, 11 }));
    EXPECT_EQ(w.edits, 3);
    // Both panes draw the typed bytes in the changed colour, their
    // neighbours not.
    for (bool dark : { true, false }) {
        const Palette pal = Palette::make(dark);
        Canvas c(1000, 300);
        w.v.paint(c.cr, 0, 0, 1000, 300, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
        for (uint64_t q : { 9, 10, 11, 12 }) {
            for (bool ascii : { false, true }) {
                auto [cx, cy] = w.cell(q, ascii);
                EXPECT_EQ(c.inked(cx, cy, (ascii ? 1 : 2) * w.v.m_adv, w.v.m_lh, pal.changed), q == 10 || q == 11)
                    << dark << " " << q << " " << ascii;
            }
        }
    }

    ASSERT_TRUE(w.v.undo());
    EXPECT_EQ(w.img.m_data[11], 0);
    ASSERT_TRUE(w.v.undo());
    EXPECT_EQ(w.img.m_data[10], 0);
    EXPECT_FALSE(w.v.undo());
    ASSERT_TRUE(w.v.redo());
    EXPECT_EQ(w.img.m_data[10], 0x41);
    std::string err;
    ASSERT_TRUE(w.img.save(path, &err)) << err;
    std::string disk = read_file(path);
    ASSERT_EQ(disk.size(), 64u);
    EXPECT_EQ(uint8_t(disk[10]), 0x41);
    EXPECT_EQ(uint8_t(disk[11]), 0);

    // The first and the last byte: typed and undone like any other; the
    // last keeps the cursor and the nibble goes back to 0.
    w.v.m_ascii = false;
    for (uint64_t at : { uint64_t(0), uint64_t(63) }) {
        SCOPED_TRACE(at);
        w.v.m_cur = at;
        w.v.m_nib = 0;
        w.v.text_input("ff");
        EXPECT_EQ(w.v.m_cur, at == 63 ? 63u : at + 1);
        EXPECT_EQ(w.v.m_nib, 0);
        EXPECT_EQ(w.img.m_data[at], 0xFF);
        ASSERT_TRUE(w.v.undo());
        EXPECT_EQ(w.img.m_data[at], 0);
    }
    // The ASCII pane takes '~' too; a first hex digit keeps the low one.
    w.v.m_ascii = true;
    w.v.m_cur = 20;
    w.v.text_input("~");
    EXPECT_EQ(w.img.m_data[20], '~');
    w.v.m_ascii = false;
    w.v.m_cur = 20;
    w.v.text_input("3");
    EXPECT_EQ(w.img.m_data[20], 0x3E);
}

class Assembler : public testing::Test {
protected:
    void SetUp() override
    {
        if (run({ "nasm", "-v" }).code != 0)
            GTEST_SKIP() << "nasm is not installed";
        path = dir.file("code.bin");
        // mov eax, 1 (5 bytes); xor eax, eax (2); xor ebx, ebx (2); ret
        std::vector<uint8_t> b = { 0xB8, 1, 0, 0, 0, 0x31, 0xC0, 0x31, 0xDB, 0xC3 };
        write_file(path, std::string(b.begin(), b.end()));
        w = std::make_unique<View>(path);
        w->img.set_raw_view(32, 0);
        w->v.image_changed();
    }
    void edit(uint64_t addr, const std::string& text)
    {
        w->v.select_row(w->v.row_of_addr(addr), true);
        w->v.start_edit();
        ASSERT_TRUE(w->v.m_edit_active);
        w->v.m_edit.set(text);
    }
    std::vector<uint8_t> bytes() { return w->img.m_data; }
    TempDir dir;
    std::string path;
    std::unique_ptr<View> w;
};

TEST_F(Assembler, ShorterCodeIsPaddedWithNops)
{
    edit(0, "inc eax");
    w->v.key(keysym(SDLK_RETURN));
    w->v.poll_edit(10000);
    EXPECT_EQ(bytes(), (std::vector<uint8_t> { 0x40, 0x90, 0x90, 0x90, 0x90, 0x31, 0xC0, 0x31, 0xDB, 0xC3 }));
    EXPECT_EQ(last_of(w->status), std::make_pair(std::string("The rest was filled with NOP."), false));
    EXPECT_EQ(w->v.selected_addr(), 5u);
    ASSERT_TRUE(w->v.undo());
    EXPECT_EQ(first_of(bytes()), 0xB8);
    EXPECT_EQ(bytes()[1], 1);
}

TEST_F(Assembler, LongerCodeAsksBeforeOverwriting)
{
    edit(5, "mov ecx, 2");
    w->v.key(keysym(SDLK_RETURN));
    w->v.poll_edit(10000);
    // Asked, nothing written yet; keys wait for the answer.
    ASSERT_EQ(w->asked, std::vector<int> { 3 });
    EXPECT_EQ(bytes()[5], 0x31);
    EXPECT_TRUE(w->v.key(keysym(SDLK_a)));
    w->v.confirm_overwrite(false);
    EXPECT_EQ(bytes()[5], 0x31);
    EXPECT_FALSE(w->v.m_edit_active);

    edit(5, "mov ecx, 2");
    w->v.key(keysym(SDLK_KP_ENTER));
    w->v.poll_edit(10000);
    w->v.confirm_overwrite(true);
    EXPECT_EQ(bytes(), (std::vector<uint8_t> { 0xB8, 1, 0, 0, 0, 0xB9, 2, 0, 0, 0 }));
    EXPECT_EQ(last_of(w->status).first, "The new instruction is longer; following bytes overwritten: 3.");
    ASSERT_TRUE(w->v.undo());
    EXPECT_EQ(bytes(), (std::vector<uint8_t> { 0xB8, 1, 0, 0, 0, 0x31, 0xC0, 0x31, 0xDB, 0xC3 }));
    // Without anyone to ask, longer code is refused.
    w->v.ask_overwrite = nullptr;
    edit(5, "mov ecx, 2");
    w->v.commit_edit();
    w->v.poll_edit(10000);
    EXPECT_EQ(bytes()[5], 0x31);
    EXPECT_TRUE(last_of(w->status).second);
}

// Focus loss used to commit a half-edited line (padding it with NOPs).
TEST_F(Assembler, FocusLossNeverWrites)
{
    edit(0, "nop");
    w->v.finish_edit();
    EXPECT_FALSE(w->v.m_edit_active);
    EXPECT_EQ(first_of(bytes()), 0xB8);
    EXPECT_EQ(w->edits, 0);
    // Only a changed line says it was dropped.
    const size_t said = w->status.size();
    EXPECT_GT(said, 0u);
    edit(0, "mov eax, 0x1");
    w->v.finish_edit();
    EXPECT_EQ(w->status.size(), said);
    // A click elsewhere closes the line the same way.
    edit(0, "nop");
    w->v.m_y = 0;
    w->v.m_head = 20;
    w->v.m_lh = 18;
    w->v.m_split = 400;
    w->v.mouse_down(500, 300, 1, false);
    EXPECT_FALSE(w->v.m_edit_active);
    EXPECT_EQ(first_of(bytes()), 0xB8);
}

// The line takes typed text and editing keys while it is open.
TEST_F(Assembler, TypingIntoTheLine)
{
    w->v.select_row(w->v.row_of_addr(5), true);
    w->v.start_edit();
    ASSERT_TRUE(w->v.m_edit_active);
    EXPECT_EQ(w->v.m_edit.text, "xor eax, eax");
    EXPECT_EQ(w->v.m_edit.anchor, 0); // all selected: typing replaces it
    w->v.text_input("inc ecx");
    EXPECT_EQ(w->v.m_edit.text, "inc ecx");
    // The line is framed on its own row; the rows around it keep their text.
    {
        const Palette pal = Palette::make(true);
        Canvas c(1000, 300);
        w->v.paint(c.cr, 0, 0, 1000, 300, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
        int framed = 0;
        for (const BinView::VisRow& vr : w->v.m_vis) {
            const bool edited = w->v.row_addr(vr.key) == 5;
            EXPECT_EQ(c.inked(vr.text_x - 4, vr.y, 12 * w->v.m_adv, w->v.m_lh, pal.accent), edited);
            EXPECT_EQ(c.inked(vr.text_x, vr.y, 3 * w->v.m_adv, w->v.m_lh, pal.s_mnemonic), !edited);
            framed += edited;
        }
        EXPECT_EQ(framed, 1);
    }
    struct Step {
        SDL_Keycode key;
        uint16_t mod;
        std::string text;
        int caret;
    };
    for (const Step& st : std::vector<Step> { { SDLK_BACKSPACE, 0, "inc ec", 6 }, { SDLK_HOME, 0, "inc ec", 0 },
             { SDLK_DELETE, 0, "nc ec", 0 }, { SDLK_END, KMOD_LSHIFT, "nc ec", 5 }, { SDLK_LEFT, 0, "nc ec", 4 },
             { SDLK_HOME, 0, "nc ec", 0 } }) {
        EXPECT_TRUE(w->v.key(keysym(st.key, st.mod)));
        EXPECT_EQ(w->v.m_edit.text, st.text);
        EXPECT_EQ(w->v.m_edit.caret, st.caret);
    }
    w->v.text_input("i");
    w->v.key(keysym(SDLK_END));
    w->v.text_input("x");
    w->v.key(keysym(SDLK_RETURN));
    w->v.poll_edit(10000);
    EXPECT_FALSE(w->v.m_edit_active);
    EXPECT_EQ(bytes()[5], 0x41); // inc ecx
    EXPECT_EQ(bytes()[6], 0x90);
}

// nasm runs off the main thread: the key returns with the line still open
// and taking no keys, and the bytes come with the answer; a line closed
// meanwhile drops it.
TEST_F(Assembler, NasmRunsOffTheMainThread)
{
    const std::string slow = dir.file("slow-nasm");
    ASSERT_TRUE(write_file(slow, "#!/bin/sh\nsleep 0.5\nexec " + tc::find_tool("nasm") + " \"$@\"\n"));
    ASSERT_EQ(chmod(slow.c_str(), 0700), 0);
    tc::set_tool_path("nasm", slow);
    edit(0, "inc eax");
    w->v.key(keysym(SDLK_RETURN));
    EXPECT_TRUE(w->v.edit_pending());
    EXPECT_TRUE(w->v.m_edit_active);
    EXPECT_EQ(first_of(bytes()), 0xB8) << "nothing written before nasm answered";
    w->v.key(keysym(SDLK_BACKSPACE));
    EXPECT_EQ(w->v.m_edit.text, "inc eax");
    EXPECT_FALSE(w->v.poll_edit(10000));
    EXPECT_FALSE(w->v.m_edit_active);
    EXPECT_EQ(first_of(bytes()), 0x40);

    edit(0, "nop");
    w->v.key(keysym(SDLK_RETURN));
    w->v.key(keysym(SDLK_ESCAPE));
    EXPECT_FALSE(w->v.m_edit_active);
    EXPECT_FALSE(w->v.poll_edit(10000));
    EXPECT_EQ(first_of(bytes()), 0x40) << "the closed line's answer was written";
    tc::set_tool_path("nasm", "");
}

TEST_F(Assembler, AssemblerErrorsAreReported)
{
    edit(0, "mov eax,");
    w->v.commit_edit();
    w->v.poll_edit(10000);
    ASSERT_FALSE(w->status.empty());
    EXPECT_EQ(last_of(w->status).first.rfind("Cannot assemble: ", 0), 0u);
    EXPECT_TRUE(last_of(w->status).second);
    EXPECT_EQ(first_of(bytes()), 0xB8);
}

// ---- faults ----------------------------------------------------------------

// A hex click and the wheel on an empty image: nothing below position 0;
// the hex pane scrolls as far and as soon as the listing.
TEST(Faults, HexPaneClampsAtZeroAndScrollsWithTheListing)
{
    View w;
    w.bytes({}, "/x/empty.bin");
    Canvas c(800, 300);
    w.v.paint(c.cr, 0, 0, 800, 300, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    w.v.mouse_down(w.v.m_hex_x + 1, w.v.m_head + 40, 1, false);
    EXPECT_EQ(w.v.m_cur, 0u);
    w.v.wheel(10, 100, 2);
    EXPECT_EQ(w.v.m_hex_top, 0u);

    // No image at all: messages, no rows, keys unused.
    BinView none;
    none.paint(c.cr, 0, 0, 800, 300, Palette::make(false), 13, gfx::Focus::Here, gfx::Caret::Shown);
    EXPECT_TRUE(none.m_vis.empty());
    none.key(keysym(SDLK_DOWN));
    EXPECT_EQ(none.selected_insn(), nullptr);
    EXPECT_EQ(none.status_line(), "");
    none.mouse_down(500, 100, 2, false);
    EXPECT_FALSE(none.m_edit_active);
    EXPECT_FALSE(none.undo());
    EXPECT_FALSE(none.find("x", Seek::Forward, SeekFrom::Next));

    View f;
    f.bytes(std::vector<uint8_t>(4096, 1), "/x/f.bin");
    f.v.paint(c.cr, 0, 0, 800, 300, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    f.v.m_hex_top = 16;
    f.v.wheel(10, 100, 5); // 15 rows up from row 1
    EXPECT_EQ(f.v.m_hex_top, 0u);
    f.v.wheel(10, 100, -1000);
    EXPECT_EQ(f.v.m_hex_top, 4096u - uint64_t(f.v.m_bpr));
    f.v.m_hex_focus = true;
    f.v.m_cur = 3;
    f.v.key(keysym(SDLK_UP));
    EXPECT_EQ(f.v.m_cur, 0u);

    // Rows of one 8-byte instruction against 8 bytes a row: the same turns
    // of the wheel over either pane leave the same row on top (the listing
    // counts its heading as a row).
    std::vector<uint8_t> nops;
    for (int i = 0; i < 512; ++i)
        nops.insert(nops.end(), { 0x0F, 0x1F, 0x84, 0, 0, 0, 0, 0 });
    View n;
    n.bytes(nops, "/x/nops.bin");
    n.v.paint(c.cr, 0, 0, 800, 300, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    ASSERT_EQ(n.v.m_bpr, 8);
    std::vector<Key> rows = n.rows();
    for (double dy : { -1.0, -4.0, 2.0, 1.0, -7.0, 1000.0 }) {
        SCOPED_TRACE(dy);
        n.v.wheel(10, 100, dy);
        n.v.wheel(n.v.m_split + 10, 100, dy);
        auto top = std::find(rows.begin(), rows.end(), n.v.m_top);
        EXPECT_EQ(uint64_t(top - rows.begin()), n.v.m_hex_top / 8);
    }
    // Down the listing: the hex cursor, following the selection, never goes
    // further down its pane than the selection goes down the listing.
    n.v.m_hex_focus = false;
    n.v.select_row(rows[1], true);
    long deepest_row = 0, deepest_byte = 0;
    for (int i = 0; i < 100; ++i) {
        n.v.key(keysym(SDLK_DOWN));
        deepest_row = std::max(deepest_row, long(std::find(rows.begin(), rows.end(), n.v.m_sel)
                                                 - std::find(rows.begin(), rows.end(), n.v.m_top)));
        deepest_byte = std::max(deepest_byte, long((n.v.m_cur - n.v.m_hex_top) / 8));
    }
    EXPECT_GT(n.v.m_hex_top, 0u);
    EXPECT_EQ(deepest_byte, deepest_row);
}

// ---- painting and input ----------------------------------------------------------------

TEST(Paint, LayoutHitsAndClicks)
{
    TempDir dir;
    View w(build(dir, "e64", kElf64, "elf64"));
    std::set<uint64_t> bps;
    w.v.has_bp = [&](uint64_t a) { return bps.count(a) != 0; };
    bps.insert(w.sym("helper"));
    // Each row: the breakpoint's dot on its row alone, the mnemonic (for
    // data the directive), the operands and a comment in their colours, no
    // comment on data.
    auto names = [&](uint64_t a) { return w.img.symbol_at(a, false); };
    for (bool dark : { true, false }) {
        SCOPED_TRACE(dark);
        const Palette pal = Palette::make(dark);
        Canvas c(1000, 420);
        w.v.paint(c.cr, 0, 0, 1000, 420, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
        c.save(dark ? "file-dark.png" : "file-light.png");
        int data = 0, comments = 0;
        for (const BinView::VisRow& vr : w.v.m_vis) {
            const BinView::Row* r = w.v.row(vr.key);
            const std::string& t = r->insn.text;
            SCOPED_TRACE(t);
            const double blank = double(std::min(t.find(' '), t.size())), adv = w.v.m_adv, lh = w.v.m_lh;
            EXPECT_EQ(c.inked(w.v.m_split + 1, vr.y, w.v.m_dis_x - w.v.m_split - 1, lh, pal.bp),
                      w.v.row_addr(vr.key) == w.sym("helper"));
            EXPECT_TRUE(c.inked(vr.text_x, vr.y, blank * adv, lh, r->data ? pal.s_directive : pal.s_mnemonic));
            EXPECT_EQ(c.inked(vr.text_x + blank * adv, vr.y, double(t.size()) * adv - blank * adv, lh, pal.text),
                      blank < double(t.size()));
            const bool comment = !r->data && !pseudo::comment(r->insn, names).empty();
            EXPECT_EQ(c.inked(vr.text_x + double(t.size()) * adv, vr.y, 1000, lh, pal.s_comment), comment);
            data += r->data;
            comments += comment;
        }
        EXPECT_GT(data, 0);
        EXPECT_GT(comments, 0);
    }
    // The hex pane's last row, cut by the bottom edge, shows its bytes, not
    // the marks of unread ones.
    {
        const Palette pal = Palette::make(true);
        const double h = std::floor(w.v.m_head + 10.6 * w.v.m_lh);
        Canvas c(1000, int(h));
        w.v.m_hex_top = 0;
        w.v.paint(c.cr, 0, 0, 1000, h, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
        auto [lx, ly] = w.cell(10 * uint64_t(w.v.m_bpr), false);
        ASSERT_LT(ly, h);
        const double row_w = 3 * w.v.m_bpr * w.v.m_adv;
        EXPECT_FALSE(c.inked(lx, ly, row_w, h - ly, pal.faint));
        EXPECT_TRUE(c.inked(lx, ly, row_w, h - ly, pal.zero) || c.inked(lx, ly, row_w, h - ly, pal.text));
    }
    // A typed byte marks the bytes of the instruction holding it, its last
    // byte too; a selected heading is washed in the selection colour.
    {
        const Palette pal = Palette::make(true);
        uint64_t last = 0;
        ASSERT_TRUE(w.img.addr_to_off(w.sym("_start") + 4, &last)); // mov eax, 1 is five bytes
        w.v.m_hex_focus = true;
        w.v.m_cur = last;
        w.v.text_input("7F");
        w.v.m_hex_focus = false;
        w.v.select_row(w.v.first_row(), true);
        w.v.m_top = w.v.first_row();
        Canvas c(1000, 420);
        w.v.paint(c.cr, 0, 0, 1000, 420, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
        ASSERT_EQ(w.v.m_sel.kind, Key::Header);
        Rgba wash = pal.select;
        wash.a *= 0.5;
        EXPECT_EQ(pixel(c.s, int(w.v.m_split) + 4, int(w.v.m_head) + 1), over({ pal.panel, pal.header, wash }));
        int marked = 0;
        for (const BinView::VisRow& vr : w.v.m_vis) {
            const bool changed = c.inked(w.v.m_dis_x, vr.y, vr.text_x - w.v.m_dis_x, w.v.m_lh, pal.changed);
            EXPECT_EQ(changed, w.v.row_addr(vr.key) == w.sym("_start")) << w.text(vr.key);
            marked += changed;
        }
        EXPECT_EQ(marked, 1);
        ASSERT_TRUE(w.v.undo());
    }
    EXPECT_FALSE(w.v.m_vis.empty());
    EXPECT_GT(w.v.m_split, w.v.m_s1);
    EXPECT_GT(w.v.m_dis_x, w.v.m_split);

    // At every width the hex pane takes what the list can spare: each
    // instruction stays whole, and its bytes stay clear of the scrollbar.
    // Narrow: 8 bytes per row; wide with the splitter at 0.9: at most 64.
    const struct {
        double width, split;
        int bpr;
    } widths[] = { { 560, 0, 8 }, { 1000, 0, 8 }, { 1300, 0, 16 }, { 2560, 0, 16 }, { 2560, 0.9, 56 },
                   { 4000, 0.9, 64 } };
    for (const auto& c : widths) {
        SCOPED_TRACE(c.width);
        w.v.split_frac = c.split;
        Canvas wide(int(c.width), 300);
        w.v.paint(wide.cr, 0, 0, c.width, 300, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
        EXPECT_EQ(w.v.m_bpr, c.bpr);
        if (c.width < 1000)
            continue;
        ASSERT_FALSE(w.v.m_vis.empty());
        for (const BinView::VisRow& vr : w.v.m_vis) {
            if (w.v.row(vr.key)->data)
                continue; // a line of 15 data bytes may be cut
            const std::string& text = w.v.row(vr.key)->insn.text;
            EXPECT_LE(vr.text_x + gfx::text_width(wide.cr, text, gfx::Font { 13, false, true }), c.width - 8)
                << text;
        }
    }
    w.v.split_frac = 0;

    Canvas c(1000, 420);
    w.v.paint(c.cr, 0, 0, 1000, 420, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    // A click on a painted row selects it; a double click opens the line.
    const BinView::VisRow& vr = w.v.m_vis[2];
    w.v.mouse_down(vr.text_x + 5, vr.y + 2, 1, false);
    EXPECT_EQ(w.v.m_sel, vr.key);
    EXPECT_EQ(w.v.row_at(vr.text_x + 5, vr.y + 2) >= 0, true);
    EXPECT_EQ(w.v.row_at(10, vr.y + 2), -1);
    w.v.mouse_down(vr.text_x + 5, vr.y + 2, 2, false);
    EXPECT_TRUE(w.v.m_edit_active);
    w.v.key(keysym(SDLK_ESCAPE));
    EXPECT_FALSE(w.v.m_edit_active);
    // The gutter toggles a breakpoint at the row's address.
    w.v.mouse_down(w.v.m_split + 10, vr.y + 2, 1, false);
    ASSERT_EQ(w.toggled.size(), 1u);
    EXPECT_EQ(w.toggled[0], w.v.row_addr(vr.key));
    // A header row on a double click: selected, no line.
    w.v.m_top = w.v.first_row();
    w.v.paint(c.cr, 0, 0, 1000, 420, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    w.v.mouse_down(w.v.m_dis_x + 5, w.v.m_head + 2, 2, false);
    EXPECT_EQ(w.v.m_sel.kind, Key::Header);
    EXPECT_FALSE(w.v.m_edit_active);
    // A hex click selects the byte and the row that holds it.
    uint64_t off = 0;
    ASSERT_TRUE(w.img.addr_to_off(w.sym("_start"), &off));
    w.v.m_hex_top = off / 16 * 16;
    w.v.mouse_down(w.v.m_hex_x + (3 * (off % 16) + (off % 16) / 8) * w.v.m_adv + 2, w.v.m_head + 2, 1, false);
    EXPECT_EQ(w.v.m_cur, off);
    EXPECT_EQ(w.v.selected_addr(), w.sym("_start"));
    // A byte of the header has no row.
    w.v.m_hex_top = 0;
    w.v.mouse_down(w.v.m_hex_x + 2, w.v.m_head + 2, 1, false);
    EXPECT_EQ(last_of(w.status).second, false);
    EXPECT_NE(last_of(w.status).first.find("not loaded"), std::string::npos);
    EXPECT_EQ(w.v.status_line(), "Offset 00000000");
}

TEST(Paint, TabHomeAndTips)
{
    View w;
    std::vector<uint8_t> b(64, 0);
    b[0] = 0xFF;
    b[1] = 0xFF;
    b[17] = '~';
    b[18] = 0x7F;
    b[19] = ' ';
    w.bytes(b, "/x/t.bin");
    Canvas c(1000, 300);
    w.v.paint(c.cr, 0, 0, 1000, 300, Palette::make(false), 13, gfx::Focus::Here, gfx::Caret::Shown);
    std::string tip = w.v.hover_tip(w.v.m_hex_x + 2, w.v.m_head + 2);
    EXPECT_NE(tip.find("\n16 Bit:  0xFFFF = 65535 (-1)"), std::string::npos) << tip;
    L10n::setLanguage("he");
    tip = w.v.hover_tip(w.v.m_hex_x + 2, w.v.m_head + 2);
    L10n::setLanguage("en");
    EXPECT_NE(tip.find("\u2068" "16\u2069 סיביות:  \u2068" "0xFFFF = 65535 (-1)\u2069"), std::string::npos) << tip;
    EXPECT_EQ(w.v.hover_tip(w.v.m_hex_x + 2, 2), "");
    // The list from its first row: the scrollbar's thumb starts at the top.
    ASSERT_EQ(w.v.m_top, w.v.first_row());
    cairo_surface_flush(c.s);
    EXPECT_NE(pixel(c.s, 1000 - 5, int(w.v.m_head + 2 * w.v.m_lh) + 2), rgb(Palette::make(false).panel));
    tip = w.v.hover_tip(w.v.m_hex_x + 6 * w.v.m_adv + 2, w.v.m_head + 2); // byte 2: zeros have no signed value
    EXPECT_NE(tip.find("\n16 Bit:  0x0000 = 0\n"), std::string::npos) << tip;
    // Tab: list, hex digits, ASCII, list.
    w.v.m_hex_focus = false;
    w.v.key(keysym(SDLK_TAB));
    EXPECT_TRUE(w.v.m_hex_focus && !w.v.m_ascii);
    w.v.key(keysym(SDLK_TAB));
    EXPECT_TRUE(w.v.m_hex_focus && w.v.m_ascii);
    w.v.key(keysym(SDLK_TAB));
    EXPECT_FALSE(w.v.m_hex_focus);
    // Home in the list is taken and moves nothing.
    Key sel = w.v.m_sel;
    EXPECT_TRUE(w.v.key(keysym(SDLK_HOME)));
    EXPECT_EQ(w.v.m_sel, sel);
    // In the hex pane Home and End keep to the row, with Ctrl to the file.
    w.v.m_hex_focus = true;
    const uint64_t bpr = uint64_t(w.v.m_bpr);
    w.v.m_cur = bpr + 3;
    const std::tuple<SDL_Keycode, uint16_t, uint64_t> moves[] = { { SDLK_END, 0, 2 * bpr - 1 },
        { SDLK_HOME, 0, bpr }, { SDLK_END, KMOD_LCTRL, 63 }, { SDLK_HOME, KMOD_LCTRL, 0 }, { SDLK_RIGHT, 0, 1 },
        { SDLK_DOWN, 0, bpr + 1 }, { SDLK_LEFT, 0, bpr }, { SDLK_UP, 0, 0 } };
    for (auto [key, mod, at] : moves) {
        EXPECT_TRUE(w.v.key(keysym(key, mod)));
        EXPECT_EQ(w.v.m_cur, at) << SDL_GetKeyName(key) << " " << mod;
    }
    // Painted with the keys: the hex title in the accent colour, the list's
    // not; the cursor bright in the pane typed into, the caret under the
    // nibble typed next. Digits of zero, printable and other characters
    // each in their colour; a blank stays blank.
    {
        const Palette pal = Palette::make(false);
        Canvas k(1000, 300);
        w.v.m_nib = 1;
        for (bool ascii : { false, true }) {
            SCOPED_TRACE(ascii);
            w.v.m_ascii = ascii;
            w.v.paint(k.cr, 0, 0, 1000, 300, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
            EXPECT_TRUE(k.inked(0, 0, w.v.m_split, w.v.m_head, pal.accent));
            EXPECT_FALSE(k.inked(w.v.m_split + 1, 0, 1000 - w.v.m_split - 1, w.v.m_head, pal.accent));
            auto [hx, hy] = w.cell(0, false);
            auto [ax, ay] = w.cell(0, true);
            Rgba dim = pal.select;
            dim.a *= 0.45;
            EXPECT_EQ(pixel(k.s, int(hx + w.v.m_adv), int(hy) + 1), over({ pal.panel, ascii ? dim : pal.select }));
            EXPECT_EQ(pixel(k.s, int(ax + w.v.m_adv / 2), int(ay) + 1), over({ pal.panel, ascii ? pal.select : dim }));
            EXPECT_EQ(k.inked(hx + w.v.m_adv, hy + w.v.m_lh - 3, w.v.m_adv, 2, pal.caret), !ascii);
            EXPECT_FALSE(k.inked(hx, hy + w.v.m_lh - 3, w.v.m_adv, 2, pal.caret));
        }
        w.v.m_ascii = false;
        auto cell_inked = [&](uint64_t q, bool ascii, const Rgba& col) {
            auto [cx, cy] = w.cell(q, ascii);
            return k.inked(cx, cy, (ascii ? 1 : 2) * w.v.m_adv, w.v.m_lh, col);
        };
        EXPECT_TRUE(cell_inked(1, false, pal.text));
        EXPECT_FALSE(cell_inked(2, false, pal.text));
        EXPECT_TRUE(cell_inked(2, false, pal.zero));
        // Thin characters have no pixel of full ink: on white, only dim ink
        // gets darker than faint ink can.
        auto darkest = [&](uint64_t q) {
            auto [cx, cy] = w.cell(q, true);
            uint32_t g = 0xFF;
            for (int y = int(cy); y < int(cy + w.v.m_lh); ++y)
                for (int x = int(cx); x < int(cx + w.v.m_adv); ++x)
                    g = std::min(g, pixel(k.s, x, y) >> 8 & 0xFF);
            return g;
        };
        const uint32_t faint = rgb(pal.faint) >> 8 & 0xFF;
        EXPECT_LT(darkest(17), faint);
        EXPECT_GE(darkest(18), faint);
        EXPECT_LT(darkest(18), 0xFFu);
        EXPECT_EQ(darkest(19), 0xFFu);
        // The first digit of the second byte stands in its own column.
        auto [sx, sy] = w.cell(1, false);
        EXPECT_TRUE(k.inked(sx, sy, w.v.m_adv, w.v.m_lh, pal.text));
        // The last row has its address, none follows it.
        ASSERT_EQ(w.v.m_hex_top, 0u);
        EXPECT_TRUE(k.inked(0, w.cell(63, false).second, w.v.m_hex_x, w.v.m_lh, pal.addr));
        EXPECT_FALSE(k.inked(0, w.cell(64, false).second, w.v.m_hex_x, w.v.m_lh, pal.addr));
        w.v.m_hex_focus = false;
        w.v.paint(k.cr, 0, 0, 1000, 300, pal, 13, gfx::Focus::Elsewhere, gfx::Caret::Shown);
        EXPECT_FALSE(k.inked(0, 0, 1000, w.v.m_head, pal.accent));
        auto [hx, hy] = w.cell(0, false);
        EXPECT_EQ(pixel(k.s, int(hx + w.v.m_adv), int(hy) + 1), over({ pal.panel, pal.select_dim }));
    }
    w.v.m_hex_focus = false;

    // Over the listing: a number tells its values and the name at it; the
    // scale of an index and the mnemonic tell nothing.
    View code;
    code.bytes({ 0x8B, 0x04, 0x8D, 0x3C, 0, 0, 0, 0xC3 }, "/x/code.bin"); // mov eax, [rcx*4+0x3C]
    code.v.symbol_at = [](uint64_t a) { return a == 0x3C ? std::string("sixty") : std::string(); };
    code.v.paint(c.cr, 0, 0, 1000, 300, Palette::make(false), 13, gfx::Focus::Here, gfx::Caret::Shown);
    const BinView::VisRow* mov = nullptr;
    for (const BinView::VisRow& vr : code.v.m_vis)
        if (code.text(vr.key) == "mov eax, [rcx*4+0x3C]")
            mov = &vr;
    ASSERT_NE(mov, nullptr);
    auto over = [&](const char* word) {
        const size_t at = code.text(mov->key).find(word);
        return code.v.hover_tip(mov->text_x + (double(at) + 0.5) * code.v.m_adv, mov->y + 2);
    };
    EXPECT_NE(over("0x3C").find("60"), std::string::npos) << over("0x3C");
    EXPECT_NE(over("0x3C").find("  \u00b7  sixty"), std::string::npos) << over("0x3C");
    EXPECT_EQ(over("4+"), "");
    EXPECT_EQ(over("mov"), "");
    // The ASCII column shows "." for 0x7F and bytes above 0x7E: painted, no crash.
    w.img.m_data[2] = 0x7F;
    w.v.paint(c.cr, 0, 0, 1000, 300, Palette::make(false), 13, gfx::Focus::Here, gfx::Caret::Shown);
    // Splitter drags choose bytes per row in steps of 8, at most 64.
    for (auto [width, bytes, want] : { std::tuple{ 1900, 33, 32 }, std::tuple{ 4000, 100, 64 } }) {
        Canvas wide(width, 300);
        w.v.paint(wide.cr, 0, 0, width, 300, Palette::make(false), 13, gfx::Focus::Here, gfx::Caret::Shown);
        w.v.mouse_down(w.v.m_split, 100, 1, false);
        EXPECT_EQ(w.v.m_drag_which, 2);
        w.v.mouse_drag(w.v.m_hex0 + 24 + bytes * 4.125 * w.v.m_adv, 100);
        w.v.mouse_up();
        w.v.paint(wide.cr, 0, 0, width, 300, Palette::make(false), 13, gfx::Focus::Here, gfx::Caret::Shown);
        EXPECT_EQ(w.v.m_bpr, want);
    }
}

// ---- a program stopped under the debugger ----------------------------------------------------------------

// Read system calls this process has made (/proc/self/io "syscr"),
// reading the file itself with one call.
uint64_t read_calls()
{
    std::string io = read_file("/proc/self/io");
    size_t at = io.find("syscr: ");
    return at == std::string::npos ? 0 : strtoull(io.c_str() + at + 7, nullptr, 10);
}

const char* kLive = R"(bits 64
section .text
global _start
_start:
    mov eax, 1
    nop
    nop
    lea rbx, [rel buf]
    mov byte [rbx], 7
    call sub1
    mov eax, 60
    xor edi, edi
    syscall
sub1:
    ret
section .data
buf: db 0x11, 0x22, 0x33, 0x44
section .bss
big: resb 0x6000000
)";

class Live : public testing::Test {
protected:
    void SetUp() override
    {
        if (run({ "nasm", "-v" }).code != 0)
            GTEST_SKIP() << "nasm is not installed";
        start("live", kLive, true);
        w->v.program_stopped();
    }
    // Builds the program, opens its view and starts it, stopped at the entry;
    // a view not targeting it still shows the file.
    void start(const char* name, const std::string& src, bool target)
    {
        exe = build(dir, name, src, "elf64");
        w = std::make_unique<View>(exe);
        w->v.m_proc = &proc;
        w->v.m_target = target;
        w->v.symbol_at = [this](uint64_t a) { return w->img.symbol_at(a, true); };
        std::string err;
        ASSERT_TRUE(proc.start(exe, {}, "", true, &err)) << err;
        ASSERT_EQ(wait_stop(), kEntry);
    }
    void TearDown() override { proc.kill(); }
    // Why the program stopped; None when it ended or did not stop in time.
    dbg::Reason wait_stop()
    {
        for (int i = 0; i < 20000; ++i) {
            std::vector<dbg::Event> ev;
            proc.poll(&ev);
            for (const dbg::Event& e : ev) {
                if (e.kind == dbg::Event::Stopped)
                    return e.reason;
                if (e.kind == dbg::Event::Exited)
                    return {};
            }
            usleep(500);
        }
        return {};
    }
    TempDir dir;
    std::string exe;
    dbg::Process proc;
    std::unique_ptr<View> w;
};

TEST_F(Live, RowsAroundThePcAndOneMapsReadPerStop)
{
    ASSERT_TRUE(w->v.live());
    EXPECT_TRUE(w->v.m_rows_live);
    // Whole names start label rows, a name with an offset none.
    std::vector<std::string> labels;
    for (const Key& k : w->rows())
        if (k.kind == Key::Label)
            labels.push_back(w->text(k));
    EXPECT_EQ(labels, (std::vector<std::string> { "_start:", "sub1:" }));
    EXPECT_EQ(w->v.selected_addr(), proc.pc());
    EXPECT_GT(w->v.m_dump_hi, w->v.m_dump_lo);
    EXPECT_TRUE(proc.sp() >= w->v.m_dump_lo && proc.sp() < w->v.m_dump_hi);
    uint64_t reads = w->v.m_maps_reads;
    uint64_t pc = proc.pc(), sp = proc.sp();
    w->v.note = [&](uint64_t a, int* kind) -> std::string {
        if (a == pc) {
            *kind = 1;
            return "eax = 0x0";
        }
        *kind = 2;
        return a == pc + 5 ? "no effect" : "";
    };
    w->v.live_changed = [&](uint64_t a) { return a >= sp && a < sp + 4; };
    // The pc's row: its band under the selection, the arrow, each note in
    // the colour of its kind; the changed stack bytes in the changed colour.
    for (bool dark : { true, false }) {
        SCOPED_TRACE(dark);
        const Palette pal = Palette::make(dark);
        Canvas c(1400, 420);
        w->v.paint(c.cr, 0, 0, 1400, 420, pal, 13, gfx::Focus::Here, gfx::Caret::Shown);
        c.save(dark ? "live-dark.png" : "live-light.png");
        for (const BinView::VisRow& vr : w->v.m_vis) {
            const uint64_t a = w->v.row_addr(vr.key);
            SCOPED_TRACE(w->text(vr.key));
            const double after = vr.text_x + double(w->text(vr.key).size()) * w->v.m_adv;
            EXPECT_EQ(c.inked(after, vr.y, 1400, w->v.m_lh, pal.accent), a == pc);
            EXPECT_EQ(c.inked(after, vr.y, 1400, w->v.m_lh, pal.changed), a == pc + 5);
            EXPECT_EQ(c.inked(w->v.m_split, vr.y, w->v.m_dis_x - w->v.m_split, w->v.m_lh, pal.warn), a == pc);
            if (a == pc) {
                EXPECT_EQ(pixel(c.s, int(w->v.m_dis_x) - 2, int(vr.y) + 1), over({ pal.panel, pal.pc_bg, pal.select }));
            }
        }
        uint64_t shown = 0;
        for (uint64_t q = sp - 2; q < sp + 6; ++q) {
            if (q < w->v.m_hex_top || q >= w->v.m_hex_top + 8 * uint64_t(w->v.m_bpr))
                continue;
            auto [x, y] = w->cell(q, false);
            EXPECT_EQ(c.inked(x, y, 2 * w->v.m_adv, w->v.m_lh, pal.changed), q >= sp && q < sp + 4) << q - sp;
            ++shown;
        }
        EXPECT_GT(shown, 0u);
    }
    // A frame reads the program's memory once per visible range, not per
    // byte: count this process's read calls around one.
    {
        Canvas c(1400, 420);
        w->v.paint(c.cr, 0, 0, 1400, 420, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
        uint64_t before = read_calls();
        w->v.paint(c.cr, 0, 0, 1400, 420, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
        uint64_t calls = read_calls() - before;
        EXPECT_LE(calls, 4u);
        EXPECT_GE(calls, 1u);
    }
    w->v.goto_addr(w->sym("buf"));
    w->v.find("3344", Seek::Forward, SeekFrom::Anew);
    EXPECT_EQ(w->v.m_maps_reads, reads) << "the map is read once per stop";
    EXPECT_EQ(w->v.m_hit, w->sym("buf") + 2);

    // A step: the next stop reads it again, once; the dump window stays.
    uint64_t lo = w->v.m_dump_lo;
    ASSERT_TRUE(proc.step());
    ASSERT_EQ(wait_stop(), kStep);
    // The new pc is on a row of the live window: selected, nothing rebuilt.
    uint64_t decoded = w->v.m_blocks_decoded;
    w->v.program_stopped();
    EXPECT_EQ(w->v.m_blocks_decoded, decoded);
    Canvas c(1100, 420);
    w->v.paint(c.cr, 0, 0, 1100, 420, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    w->v.paint(c.cr, 0, 0, 1100, 420, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    EXPECT_EQ(w->v.m_maps_reads, reads + 1);
    EXPECT_EQ(w->v.m_dump_lo, lo);
    EXPECT_EQ(w->v.selected_addr(), proc.pc());
}

TEST_F(Live, EditsUndoAndTheEndOfTheProgram)
{
    // An image edit first, then a live one.
    w->v.m_target = false;
    w->v.program_ended();
    uint64_t off = 0;
    ASSERT_TRUE(w->img.addr_to_off(w->sym("buf"), &off));
    w->v.m_hex_focus = true;
    w->v.m_cur = off;
    w->v.text_input("AB");
    EXPECT_EQ(w->img.m_data[size_t(off)], 0xAB);
    w->v.m_hex_top = off / 16 * 16;
    const uint64_t file_cur = w->v.m_cur, file_top = w->v.m_hex_top;
    ASSERT_GT(file_top, 0u);
    w->v.m_target = true;
    w->v.program_stopped();
    ASSERT_TRUE(w->v.live());
    w->v.show_in_hex(w->sym("buf"));
    EXPECT_EQ(w->v.m_cur, w->sym("buf"));
    w->v.text_input("55");
    uint8_t b = 0;
    ASSERT_EQ(proc.read(w->sym("buf"), &b, 1), 1u);
    EXPECT_EQ(b, 0x55);
    EXPECT_TRUE(w->v.m_changed_live);
    EXPECT_EQ(w->v.m_changed, std::set<uint64_t> { w->sym("buf") });

    // Undo while live takes the live record; the image record stays.
    ASSERT_TRUE(w->v.undo());
    ASSERT_EQ(proc.read(w->sym("buf"), &b, 1), 1u);
    EXPECT_EQ(b, 0x11);
    EXPECT_FALSE(w->v.undo());
    EXPECT_EQ(w->v.m_undo.size(), 1u);

    // Another live edit and a live search hit, then the program ends: its
    // positions, its hit and its undo record go, the image record is undone.
    w->v.text_input("66");
    ASSERT_TRUE(w->v.find("3344", Seek::Forward, SeekFrom::Anew));
    EXPECT_TRUE(w->v.m_hit_live);
    proc.kill();
    w->v.program_ended();
    EXPECT_TRUE(w->v.m_changed.empty());
    EXPECT_EQ(w->v.m_hit_len, 0u);
    // The file's view is back where the user left it before the run.
    EXPECT_EQ(w->v.m_cur, file_cur);
    EXPECT_EQ(w->v.m_hex_top, file_top);
    ASSERT_TRUE(w->v.undo());
    EXPECT_EQ(w->img.m_data[size_t(off)], 0x11);
    EXPECT_FALSE(w->v.undo());
    EXPECT_TRUE(w->v.m_undo.empty()); // no record of the ended program waits for the next one
}

// Run to a row chosen in the file's view (F4): the stop keeps the rows the
// user saw where they were.
TEST_F(Live, RunToARowOfTheFileKeepsRowsAboveIt)
{
    // Code in a section before .text: the file's rows and the live rows
    // number their parts differently.
    proc.kill();
    start("twocode", std::string("section .init progbits alloc exec\n    nop\n    ret\n") + kLive, false);
    Canvas c(1100, 420);
    w->v.paint(c.cr, 0, 0, 1100, 420, Palette::make(true), 13, gfx::Focus::Here, gfx::Caret::Shown);
    const uint64_t at = w->sym("sub1") - 2; // the syscall
    w->v.select_row(w->v.row_of_addr(at), true);
    w->v.m_top = w->v.step_rows(w->v.m_sel, -3);
    const uint64_t top = w->v.row_addr(w->v.m_top);
    while (proc.pc() != at) {
        ASSERT_TRUE(proc.step());
        ASSERT_EQ(wait_stop(), kStep);
    }
    w->v.m_target = true;
    w->v.program_stopped();
    ASSERT_EQ(w->v.selected_addr(), at);
    EXPECT_EQ(w->v.row_addr(w->v.m_top), top);
    // The run up to the pc keeps the instruction that ends right at it.
    const BinView::Row* before = w->v.row(w->v.prev_row(w->v.m_sel));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->insn.addr + before->insn.len, at);
}

// A region over 64 MiB: the dump window is centred on the address.
TEST_F(Live, DumpWindowOfAHugeRegionHoldsTheAddress)
{
    uint64_t a = w->sym("big") + 0x5F00000;
    w->v.set_dump(a);
    EXPECT_LE(w->v.m_dump_lo, a);
    EXPECT_GT(w->v.m_dump_hi, a);
    EXPECT_LE(w->v.m_dump_hi - w->v.m_dump_lo, 0x4000000u);
    EXPECT_EQ(w->v.m_cur, a);
    uint64_t s = w->sym("big") + 0x10;
    w->v.set_dump(s);
    EXPECT_LE(w->v.m_dump_lo, s);
    EXPECT_GT(w->v.m_dump_hi, s);
    // A region's last byte is mapped; the byte after it, in a gap, is not.
    const std::vector<dbg::Region>& regs = w->v.regions();
    auto gap_after = std::find_if(regs.begin(), regs.end(), [&](const dbg::Region& r) {
        return std::none_of(regs.begin(), regs.end(), [&](const dbg::Region& o) { return o.start == r.end; });
    });
    ASSERT_NE(gap_after, regs.end());
    EXPECT_TRUE(w->v.mapped(gap_after->end - 1));
    EXPECT_FALSE(w->v.mapped(gap_after->end));
}

TEST_F(Live, AssemblerLineWritesIntoTheProgram)
{
    if (run({ "nasm", "-v" }).code != 0)
        GTEST_SKIP() << "nasm is not installed";
    uint64_t nop = w->sym("_start") + 5;
    w->v.select_row(w->v.row_of_addr(nop), true);
    ASSERT_EQ(w->v.selected_addr(), nop);
    w->v.start_edit();
    w->v.m_edit.set("int3");
    w->v.key(keysym(SDLK_RETURN));
    w->v.poll_edit(10000);
    uint8_t b = 0;
    ASSERT_EQ(proc.read(nop, &b, 1), 1u);
    EXPECT_EQ(b, 0xCC);
    EXPECT_EQ(last_of(w->status).first, "Bytes written: 1");
    ASSERT_TRUE(w->v.undo());
    ASSERT_EQ(proc.read(nop, &b, 1), 1u);
    EXPECT_EQ(b, 0x90);
}

} // namespace
