// The side panel and the live values beside it, against a real program built
// with nasm and ld and stopped under real ptrace: the hits the panel records,
// folding, the breakpoint list and its scrolling, watches and their
// hardware watchpoints, operand notes, pointees and tooltips, and a
// screenshot of the panel in both themes.
#include "app/app.h"
#include "x86/image_load.h"
#include "app_probe.h"
#include "base/l10n.h"
#include "base/numfmt.h"
#include "stop_reason.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cinttypes>
#include <cstring>

using namespace testutil;

namespace {

const char* kProgram = R"(bits 64
section .data
msg:     db "Hello, World!", 10, 0
long_s:  db "abcdefghijklmnopqrstuvwxyz0123", 0
bytes12: db 1, 2, 0
number:  dd 0x11223344
align 8
counter: dq 5
section .text
global _start
_start:
    mov rcx, 0x10
    mov cl, 0x20
    mov rax, 0x6f6c6c6568
at_lea:
    lea rsi, [rel msg]
    mov dword [rel number], 7
    push rax
    mov eax, 1
    mov edi, 1
    mov edx, 14
at_write:
    syscall
    add qword [rel counter], 1
    mov eax, 60
at_xor:
    xor edi, edi
    syscall
section .bss
buf:     resb 16
)";

// The console target for the panel's tests: the program and its image,
// as the debugger front end gives them to the window.
class PanelApp : public App {
public:
    int symbol_calls = 0; // symbol and symbol_at, to see what a paint asks

    dbg::Process& p() { return AppProbe::proc(*this); }
    const BinImage& img() { return AppProbe::docs(*this).back()->img; }

    bool has_target() override { return true; }
    bool live() override { return p().state() == dbg::State::Stopped; }
    int bits() override { return p().bits(); }
    size_t read(uint64_t a, uint8_t* out, size_t n) override { return p().read(a, out, n); }
    bool reg(const std::string& name, uint64_t* out) override { return p().reg(name, out); }
    std::vector<uint64_t> bps() override { return { p().bps().begin(), p().bps().end() }; }
    bool toggle_bp(uint64_t a, bool on) override
    {
        on ? p().set_bp(a) : p().clear_bp(a);
        return true;
    }
    bool symbol(const std::string& name, uint64_t* out) override
    {
        ++symbol_calls;
        for (const auto& s : img().m_symbols)
            if (s.name == name) {
                *out = s.addr + p().load_bias();
                return true;
            }
        return false;
    }
    std::string symbol_at(uint64_t a) override
    {
        ++symbol_calls;
        const BinImage::Symbol* best = nullptr;
        for (const auto& s : img().m_symbols)
            if (s.addr <= a && (!best || s.addr > best->addr))
                best = &s;
        if (!best || a - best->addr > 0x1000)
            return {};
        char off[24];
        snprintf(off, sizeof off, "+0x%" PRIx64, a - best->addr);
        return best->name + (a == best->addr ? std::string() : off);
    }
};

class Panel : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        s_dir = new TempDir;
        s_error = nasm_build(kProgram, s_dir->file("prog"), "elf64");
        s_syms = symbols(s_dir->file("prog"));
    }
    static void TearDownTestSuite() { delete s_dir; }

    void SetUp() override
    {
        ASSERT_TRUE(s_error.empty()) << s_error;
        m_src = AppProbe::new_doc(m_app, DocKind::Source);
        m_src->path = s_dir->file("prog.asm");
        m_src->ed.set_text(kProgram);
        m_bin = AppProbe::new_doc(m_app, DocKind::Binary);
        std::string err;
        ASSERT_TRUE(dis::load_image(m_bin->img, s_dir->file("prog"), &err)) << err;
        AppProbe::activate(m_app, m_src);
        AppProbe::set_debugged(m_app, m_src, m_bin);
    }

    void TearDown() override
    {
        // A window-less App keeps its painted surface until the window is shut.
        AppProbe::shutdown_window(m_app);
        m_app.p().kill();
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child process was left behind";
    }

    uint64_t sym(const std::string& name) { return s_syms.at(name); }

    testing::AssertionResult wait_stop()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            std::vector<dbg::Event> ev;
            m_app.p().wait(&ev, 100);
            for (const auto& e : ev) {
                if (e.kind == dbg::Event::Stopped)
                    return testing::AssertionSuccess();
                if (e.kind == dbg::Event::Exited)
                    return testing::AssertionFailure() << "exited " << e.code;
            }
        }
        return testing::AssertionFailure() << "no stop within ten seconds";
    }

    // Starts the program stopped at its entry and shows that stop.
    void start()
    {
        std::string err;
        ASSERT_TRUE(m_app.p().start(s_dir->file("prog"), {}, "", true, &err)) << err;
        ASSERT_TRUE(wait_stop());
        AppProbe::panel_on_stop(m_app);
    }

    void step(int n)
    {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(m_app.p().step());
            ASSERT_TRUE(wait_stop());
            AppProbe::panel_on_stop(m_app);
        }
    }

    void run_to(uint64_t addr)
    {
        ASSERT_TRUE(m_app.p().run_to(addr));
        ASSERT_TRUE(wait_stop());
        AppProbe::panel_on_stop(m_app);
    }

    std::vector<Hit> hits_of(const std::string& id)
    {
        std::vector<Hit> out;
        for (const Hit& h : AppProbe::hits(m_app))
            if (h.id == id)
                out.push_back(h);
        return out;
    }

    const Hit* hit_n(const std::string& id, int n)
    {
        for (const Hit& h : AppProbe::hits(m_app))
            if (h.id == id && h.n == n)
                return &h;
        return nullptr;
    }

    void paint(double W = 1280, double H = 800) { AppProbe::paint(m_app, W, H); }

    static TempDir* s_dir;
    static std::string s_error;
    static std::map<std::string, uint64_t> s_syms;

    PanelApp m_app;
    Doc* m_src = nullptr;
    Doc* m_bin = nullptr;
};

TempDir* Panel::s_dir = nullptr;
std::string Panel::s_error;
std::map<std::string, uint64_t> Panel::s_syms;

TEST_F(Panel, StoppedProgramShowsRegistersFlagsVariablesAndStack)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(step(2)); // mov rcx, 0x10; mov cl, 0x20
    paint(1280, 1600);
    // The toolbar's state dot says "stopped" in the warning colour.
    int warn = 0;
    for (int x = 900; x < 1280; ++x)
        warn += testutil::pixel(AppProbe::surface(m_app), x, 49) == testutil::rgb(AppProbe::palette(m_app).warn);
    EXPECT_GT(warn, 0);

    // Width chips 8, 16, 32, 64 for a 64-bit program.
    std::vector<int> widths;
    for (const Hit& h : hits_of("reg_width"))
        widths.push_back(h.n);
    EXPECT_EQ(widths, (std::vector<int>{ 8, 16, 32, 64 }));

    // One "reg" hit per name, in order, the tooltip of that register.
    auto regs = hits_of("reg");
    const auto& names = AppProbe::reg_hit_names(m_app);
    ASSERT_EQ(regs.size(), names.size());
    ASSERT_GE(names.size(), 17u);
    EXPECT_EQ(names[0], "rax");
    for (const std::string& n : names)
        EXPECT_TRUE(n != "eflags" && n != "fs_base" && n != "gs_base" && n != "cs") << n;
    for (size_t i = 0; i < regs.size(); ++i)
        EXPECT_EQ(regs[i].n, int(i));
    size_t rcx = std::find(names.begin(), names.end(), "rcx") - names.begin();
    ASSERT_LT(rcx, names.size());
    EXPECT_EQ(regs[rcx].tip, "RCX = 0x20  \u00b7  decimal 32  \u00b7  ' '  \u00b7  before: 0x10");

    // Nine flag chips by bit number, with their tooltips.
    std::vector<int> bits;
    for (const Hit& h : hits_of("flag"))
        bits.push_back(h.n);
    EXPECT_EQ(bits, (std::vector<int>{ 0, 2, 4, 6, 7, 8, 9, 10, 11 }));
    EXPECT_EQ(hit_n("flag", 6)->tip.rfind("ZF  Zero Flag = ", 0), 0u);

    // The data labels with their run-time addresses.
    const auto& vars = AppProbe::var_addrs(m_app);
    ASSERT_EQ(hits_of("var").size(), vars.size());
    ASSERT_GE(vars.size(), 3u);
    EXPECT_EQ(vars[0], sym("msg"));
    EXPECT_EQ(first_of(hits_of("var")).tip.rfind("msg @ " + upper_hex(sym("msg")) + ": 48 65 6C 6C 6F", 0), 0u);
    // The linker's names at buf's address (__bss_start, _edata) are no
    // variables of their own: one row, under the program's name.
    std::vector<std::string> shown;
    for (const Hit& h : hits_of("var"))
        shown.push_back(h.tip.substr(0, h.tip.find(" @ ")));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "buf"), 1) << testing::PrintToString(shown);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const std::string& n) { return n[0] == '_'; }), 0)
        << testing::PrintToString(shown);

    // Ten stack slots, 8 bytes apart; the first is argc (1).
    auto stack = hits_of("stack");
    ASSERT_EQ(stack.size(), 10u);
    for (size_t i = 0; i < stack.size(); ++i)
        EXPECT_EQ(stack[i].n, int(i) * 8);
    EXPECT_EQ(stack[0].tip, "0000000000000001");

    // The whole panel comes first so that rows and buttons win.
    const auto& all = AppProbe::hits(m_app);
    auto pane = std::find_if(all.begin(), all.end(), [](const Hit& h) { return h.id == "pane_right"; });
    ASSERT_NE(pane, all.end());
    auto first_reg = std::find_if(all.begin(), all.end(), [](const Hit& h) { return h.id == "reg"; });
    EXPECT_LT(pane, first_reg);
    const Hit* under = AppProbe::hit_at(m_app, regs[0].x + 2, regs[0].y + 2);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->id, "reg");
}

// A 32-bit program has no 64-bit width and its unsized watches read a
// dword; such programs build here but may not execute.
TEST_F(Panel, ThirtyTwoBitProgramOffersThreeWidths)
{
    std::string err = nasm_build("bits 32\nsection .data\nmsg: db \"Hello, World!\"\nsection .text\nglobal _start\n"
                                 "_start:\n    mov eax, 1\n    xor ebx, ebx\n    int 0x80\n",
                                 s_dir->file("prog32"), "elf32");
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_TRUE(dis::load_image(m_bin->img, s_dir->file("prog32"), &err)) << err;
    if (!m_app.p().start(s_dir->file("prog32"), {}, "", true, &err) || !wait_stop())
        GTEST_SKIP() << "32-bit programs cannot execute on this machine: " << err;
    AppProbe::panel_on_stop(m_app);
    paint(1280, 1600);
    std::vector<int> widths;
    for (const Hit& h : hits_of("reg_width"))
        widths.push_back(h.n);
    EXPECT_EQ(widths, (std::vector<int>{ 8, 16, 32 }));
    EXPECT_EQ(first_of(AppProbe::reg_hit_names(m_app)), "eax");
    // The stored 64 bits are cut to the program's 32: values as wide as
    // with the 32 chosen.
    ASSERT_EQ(AppProbe::settings(m_app).reg_width, 64);
    const double shown = hit_n("reg", 0)->w;
    ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("reg_width", 32)));
    paint(1280, 1600);
    EXPECT_EQ(hit_n("reg", 0)->w, shown);
    // The stack in dwords: the argument count, then the program's name.
    uint32_t argv0 = 0;
    ASSERT_EQ(m_app.p().read(m_app.p().sp() + 4, reinterpret_cast<uint8_t*>(&argv0), 4), 4u);
    ASSERT_NE(hit_n("stack", 4), nullptr);
    EXPECT_EQ(hit_n("stack", 0)->tip, "00000001");
    EXPECT_EQ(hit_n("stack", 4)->tip, numfmt::hex_digits(argv0, 8));
    uint64_t msg = symbols(s_dir->file("prog32")).at("msg");
    for (const auto& [expr, want, want_size] : { std::tuple<const char*, uint64_t, int>{ "[msg]", 0x6c6c6548, 4 },
                                                 { "qword [msg]", 0x57202c6f6c6c6548, 8 } }) {
        uint64_t v = 0, a = 0;
        int size = 0;
        ASSERT_TRUE(AppProbe::watch_eval(m_app, expr, &v, &a, &size, &err)) << expr << " " << err;
        EXPECT_EQ(std::tie(v, a, size), std::tie(want, msg, want_size)) << expr;
    }
}

TEST_F(Panel, WidthChipsFollowTheSettingAndFoldingTakesRowsAway)
{
    ASSERT_NO_FATAL_FAILURE(start());
    paint();
    double vars_title = hit_n("fold", 1)->y;
    EXPECT_FALSE(hits_of("reg").empty());

    ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("reg_width", 16)));
    EXPECT_EQ(AppProbe::settings(m_app).reg_width, 16);
    paint();
    EXPECT_FALSE(hits_of("reg").empty());

    ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("fold", 0)));
    EXPECT_EQ(AppProbe::settings(m_app).folded, ",0,");
    paint();
    EXPECT_TRUE(hits_of("reg").empty());
    EXPECT_TRUE(hits_of("flag").empty());
    EXPECT_TRUE(hits_of("reg_width").empty());
    ASSERT_NE(hit_n("fold", 1), nullptr);
    EXPECT_LT(hit_n("fold", 1)->y, vars_title - 100);

    ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("fold", 0)));
    EXPECT_EQ(AppProbe::settings(m_app).folded, ",");
    paint();
    EXPECT_FALSE(hits_of("reg").empty());
}

// The width chips never cover the heading: beside it where there is room,
// on a row of their own under it in a narrow panel or a long word.
TEST_F(Panel, WidthChipsClearTheHeading)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::pair<double, const char*> cases[] = { { 1280, "en" }, { 600, "en" }, { 600, "ta" }, { 900, "ru" } };
    for (const auto& [W, lang] : cases) {
        SCOPED_TRACE(std::string(lang) + " " + std::to_string(int(W)));
        L10n::setLanguage(lang);
        paint(W, 1600);
        const Hit* heading = hit_n("fold", 0);
        const Hit* pane = hit_n("pane_right", 0);
        ASSERT_TRUE(heading && pane);
        auto chips = hits_of("reg_width");
        ASSERT_EQ(chips.size(), 4u);
        for (const Hit& c : chips) {
            bool apart = c.x >= heading->x + heading->w || c.y >= heading->y + heading->h || c.y + c.h <= heading->y;
            EXPECT_TRUE(apart) << c.n << " at " << c.x << "," << c.y << " over the heading to " << heading->x + heading->w;
            EXPECT_LE(c.x + c.w, pane->x + pane->w) << c.n;
        }
        // The registers start below the chips.
        EXPECT_GE(first_of(hits_of("reg")).y, chips[0].y + chips[0].h) << "registers under the chips";
    }
    L10n::setLanguage("en");
}

// The name of each register row at the chosen width, and the decimal note
// of a small value from 10 up to 999999. What the panel drew is compared with the
// same text drawn alone over a cleared box at the same place.
TEST_F(Panel, RegisterNamesAtEachWidthAndSmallValueNotes)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(m_app.p().set_reg("r9", 10));
    ASSERT_TRUE(m_app.p().set_reg("r10", 9));
    ASSERT_TRUE(m_app.p().set_reg("r12", 999999));
    // A pointer cut to 16 bits points nowhere: its note is the number's.
    ASSERT_TRUE(m_app.p().set_reg("r11", sym("msg")));
    const std::string cut = std::to_string(sym("msg") & 0xFFFF);
    ASSERT_EQ(sym("msg") & 0xFF, 0u) << "no character note";
    AppProbe::panel_on_stop(m_app);
    AppProbe::panel_on_stop(m_app); // taken twice: the values set are no change of a step
    const double W = 420, H = 1600;
    const double F = std::max(AppProbe::settings(m_app).font - 1.5, 11.0);
    const gfx::Font mono { F, false, true }, mono_b { F, true, true };
    const Palette& pal = AppProbe::palette(m_app);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(W), int(H));
    cairo_t* cr = cairo_create(s);
    const double adv = gfx::mono_advance(cr, F);
    // Whether the box at x, y, as wide as `chars` letters and one line high,
    // holds exactly `text` drawn in colour c over `under`.
    Rgba under = pal.panel;
    auto shows = [&](double x, double y, int chars, const std::string& text, const Rgba& c, const gfx::Font& f) {
        const int x0 = int(x) - 1, y0 = int(y);
        const int bw = int(chars * adv) + 2, bh = int(gfx::line_height(cr, f));
        auto box = [&] {
            cairo_surface_flush(s);
            const int stride = cairo_image_surface_get_stride(s);
            const unsigned char* d = cairo_image_surface_get_data(s);
            std::vector<uint32_t> out;
            for (int r = y0; r < y0 + bh; ++r)
                for (int k = x0; k < x0 + bw; ++k)
                    out.push_back(reinterpret_cast<const uint32_t*>(d + r * stride)[k]);
            return out;
        };
        const std::vector<uint32_t> painted = box();
        gfx::fill_rect(cr, x0, y0, bw, bh, under);
        gfx::text(cr, text, x, y, c, f);
        return painted == box();
    };
    const struct {
        int width;
        const char* reg;
        const char* name;
    } names[] = { { 64, "r8", "R8" }, { 32, "r8", "R8D" }, { 16, "r8", "R8W" }, { 8, "r8", "R8B" },
                  { 16, "rsi", "SI" }, { 8, "rsi", "SIL" }, { 8, "rbp", "BPL" }, { 32, "rip", "EIP" } };
    for (const auto& c : names) {
        SCOPED_TRACE(std::to_string(c.width) + " " + c.reg);
        paint(1280, 1600);
        ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("reg_width", c.width)));
        AppProbe::paint_right(m_app, cr, 0, 0, W, H);
        const auto& regs = AppProbe::reg_hit_names(m_app);
        const size_t i = size_t(std::find(regs.begin(), regs.end(), c.reg) - regs.begin());
        ASSERT_LT(i, regs.size());
        const double row = hit_n("reg", int(i))->y + 1;
        EXPECT_TRUE(shows(12, row, 4, c.name, pal.s_register, mono_b)) << c.name;
        if (c.width == 64) {
            // At 64 bits the value has 16 digits; the note follows two places on.
            const double nx = 12 + (5 + 16 + 2) * adv;
            for (const auto& [reg, note] : { std::pair<const char*, const char*>{ "r9", "10" }, { "r10", "" }, { "r12", "999999" } }) {
                const size_t k = size_t(std::find(regs.begin(), regs.end(), reg) - regs.begin());
                ASSERT_LT(k, regs.size());
                EXPECT_TRUE(shows(nx, hit_n("reg", int(k))->y + 1, std::max(4, int(strlen(note))), note, pal.faint, mono)) << reg;
            }
        }
        if (c.width == 16 && c.reg == std::string("r8")) {
            const size_t k = size_t(std::find(regs.begin(), regs.end(), "r11") - regs.begin());
            ASSERT_LT(k, regs.size());
            EXPECT_TRUE(shows(12 + (5 + 4 + 2) * adv, hit_n("reg", int(k))->y + 1, 6, cut, pal.faint, mono)) << cut;
        }
    }
    // At a system call the registers of its arguments are marked as used.
    ASSERT_NO_FATAL_FAILURE(run_to(sym("at_write")));
    AppProbe::panel_on_stop(m_app);
    AppProbe::panel_on_stop(m_app);
    paint(1280, 1600);
    ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("reg_width", 64)));
    AppProbe::paint_right(m_app, cr, 0, 0, W, H);
    const auto& regs = AppProbe::reg_hit_names(m_app);
    // The row's background between its name and its value, against an
    // unused row's.
    auto background = [&](const char* reg) {
        const size_t k = size_t(std::find(regs.begin(), regs.end(), reg) - regs.begin());
        EXPECT_LT(k, regs.size()) << reg;
        const Hit* h = hit_n("reg", int(k));
        cairo_surface_flush(s);
        const unsigned char* d = cairo_image_surface_get_data(s) + int(h->y + h->h / 2) * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const uint32_t*>(d)[int(12 + 4.5 * adv)];
    };
    const uint32_t unused = background("r12");
    for (const auto& [reg, used] : { std::pair<const char*, bool>{ "r10", true }, { "r9", true }, { "rbx", false } })
        EXPECT_EQ(background(reg) != unused, used) << reg;
    // A changed value: the digits that kept theirs stay in the text colour.
    ASSERT_TRUE(m_app.p().set_reg("r13", 0x1234));
    AppProbe::panel_on_stop(m_app);
    AppProbe::paint_right(m_app, cr, 0, 0, W, H);
    const uint32_t tint = background("r13");
    under = Rgba{ (tint >> 16 & 255) / 255.0, (tint >> 8 & 255) / 255.0, (tint & 255) / 255.0, 1 };
    const size_t k = size_t(std::find(regs.begin(), regs.end(), "r13") - regs.begin());
    ASSERT_LT(k, regs.size());
    EXPECT_TRUE(shows(12 + 5 * adv, hit_n("reg", int(k))->y + 1, 12, "000000000000", pal.text, mono));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// A frame reads what the stop took: no symbol look-ups (pointees, variable
// tips, stack symbols) while painting.
TEST_F(Panel, PaintingAsksNothingOfTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(step(4)); // rsi holds msg: a pointee
    m_app.symbol_calls = 0;
    paint();
    paint();
    EXPECT_EQ(m_app.symbol_calls, 0);
    EXPECT_FALSE(hits_of("var").empty());
    // The stop itself did take them.
    AppProbe::panel_on_stop(m_app);
    EXPECT_GT(m_app.symbol_calls, 0);
}

TEST_F(Panel, WholeBreakpointListScrollsAndKeepsItsAddresses)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<uint64_t> addrs;
    for (int i = 0; i < 40; ++i) {
        addrs.push_back(0x401000 + uint64_t(i) * 3);
        m_app.p().set_bp(addrs.back());
    }
    paint(1000, 560);
    EXPECT_EQ(AppProbe::bp_addrs(m_app), addrs);
    EXPECT_TRUE(hit_n("bp_go", 39) == nullptr); // below the panel's bottom at first

    // Scroll to the end: the last row is reachable.
    const Hit* pane = nullptr;
    for (const Hit& h : AppProbe::hits(m_app))
        if (h.id == "pane_right")
            pane = &h;
    ASSERT_NE(pane, nullptr);
    double px = pane->x + 30, py = pane->y + 30;
    for (int i = 0; i < 200 && hit_n("bp_go", 39) == nullptr; ++i) {
        ASSERT_TRUE(AppProbe::panel_wheel(m_app, px, py, -1));
        paint(1000, 560);
    }
    const Hit* last = hit_n("bp_go", 39);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->tip, upper_hex(addrs[39]));
    EXPECT_LE(AppProbe::right_scroll(m_app), AppProbe::right_content(m_app));

    // The remove button acts on the address kept beside the hit, whatever
    // its tooltip says.
    const Hit* del = hit_n("bp_del", 39);
    ASSERT_NE(del, nullptr);
    Hit changed = *del;
    changed.tip = "0";
    ASSERT_TRUE(AppProbe::panel_click(m_app, changed));
    EXPECT_FALSE(m_app.p().has_bp(addrs[39]));
    EXPECT_EQ(m_app.p().bps().size(), 39u);
}

TEST_F(Panel, LabelsRowsAreCappedAndGoToTheirLine)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "l" + std::to_string(i) + ":\n    nop\n";
    m_src->ed.set_text(text);
    paint();
    ASSERT_NE(hit_n("lbl_goto", 0), nullptr);
    EXPECT_EQ(hit_n("lbl_goto", 0)->tip, "l0");
    // Scrolled to the end, the last row is the 2000th label.
    const Hit* first = hit_n("lbl_goto", 0);
    double px = first->x + 20, py = first->y + 2;
    for (int i = 0; i < 3000 && hit_n("lbl_goto", 2 * 1999) == nullptr; ++i) {
        AppProbe::panel_wheel(m_app, px, py, -10);
        paint();
    }
    ASSERT_NE(hit_n("lbl_goto", 2 * 1999), nullptr);
    for (const Hit& h : hits_of("lbl_goto"))
        EXPECT_LT(h.n, 2 * 2000);
    Hit go = *hit_n("lbl_goto", 2 * 1999);
    ASSERT_TRUE(AppProbe::panel_click(m_app, go));
    EXPECT_EQ(m_src->ed.caret().line, 2 * 1999);

    // Without labels one line says so.
    m_src->ed.set_text("nop\n");
    paint();
    EXPECT_TRUE(hits_of("lbl_goto").empty());
}

TEST_F(Panel, WithoutAProgramTheStartButtonShows)
{
    paint();
    EXPECT_NE(hit_n("tb_debug", 0), nullptr);
    EXPECT_TRUE(hits_of("reg").empty());
    EXPECT_TRUE(hits_of("stack").empty());
    EXPECT_NE(hit_n("watch_add", 0), nullptr);
}

TEST_F(Panel, FlagClicksAndTheOtherDocumentInFront)
{
    ASSERT_NO_FATAL_FAILURE(start());
    paint(1280, 1600);
    uint64_t before = m_app.p().flags();
    ASSERT_NE(hit_n("flag", 0), nullptr);
    ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("flag", 0)));
    EXPECT_EQ(m_app.p().flags(), before ^ 1);
    paint(1280, 1600);
    EXPECT_NE(hit_n("flag", 0)->tip.find("CF  Carry Flag = " + std::string(before & 1 ? "0" : "1")), std::string::npos);

    // Another source in front: the start button, and a way back to the
    // program being debugged.
    Doc* other = AppProbe::new_doc(m_app, DocKind::Source);
    other->path = s_dir->file("other.asm");
    other->ed.set_text("other:\n    nop\n");
    AppProbe::activate(m_app, other);
    paint(1280, 1600);
    EXPECT_TRUE(hits_of("reg").empty());
    EXPECT_NE(hit_n("tb_debug", 0), nullptr);
    ASSERT_NE(hit_n("goto_running", 0), nullptr);
    EXPECT_EQ(hit_n("lbl_goto", 0)->tip, "other");
    ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("goto_running", 0)));
    EXPECT_EQ(AppProbe::front(m_app), m_src);
    paint(1280, 1600);
    EXPECT_FALSE(hits_of("reg").empty());
}

TEST_F(Panel, FlagTooltips)
{
    struct {
        const char* abbr;
        int now, prev;
        bool click;
        const char* want; // the text before the meaning, or "" for none
        const char* tail; // what follows the meaning
    } cases[] = {
        { "cy", -1, -1, false, "CY = CF 1  \u00b7  Carry Flag\n", "" },
        { "NZ", -1, -1, false, "NZ = ZF 0  \u00b7  Zero Flag\n", "" },
        { "zf", 1, 0, true, "ZF  Zero Flag = 1\n", "\nbefore: 0\nClick to toggle." },
        { "TF", 0, -1, false, "TF  Trap Flag = 0\n", "" },
        // The trap flag has no DEBUG-style names: nothing matches "none".
        { "none", -1, -1, false, "", "" },
        { "", -1, -1, false, "", "" },
        { "XX", -1, -1, false, "", "" },
    };
    for (const auto& c : cases) {
        std::string tip = AppProbe::flag_tip(m_app, c.abbr, c.now, c.prev, c.click);
        if (!*c.want) {
            EXPECT_EQ(tip, "") << c.abbr;
            continue;
        }
        EXPECT_EQ(tip.rfind(c.want, 0), 0u) << c.abbr << ": " << tip;
        EXPECT_GT(tip.size(), std::string(c.want).size() + 20) << "meaning missing: " << tip;
        EXPECT_EQ(tip.substr(tip.size() - std::string(c.tail).size()), c.tail) << tip;
    }
}

TEST_F(Panel, RegisterTooltips)
{
    struct {
        const char* name;
        uint64_t v;
        const char* want;
    } cases[] = {
        { "eax", 0xFFFFFFFF, "EAX = 0xFFFFFFFF  \u00b7  decimal 4294967295 (-1)" },
        { "rax", 0xFFFFFFFF, "RAX = 0xFFFFFFFF  \u00b7  decimal 4294967295" },
        { "rax", 0x6f6c6c6568, "RAX = 0x6F6C6C6568  \u00b7  decimal 478560413032  \u00b7  'hello'" },
        { "rbx", 0x0102, "RBX = 0x102  \u00b7  decimal 258" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppProbe::reg_tip(m_app, c.name, c.v), c.want);
    // Right to left, each value is isolated, so the tip reads in the
    // language's direction and "-1" keeps its sign in front.
    L10n::setLanguage("he");
    EXPECT_EQ(AppProbe::reg_tip(m_app, "eax", 0xFFFFFFFF), "\u2068EAX = 0xFFFFFFFF\u2069  \u00b7  "
                                                              + L10n::tr("reg.dec", "4294967295") + " (\u2068-1\u2069)");
    EXPECT_EQ(AppProbe::reg_tip(m_app, "rax", 0x6968), "\u2068RAX = 0x6968\u2069  \u00b7  " + L10n::tr("reg.dec", "26984")
                                                          + "  \u00b7  \u2068'hi'\u2069");
    EXPECT_EQ(L10n::first_strong(AppProbe::flag_tip(m_app, "ZF", 1, -1, false)), L10n::Direction::RightToLeft);
    L10n::setLanguage("en");
}

TEST_F(Panel, PointeesAndOperandNotes)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(AppProbe::pointee(m_app, sym("msg")), "msg 'Hello, World!\\n'");
    EXPECT_EQ(AppProbe::pointee(m_app, sym("long_s")), "long_s 'abcdefghijklmnopqrstuvwx\u2026'");
    EXPECT_EQ(AppProbe::pointee(m_app, sym("bytes12")), "bytes12");
    EXPECT_EQ(AppProbe::pointee(m_app, 100), "");

    // lea: the computed address and what it points to.
    uint64_t lea = sym("at_lea");
    ASSERT_NO_FATAL_FAILURE(run_to(lea));
    EXPECT_EQ(AppProbe::operand_values(m_app, lea),
              "&0x" + upper_hex(sym("msg")) + " \u2192 msg 'Hello, World!\\n'");

    // Every hexadecimal figure carries its marker; counts, lengths and codes
    // are decimal, as the program pane and the register tips write them.
    ASSERT_NO_FATAL_FAILURE(run_to(sym("at_write")));
    std::string note = AppProbe::operand_values(m_app, sym("at_write"));
    EXPECT_EQ(note, "write(fd=1, buf=0x" + upper_hex(sym("msg")) + " msg 'Hello, World!\\n', count=14)");
    ASSERT_TRUE(m_app.p().set_reg("rax", 999));
    EXPECT_EQ(AppProbe::operand_values(m_app, sym("at_write")),
              "syscall 999(1, 0x" + upper_hex(sym("msg")) + " msg 'Hello, World!\\n', 0xE)");
    ASSERT_TRUE(m_app.p().set_reg("rax", 60));
    for (const auto& [code, want] : { std::pair<uint64_t, const char*>{ 55, "exit(code=55)" },
                                      { 0xFFFFFFFFu, "exit(code=-1)" }, { 0x100000009u, "exit(code=9)" } }) {
        ASSERT_TRUE(m_app.p().set_reg("rdi", code));
        EXPECT_EQ(AppProbe::operand_values(m_app, sym("at_write")), want);
    }
    // A register both read and written is told once.
    ASSERT_TRUE(m_app.p().set_reg("rax", 1));
    ASSERT_TRUE(m_app.p().set_reg("rdi", 1));
    ASSERT_NO_FATAL_FAILURE(run_to(sym("at_xor")));
    ASSERT_TRUE(m_app.p().set_reg("rdi", 0x38));
    EXPECT_EQ(AppProbe::operand_values(m_app, sym("at_xor")), "edi=0x38 '8'");
    // The used registers of a syscall are marked: rax among them.
    AppProbe::panel_on_stop(m_app);
    EXPECT_EQ(AppProbe::operand_values(m_app, 0), "");
}

TEST_F(Panel, WatchExpressions)
{
    ASSERT_NO_FATAL_FAILURE(start());
    uint64_t sp = m_app.p().sp();
    struct {
        const char* expr;
        bool ok;
        uint64_t value;
        uint64_t addr;
        int size;
        const char* err;
    } cases[] = {
        { "dword[msg]", true, 0x6c6c6548, sym("msg"), 4, "" },
        { "dword [msg]", true, 0x6c6c6548, sym("msg"), 4, "" },
        { "  DWORD [msg] ", true, 0x6c6c6548, sym("msg"), 4, "" },
        { "byte [msg]", true, 0x48, sym("msg"), 1, "" },
        { "[msg]", true, 0x57202c6f6c6c6548, sym("msg"), 8, "" },
        { "dword msg", false, 0, 0, 0, "watch.need_mem" },
        { "rsp+8", true, sp + 8, 0, 0, "" },
        { "[0]", false, 0, 0, 8, "bin.not_mapped" },
    };
    for (const auto& c : cases) {
        uint64_t v = 0, a = 0;
        int size = 0;
        std::string err;
        EXPECT_EQ(AppProbe::watch_eval(m_app, c.expr, &v, &a, &size, &err), c.ok) << c.expr << " " << err;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.expr;
            EXPECT_EQ(a, c.addr) << c.expr;
            EXPECT_EQ(size, c.size) << c.expr;
        } else {
            EXPECT_EQ(err, c.err) << c.expr;
        }
    }

    // Values at two stops; the panel shows each with a remove button.
    auto& watches = AppProbe::settings(m_app).watches;
    watches = { "0dword [number]", "0rcx", "0", "0[counter]" };
    AppProbe::snapshot_watches(m_app);
    ASSERT_NO_FATAL_FAILURE(run_to(sym("at_write")));
    paint(1280, 1600);
    EXPECT_EQ(hits_of("watch_del").size(), 3u);
    EXPECT_EQ(hits_of("watch_stop").size(), 3u);
    EXPECT_EQ(hit_n("watch_stop", 0)->tip, L10n::tr("watch.stop_tip"));
    ASSERT_NE(hit_n("watch_del", 3), nullptr);
    // Each memory place with all its bytes; a plain value by its size;
    // marked hexadecimal, as the notes at the code write it.
    EXPECT_EQ(AppProbe::watch_value_text(m_app, 0), "0x00000007");
    EXPECT_EQ(AppProbe::watch_value_text(m_app, 3), "0x0000000000000005") << "a qword of small value";
    EXPECT_EQ(AppProbe::watch_value_text(m_app, 1), "0x00000020");
    // A plain value takes a qword from 2^32 on.
    for (const auto& [v, want] : { std::pair<uint64_t, const char*>{ 0xFFFFFFFF, "0xFFFFFFFF" },
                                   { 0x100000000, "0x0000000100000000" } }) {
        ASSERT_TRUE(m_app.p().set_reg("rcx", v));
        AppProbe::snapshot_watches(m_app);
        EXPECT_EQ(AppProbe::watch_value_text(m_app, 1), want);
    }

    // Cycling the mode: only memory may stop, and at most four places.
    EXPECT_EQ(AppProbe::watch_cycle(m_app, 1), L10n::tr("watch.need_mem"));
    EXPECT_EQ(watches[1][0], '0');
    // The mode's mark: a breakpoint dot, on any access in the warning colour.
    auto mark = [&] {
        paint(1280, 1600);
        const Hit* h = hit_n("watch_stop", 0);
        return h ? testutil::pixel(AppProbe::surface(m_app), int(h->x) + 10, int(h->y + h->h / 2)) : 0u;
    };
    EXPECT_EQ(AppProbe::watch_cycle(m_app, 0), "");
    EXPECT_EQ(watches[0][0], '1');
    EXPECT_EQ(mark(), testutil::rgb(AppProbe::palette(m_app).bp));
    ASSERT_EQ(AppProbe::watch_points(m_app).size(), 1u);
    EXPECT_FALSE(AppProbe::watch_points(m_app)[0].any_access) << "the first mode stops on writes only";
    EXPECT_EQ(AppProbe::watch_cycle(m_app, 0), "");
    EXPECT_EQ(watches[0][0], '2');
    EXPECT_EQ(mark(), testutil::rgb(AppProbe::palette(m_app).warn));
    auto points = AppProbe::watch_points(m_app);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].addr, sym("number"));
    EXPECT_EQ(points[0].len, 4);
    EXPECT_TRUE(points[0].any_access);
    watches.insert(watches.end(), { "1[msg]", "1[counter]", "1byte [msg]", "0[long_s]" });
    EXPECT_EQ(AppProbe::watch_cycle(m_app, 7), L10n::tr("watch.too_many", 4));
    EXPECT_EQ(AppProbe::watch_points(m_app).size(), 4u);

    // Removing one through its button.
    paint(1280, 1600);
    ASSERT_TRUE(AppProbe::panel_click(m_app, *hit_n("watch_del", 1)));
    EXPECT_EQ(watches[1], "0");

    // Typed into the prompts: what is wrong is said under the field, the
    // prompt stays open and nothing is added or changed.
    auto answer = [&](const std::string& text) {
        AppProbe::dlg_field(m_app).set("");
        AppProbe::text_input(m_app, text.c_str());
        AppProbe::key(m_app, SDLK_RETURN);
        paint(1280, 1600);
    };
    const size_t count = watches.size();
    const std::pair<const char*, std::string> bad[] = {
        { "[nosuch]", L10n::tr("watch.unknown", "nosuch") },
        { "rax+", L10n::tr("watch.incomplete", "rax+") },
        { "byte [msg", L10n::tr("watch.incomplete", "byte [msg") },
        { "msg]", L10n::tr("watch.incomplete", "msg]") },
        { "dword msg", L10n::tr("watch.need_mem") },
    };
    ASSERT_TRUE(AppProbe::click(m_app, "watch_add", 0, 1280, 1600));
    for (const auto& [text, why] : bad) {
        answer(text);
        EXPECT_EQ(AppProbe::modal(m_app), App::Modal::Prompt) << text;
        EXPECT_EQ(AppProbe::dlg_error(m_app), why) << text;
    }
    EXPECT_EQ(watches.size(), count);
    answer(" [msg+1] ");
    EXPECT_EQ(AppProbe::modal(m_app), App::Modal::None);
    ASSERT_EQ(watches.size(), count + 1);
    EXPECT_EQ(last_of(watches), "0[msg+1]");

    // A register's new value.
    ASSERT_TRUE(AppProbe::click(m_app, "reg", 2, 1280, 1600));
    ASSERT_EQ(AppProbe::modal(m_app), App::Modal::Prompt);
    for (const auto& [text, why] : { std::pair<const char*, std::string>{ "rax+", L10n::tr("watch.incomplete", "rax+") },
                                     { "nosuch", L10n::tr("watch.unknown", "nosuch") } }) {
        answer(text);
        EXPECT_EQ(AppProbe::modal(m_app), App::Modal::Prompt) << text;
        EXPECT_EQ(AppProbe::dlg_error(m_app), why) << text;
    }
    AppProbe::key(m_app, SDLK_ESCAPE);
    EXPECT_EQ(AppProbe::modal(m_app), App::Modal::None);
}

// A stopping watch on memory the program writes: the processor's debug
// registers stop it there, on machines where they fire.
TEST_F(Panel, WatchpointStopsTheProgramWhereTheProcessorAllows)
{
    ASSERT_NO_FATAL_FAILURE(start());
    AppProbe::settings(m_app).watches = { "1[counter]" };
    auto points = AppProbe::watch_points(m_app);
    ASSERT_EQ(points.size(), 1u);
    m_app.p().set_watches(points);
    ASSERT_TRUE(m_app.p().cont());
    bool stopped = false;
    dbg::Reason reason;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && !stopped) {
        std::vector<dbg::Event> ev;
        m_app.p().wait(&ev, 100);
        bool ended = false;
        for (const auto& e : ev) {
            if (e.kind == dbg::Event::Stopped)
                reason = e.reason;
            stopped |= e.kind == dbg::Event::Stopped;
            ended |= e.kind == dbg::Event::Exited;
        }
        if (ended)
            break;
    }
    if (!stopped)
        GTEST_SKIP() << "the hardware watchpoint did not fire: debug registers do not stop programs on this machine";
    EXPECT_EQ(reason, dbg::Reason::watch(0));
    AppProbe::panel_on_stop(m_app);
    uint64_t counter = 0;
    ASSERT_EQ(m_app.p().read(sym("counter"), reinterpret_cast<uint8_t*>(&counter), 8), 8u);
    EXPECT_EQ(counter, 6u);
}

TEST_F(Panel, ScreenshotDuringADebugSession)
{
    ASSERT_NO_FATAL_FAILURE(start());
    m_app.p().set_bp(sym("at_write"));
    AppProbe::settings(m_app).watches = { "0dword [number]", "1[counter]", "0rsi" };
    AppProbe::snapshot_watches(m_app);
    ASSERT_NO_FATAL_FAILURE(step(5));
    const char* dir = getenv("QXASM_TEST_SHOTS");
    TempDir tmp;
    for (bool dark : { false, true }) {
        AppProbe::set_theme(m_app, dark);
        paint(1280, 900);
        std::string path
            = std::string(dir ? dir : tmp.path().c_str()) + (dark ? "/panel_dark.png" : "/panel_light.png");
        std::string why;
        ASSERT_TRUE(AppProbe::write_png(m_app, path, &why)) << why;
        EXPECT_TRUE(file_exists(path));
        // And scrolled down to the stack, breakpoints and watches.
        double px = AppProbe::right_x(m_app) + 40;
        ASSERT_TRUE(AppProbe::panel_wheel(m_app, px, 300, -10));
        paint(1280, 900);
        path = path.substr(0, path.size() - 4) + "_scrolled.png";
        ASSERT_TRUE(AppProbe::write_png(m_app, path, &why)) << why;
        ASSERT_TRUE(AppProbe::panel_wheel(m_app, px, 300, 10));
        // A narrow panel: the width chips under the heading.
        paint(600, 900);
        path = path.substr(0, path.size() - 13) + "_narrow.png";
        ASSERT_TRUE(AppProbe::write_png(m_app, path, &why)) << why;
    }
}

} // namespace
