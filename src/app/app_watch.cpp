// Live values of the stopped program as the user reads them: watch
// expressions and the hardware watchpoints they ask for, the note of
// operand values at an instruction, what a value points to, and the
// tooltips of registers, flags and symbols.
#include "app/app.h"
#include "x86/flags.h"

#include "base/l10n.h"
#include "base/numfmt.h"
#include "x86/ref.h"
#include "x86/syntax.h"
#include "base/textutil.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

using textutil::trim;
using textutil::lower;
using textutil::upper;

} // namespace

// Evaluates watch expressions and formats the values, notes and tooltips shown for a stopped,
// traced process. watch_eval strips an optional size word and brackets, evaluates through the
// console evaluator, and reads memory only while panel_live holds; snapshot_watches, watch_points
// and watch_cycle all use it. Each stored watch string begins with a mode character, '0', '1' or
// '2'. watch_cycle rotates that character, and watch_points turns entries not in mode '0' into
// hardware watchpoints, where '2' sets the third field of the Watch. operand_values and pointee
// read process memory to describe an instruction's operands and what a value points to, and the
// tip methods build tooltip text.
bool App::panel_live() const { return m_proc.traced() && m_proc.state() == dbg::State::Stopped; }

Doc* App::panel_image_doc() const
{
    // The debug binary is used while a session is neither Idle nor Exited; otherwise the main
    // binary, which may be null.
    if (m_debug_binary && m_proc.state() != dbg::State::Idle && m_proc.state() != dbg::State::Exited)
        return m_debug_binary;
    return m_binary;
}

bool App::watch_eval(const std::string& expr, uint64_t* value, uint64_t* addr, int* size, std::string* err)
{
    std::string e = trim(expr);
    *size = 0;
    *addr = 0;
    *value = 0;
    int sized = 0;
    static const std::pair<const char*, int> kWords[]
        = { { "byte", 1 }, { "word", 2 }, { "dword", 4 }, { "qword", 8 } };
    std::string low = lower(e);
    for (const auto& [word, n] : kWords) {
        size_t len = std::char_traits<char>::length(word);
        // A size word counts only when more text follows it and the next character is a space, a
        // tab or '['. "dword [esp]" and "byte[x]" match, but "bytes" and a bare "byte" do not.
        bool ends = low.size() > len && (low[len] == ' ' || low[len] == '\t' || low[len] == '[');
        if (ends && low.compare(0, len, word) == 0) {
            e = trim(e.substr(len));
            sized = n;
            break;
        }
    }
    // A bracketed expression names a memory place: its inner text is evaluated as the address.
    if (e.size() >= 2 && e.front() == '[' && e.back() == ']') {
        uint64_t a = 0;
        if (!m_con.eval(e.substr(1, e.size() - 2), &a, err))
            return false;
        // Without a size word the width is 4 bytes for a 32-bit process that is not Idle, else 8;
        // so "[esp]" in a 32-bit program reads 4 bytes.
        int n = sized ? sized : (m_proc.state() != dbg::State::Idle && m_proc.bits() == 32 ? 4 : 8);
        *addr = a;
        *size = n;
        // When the process is not stopped under trace, the address and size are still returned
        // with value 0; watch_points therefore needs no live process.
        if (!panel_live())
            return true;
        uint8_t b[8] = {};
        // A short read fails with the "bin.not_mapped" message key.
        if (m_proc.read(a, b, size_t(n)) != size_t(n)) {
            *err = "bin.not_mapped";
            return false;
        }
        *value = numfmt::le_value(b, size_t(n));
        return true;
    }
    // A size word on a plain expression is an error, because only memory has a size.
    if (sized) {
        *err = "watch.need_mem";
        return false;
    }
    // A plain expression yields a value only; addr and size stay 0, and watch_points and
    // watch_cycle refuse such a watch.
    return m_con.eval(e, value, err);
}

// Checks an expression as typed and returns a translated problem, or an empty string when it looks
// valid; memory == false rejects bracketed forms.
std::string App::expr_problem(const std::string& expr, bool memory)
{
    const std::string typed = trim(expr);
    auto incomplete = [&typed] { return L10n::tr("watch.incomplete", typed); };
    std::string e = typed;
    bool sized = false;
    std::string low = lower(e);
    for (const char* word : { "byte", "word", "dword", "qword" }) {
        size_t len = strlen(word);
        if (low.size() > len && low.compare(0, len, word) == 0 && strchr(" \t[", low[len])) {
            e = trim(e.substr(len));
            sized = true;
            break;
        }
    }
    bool bracket = !e.empty() && e.front() == '[';
    // Brackets must stand at both ends or at neither: "[x" and "x]" are both reported incomplete.
    if (bracket != (!e.empty() && e.back() == ']') || (bracket && e.size() < 2))
        return incomplete();
    if (bracket)
        e = trim(e.substr(1, e.size() - 2));
    else if (sized)
        return L10n::tr("watch.need_mem");
    if (!memory && bracket)
        return L10n::tr("con.err.value");
    // Brackets left after removing the outer pair, as in "[[x]]", make the expression incomplete.
    if (e.find_first_of("[]") != std::string::npos)
        return incomplete();
    // Each term between + and - is a number, a register or a name.
    size_t from = 0;
    // Splits on + and −: "rsp+8" gives the terms "rsp" and "8". A trailing sign ("rsp+") or a
    // leading one ("-8") leaves an empty term and so counts as incomplete.
    for (;;) {
        size_t sign = e.find_first_of("+-", from);
        std::string term = trim(e.substr(from, sign == std::string::npos ? std::string::npos : sign - from));
        if (term.empty())
            return incomplete();
        uint64_t v = 0;
        std::string err;
        // A term is known when the evaluator accepts it or it names a register.
        bool known = m_con.eval(term, &v, &err) || syntax::is_register(lower(term));
        // Without a program there are no names to check against.
        if (!known && has_target())
            return L10n::tr("watch.unknown", term);
        if (sign == std::string::npos)
            break;
        from = sign + 1;
    }
    return {};
}

void App::snapshot_watches()
{
    // The current values move to the _prev vectors first, so the panel can compare them after the
    // next snapshot.
    m_panel.watch_prev = m_panel.watch_now;
    m_panel.watch_ok_prev = m_panel.watch_ok_now;
    size_t n = m_settings.watches.size();
    // All three vectors are resized to the watch count; entries that fail to evaluate stay 0 and
    // false.
    m_panel.watch_now.assign(n, 0);
    m_panel.watch_ok_now.assign(n, false);
    m_panel.watch_size.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const std::string& w = m_settings.watches[i];
        // A string shorter than 2 holds at most the mode character and no expression.
        if (w.size() < 2)
            continue;
        uint64_t v = 0, a = 0;
        int size = 0;
        std::string err;
        // The first character is the mode, so only the rest is evaluated.
        if (watch_eval(w.substr(1), &v, &a, &size, &err)) {
            m_panel.watch_now[i] = v;
            m_panel.watch_ok_now[i] = true;
            m_panel.watch_size[i] = size;
        }
    }
}

std::string PanelState::watch_value_text(size_t i) const
{
    // An index past the vectors reads as 0 with no size.
    const uint64_t v = i < watch_now.size() ? watch_now[i] : 0;
    // A memory place shows all its bytes, a qword of small value too.
    const int size = i < watch_size.size() ? watch_size[i] : 0;
    // Marked hexadecimal, as the notes beside the code write it.
    return numfmt::hex(v, size > 0 ? size : v < (uint64_t(1) << 32) ? 4 : 8);
}

std::vector<dbg::Process::Watch> App::watch_points(std::vector<int>* index)
{
    std::vector<dbg::Process::Watch> out;
    // index receives, for each returned point, the position of its entry in m_settings.watches.
    if (index)
        index->clear();
    for (size_t i = 0; i < m_settings.watches.size(); ++i) {
        const std::string& w = m_settings.watches[i];
        // Entries in mode '0' are skipped, and once kMaxWatches points are collected every later
        // entry is skipped too.
        if (w.size() < 2 || w[0] == '0' || int(out.size()) >= dbg::Process::kMaxWatches)
            continue;
        uint64_t v = 0, a = 0;
        int size = 0;
        std::string err;
        // Only memory expressions (size != 0) can become watchpoints.
        if (!watch_eval(w.substr(1), &v, &a, &size, &err) || size == 0)
            continue;
        // Mode '2' sets the Watch's third field; mode '1' leaves it false.
        out.push_back({ a, size, w[0] == '2' });
        if (index)
            index->push_back(int(i));
    }
    return out;
}

// Returns an empty function on success, or one that yields the message explaining why the mode
// could not change.
std::function<std::string()> App::watch_cycle(int i)
{
    auto need_mem = [] { return L10n::tr("watch.need_mem"); };
    if (i < 0 || size_t(i) >= m_settings.watches.size() || m_settings.watches[size_t(i)].size() < 2)
        return need_mem;
    std::string& w = m_settings.watches[size_t(i)];
    // The mode rotates '0' → '1' → '2' → '0'; any other character goes to '0'.
    char next = w[0] == '0' ? '1' : w[0] == '1' ? '2' : '0';
    // Turning a watch off is always allowed; turning it on requires a memory expression.
    if (next != '0') {
        uint64_t v = 0, a = 0;
        int size = 0;
        std::string err;
        if (!watch_eval(w.substr(1), &v, &a, &size, &err) || size == 0)
            return need_mem;
    }
    if (next == '1') {
        // Counts the entries already on. Going from '0' to '1' adds one, so it is refused once
        // kMaxWatches are on; going from '1' to '2' adds none and is not checked.
        int stopping = 0;
        for (const std::string& o : m_settings.watches)
            stopping += o.size() >= 2 && o[0] != '0';
        if (stopping >= dbg::Process::kMaxWatches)
            return [] { return L10n::tr("watch.too_many", dbg::Process::kMaxWatches); };
    }
    w[0] = next;
    return {};
}

uint64_t App::operand_address(const dis::Operand& op) { return stepfx::operand_address(m_proc, op); }

bool App::operand_value(const dis::Operand& op, uint64_t* value, uint64_t* addr)
{
    return stepfx::operand_value(m_proc, op, value, addr);
}

namespace {

std::string value_text(uint64_t v, int size, const std::function<std::string(uint64_t)>& pointee)
{
    // The value in hex, then an arrow and what it points to; failing that, its bytes as characters
    // when the value is 32 or more.
    std::string s = numfmt::note_hex(v);
    std::string p = pointee(v);
    if (!p.empty())
        return s + " \u2192 " + p;
    std::string c = v >= 32 ? numfmt::chars(v, std::clamp(size, 1, 8)) : std::string();
    if (!c.empty())
        s += " '" + c + "'";
    return s;
}

// Counts, lengths, codes and descriptors read best in decimal; addresses,
// flags and masks (pointers and unsigned longs) in marked hexadecimal.
std::string syscall_arg_text(const std::string& type, uint64_t v)
{
    // Pointer types and the listed unsigned types show as hex; everything else shows as decimal.
    if (type.find('*') != std::string::npos || type == "unsigned long" || type == "umode_t" || type == "u32")
        return numfmt::note_hex(v);
    bool is_signed = type == "int" || type == "long" || type == "off_t" || type == "loff_t";
    bool wide = type == "long" || type == "off_t" || type == "loff_t" || type == "size_t";
    // Types not listed as wide keep only their low 32 bits, and int sign-extends them. So
    // 0xFFFFFFFF as int shows −1, while as size_t it stays 4294967295.
    if (!wide)
        v &= 0xFFFFFFFFu;
    if (is_signed)
        return std::to_string(wide ? int64_t(v) : int64_t(int32_t(uint32_t(v))));
    return std::to_string(v);
}

} // namespace

std::string App::operand_values(uint64_t addr)
{
    if (!panel_live())
        return {};
    uint8_t b[16] = {};
    // Up to 16 bytes at addr are decoded as one instruction; fewer bytes are passed when less
    // could be read.
    size_t got = m_proc.read(addr, b, sizeof b);
    dis::Insn in;
    dis::decode(b, got, addr, m_proc.bits(), &in, true);
    if (!in.valid)
        return {};
    auto pt = [this](uint64_t v) { return pointee(v); };
    std::vector<std::string> parts;
    bool sys = in.text == "syscall";
    if (sys || in.text.rfind("int 0x80", 0) == 0) {
        // Only syscall in a 64-bit process uses the 64-bit table and registers; int 0x80 always
        // uses the 32-bit ones.
        bool is64 = sys && m_proc.bits() == 64;
        uint64_t nr = 0;
        m_proc.reg(is64 ? "rax" : "eax", &nr);
        ref::SyscallInfo info;
        bool known = ref::syscall_by_nr(nr, is64, &info);
        std::string note = known ? info.name : "syscall " + std::to_string(nr);
        // A known call with a known argument list shows up to 6 named arguments; otherwise the
        // first 3 argument registers are shown in hex.
        size_t count = known && info.args_known ? std::min<size_t>(info.args.size(), 6) : 3;
        const char* const* regs = ref::syscall_regs(is64);
        note += "(";
        for (size_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            m_proc.reg(regs[i], &v);
            if (i)
                note += ", ";
            if (known && info.args_known) {
                note += info.args[i].name + "=" + syscall_arg_text(info.args[i].type, v);
            } else {
                note += numfmt::note_hex(v);
            }
            // What each argument points to follows it, such as a string passed to write.
            std::string p = pointee(v);
            if (!p.empty())
                note += " " + p;
        }
        return note + ")";
    }
    // For lea the memory operand's computed address is shown with &, nothing is read from memory,
    // and the register operand is skipped.
    bool lea = in.text.rfind("lea ", 0) == 0;
    for (const dis::Operand& op : in.ops) {
        if (!op.visible)
            continue;
        if (lea) {
            if (op.kind == dis::Operand::Mem)
                parts.push_back("&" + value_text(operand_address(op), 8, pt));
            continue;
        }
        uint64_t v = 0, a = 0;
        if (op.kind == dis::Operand::Reg && operand_value(op, &v, nullptr))
            parts.push_back(op.reg + "=" + value_text(v, op.size, pt));
        else if (op.kind == dis::Operand::Mem && operand_value(op, &v, &a))
            parts.push_back("[" + numfmt::note_hex(a) + "]=" + value_text(v, op.size, pt));
    }
    // A register read and written (xor ebp, ebp) is told once.
    std::string out;
    // A part is kept only when no earlier part is identical; kept parts are joined by two spaces.
    for (size_t i = 0; i < parts.size(); ++i)
        if (std::find(parts.begin(), parts.begin() + long(i), parts[i]) == parts.begin() + long(i))
            out += (out.empty() ? "" : "  ") + parts[i];
    return out;
}

std::string App::pointee(uint64_t v)
{
    // Values up to 4095 are never treated as pointers.
    if (!panel_live() || v <= 4095)
        return {};
    uint8_t b[40];
    // Up to 40 bytes are read; nothing readable gives an empty result.
    size_t n = m_proc.read(v, b, sizeof b);
    if (n == 0)
        return {};
    // Not into the next symbol, not past the end of the section holding v.
    auto next = std::upper_bound(m_panel.sym_starts.begin(), m_panel.sym_starts.end(), v);
    // sym_starts must be sorted ascending for upper_bound; the read is cut at the start of the
    // next symbol.
    if (next != m_panel.sym_starts.end())
        n = std::min<uint64_t>(n, *next - v);
    if (const Doc* d = panel_image_doc()) {
        uint64_t bias = m_proc.load_bias();
        for (const auto& sec : d->img.m_sections) {
            uint64_t lo = sec.addr + bias;
            // Section addresses are shifted by the load bias, and sections at address 0 are
            // ignored.
            if (sec.addr != 0 && v >= lo && v < lo + sec.size) {
                n = std::min<uint64_t>(n, lo + sec.size - v);
                break;
            }
        }
    }
    std::string sym = symbol_at(v);
    std::string text;
    int chars = 0;
    // Collects printable text up to a NUL, escaping newline and tab. After 24 characters it adds
    // an ellipsis and stops; any other non-printable byte discards the text entirely.
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = b[i];
        if (c == 0)
            break;
        if (chars == 24) {
            text += "\u2026";
            break;
        }
        if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (c >= 32 && c <= 126)
            text += char(c);
        else {
            text.clear();
            break;
        }
        ++chars;
    }
    // Text shorter than 2 characters is dropped, leaving only the symbol name, which may be empty.
    if (text.size() >= 2)
        return sym + (sym.empty() ? "'" : " '") + text + "'";
    return sym;
}

std::string App::flag_tip(const std::string& abbr, int now, int prev, bool clickable)
{
    std::string a = upper(abbr);
    const dis::Flag* row = nullptr;
    std::string head;
    for (const dis::Flag& r : dis::kFlags) {
        // A flag's own name gives its tooltip, and now, when not negative, is shown as the flag's
        // value.
        if (a == r.name) {
            row = &r;
            head = std::string(r.name) + "  " + r.long_name;
            if (now >= 0)
                head += now ? " = 1" : " = 0";
            break;
        }
        // A condition name matching the flag's set or clear name implies the flag's value, so now
        // is overridden with 1 or 0.
        bool on = !a.empty() && a == r.set;
        if (on || (!a.empty() && a == r.clear)) {
            row = &r;
            now = on ? 1 : 0;
            head = a + " = " + r.name + " " + (on ? "1" : "0") + "  \u00b7  " + r.long_name;
            break;
        }
    }
    if (!row)
        return {};
    // The head is technical: isolated after a right-to-left mark, the tip
    // reads in the language's direction and the head in its own.
    std::string s = (L10n::isRTL() ? "\u200F" : "") + L10n::isolate(head) + "\n" + L10n::tr(row->key);
    // The previous value is added only when it is known and differs from the current one.
    if (prev >= 0 && prev != now)
        s += "\n" + L10n::tr("reg.prev", prev ? "1" : "0");
    if (clickable)
        s += "\n" + L10n::tr("flag.click");
    return s;
}

std::string App::reg_tip(const std::string& name, uint64_t v)
{
    // A 32-bit process, eflags, or a three-letter register starting with e counts as narrow: its
    // signed view comes from the low 32 bits, so 0xFFFFFFFF also shows (−1).
    bool narrow = m_proc.bits() == 32 || name == "eflags" || (name.size() == 3 && name[0] == 'e');
    int64_t sv = narrow ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
    char b[96];
    snprintf(b, sizeof b, "%s = 0x%" PRIX64, upper(name).c_str(), v);
    // Each value is isolated: in a right-to-left tip "-1" keeps its sign in
    // front and the register its name on the left of its value.
    std::string s = L10n::isolate(b);
    s += "  \u00b7  " + L10n::tr("reg.dec", std::to_string(v));
    if (sv < 0)
        s += " (" + L10n::isolate(std::to_string(sv)) + ")";
    std::string chars = numfmt::chars(v, 8);
    if (!chars.empty())
        s += "  \u00b7  " + L10n::isolate("'" + chars + "'");
    // The value from the previous snapshot is added only when it differs.
    auto it = m_run.snap.prev_regs.find(name);
    if (it != m_run.snap.prev_regs.end() && it->second != v)
        s += "  \u00b7  " + L10n::tr("reg.prev", numfmt::hex(it->second, 0));
    return s;
}

std::string App::symbol_tip(const std::string& name)
{
    uint64_t a = 0;
    // Nothing is shown while Idle or when the name is not a known symbol.
    if (m_proc.state() == dbg::State::Idle || !symbol(name, &a))
        return {};
    char head[32];
    snprintf(head, sizeof head, "%s @ %" PRIX64 ":", name.c_str(), a);
    std::string s = head;
    uint8_t b[16];
    // Up to 16 bytes at the symbol are shown in hex, followed by the same bytes as printable
    // characters, with '.' for the rest.
    size_t n = m_proc.read(a, b, sizeof b);
    std::string chars;
    for (size_t i = 0; i < n; ++i) {
        char x[4];
        snprintf(x, sizeof x, " %02X", b[i]);
        s += x;
        chars += b[i] >= 32 && b[i] <= 126 ? char(b[i]) : '.';
    }
    // The character column appears only when some bytes could be read.
    if (n)
        s += "  '" + chars + "'";
    return s;
}
