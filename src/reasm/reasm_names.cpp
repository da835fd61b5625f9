// Which symbol names the source may keep, how colliding names are escaped,
// how generated labels are spelled and in which order labels are given.
#include "reasm/reasm_impl.h"
#include "base/numfmt.h"
#include "base/split.h"
#include "base/textutil.h"
#include "x86/disasm.h"
#include "x86/refdata.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace reasm {

namespace {

const std::set<std::string>& reserved_words()
{
    static const std::set<std::string> words = [] {
        std::set<std::string> w = {
            "al", "ah", "ax", "eax", "rax", "bl", "bh", "bx", "ebx", "rbx", "cl", "ch", "cx", "ecx", "rcx",
            "dl", "dh", "dx", "edx", "rdx", "si", "sil", "esi", "rsi", "di", "dil", "edi", "rdi", "sp", "spl",
            "esp", "rsp", "bp", "bpl", "ebp", "rbp", "ip", "eip", "rip", "cs", "ds", "es", "fs", "gs", "ss",
            "byte", "word", "dword", "qword", "tword", "oword", "yword", "zword", "short", "near", "far",
            "rel", "abs", "strict", "seg", "wrt", "nosplit", "times", "equ", "section", "segment", "global",
            "extern", "bits", "org", "align", "db", "dw", "dd", "dq", "dt", "resb", "resw", "resd", "resq",
            "incbin", "default", "cpu", "struc", "endstruc", "istruc", "at", "iend", "common", "static",
        };
        for (int n = 8; n <= 15; ++n) {
            std::string r = "r" + std::to_string(n);
            for (const char* suffix : { "", "d", "w", "b" })
                w.insert(r + suffix);
        }
        for (const char* prefix : { "xmm", "ymm", "zmm", "mm", "st", "cr", "dr", "k" })
            for (int n = 0; n <= 31; ++n)
                w.insert(prefix + std::to_string(n));
        for (const auto& row : refdata::kInsns)
            for (const std::string& n : split::words(row.names, ",", split::Quotes::Plain))
                w.insert(textutil::lower(n));
        // NASM takes every instruction it knows as one, with its prefixes,
        // its other spellings of the conditions and its data words: a
        // symbol of any of these names (a C function "wait" or "rest")
        // needs the "$".
        for (const std::string& m : dis::mnemonics())
            w.insert(m);
        for (const char* extra : { "lock", "rep", "repe", "repz", "repne", "repnz", "xacquire", "xrelease", "bnd",
                                   "nobnd", "wait", "o16", "o32", "o64", "a16", "a32", "a64", "do", "dy", "dz",
                                   "ddq", "rest", "reso", "resy", "resz", "resdq", "jcxz", "jecxz", "jrcxz",
                                   "loope", "loopz", "loopne", "loopnz", "sal", "icebp", "int1", "int01", "int03",
                                   "ud2a", "ud2b", "hint_nop0" })
            w.insert(extra);
        for (const char* cc : { "o", "no", "b", "c", "nae", "ae", "nb", "nc", "e", "z", "ne", "nz", "be", "na", "a",
                                "nbe", "s", "ns", "p", "pe", "np", "po", "l", "nge", "ge", "nl", "le", "ng", "g", "nle" })
            for (const char* op : { "j", "set", "cmov" })
                w.insert(std::string(op) + cc);
        return w;
    }();
    return words;
}

} // namespace

bool usable_name(const std::string& name)
{
    // NASM reads identifiers of up to 4095 characters; mangled C++ names
    // run far past a hundred.
    if (name.empty() || name.size() > kMaxNameLength)
        return false;
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (!std::isalpha(first) && first != '?' && first != '_')
        return false;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c) && !std::strchr("_$#@~.?", c))
            return false;
    }
    return true;
}

bool reserved(const std::string& name)
{
    return reserved_words().count(textutil::lower(name)) != 0;
}

std::string nasm_name(const std::string& name)
{
    return reserved(name) ? "$" + name : name;
}

bool no_return(const std::string& name)
{
    static const std::set<std::string> names = {
        "exit", "_exit", "_Exit", "abort", "__stack_chk_fail", "__assert_fail", "__fortify_fail",
        "__chk_fail", "err", "errx", "verr", "verrx", "pthread_exit", "__cxa_throw", "_Unwind_Resume",
        "longjmp", "siglongjmp", "quick_exit", "__libc_start_main", "__cxa_rethrow", "__cxa_bad_cast",
        "__cxa_pure_virtual",
    };
    return names.count(name) != 0;
}

bool made_by_linker(const std::string& section)
{
    static const std::set<std::string> names = {
        ".interp", ".gnu.hash", ".hash", ".dynsym", ".dynstr", ".gnu.version", ".gnu.version_r",
        ".gnu.version_d", ".rela.dyn", ".rela.plt", ".rel.dyn", ".rel.plt", ".plt", ".plt.got", ".plt.sec",
        ".got", ".got.plt", ".dynamic", ".eh_frame", ".eh_frame_hdr", ".note.gnu.property",
        ".note.gnu.build-id", ".note.ABI-tag", ".comment", ".relr.dyn", ".sframe",
    };
    return names.count(section) != 0;
}

bool c_start(const std::string& section)
{
    static const std::set<std::string> names = {
        ".init", ".fini", ".init_array", ".fini_array", ".preinit_array", ".tm_clone_table", ".jcr",
    };
    return names.count(section) != 0;
}

bool in_linker_script(const std::string& section)
{
    static const std::set<std::string> names = {
        ".text", ".rodata", ".rodata1", ".data", ".data1", ".bss", ".tdata", ".tbss", ".data.rel.ro", ".ctors", ".dtors",
        ".gcc_except_table", ".gnu_extab", ".exception_ranges", ".lrodata", ".ldata", ".lbss",
    };
    return names.count(section) != 0 || made_by_linker(section) || c_start(section);
}

std::string ld_output_section(const std::string& section)
{
    // gold keeps ".data.rel.ro.local" apart; ld files it under ".data.rel.ro".
    return section == ".data.rel.ro.local" ? ".data.rel.ro" : section;
}

int script_rank(const std::string& section)
{
    // The order of GNU ld's own script.
    static const char* const order[] = {
        ".interp", ".hash", ".gnu.hash", ".dynsym", ".dynstr", ".gnu.version", ".gnu.version_d", ".gnu.version_r",
        ".rela.dyn", ".rela.plt", ".relr.dyn", ".init", ".plt", ".plt.got", ".plt.sec", ".text", ".fini", ".rodata",
        ".rodata1", ".eh_frame_hdr", ".eh_frame", ".gcc_except_table", ".tdata", ".tbss", ".preinit_array",
        ".init_array", ".fini_array", ".ctors", ".dtors", ".data.rel.ro", ".dynamic", ".got", ".got.plt", ".data",
        ".data1", ".bss",
    };
    const std::string name = ld_output_section(section);
    for (size_t i = 0; i < std::size(order); ++i)
        if (name == order[i])
            return int(i);
    return -1;
}

bool constructor_array(const std::string& section)
{
    static const std::set<std::string> names = { ".init_array", ".fini_array", ".preinit_array", ".ctors", ".dtors" };
    return names.count(section) != 0;
}

std::string hex(uint64_t value)
{
    return numfmt::hex_digits(value);
}

std::string pad(const std::string& text)
{
    if (text.size() >= 40)
        return text + " ";
    return text + std::string(40 - text.size(), ' ');
}

std::string Writer::label(uint64_t addr) const
{
    auto it = m_names.find(addr);
    return it == m_names.end() || it->second.empty() ? std::string() : it->second.front();
}

void Writer::labels_at(uint64_t addr)
{
    auto it = m_names.find(addr);
    if (it == m_names.end())
        return;
    for (const auto& name : it->second)
        if (!m_end_names.count(name) && m_emitted.insert(name).second)
            line(name + ":");
}

void Writer::end_labels_at(uint64_t end)
{
    auto it = m_names.find(end);
    if (it == m_names.end())
        return;
    for (const auto& name : it->second)
        if (m_end_names.count(name) && m_emitted.insert(name).second)
            line(name + ":");
}

uint64_t Writer::copy_size(uint64_t addr) const
{
    const auto& syms = m_img.m_symbols;
    uint64_t size = 0;
    auto it = std::lower_bound(syms.begin(), syms.end(), addr,
                               [](const BinImage::Symbol& s, uint64_t v) { return s.addr < v; });
    for (; it != syms.end() && it->addr == addr; ++it)
        if (it->size)
            size = it->size;
    return size ? size : 8;
}

const std::string* Writer::inside_copy(uint64_t addr, uint64_t* offset) const
{
    auto it = m_copy.upper_bound(addr);
    if (it == m_copy.begin())
        return nullptr;
    --it;
    if (addr == it->first || addr >= it->first + copy_size(it->first))
        return nullptr;
    *offset = addr - it->first;
    return &it->second;
}

bool Writer::use_library_name(uint64_t addr, Stub stub)
{
    const std::string* name = nullptr;
    uint64_t off = 0;
    if (auto plt = m_plt.find(addr); plt != m_plt.end()
        && (stub == Stub::Always || (stub == Stub::AsAddress && function_addresses_named() && !m_names.count(addr))))
        name = &plt->second;
    else if (auto copy = m_copy.find(addr); copy != m_copy.end())
        name = &copy->second;
    else
        name = inside_copy(addr, &off);
    if (name)
        m_used.insert(*name);
    return name != nullptr;
}

std::string Writer::address_name(uint64_t addr) const
{
    std::string name = label(addr);
    // At a fixed address the address of a library function is its stub in
    // the program's own PLT: the function's name makes the linker give it
    // one again. A static program's is the carried function itself.
    if (name.empty() && function_addresses_named()) {
        auto plt = m_plt.find(addr);
        if (plt != m_plt.end())
            return nasm_name(plt->second);
    }
    uint64_t off = 0;
    const std::string* copy = name.empty() ? inside_copy(addr, &off) : nullptr;
    if (copy)
        return nasm_name(*copy) + " + " + std::to_string(off);
    // Inside a pointer that is written as one, only its start has a label.
    uint64_t slot = 0;
    if (name.empty() && inside_pointer(addr, &slot) && !label(slot).empty())
        return label(slot) + " + " + std::to_string(addr - slot);
    return name;
}

const Sec* Writer::bounded_section(uint64_t addr, bool at_end) const
{
    for (const auto& s : m_secs) {
        if ((at_end ? s.addr + s.size : s.addr) != addr || s.tls || in_linker_script(s.name) || s.name.empty()
            || std::isdigit(static_cast<unsigned char>(s.name[0])))
            continue;
        if (std::all_of(s.name.begin(), s.name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
            return &s;
    }
    return nullptr;
}

const Sec* Writer::walked_section(uint64_t addr) const
{
    const Sec* set = bounded_section(addr, false);
    const Sec* ended = set ? bounded_section(addr, true) : nullptr;
    if (!ended)
        return set;
    // Asked for each reference to the address: the code is searched once.
    auto known = m_end_walked.find(addr);
    if (known == m_end_walked.end()) {
        bool start_used = false;
        for (const auto& [at, code] : m_code)
            for (uint64_t r : instruction_refs(insn_at(at)))
                start_used |= r == ended->addr;
        known = m_end_walked.emplace(addr, start_used).first;
    }
    return known->second ? nullptr : set;
}

std::string Writer::stop_name(const dis::Insn& insn) const
{
    if (!insn.has_mem || insn.text.rfind("lea ", 0) != 0)
        return {};
    const Sec* s = bounded_section(insn.mem, true);
    if (!s)
        return {};
    auto named = m_names.find(insn.mem);
    if (named != m_names.end())
        for (const auto& n : named->second)
            if (m_end_names.count(n))
                return n; // a symbol names it
    return "__stop_" + s->name;
}

bool Writer::inside_pointer(uint64_t addr, uint64_t* slot) const
{
    const uint64_t width = m_bits == 64 ? 8 : 4;
    auto before = [&](const auto& map) -> bool {
        auto it = map.lower_bound(addr);
        if (it == map.begin())
            return false;
        --it;
        if (addr - it->first >= width)
            return false;
        *slot = it->first;
        return true;
    };
    return before(m_relative) || before(m_absym);
}

bool Writer::labelable(uint64_t addr) const
{
    if (!in_some_section(addr))
        return false;
    // Inside a library's object only its name says where; inside a
    // pointer written as one, no label can stand.
    uint64_t off = 0;
    if (inside_copy(addr, &off) || inside_pointer(addr, &off))
        return false;
    const Sec* s = section_at(addr);
    if (!s || !s->exec || !s->in_file)
        return true;
    if (m_code.count(addr))
        return true;
    // In a C program only the decoded code is written; a label anywhere
    // else in its code would never be defined.
    if (m_compiled)
        return false;
    uint64_t before = m_code.last_before(addr);
    return before == CodeIndex::kNone || addr >= before + m_code.at(before).len;
}

void Writer::add_label(uint64_t addr, const std::string& name)
{
    if (!m_taken.insert(name).second)
        return;
    m_names[addr].push_back(name);
}

bool Writer::runtime_data(uint64_t addr) const
{
    return std::any_of(m_runtime_data.begin(), m_runtime_data.end(),
                       [&](const auto& st) { return addr >= st.first && addr < st.second; });
}

void Writer::assign_labels()
{
    auto has_name = [&](uint64_t a) { return m_names.count(a) != 0; };
    auto generated = [&](uint64_t a) { return (m_code.count(a) ? "L_" : "d_") + hex(a); };

    if (m_compiled && m_main && labelable(m_main))
        add_label(m_main, "main");
    for (const auto& [addr, sym] : m_copy)
        add_label(addr, nasm_name(sym));
    for (const auto& [table, targets] : m_jtab) {
        // Entries are written relative to the table: it needs a name too.
        if (!has_name(table) && labelable(table))
            add_label(table, generated(table));
        for (uint64_t t : targets)
            if (!has_name(t) && labelable(t))
                add_label(t, "L_" + hex(t));
    }
    // One name each address, but where one section ends and the next
    // starts, one for each: the end's stays with its section.
    std::set<uint64_t> ends_named;
    for (const auto& sym : m_img.m_symbols) {
        if (!usable_name(sym.name) || !labelable(sym.addr))
            continue;
        if (m_compiled && c_runtime_name(sym.name))
            continue;
        // Only a section written here can hold it at its end.
        const bool end = sym.section_end && std::any_of(m_secs.begin(), m_secs.end(), [&](const Sec& s) {
            return s.addr + s.size == sym.addr && !(s.tls && !s.in_file);
        });
        auto named = m_names.find(sym.addr);
        bool start_named = named != m_names.end()
            && std::any_of(named->second.begin(), named->second.end(), [&](const std::string& n) { return !m_end_names.count(n); });
        if (end ? ends_named.count(sym.addr) : start_named)
            continue;
        const std::string name = nasm_name(sym.name);
        if (m_taken.count(name))
            continue;
        add_label(sym.addr, name);
        if (end) {
            ends_named.insert(sym.addr);
            m_end_names.insert(name);
        }
    }
    // Every name another module may bind to stays, beside the one chosen
    // for its address: a library that calls the program's free must reach
    // the same function the program's malloc pairs with.
    for (const auto& [value, name] : exports())
        if (labelable(value))
            add_label(value, name);
    // The linker starts the program at _start: the entry gets that name,
    // as its only name or next to the one a symbol gave it.
    if (!m_flat && !m_compiled && labelable(m_img.m_entry))
        add_label(m_img.m_entry, "_start");
    // The linker names the loader's first and last calls in the dynamic
    // section after these symbols.
    if (m_own_addresses)
        for (const auto& [at, name] : { std::pair { m_init, "_init" }, std::pair { m_fini, "_fini" } })
            if (at && labelable(at))
                add_label(at, name);
    for (const auto& [addr, code] : m_code) {
        const Reach insn = reach_of(addr);
        if (insn.has_target) {
            auto plt = m_plt.find(insn.target);
            if ((insn.is_call || insn.is_jump) && plt != m_plt.end())
                m_used.insert(plt->second);
            if (!has_name(insn.target) && labelable(insn.target))
                add_label(insn.target, (insn.is_call ? "fn_" : "L_") + hex(insn.target));
        }
        // The address of a section's end, taken where another section or
        // a linker's table starts: the end (the loop's __stop_X).
        bool stop = false;
        if (insn.has_mem && bounded_section(insn.mem, true)) {
            const std::string name = stop_name(insn_at(addr));
            stop = !name.empty();
            if (stop && !m_end_names.count(name) && !m_taken.count(name) && m_stop_names.emplace(insn.mem, name).second)
                m_taken.insert(name);
        }
        if (insn.has_mem && !stop) {
            auto got = m_gotsym.find(insn.mem);
            if (got != m_gotsym.end())
                m_used.insert(got->second);
            else if (m_compiled && m_own_tls.count(insn.mem))
                ; // named by its variable
            else if (m_tls_got.count(insn.mem))
                m_used.insert("dlsym");
            else if (linker_slot(insn.mem) && !m_ifunc_slot.count(insn.mem))
                m_got_copy[insn.mem] = 0;
        }
        for (uint64_t r : insn.refs) {
            if (m_code.count(r))
                m_address_taken.insert(r);
            use_library_name(r, Stub::AsAddress);
            if (stop && r == insn.mem)
                continue;
            if (!has_name(r) && labelable(r))
                add_label(r, generated(r));
        }
    }
    for (const auto* resolvers : { &m_ifunc_stub, &m_ifunc_slot })
        for (const auto& [at, resolver] : *resolvers)
            if (!has_name(resolver) && labelable(resolver))
                add_label(resolver, "fn_" + hex(resolver));
    // Thread-local zero data writes its own (its addresses are also those
    // of the sections after it).
    for (uint64_t at : own_tls_addresses())
        if (const Sec* s = section_at(at); s && s->tls && s->in_file)
            add_label(at, own_tls_name(at));
    // The linker's table holds what the loader computes: the copied slots
    // point where a relocation says, in a static program where the file does.
    for (auto& [slot, value] : m_got_copy) {
        uint64_t off = 0;
        auto rel = m_relative.find(slot);
        if (rel != m_relative.end()) {
            value = rel->second;
        } else if (m_img.addr_to_off(slot, &off) && off + (m_bits == 64 ? 8 : 4) <= m_img.m_data.size()) {
            value = numfmt::le_value(&m_img.m_data[off], m_bits == 64 ? 8 : 4);
        }
        if (!use_library_name(value, Stub::Always) && value && !has_name(value) && labelable(value))
            add_label(value, generated(value));
        if (m_code.count(value))
            m_address_taken.insert(value);
    }
    for (uint64_t slot : m_own_slots) {
        uint64_t target = m_relative.at(slot);
        if (!has_name(target) && labelable(target))
            add_label(target, generated(target));
    }
    // The C runtime's own objects hold pointers of their own; only a C
    // program has such stretches, every other program's slots all count.
    std::vector<std::pair<uint64_t, uint64_t>>& stretches = m_runtime_data;
    stretches.clear();
    const auto& syms = m_img.m_symbols;
    for (size_t i = 0; m_compiled && i < syms.size(); ++i) {
        if (!c_runtime_name(syms[i].name))
            continue;
        uint64_t end = syms[i].addr + syms[i].size;
        if (syms[i].size == 0) {
            end = syms[i].addr + 16;
            for (const auto& other : syms) {
                if (other.addr > syms[i].addr && other.addr < end)
                    end = other.addr;
                // A marker such as data_start that shares its address
                // with the program's own object covers nothing of it.
                if (other.addr == syms[i].addr && !c_runtime_name(other.name))
                    end = syms[i].addr;
            }
            // Nor does it reach into the next section (the init table's
            // last entry is followed by the program's own pointers); one
            // at a section's end marks no byte at all.
            const Sec* s = section_at(syms[i].addr);
            end = s && !syms[i].section_end ? std::min(end, s->addr + s->size) : syms[i].addr;
        }
        stretches.push_back({ syms[i].addr, end });
    }
    for (const auto& [slot, target] : m_relative) {
        const Sec* s = section_at(slot);
        if (!s || s->exec)
            continue;
        if (m_code.count(target))
            m_address_taken.insert(target);
        // A pointer to an object of a library is written with its name.
        use_library_name(target, Stub::AsAddress);
        bool in_runtime = runtime_data(slot);
        uint64_t around = 0;
        if (in_runtime || has_name(target))
            continue;
        if (labelable(target))
            add_label(target, generated(target));
        else if (inside_pointer(target, &around) && !has_name(around) && labelable(around))
            add_label(around, generated(around));
    }
    for (const auto& [slot, sym] : m_absym)
        if (section_at(slot))
            m_used.insert(sym);
}

} // namespace reasm
