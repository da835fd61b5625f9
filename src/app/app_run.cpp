// Run control: starting a program plainly or under the debugger, continue,
// stop, steps by instruction or by source line, run to the caret and
// breakpoints; and the turn of the main loop that takes the debugger's
// events into the program pane, the editor, the console and the status.
#include "app/app.h"

#include "base/l10n.h"
#include "base/logger.h"
#include "base/monotonic.h"
#include "base/numfmt.h"
#include "base/paths.h"
#include "base/split.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// How long one loop turn may go on stepping before the window paints and
// takes input again.
constexpr int kStepBudgetMs = 30;
// Output lines the program pane keeps, and how many go when it is full.
constexpr size_t kMaxProgLines = 20000;
constexpr size_t kDropProgLines = 5000;
// A line of output longer than this is cut into rows of this many bytes.
constexpr size_t kMaxLineBytes = 2000;

} // namespace

// Valid UTF-8 passes; every other byte and every control character but the
// tab is shown as \xNN.
std::string App::printable(const std::string& s)
{
    return textutil::printable(s, textutil::Escape::Window);
}

namespace {

using monotonic::now_ms;

} // namespace

Doc* App::target_src() const
{
    return m_proc.alive() && m_debug_source ? m_debug_source : m_source;
}

Doc* App::target_bin() const
{
    return m_proc.alive() && m_debug_binary ? m_debug_binary : m_binary;
}

stepfx::Pointee App::pointee()
{
    return [this](uint64_t v) { return pointee(v); };
}

void App::prog_line(const std::string& text, int kind)
{
    m_prog.emplace_back(printable(text), kind);
    if (m_prog.size() > kMaxProgLines) {
        m_prog.erase(m_prog.begin(), m_prog.begin() + long(kDropProgLines));
        m_prog_top = std::max(0, m_prog_top - int(kDropProgLines));
    }
    m_dirty = true;
}

void App::add_output(const std::string& bytes)
{
    m_prog_partial += bytes;
    size_t at = 0;
    for (;;) {
        size_t nl = m_prog_partial.find('\n', at);
        if (nl == std::string::npos)
            break;
        std::string line = m_prog_partial.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        prog_line(line, 0);
        if (m_proc.traced())
            m_con.print(printable(line), Console::kProgram);
        at = nl + 1;
    }
    m_prog_partial.erase(0, at);
    // Output without line breaks is cut into rows of a bounded length, at
    // a character boundary.
    while (m_prog_partial.size() > kMaxLineBytes) {
        size_t cut = kMaxLineBytes;
        while (cut > 0 && textutil::utf8_cont(static_cast<unsigned char>(m_prog_partial[cut])))
            --cut;
        if (cut == 0)
            cut = kMaxLineBytes;
        prog_line(m_prog_partial.substr(0, cut), 0);
        m_prog_partial.erase(0, cut);
    }
    if (!m_proc.traced())
        m_settings.bottom_tab = BottomTab::Program;
}

void App::start_program(bool trace)
{
    if (trace && std::string(paths::package_kind()) == "snap") {
        // Too long for the status line; the dialog links the other packages.
        show_snap_hint(L10n::tr("snap.debugger"), "", true);
        return;
    }
    if (m_settings.main_tab == MainTab::Binary && !m_binary->img.m_path.empty() && m_binary->img.m_kind != BinImage::Elf32
        && m_binary->img.m_kind != BinImage::Elf64) {
        BinImage::Kind k = m_binary->img.m_kind;
        bool flat = k == BinImage::Raw || k == BinImage::Com;
        show_message(L10n::tr("run.bin_title"), L10n::tr(flat ? "run.bin_text" : "run.foreign_text"));
        return;
    }
    bool from_source = false;
    std::string path = target_path(&from_source);
    if (from_source) {
        if (is_placeholder(m_source))
            return;
        if (build_is_current())
            start_step(trace);
        else
            cmd_build([this, trace] { start_step(trace); });
        return;
    }
    if (!path.empty())
        start_step(trace);
}

void App::start_step(bool trace)
{
    bool from_source = false;
    std::string path = target_path(&from_source);
    if (path.empty())
        return;
    if (from_source && m_source->have_build && m_source->build.fmt == tc::Format::Bin) {
        show_message(L10n::tr("run.bin_title"), L10n::tr("run.bin_text"));
        return;
    }
    bool patched = false;
    if (m_binary->img.m_dirty && m_binary->img.m_path == path) {
        if (!m_run_overwrite_ok) {
            show_confirm(L10n::tr("dlg.overwrite_title"), L10n::tr("dlg.run_save_bin", path.c_str()),
                         { { L10n::tr("btn.save_run"),
                             [this, trace] {
                                 m_run_overwrite_ok = true;
                                 start_program(trace);
                             },
                             true },
                           { L10n::tr("btn.cancel"), nullptr, false } });
            return;
        }
        m_run_overwrite_ok = false;
        std::string why;
        if (!m_binary->img.save(path, &why)) {
            show_message(L10n::tr("dlg.error"), save_failed_text(path, why));
            return;
        }
        m_binary->disk = files::stamp_of(path);
        patched = true;
    }
    m_run_overwrite_ok = false;
    m_debug_src = from_source;
    m_debug_source = from_source ? m_source : nullptr;
    m_debug_binary = find_doc(path, DocKind::Binary);
    if (!m_debug_binary && load_binary(path, Report::Silent, from_source ? Show::Hidden : Show::Tab))
        m_debug_binary = find_doc(path, DocKind::Binary);
    set_live_target(m_debug_binary);

    reset_session_views();
    // After the pane was emptied for this run, which the line is about.
    if (patched)
        prog_line(L10n::tr("run.saved_patch", path.c_str()), 2);

    if (path[0] != '/') {
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            free(real);
        }
    }
    std::string cwd = textutil::folder_name(path, textutil::BareName::Empty);
    if (cwd.empty())
        cwd = "/";
    prog_line("$ " + path + (m_settings.args.empty() ? "" : " " + m_settings.args), 5);
    std::string err;
    if (m_proc.start(path, split::words(m_settings.args, " \t", split::Quotes::GroupOrEmpty), cwd, trace, &err)) {
        logger::info(std::string(trace ? "debug " : "run ") + path + " pid " + std::to_string(m_proc.pid()));
        sync_bps();
        m_con.reset_state();
        if (trace) {
            m_settings.bottom_tab = BottomTab::Console;
            status_tr(false, "dbg.started");
        } else {
            m_settings.bottom_tab = BottomTab::Program;
            m_focus = Focus::ProgIn;
            status_tr(false, "run.started");
        }
    } else {
        prog_line(L10n::tr("run.start_failed", err), 1);
        status_tr(true, "run.start_failed", err);
        m_settings.bottom_tab = BottomTab::Program;
    }
    m_dirty = true;
}

void App::cmd_run()
{
    if (m_proc.alive()) {
        if (!m_proc.traced())
            return;
        cmd_stop();
        if (m_proc.alive())
            return;
    }
    start_program(false);
}

void App::cmd_debug()
{
    Doc* shown = shown_doc();
    bool ours = shown == m_debug_source || shown == m_debug_binary || is_placeholder(shown);
    if (m_proc.alive() && ours) {
        if (!live())
            return;
        sync_bps();
        stepfx::clear(m_fx); // the notes of the last steps belong to their stops
        m_steps_left = 0;
        m_stepping_line = false;
        m_proc.cont();
        m_settings.bottom_tab = BottomTab::Program;
        m_focus = Focus::ProgIn;
        status_tr(false, "dbg.running");
        m_dirty = true;
        return;
    }
    if (m_proc.alive()) {
        cmd_stop();
        m_debug_binary = m_debug_source = nullptr;
    }
    start_program(true);
}

bool App::run_acts() const
{
    return !m_proc.alive() || m_proc.traced();
}

bool App::debug_acts()
{
    Doc* shown = shown_doc();
    bool ours = shown == m_debug_source || shown == m_debug_binary || is_placeholder(shown);
    return !m_proc.alive() || !ours || live();
}

bool App::step_acts() const
{
    if (!m_proc.alive())
        return true;
    Doc* shown = shown_doc();
    bool ours = shown == m_debug_source || shown == m_debug_binary || is_placeholder(shown);
    return !ours || (m_proc.traced() && m_proc.state() == dbg::State::Stopped);
}

void App::switch_debug_to_current()
{
    if (m_proc.alive())
        cmd_stop();
    m_debug_binary = m_debug_source = nullptr;
    start_program(true);
}

void App::cmd_stop()
{
    if (!m_proc.alive())
        return;
    if (stepping()) {
        // The first Stop ends a long step where it is; the program stays.
        m_stepping_line = false;
        m_steps_left = 0;
        status_tr(false, "dbg.stop_step");
        return;
    }
    bool attached = m_proc.attached();
    m_proc.kill();
    const char* key = attached ? "attach.detached" : "run.killed";
    std::string text = L10n::tr(key);
    prog_line(text, 2);
    if (m_debug_source)
        m_debug_source->ed.pc_line = -1;
    if (m_debug_binary)
        m_debug_binary->bv.program_ended();
    focus_from_program_input();
    status_tr(false, key);
    m_dirty = true;
}

void App::cmd_step(Step kind)
{
    if (!m_proc.alive()) {
        start_program(true);
        return;
    }
    Doc* shown = shown_doc();
    if (!(shown == m_debug_source || shown == m_debug_binary || is_placeholder(shown))) {
        cmd_stop();
        m_debug_binary = m_debug_source = nullptr;
        start_program(true);
        return;
    }
    if (!live())
        return;
    if (kind == Step::Out && in_outermost_frame()) {
        // Running free would end the session; the user asked for a return.
        status_tr(true, "dbg.no_caller");
        return;
    }
    sync_bps();
    m_step_kind = kind;
    m_steps_left = 0;
    int line = m_settings.main_tab == MainTab::Source && m_debug_src ? line_of_addr(m_proc.pc()) : -1;
    if (line >= 0) {
        m_step_line = line;
        if (kind == Step::Out) {
            m_stepping_line = false;
            stepfx::clear(m_fx);
            m_proc.step_out();
        } else {
            m_stepping_line = true;
            arm_step();
            if (kind == Step::Into)
                m_proc.step();
            else
                m_proc.step_over();
        }
    } else {
        m_step_line = -1;
        m_stepping_line = false;
        do_step(kind);
    }
    m_dirty = true;
}

// No word between the stack pointer and the stack of the entry stop is an
// address just after a call: nothing called the code that runs now. Without
// an entry stop (attached) or with a stack moved elsewhere it is not known,
// and a caller is assumed.
bool App::in_outermost_frame()
{
    constexpr uint64_t kMaxScan = 1 << 20;
    const uint64_t sp = m_proc.sp();
    if (m_entry_sp == 0 || sp > m_entry_sp || m_entry_sp - sp > kMaxScan)
        return false;
    const size_t word = m_proc.bits() == 32 ? 4 : 8;
    std::vector<uint8_t> stack(size_t(m_entry_sp - sp));
    if (m_proc.read(sp, stack.data(), stack.size()) != stack.size())
        return false;
    const std::vector<dbg::Region> regions = m_proc.regions();
    constexpr size_t kCallMax = 7; // the longest call: ff /2 with a SIB byte and disp32
    for (size_t i = 0; i + word <= stack.size(); i += word) {
        const uint64_t v = numfmt::le_value(&stack[i], word);
        bool code = std::any_of(regions.begin(), regions.end(), [&](const dbg::Region& r) {
            return r.x && v >= r.start + kCallMax && v <= r.end;
        });
        uint8_t b[kCallMax];
        if (!code || m_proc.read(v - kCallMax, b, kCallMax) != kCallMax)
            continue;
        for (size_t len = 2; len <= kCallMax; ++len) {
            dis::Insn insn;
            dis::decode(b + kCallMax - len, len, v - len, m_proc.bits(), &insn);
            if (insn.valid && insn.is_call && insn.len == len)
                return false;
        }
    }
    return true;
}

void App::do_step(Step kind)
{
    if (kind == Step::Out) {
        stepfx::clear(m_fx);
        m_proc.step_out();
    } else {
        arm_step();
        if (kind == Step::Over)
            m_proc.step_over();
        else
            m_proc.step();
    }
}

void App::cmd_run_to_cursor()
{
    if (!live())
        return;
    uint64_t addr = 0;
    bool ok = false;
    if (m_settings.main_tab == MainTab::Source) {
        ok = !is_placeholder(m_source) && addr_of_line(m_source->ed.caret().line, &addr);
    } else if (const dis::Insn* row = is_placeholder(m_binary) ? nullptr : m_binary->bv.selected_insn()) {
        if (run_to_bin_row(*m_binary, row->addr))
            return;
    }
    if (!ok) {
        // Without an address to stop at the program is not let go.
        status_tr(true, "dbg.no_code_line");
        return;
    }
    sync_bps();
    stepfx::clear(m_fx);
    m_proc.run_to(addr);
    m_dirty = true;
}

bool App::run_to_bin_row(Doc& d, uint64_t row_addr)
{
    if (&d != m_debug_binary || !live())
        return false;
    sync_bps();
    stepfx::clear(m_fx);
    m_proc.run_to(d.bv.live() ? row_addr : to_run(row_addr));
    m_dirty = true;
    return true;
}

void App::cmd_toggle_bp()
{
    if (m_settings.main_tab == MainTab::Binary)
        return; // the binary view's selection toggles there
    if (is_placeholder(m_source))
        return;
    toggle_source_bp(m_source, m_source->ed.caret().line);
}

// An ELF program with nothing the processor could run (ld leaves out the
// program headers when every section is empty): it builds, but cannot start.
bool App::runnable_code(const BinImage& img)
{
    if (img.m_kind != BinImage::Elf32 && img.m_kind != BinImage::Elf64)
        return true;
    for (const BinImage::Section& sec : img.m_sections)
        if (sec.exec && sec.addr != 0 && sec.size > 0)
            return true;
    return false;
}

int App::breakpoint_line(const Doc* d, int line) const
{
    if (!d->have_build || !d->build.ok || d->ed.generation() != d->build_gen || d->build.lines.empty())
        return line;
    // Data has addresses too, but a breakpoint there never fires: only
    // lines in executable sections of the built program count.
    const Doc* bin = find_doc(d->build.output, DocKind::Binary);
    auto runs = [bin](uint64_t a) {
        if (!bin || bin->img.m_sections.empty())
            return true;
        for (const BinImage::Section& sec : bin->img.m_sections)
            if (sec.exec && sec.addr != 0 && a >= sec.addr && a - sec.addr < sec.size)
                return true;
        return false;
    };
    int best = -1;
    for (const tc::LineAddr& la : d->build.lines)
        if (la.len > 0 && la.line - 1 >= line && (best < 0 || la.line - 1 < best) && runs(la.addr))
            best = la.line - 1;
    return best;
}

void App::toggle_source_bp(Doc* d, int line)
{
    auto& bps = d->ed.breakpoints;
    if (!bps.erase(line)) {
        int at = breakpoint_line(d, line);
        if (at < 0) {
            status_tr(true, "dbg.no_code_line");
            return;
        }
        bps.insert(at);
    }
    queue_save();
    sync_bps();
    m_dirty = true;
}

void App::settle_breakpoints(Doc* d)
{
    std::set<int> settled;
    for (int line : d->ed.breakpoints)
        if (int at = breakpoint_line(d, line); at >= 0)
            settled.insert(at);
    if (settled != d->ed.breakpoints) {
        d->ed.breakpoints = std::move(settled);
        queue_save();
    }
}

void App::sync_bps()
{
    if (!m_proc.alive())
        return;
    // Documents keep file addresses; only the engine sees run-time ones.
    m_proc.clear_bps();
    Doc* src = target_src();
    if (m_debug_src && src)
        for (int line : src->ed.breakpoints) {
            uint64_t a = 0;
            if (addr_of_line(line, &a))
                m_proc.set_bp(a);
        }
    if (Doc* bin = target_bin())
        for (uint64_t a : bin->bps)
            m_proc.set_bp(to_run(a));
    m_proc.set_watches(watch_points(&m_watch_slot));
}

void App::poll_process()
{
    if (m_proc.state() == dbg::State::Idle)
        return;
    // Steps that continue a line step or a counted step are taken in a
    // batch, as many as fit in one turn's budget.
    uint64_t t0 = now_ms();
    std::vector<dbg::Event> ev;
    for (;;) {
        ev.clear();
        bool again = m_restep;
        m_restep = false;
        m_proc.wait(&ev, again ? 5 : 0);
        for (const dbg::Event& e : ev) {
            on_event(e);
            m_dirty = true;
        }
        if (!m_restep || now_ms() - t0 >= uint64_t(kStepBudgetMs))
            break;
    }
    // A step that goes on past this turn says so; Shift+F5 ends it.
    if (m_restep && stepping() && m_status != L10n::tr("dbg.running")) {
        status_tr(false, "dbg.running");
        m_dirty = true;
    }
}

void App::on_stopped(const dbg::Event& e)
{
    const dbg::Why why = e.reason.why;
    const bool step = why == dbg::Why::Step;
    if (why == dbg::Why::Entry)
        m_entry_sp = m_proc.sp();
    if (m_fx.armed && (step || why == dbg::Why::Breakpoint))
        record_effect();
    stepfx::disarm(m_fx);

    if (step && m_stepping_line) {
        if (line_of_addr(m_proc.pc()) == m_step_line) {
            do_step(m_step_kind);
            m_restep = true;
            return;
        }
        m_stepping_line = false;
    }
    bool shown_state = false;
    if (step && m_steps_left > 0) {
        snapshot_regs();
        snapshot_memory();
        m_con.show_state();
        shown_state = true;
        if (--m_steps_left > 0) {
            do_step(m_step_kind);
            m_restep = true;
            return;
        }
    }
    m_stepping_line = false;
    m_steps_left = 0;
    if (!shown_state) {
        snapshot_regs();
        snapshot_memory();
    }
    panel_on_stop(false);
    if (m_debug_source)
        m_source = m_debug_source;
    if (m_debug_binary)
        m_binary = m_debug_binary;
    int line = line_of_addr(m_proc.pc());
    if (!is_placeholder(m_source) && m_debug_src) {
        m_source->ed.pc_line = line;
        if (line >= 0 && m_settings.main_tab == MainTab::Source)
            m_source->ed.goto_line(line, true);
    }
    if (line < 0 && m_debug_src && m_settings.main_tab == MainTab::Source && why != dbg::Why::Entry && !is_placeholder(m_binary)) {
        m_settings.main_tab = MainTab::Binary;
        m_focus = Focus::Bin;
    }
    m_binary->bv.program_stopped();
    m_con.reset_positions();

    // What a watch stop names: the expression of the watch in the slot hit.
    std::string watched;
    if (why == dbg::Why::Watch) {
        int n = e.reason.slot;
        if (n >= 0 && size_t(n) < m_watch_slot.size()) {
            int i = m_watch_slot[size_t(n)];
            if (i >= 0 && size_t(i) < m_settings.watches.size() && !m_settings.watches[size_t(i)].empty())
                watched = m_settings.watches[size_t(i)].substr(1);
        }
    }
    auto again = [e, watched] { return dbg::event_text(e, dbg::Wording::Shown, watched); };
    const bool err = why == dbg::Why::Signal;
    if (err || why == dbg::Why::Watch)
        m_con.print(again(), Console::kError);
    status([again, at = numfmt::hex_digits(m_proc.pc())] { return again() + " \xE2\x80\x94 " + at; }, err);
    if (!shown_state)
        m_con.show_state();
    m_con_follow = true;
    m_settings.bottom_tab = BottomTab::Console;
    focus_from_program_input();
    m_dirty = true;
}

// The program input only takes text while a program runs; once it stops or
// ends, keys belong to the document again.
void App::focus_from_program_input()
{
    if (m_focus == Focus::ProgIn)
        m_focus = m_settings.main_tab == MainTab::Binary ? Focus::Bin : Focus::Editor;
}

void App::on_exited(const dbg::Event& e)
{
    if (!m_prog_partial.empty()) {
        prog_line(m_prog_partial, 0);
        m_prog_partial.clear();
    }
    auto again = [e] { return dbg::event_text(e, dbg::Wording::Shown); };
    std::string text = again();
    prog_line(text, e.code == 0 ? 3 : 1);
    if (m_proc.traced())
        m_con.print(text, e.code == 0 ? Console::kNotice : Console::kError);
    m_settings.bottom_tab = BottomTab::Program;
    status(again, e.code != 0);
    // The marker belongs to the debugged source, wherever the tabs are now.
    if (m_debug_source)
        m_debug_source->ed.pc_line = -1;
    m_steps_left = 0;
    m_stepping_line = false;
    m_restep = false;
    m_snap.mem_snap.clear();
    m_snap.mem_changed.clear();
    if (Doc* b = m_debug_binary ? m_debug_binary : m_binary)
        b->bv.program_ended();
    focus_from_program_input();
    m_prog_follow = true;
    m_dirty = true;
}

// A new debugging session starts with empty program output, no pending
// steps and no effects or panel state of the one before.
void App::reset_session_views()
{
    m_prog.clear();
    m_prog_partial.clear();
    m_prog_follow = true;
    m_prog_top = 0;
    m_steps_left = 0;
    m_stepping_line = false;
    m_snap = stepfx::Snapshot{};
    m_entry_sp = 0;
    panel_reset();
    stepfx::clear(m_fx);
}
