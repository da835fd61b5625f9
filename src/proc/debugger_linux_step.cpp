// Breakpoints, hardware watchpoints, resuming and the classification of
// stops. Software breakpoints live in the program's memory only while it
// runs after a continue: they are written in just before and taken out at
// every stop, so whatever reads or steps the stopped program sees its own
// bytes.
#include "proc/debugger_linux.h"

#include "proc/debugger_linux_impl.h"
#include "x86/disasm.h"
#include "base/logger.h"
#include "base/numfmt.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace dbg {

namespace {

long debugreg_offset(int i)
{
    return long(offsetof(struct user, u_debugreg) + size_t(i) * sizeof(((struct user*)nullptr)->u_debugreg[0]));
}

void poke_debugreg(int pid, int i, uint64_t value)
{
    ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void*>(debugreg_offset(i)), reinterpret_cast<void*>(value));
}

uint64_t len_bits(int len)
{
    switch (len) {
    case 1: return 0;
    case 2: return 1;
    case 8: return 2;
    default: return 3;
    }
}

} // namespace

uint64_t watch_address(const Process::Watch& w)
{
    return w.addr & ~uint64_t(int64_t(w.len) - 1);
}

uint64_t debug_control(const std::vector<Process::Watch>& watches)
{
    uint64_t dr7 = 0;
    for (size_t i = 0; i < watches.size() && i < size_t(Process::kMaxWatches); ++i) {
        dr7 |= uint64_t(1) << (2 * i);
        dr7 |= uint64_t(watches[i].any_access ? 3 : 1) << (16 + 4 * i);
        dr7 |= len_bits(watches[i].len) << (18 + 4 * i);
    }
    return dr7;
}

Reason watch_reason(uint64_t dr6)
{
    // B0 to B3: the lowest slot whose watch was hit names the stop.
    for (int slot = 0; slot < Process::kMaxWatches; ++slot)
        if (dr6 & (uint64_t(1) << slot))
            return Reason::watch(slot);
    return {};
}

// ---- breakpoint set ------------------------------------------------------------

bool Process::toggle_bp(uint64_t a)
{
    if (m_bps.erase(a))
        return false;
    m_bps.insert(a);
    return true;
}

void Process::set_watches(const std::vector<Watch>& w)
{
    m_watches.assign(w.begin(), w.begin() + std::min(w.size(), size_t(kMaxWatches)));
}

// ---- writing into the program -----------------------------------------------------

void Process::Impl::insert_breakpoints()
{
    auto put = [this](uint64_t a) {
        if (memfd < 0 || inserted.count(a))
            return;
        uint8_t orig = 0;
        if (pread(memfd, &orig, 1, off_t(a)) != 1)
            return;
        const uint8_t int3 = 0xCC;
        if (pwrite(memfd, &int3, 1, off_t(a)) != 1)
            return;
        inserted[a] = orig;
    };
    for (uint64_t a : p->m_bps)
        put(a);
    if (has_temp)
        put(temp_bp);
}

std::vector<uint64_t> restore_bytes(int memfd, const std::map<uint64_t, uint8_t>& bytes)
{
    std::vector<uint64_t> failed;
    for (const auto& [a, orig] : bytes)
        if (pwrite(memfd, &orig, 1, off_t(a)) != 1)
            failed.push_back(a);
    return failed;
}

void Process::Impl::warn_unrestored(int pid, const std::vector<uint64_t>& addrs)
{
    if (addrs.empty())
        return;
    std::string text = "process " + std::to_string(pid) + " keeps an int3 the debugger could not take out at";
    for (uint64_t a : addrs)
        text += " " + numfmt::hex(a, 0);
    logger::warn(text);
}

void Process::Impl::remove_breakpoints()
{
    if (memfd >= 0)
        warn_unrestored(p->m_pid, restore_bytes(memfd, inserted));
    inserted.clear();
}

void Process::Impl::program_watches()
{
    const auto& w = p->m_watches;
    if (w.empty()) {
        clear_watch_registers();
        return;
    }
    // The kernel checks each address register against the length its slot
    // has in the current control value, so the old control value goes first.
    if (dr7_set)
        poke_debugreg(p->m_pid, 7, 0);
    for (size_t i = 0; i < w.size() && i < size_t(kMaxWatches); ++i)
        poke_debugreg(p->m_pid, int(i), watch_address(w[i]));
    poke_debugreg(p->m_pid, 7, debug_control(w));
    dr7_set = true;
}

void Process::Impl::clear_watch_registers()
{
    if (!dr7_set)
        return;
    poke_debugreg(p->m_pid, 7, 0);
    dr7_set = false;
}

// The kernel single-steps by setting TF in the program's flags, so a pushf
// stepped that way pushes TF = 1 and the matching popf would turn real
// tracing on in the program. Noted before such a step, mended after it.
void Process::Impl::note_pushf()
{
    pushf_pending = false;
    if (!regs_ok || (regs.eflags & 0x100) || memfd < 0)
        return;
    uint8_t bytes[15] = {};
    const ssize_t n = ssize_t(p->read(regs.rip, bytes, sizeof bytes));
    int size = p->m_bits == 64 ? 8 : 4;
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t b = bytes[i];
        if (b == 0x66) {
            size = 2;
        } else if (b == 0xF2 || b == 0xF3 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64
                   || b == 0x65 || (p->m_bits == 64 && b >= 0x40 && b <= 0x4F)) {
            continue;
        } else {
            if (b == 0x9C) {
                pushf_pending = true;
                pushf_sp = regs.rsp;
                pushf_size = size;
            }
            return;
        }
    }
}

void Process::Impl::fix_pushf()
{
    if (!pushf_pending)
        return;
    pushf_pending = false;
    uint64_t slot = pushf_sp - uint64_t(pushf_size);
    if (p->m_bits == 32)
        slot &= 0xFFFFFFFFu;
    if (!regs_ok || memfd < 0 || uint64_t(regs.rsp) != slot)
        return;
    uint8_t high = 0; // bits 8 to 15 of the pushed flags
    if (pread(memfd, &high, 1, off_t(slot + 1)) == 1 && (high & 1)) {
        high &= uint8_t(~1u);
        ssize_t written = pwrite(memfd, &high, 1, off_t(slot + 1));
        (void)written; // nothing better to do when the stack cannot be written
    }
}

// A trap of ours (a single step's) that comes while the program blocks
// SIGTRAP, inside its own SIGTRAP handler say, makes the kernel put the
// program's handler back to the default: its next trap would end it. So a
// single step runs with SIGTRAP let through, which the kernel then reports
// to us as it does any trap, and the program's mask is put back at the stop.
void Process::Impl::let_step_trap_through(int request)
{
    trap_let_through = false;
    if (request != PTRACE_SINGLESTEP || pending_sig != 0) {
        // A continue may leave the handler (its mask comes back from the
        // signal frame) and a delivered signal saves the mask in its frame:
        // both are left as the program has them.
        mask_known = false;
        return;
    }
    const uint64_t trap_bit = uint64_t(1) << (SIGTRAP - 1);
    if (!mask_known) {
        if (ptrace(PTRACE_GETSIGMASK, p->m_pid, reinterpret_cast<void*>(sizeof mask), &mask) != 0)
            return;
        mask_known = true;
    }
    if (!(mask & trap_bit))
        return;
    // A system call that sets the mask itself (a return from a signal
    // handler, sigprocmask) leaves the mask it set; the number is in rax
    // until the call, and the return from a handler clears orig_rax.
    step_sets_mask = false;
    uint8_t op[2] = {};
    // Read directly: this may come between a stop and its report.
    if (regs_ok && memfd >= 0 && pread(memfd, op, 2, off_t(regs.rip)) == 2
        && ((op[0] == 0x0F && (op[1] == 0x05 || op[1] == 0x34)) || (op[0] == 0xCD && op[1] == 0x80))) {
        const uint64_t call = p->m_bits == 64 ? uint64_t(regs.rax) : uint64_t(uint32_t(regs.rax));
        step_sets_mask = p->m_bits == 64 ? (call == 14 || call == 15)
                                         : (call == 119 || call == 126 || call == 173 || call == 175);
    }
    uint64_t through = mask & ~trap_bit;
    trap_let_through = ptrace(PTRACE_SETSIGMASK, p->m_pid, reinterpret_cast<void*>(sizeof through), &through) == 0;
}

bool Process::Impl::trap_blocked()
{
    if (!mask_known) {
        if (ptrace(PTRACE_GETSIGMASK, p->m_pid, reinterpret_cast<void*>(sizeof mask), &mask) != 0)
            return false;
        mask_known = true;
    }
    return (mask & (uint64_t(1) << (SIGTRAP - 1))) != 0;
}

void Process::Impl::put_mask_back()
{
    if (!trap_let_through)
        return;
    trap_let_through = false;
    if (step_sets_mask) {
        mask_known = false;
        return;
    }
    mask_known = ptrace(PTRACE_SETSIGMASK, p->m_pid, reinterpret_cast<void*>(sizeof mask), &mask) == 0;
}

bool Process::Impl::resume(int request)
{
    program_watches();
    if (request == PTRACE_SINGLESTEP)
        note_pushf();
    else
        pushf_pending = false;
    quick = code_before_resume(request == PTRACE_SINGLESTEP);
    let_step_trap_through(request);
    // The mask changes only in the kernel: a step that does not enter it
    // keeps what is known of it.
    if (!quick)
        mask_known = false;
    // The kernel shows the trap flag only when the program set it: a step
    // of ours then also raises the program's own trap. A signal delivered
    // now starts its handler with the flag clear.
    const bool own_tf = request == PTRACE_SINGLESTEP && pending_sig == 0 && regs_ok && (regs.eflags & 0x100);
    int sig = pending_sig;
    if (ptrace(__ptrace_request(request), p->m_pid, nullptr, reinterpret_cast<void*>(long(sig))) != 0) {
        put_mask_back();
        return false;
    }
    last_request = request;
    stepped_own_tf = own_tf;
    stepped_quick = quick;
    step_from = regs_ok ? uint64_t(regs.rip) : 0;
    pending_sig = 0;
    regs_ok = false;
    p->m_state = State::Running;
    return true;
}

bool Process::Impl::stopped_under_trace() const
{
    return p->m_state == State::Stopped && p->m_trace;
}

// ---- resuming -------------------------------------------------------------------------

bool Process::cont()
{
    if (!m->stopped_under_trace())
        return false;
    bool ok;
    if (m_bps.count(pc()) || m->has_temp || m->pending_sig == SIGTRAP || m->trap_blocked()) {
        // Leave the breakpoint's address with one step first; poll then
        // writes the breakpoints in and continues. While the program
        // blocks SIGTRAP (in its own SIGTRAP handler, which a SIGTRAP
        // delivered now enters) an int3 of ours would cost it its handler:
        // it goes on in single steps until it lets SIGTRAP through again.
        m->action = Impl::Action::StepThenCont;
        ok = m->resume(PTRACE_SINGLESTEP);
    } else {
        m->insert_breakpoints();
        m->action = Impl::Action::Cont;
        ok = m->resume(PTRACE_CONT);
        if (!ok)
            m->remove_breakpoints();
    }
    if (!ok)
        m->action = Impl::Action::None;
    return ok;
}

bool Process::step()
{
    if (!m->stopped_under_trace())
        return false;
    m->action = Impl::Action::Step;
    if (m->resume(PTRACE_SINGLESTEP))
        return true;
    m->action = Impl::Action::None;
    return false;
}

bool Process::run_to(uint64_t addr)
{
    if (!m->stopped_under_trace())
        return false;
    if (addr == pc())
        return step();
    m->temp_bp = addr;
    m->has_temp = true;
    if (cont())
        return true;
    m->has_temp = false;
    return false;
}

bool Process::step_over()
{
    if (!m->stopped_under_trace())
        return false;
    const dis::Insn& insn = insn_at_pc();
    if (insn.len > 0 && insn.valid && (insn.is_call || insn.bytes[0] == 0xF2 || insn.bytes[0] == 0xF3))
        return run_to(pc() + insn.len);
    return step();
}

bool Process::step_out()
{
    if (!m->stopped_under_trace())
        return false;
    uint8_t bytes[8] = {};
    size_t want = m_bits == 32 ? 4 : 8;
    if (read(sp(), bytes, want) < want)
        return false;
    const uint64_t ret = numfmt::le_value(bytes, want);
    if (m->returns_to(ret))
        return run_to(ret);
    // Past the function's first instruction [rsp] may hold anything (a
    // saved rbp, a local): never run free to it.
    m->out_active = true;
    m->out_sp = sp();
    if (m->step_out_next())
        return true;
    m->out_active = false;
    return false;
}

bool Process::Impl::returns_to(uint64_t ret)
{
    uint64_t from = 0;
    for (const Region& r : p->regions()) {
        if (ret > r.start && ret < r.end && r.x)
            from = std::max(r.start, ret - std::min<uint64_t>(ret, kInsnMax));
    }
    if (from == 0)
        return false;
    uint8_t bytes[kInsnMax] = {};
    const size_t n = p->read(from, bytes, size_t(ret - from));
    if (n != ret - from)
        return false;
    const uint64_t pc = p->pc();
    dis::Insn call;
    for (size_t len = 2; len <= n; ++len) {
        dis::decode(bytes + n - len, len, ret - len, p->m_bits, &call);
        if (!call.valid || !call.is_call || call.len != len)
            continue;
        // A direct call names its target: the current function starts there.
        if (!call.has_target || (call.target <= pc && pc - call.target < (uint64_t(1) << 24)))
            return true;
    }
    return false;
}

bool Process::Impl::step_out_next()
{
    const dis::Insn& here = p->insn_at_pc();
    const bool valid = here.len > 0 && here.valid;
    out_after_ret = false;
    if (valid && (here.is_call || here.bytes[0] == 0xF2 || here.bytes[0] == 0xF3)) {
        // Over a call or a repeated string instruction, as step over does.
        temp_bp = regs.rip + here.len;
        has_temp = true;
        action = Action::StepThenCont;
        if (resume(PTRACE_SINGLESTEP))
            return true;
        has_temp = false;
        action = Action::None;
        return false;
    }
    out_after_ret = valid && here.is_ret;
    action = Action::Step;
    if (resume(PTRACE_SINGLESTEP))
        return true;
    action = Action::None;
    return false;
}

// ---- stops ------------------------------------------------------------------------------

bool Process::Impl::classify_stop(int sig, Reason* reason)
{
    Action was = action;
    action = Action::None;
    fix_pushf();

    if (sig != SIGTRAP) {
        pending_sig = sig;
        *reason = Reason::signal(sig);
        return true;
    }

    if (!p->m_watches.empty()) {
        errno = 0;
        long dr6 = ptrace(PTRACE_PEEKUSER, p->m_pid, reinterpret_cast<void*>(debugreg_offset(6)), nullptr);
        Reason hit = errno == 0 ? watch_reason(uint64_t(dr6)) : Reason {};
        if (hit.why == Why::Watch) {
            poke_debugreg(p->m_pid, 6, 0);
            *reason = hit;
            return true;
        }
    }

    // Which trap this is, as the kernel tells: an int3 byte (SI_KERNEL), a
    // single step (the trace codes), or a SIGTRAP someone sent (code <= 0).
    // A step of an instruction that neither enters the kernel nor traps
    // itself, with the trap flag ours alone, that moved the program on can
    // only end in our trap: nothing to ask. (A SIGTRAP sent to the program
    // stops it before the instruction, where it stood.)
    siginfo_t info {};
    const bool plain_step = stepped_quick && !stepped_own_tf && (was == Action::Step || was == Action::StepThenCont)
        && regs_ok && uint64_t(regs.rip) != step_from;
    const bool told = !plain_step && ptrace(PTRACE_GETSIGINFO, p->m_pid, nullptr, &info) == 0;
    const bool sent = told && info.si_code <= 0;
    const bool int3 = told && info.si_code == SI_KERNEL;

    uint64_t at = regs_ok ? uint64_t(regs.rip) - 1 : 0;
    if (!plain_step && !sent && (int3 || !told) && regs_ok && inserted.count(at)) {
        // Our int3 ran: report the breakpoint's own address, and let the
        // replaced instruction run at the next resume.
        regs.rip = at;
        store_regs();
        Why why = Why::Breakpoint;
        if (was == Action::StartToEntry && at == p->m_entry)
            why = Why::Entry;
        else if (has_temp && at == temp_bp && !p->m_bps.count(at))
            why = Why::Step;
        *reason = { why };
        return true;
    }

    // Our single step, unless the program had the trap flag set itself
    // before the instruction: then the trap is its own as well.
    const bool our_step = plain_step
        || (!sent && !int3 && !stepped_own_tf && last_request == PTRACE_SINGLESTEP
            && (was == Action::Step || was == Action::StepThenCont));
    if (our_step && was == Action::StepThenCont && trap_blocked()) {
        // Stepping in place of a continue: a breakpoint is met by address.
        const bool temp_hit = has_temp && regs_ok && uint64_t(regs.rip) == temp_bp;
        if (regs_ok && (p->m_bps.count(regs.rip) || temp_hit)) {
            *reason = { temp_hit && !p->m_bps.count(regs.rip) ? Why::Step : Why::Breakpoint };
            return true;
        }
        action = Action::StepThenCont;
        if (resume(PTRACE_SINGLESTEP))
            return false;
        action = Action::None;
        *reason = { Why::Step };
        return true;
    }
    if (our_step && was == Action::StepThenCont) {
        insert_breakpoints();
        action = Action::Cont;
        if (resume(PTRACE_CONT))
            return false;
        // The kernel refused the continue: the step is where it ends.
        action = Action::None;
        *reason = { Why::Step };
        return true;
    }
    if (our_step) {
        *reason = { Why::Step };
        return true;
    }
    // The program's own trap (its int3, its trap flag, a SIGTRAP sent to
    // it): it is the program's to handle, so the next resume delivers it.
    pending_sig = SIGTRAP;
    *reason = Reason::signal(SIGTRAP);
    return true;
}

} // namespace dbg
