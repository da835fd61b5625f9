// "--trace <program> [steps]": runs a program under the debugger engine
// without a window and prints its entry stop, a few steps, a breakpoint hit
// and its exit. It doubles as a quick check that the debugger works here.
#include "cli/cli.h"

#include "base/files.h"
#include "base/monotonic.h"
#include "cli/con.h"
#include "cli/con_buffer.h"
#include "proc/debugger_linux.h"
#include "proc/run.h"
#include "x86/disasm.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

namespace {

// How long one wait for a stop or an exit may take.
constexpr int kWaitMs = 4000;
// Output is collected and written in blocks, but not held back while the
// program takes longer than this to stop.
constexpr int kQuickMs = 50;

enum class Waited {
    Stopped,
    Exited,
    RanOut, // the wait ran out with the program still running
};

using monotonic::now_ms;

// Everything the mode prints goes through here, in order.
con::Buffer& out()
{
    static con::Buffer buffer;
    return buffer;
}

void print(std::string_view s) { out().add(s); }
void print_hex(uint64_t v) { out().hex(v); }
void print_int(int v)
{
    if (v < 0)
        out().add('-');
    out().dec(v < 0 ? 0 - uint64_t(v) : uint64_t(v));
}

// Program output goes out byte for byte, NULs included.
void print_output(const dbg::Event& e)
{
    print("[output] ");
    print(e.text);
}

// Waits for the next stop or exit until `deadline`, printing program output
// as it comes and keeping none of it, so a chatty program costs no memory.
Waited wait_event(dbg::Process& proc, int64_t deadline, dbg::Event* last)
{
    // Kept from wait to wait: a step costs no allocation.
    static std::vector<dbg::Event> batch;
    for (bool quick = true;; quick = false) {
        batch.clear();
        int64_t left = std::max<int64_t>(deadline - now_ms(), 0);
        if (quick) {
            proc.wait(&batch, int(std::min<int64_t>(left, kQuickMs)));
            if (batch.empty())
                out().flush(); // a slow stop: what is known so far goes out now
        } else {
            proc.wait(&batch, int(left));
        }
        for (dbg::Event& e : batch) {
            if (e.kind == dbg::Event::Output) {
                print_output(e);
                continue;
            }
            *last = std::move(e);
            return last->kind == dbg::Event::Stopped ? Waited::Stopped : Waited::Exited;
        }
        // Output without a stop: the program runs on and may take a while.
        out().flush();
        if (now_ms() >= deadline) // a program that only prints still ends the wait
            return Waited::RanOut;
    }
}

Waited wait_event(dbg::Process& proc, dbg::Event* last)
{
    return wait_event(proc, now_ms() + kWaitMs, last);
}

// A program that the wait gave up on ends here, and what it printed until
// then goes out before the line that says so.
void end_program(dbg::Process& proc)
{
    proc.kill();
    std::vector<dbg::Event> rest;
    proc.poll(&rest);
    for (const auto& e : rest) {
        if (e.kind == dbg::Event::Output)
            print_output(e);
    }
}

bool is_signal_stop(const dbg::Event& e)
{
    return e.reason.why == dbg::Why::Signal;
}

uint64_t reg_or_zero(const dbg::Process& proc, const std::string& name)
{
    uint64_t v = 0;
    if (!proc.reg(name, &v))
        return 0;
    return v;
}

// The engine's own words for a stop or an end ("step", "signal:SIGSEGV").
void print_reason(const dbg::Event& e)
{
    print(dbg::event_text(e, dbg::Wording::Plain));
}

void print_stop(const dbg::Process& proc, const dbg::Event& e)
{
    print("stopped: ");
    print_reason(e);
    print(" at ");
    print_hex(proc.pc());
    print("\n");
}

void print_ended(std::string_view why, int code)
{
    print("ended while stepping (");
    print(why);
    print(", code ");
    print_int(code);
    print(")\n");
}

// The exit line; a program that a signal ended failed.
int print_exit(const dbg::Event& e)
{
    print("exited: code ");
    print_int(e.code);
    print(" ");
    print_reason(e);
    print("\n");
    return e.reason.why == dbg::Why::Signal ? 1 : 0;
}

// Continues until the program exits, reporting each stop on the way (a
// signal is delivered by the next continue). Returns the mode's exit code.
int run_to_exit(dbg::Process& proc)
{
    const int64_t deadline = now_ms() + kWaitMs;
    for (;;) {
        dbg::Event e;
        Waited w = proc.cont() ? wait_event(proc, deadline, &e) : Waited::RanOut;
        if (w == Waited::Exited)
            return print_exit(e);
        if (w == Waited::RanOut) {
            end_program(proc);
            print("exited: wait ran out\n");
            return 1;
        }
        print_stop(proc, e);
    }
}

int trace(dbg::Process& proc, const char* program, int steps)
{
    std::string err;
    if (!proc.start(program, {}, std::string(), true, &err)) {
        print("start failed: ");
        print(err);
        print("\n");
        return 1;
    }

    dbg::Event e;
    if (wait_event(proc, &e) != Waited::Stopped) {
        print("no stop at the entry\n");
        return 1;
    }
    print("stopped: ");
    print_reason(e);
    print(" at ");
    print_hex(proc.pc());
    print(" (entry ");
    print_hex(proc.entry());
    print(", bias ");
    print_hex(proc.load_bias());
    print(")\n");

    const bool narrow = proc.bits() == 32;
    const std::string ax_name = narrow ? "eax" : "rax", sp_name = narrow ? "esp" : "rsp";
    for (int done = 0; done < steps; ++done) {
        const dis::Insn& insn = proc.insn_at_pc();
        uint64_t ax = reg_or_zero(proc, ax_name);
        uint64_t sp = reg_or_zero(proc, sp_name);
        // "  %llx  %-28s rax=%llx rsp=%llx\n"
        print("  ");
        print_hex(proc.pc());
        print("  ");
        out().pad(insn.text, 28);
        print(" rax=");
        print_hex(ax);
        print(" rsp=");
        print_hex(sp);
        print("\n");
        Waited w = proc.step_over() ? wait_event(proc, &e) : Waited::RanOut;
        if (w == Waited::Exited) {
            const bool by_signal = e.reason.why == dbg::Why::Signal;
            print_ended(by_signal ? dbg::event_text(e, dbg::Wording::Plain) : "exited", e.code);
            return by_signal ? 1 : 0;
        }
        if (w == Waited::RanOut) {
            const int code = proc.exit_code();
            end_program(proc);
            print_ended("wait ran out", code);
            return 1;
        }
        // A signal stops the program before it is delivered; the next step
        // delivers it.
        if (is_signal_stop(e))
            print_stop(proc, e);
    }

    const uint64_t target = proc.pc() + proc.insn_at_pc().len;
    proc.set_bp(target);
    const int64_t deadline = now_ms() + kWaitMs;
    for (;;) {
        Waited w = proc.cont() ? wait_event(proc, deadline, &e) : Waited::RanOut;
        if (w == Waited::Exited) // ended before it reached the breakpoint
            return print_exit(e);
        if (w == Waited::RanOut) {
            end_program(proc);
            print("breakpoint: wait ran out (wanted ");
            print_hex(target);
            print(")\n");
            return 1;
        }
        if (!is_signal_stop(e)) {
            print("breakpoint: ");
            print_reason(e);
            print(" at ");
            print_hex(proc.pc());
            print(" (wanted ");
            print_hex(target);
            print(")\n");
            break;
        }
        print_stop(proc, e);
    }
    proc.clear_bps();
    return run_to_exit(proc);
}

} // namespace

int cli_trace(const char* program, int steps)
{
    // The program is looked at through the one opener before anything reads
    // its header: a FIFO would block that read for ever, a device never end.
    uint64_t size = 0;
    int why = 0;
    if (int fd = files::open_read(program, &size, &why); fd >= 0) {
        close(fd);
    } else if (why == files::kNotRegularError) {
        print("start failed: ");
        print(con::printable(program));
        print(": ");
        print(files::kNotRegular);
        print("\n");
        out().flush();
        return 1;
    }
    // Descendants that left the program's process group (a daemon starts
    // its own session) come to this process when their parents end, and
    // end with it, also when a signal ends the trace.
    tc::end_with_us(tc::EndSignals::Arm);
    int code;
    // The engine ends the program on the way out of the block, also when
    // the memory runs out.
    try {
        dbg::Process proc;
        code = trace(proc, program, steps);
        // Output still in the pipe, written after the last event.
        std::vector<dbg::Event> rest;
        proc.poll(&rest);
        for (const auto& e : rest) {
            if (e.kind == dbg::Event::Output)
                print_output(e);
        }
    } catch (const std::bad_alloc&) {
        print("ended: not enough memory\n");
        code = 1;
    }
    tc::end_descendants();
    out().flush();
    return code;
}
