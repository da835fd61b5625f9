/*
 * Records what one traced instruction step changed, and keeps snapshots of registers, memory and
 * data symbols between stops. arm_step is called before the step: it saves the pc, every register,
 * the decoded instruction and the old values at the memory its operands write. After the step,
 * effect_text compares the process against that saved state, and record_effect files the resulting
 * line under the instruction address and the source line. The snapshot functions work on their
 * own: each memory snapshot is compared with the one before it, so changes appear from the second
 * call on.
 */
#include "proc/stepfx.h"
#include "x86/flags.h"

#include "base/numfmt.h"
#include "x86/ref.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace stepfx {

namespace {

// Every figure of an effect line is hexadecimal with its marker, except
// stack moves, which are lengths in bytes and written in decimal.
std::string hex(uint64_t v)
{
    return numfmt::note_hex(v);
}

int clamp_size(int size)
{
    // Keeps read_value inside its 8-byte buffer: a 16-byte operand reads 8 bytes, and a size of 0
    // reads 1.
    return std::clamp(size, 1, 8);
}

// A short read (unmapped memory) returns false and leaves *value untouched.
bool read_value(const dbg::Process& proc, uint64_t addr, int size, uint64_t* value)
{
    uint8_t buf[8] = {};
    if (proc.read(addr, buf, size_t(size)) != size_t(size))
        return false;
    *value = numfmt::le_value(buf, size_t(size));
    return true;
}

bool is_stack_pointer(const std::string& reg)
{
    return reg == "rsp" || reg == "esp" || reg == "sp";
}

// Registers whose change is part of the step itself or never interesting.
bool skipped_register(const std::string& name)
{
    return name == "rip" || name == "eip" || name == "eflags" || name == "fs_base" || name == "gs_base";
}

// These registers are shown as signed byte moves rather than old→new, as long as the move stays
// within kMaxStackMove.
bool frame_register(const std::string& name)
{
    return name == "rsp" || name == "esp" || name == "rbp" || name == "ebp";
}

std::string register_part(const StepState& st, const std::string& name, uint64_t old, uint64_t now,
                          const Pointee& pointee)
{
    if (frame_register(name)) {
        // Wrap-around subtraction read as signed gives the direction: rsp going from 0x1010 to
        // 0x1008 gives d = -8, which is shown as "rsp -8".
        int64_t d = int64_t(now - old);
        if (d >= -kMaxStackMove && d <= kMaxStackMove)
            return name + (d >= 0 ? " +" : " -") + std::to_string(d >= 0 ? d : -d);
    }
    std::string part = name + " " + hex(old) + "\u2192" + hex(now);
    if (pointee) {
        std::string p = pointee(now);
        if (!p.empty())
            part += " " + p;
    }
    // After a syscall, a result from -4095 to -1 is an error return. eax is sign-extended from 32
    // bits, so 0xFFFFFFFE counts as -2, and " = -NAME (text)" is appended when errno_name knows
    // the number.
    if (st.arm_syscall && (name == "rax" || name == "eax")) {
        int64_t s = name == "eax" ? int64_t(int32_t(uint32_t(now))) : int64_t(now);
        std::string ename, etext;
        if (s >= -4095 && s <= -1 && errno_name(int(-s), &ename, &etext))
            part += " = -" + ename + " (" + etext + ")";
    }
    return part;
}

std::string memory_part(const MemWrite& w, uint64_t now)
{
    // A write that left the value unchanged is still shown, as "=value".
    if (now == w.old)
        return "[" + hex(w.addr) + "] =" + hex(now);
    std::string part = "[" + hex(w.addr) + "] " + hex(w.old) + "\u2192" + hex(now);
    // A character form is tried only for values of 32 and above. The old characters are shown only
    // when the new value has a character form as well.
    std::string now_chars = now >= 32 ? numfmt::chars(now, w.size) : std::string();
    if (!now_chars.empty()) {
        std::string old_chars = w.old >= 32 ? numfmt::chars(w.old, w.size) : std::string();
        if (!old_chars.empty())
            part += " '" + old_chars + "'\u2192'" + now_chars + "'";
        else
            part += " '" + now_chars + "'";
    }
    return part;
}

void add_part(std::string* text, const std::string& part)
{
    // Parts are separated by two spaces.
    if (!text->empty())
        *text += "  ";
    *text += part;
}

bool skipped_region(const dbg::Region& r)
{
    // Snapshots leave out regions that are not both readable and writable, and the kernel's
    // [vvar], [vdso] and [vsyscall] mappings.
    return !r.w || !r.r || r.name == "[vvar]" || r.name == "[vdso]" || r.name == "[vsyscall]";
}

// Adds the addresses of differing bytes of two equal-length runs, comparing
// a word at a time and looking at bytes only inside differing words.
void add_changes(uint64_t start, const uint8_t* a, const uint8_t* b, size_t n, std::set<uint64_t>* out)
{
    // The runs are compared in 4096-byte chunks with memcmp, and stopping at kMaxChanged caps the
    // set. The addresses rise, so inserting at end() is a correct hint.
    size_t i = 0;
    while (i < n && out->size() < kMaxChanged) {
        size_t chunk = std::min<size_t>(4096, n - i);
        if (memcmp(a + i, b + i, chunk) != 0) {
            for (size_t j = i; j < i + chunk && out->size() < kMaxChanged; ++j) {
                if (a[j] != b[j])
                    out->insert(out->end(), start + j);
            }
        }
        i += chunk;
    }
}

} // namespace

uint64_t operand_address(const dbg::Process& proc, const dis::Operand& op)
{
    // A rip-relative operand already carries its absolute address. Otherwise the address is disp +
    // base + scale*index + the fs or gs base, and a register that cannot be read adds nothing. For
    // example, disp -8 with rbp = 0x1000 gives 0xFF8.
    if (op.rip)
        return op.abs;
    uint64_t a = uint64_t(op.disp);
    uint64_t v = 0;
    if (!op.base.empty() && proc.reg(op.base, &v))
        a += v;
    if (!op.index.empty() && proc.reg(op.index, &v))
        a += uint64_t(op.scale) * v;
    if (op.seg == "fs" && proc.reg("fs_base", &v))
        a += v;
    if (op.seg == "gs" && proc.reg("gs_base", &v))
        a += v;
    // A 32-bit process wraps the sum to 32 bits.
    if (proc.bits() == 32)
        a &= 0xFFFFFFFFu;
    return a;
}

bool operand_value(const dbg::Process& proc, const dis::Operand& op, uint64_t* value, uint64_t* addr)
{
    // A register operand reads the full register (reg64 when named), shifts right by op.shift and
    // masks to op.size bytes. Sizes of 8 and more are left unmasked.
    if (op.kind == dis::Operand::Reg) {
        uint64_t v = 0;
        if (!proc.reg(op.reg64.empty() ? op.reg : op.reg64, &v))
            return false;
        v >>= op.shift;
        if (op.size >= 1 && op.size <= 7)
            v &= (uint64_t(1) << (8 * op.size)) - 1;
        *value = v;
        return true;
    }
    // Kinds other than register and memory give no value.
    if (op.kind != dis::Operand::Mem)
        return false;
    uint64_t a = operand_address(proc, op);
    if (addr)
        *addr = a;
    return read_value(proc, a, clamp_size(op.size), value);
}

uint64_t write_address(const dbg::Process& proc, const dis::Operand& op)
{
    uint64_t a = operand_address(proc, op);
    // An implicit write through the bare stack pointer, such as a push, is decoded with the stack
    // pointer from before the step, but it lands op.size bytes below it. With rsp = 0x1000 and
    // size 8, the write goes to 0xFF8.
    bool hidden_push = !op.visible && op.write && op.kind == dis::Operand::Mem && is_stack_pointer(op.base)
        && op.index.empty() && op.disp == 0 && !op.rip;
    if (!hidden_push)
        return a;
    a -= uint64_t(op.size);
    return proc.bits() == 32 ? a & 0xFFFFFFFFu : a;
}

void arm_step(StepState& st, dbg::Process& proc)
{
    // Cleared first, so a process that is not stopped and traced leaves the state disarmed.
    st.armed = false;
    if (!proc.traced() || proc.state() != dbg::State::Stopped)
        return;
    st.arm_pc = proc.pc();
    st.arm_regs.clear();
    for (const auto& r : proc.reg_list()) {
        uint64_t v = 0;
        if (proc.reg(r.name, &v))
            st.arm_regs[r.name] = v;
    }
    st.arm_mem.clear();
    uint8_t code[16] = {};
    // A short read near the end of a mapping passes only n bytes to the decoder.
    size_t n = proc.read(st.arm_pc, code, sizeof code);
    dis::Insn insn;
    dis::decode(code, n, st.arm_pc, proc.bits(), &insn, true);
    st.arm_jump = insn.is_jump;
    // rfind at position 0 is a prefix test, so any "int 0x80" form counts as a syscall.
    st.arm_syscall = insn.text == "syscall" || insn.text.rfind("int 0x80", 0) == 0;
    // The fall-through address, which effect_text uses to tell a taken jump from one not taken.
    st.arm_next = st.arm_pc + insn.len;
    for (const auto& op : insn.ops) {
        if (op.kind != dis::Operand::Mem || !op.write)
            continue;
        MemWrite w;
        w.addr = write_address(proc, op);
        w.size = clamp_size(op.size);
        // Writes whose old value cannot be read are left out, so their effect is never shown.
        if (read_value(proc, w.addr, w.size, &w.old))
            st.arm_mem.push_back(w);
    }
    st.armed = true;
}

void disarm(StepState& st)
{
    st.armed = false;
}

std::string effect_text(const StepState& st, dbg::Process& proc, const Pointee& pointee)
{
    std::string text;
    // Only registers that were saved at arm time, can still be read and have changed produce a
    // part. rip and eflags are handled separately below.
    for (const auto& r : proc.reg_list()) {
        std::string name = r.name;
        if (skipped_register(name))
            continue;
        auto it = st.arm_regs.find(name);
        uint64_t now = 0;
        if (it == st.arm_regs.end() || !proc.reg(name, &now) || now == it->second)
            continue;
        add_part(&text, register_part(st, name, it->second, now, pointee));
    }

    auto fl = st.arm_regs.find("eflags");
    uint64_t flags = 0;
    if (fl != st.arm_regs.end() && proc.reg("eflags", &flags) && flags != fl->second) {
        for (const dis::Flag& f : dis::kFlags) {
            // The trap and interrupt flags are the debugger's and the kernel's, not the step's effect.
            if (f.bit == 8 || f.bit == 9)
                continue;
            int was = int(fl->second >> f.bit) & 1, is = int(flags >> f.bit) & 1;
            if (was != is)
                add_part(&text, std::string(f.name) + " " + char('0' + was) + "\u2192" + char('0' + is));
        }
    }

    // Each saved write is read again and shown as old→new.
    for (const auto& w : st.arm_mem) {
        uint64_t now = 0;
        if (read_value(proc, w.addr, w.size, &now))
            add_part(&text, memory_part(w, now));
    }

    if (st.arm_jump) {
        uint64_t pc = proc.pc();
        // "↓" means control fell through to the next instruction; otherwise the new pc is shown.
        add_part(&text, pc == st.arm_next ? std::string("\u2193") : "\u2192 " + hex(pc));
    }
    return text;
}

void record_effect(StepState& st, dbg::Process& proc, int line, const Pointee& pointee)
{
    std::string text = effect_text(st, proc, pointee);
    st.armed = false;
    // Once the map grows past kMaxEffects it is emptied rather than trimmed. line_effects has no
    // cap here.
    if (st.effects.size() > kMaxEffects)
        st.effects.clear();
    // An empty effect erases any earlier entry for the same address and line, so a stale line is
    // not shown again.
    if (text.empty()) {
        st.effects.erase(st.arm_pc);
        if (line >= 0)
            st.line_effects.erase(line);
        return;
    }
    st.effects[st.arm_pc] = text;
    if (line >= 0)
        st.line_effects[line] = std::move(text);
}

void clear(StepState& st)
{
    st = StepState();
}

void snapshot_regs(Snapshot& snap, dbg::Process& proc, const Pointee& pointee)
{
    // The previous reading becomes prev_regs, so the display can mark what changed since the last
    // stop.
    snap.prev_regs = std::move(snap.regs_now);
    snap.regs_now.clear();
    snap.pointees.clear();
    for (const auto& r : proc.reg_list()) {
        uint64_t v = 0;
        if (!proc.reg(r.name, &v))
            continue;
        snap.regs_now[r.name] = v;
        if (pointee) {
            std::string p = pointee(v);
            if (!p.empty())
                snap.pointees[r.name] = std::move(p);
        }
    }
}

std::vector<std::pair<uint64_t, uint64_t>> snapshot_plan(const std::vector<dbg::Region>& regions)
{
    // The stack is taken first: it is the highest mapping, and a walk in
    // address order that stops at the budget would always drop it.
    std::vector<std::pair<uint64_t, uint64_t>> plan;
    uint64_t used = 0;
    for (const auto& r : regions) {
        if (r.name != "[stack]" || skipped_region(r) || r.end <= r.start)
            continue;
        // The stack takes its top kStackTake bytes, ending at r.end. It counts toward the budget
        // but is never skipped.
        uint64_t len = std::min(r.end - r.start, kStackTake);
        plan.emplace_back(r.end - len, len);
        used += len;
    }
    for (const auto& r : regions) {
        if (r.name == "[stack]" || skipped_region(r) || r.end <= r.start)
            continue;
        // Other regions take at most kRegionTake bytes from their start.
        uint64_t len = std::min(r.end - r.start, kRegionTake);
        // A part that no longer fits is passed over; smaller later ones may.
        if (used + len > kMemBudget)
            continue;
        plan.emplace_back(r.start, len);
        used += len;
    }
    // Sorted by start address, so the memory snapshot goes through regions in address order.
    std::sort(plan.begin(), plan.end());
    return plan;
}

void snapshot_memory(Snapshot& snap, const dbg::Process& proc)
{
    // Buffers from mem_spare are reused under the same start address, which avoids new allocations
    // for each snapshot.
    std::map<uint64_t, std::vector<uint8_t>> next;
    for (const auto& [start, len] : snapshot_plan(proc.regions())) {
        std::vector<uint8_t> bytes;
        auto spare = snap.mem_spare.find(start);
        if (spare != snap.mem_spare.end())
            bytes = std::move(spare->second);
        bytes.resize(len);
        // A short read trims the buffer; a region that cannot be read at all is dropped.
        bytes.resize(proc.read(start, bytes.data(), len));
        if (!bytes.empty())
            next.emplace(start, std::move(bytes));
    }
    snap.mem_changed.clear();
    // Only regions at the same start as in the last snapshot are compared, over their common
    // length, so a new region reports no changes.
    for (const auto& [start, bytes] : next) {
        auto old = snap.mem_snap.find(start);
        if (old == snap.mem_snap.end())
            continue;
        size_t n = std::min(bytes.size(), old->second.size());
        add_changes(start, old->second.data(), bytes.data(), n, &snap.mem_changed);
    }
    // The old snapshot becomes the spare, and its buffers are reused by the next call.
    snap.mem_spare = std::move(snap.mem_snap);
    snap.mem_snap = std::move(next);
}

void snapshot_vars(Snapshot& snap, const dbg::Process& proc, const BinImage& img)
{
    snap.vars.clear();
    const auto& syms = img.m_symbols;
    for (size_t i = 0; i < syms.size() && snap.vars.size() < kMaxVars; ++i) {
        const BinImage::Symbol& s = syms[i];
        // One row an address, under the name shown everywhere else.
        if (s.func || img.symbol_starting(s.addr) != &s)
            continue;
        bool data = false;
        for (const auto& sec : img.m_sections) {
            // A section of size 0 is treated as 1 byte long, so a symbol at its address still
            // counts as data.
            if (!sec.exec && sec.addr != 0 && s.addr >= sec.addr && s.addr < sec.addr + std::max<uint64_t>(sec.size, 1)) {
                data = true;
                break;
            }
        }
        if (!data)
            continue;
        uint64_t len = kVarBytes;
        // The length is cut at the first later entry with a higher address, and is at most
        // kVarBytes.
        for (size_t j = i + 1; j < syms.size(); ++j) {
            if (syms[j].addr > s.addr) {
                len = std::min(len, syms[j].addr - s.addr);
                break;
            }
        }
        Variable v;
        v.name = s.name;
        // The load bias turns the image address into the running address.
        v.addr = s.addr + proc.load_bias();
        v.bytes.resize(len);
        v.bytes.resize(proc.read(v.addr, v.bytes.data(), len));
        if (!v.bytes.empty())
            snap.vars.push_back(std::move(v));
    }
}

bool errno_name(int err, std::string* name, std::string* text)
{
    // The reference tables, so the effect line and the reference agree.
    std::string n = ref::errno_name(err);
    if (n.empty())
        return false;
    // The reference explains at length; its first sentence is the short text.
    std::string t = ref::errno_text(err);
    // The text is cut at the first ". ". If there is none but the text ends in '.', that final
    // period is dropped; otherwise the whole text is kept. "No such file. More." gives "No such
    // file".
    size_t stop = t.find(". ");
    if (stop == std::string::npos && !t.empty() && t.back() == '.')
        stop = t.size() - 1;
    *name = n;
    *text = t.substr(0, stop);
    return true;
}

} // namespace stepfx
