#pragma once
// The working state of one conversion to source, shared by the steps of
// reasm: reading the dynamic-linking tables, code discovery and labelling,
// emission and the rebuild check.
#include "elf/binimage.h"
#include "x86/disasm.h"
#include "reasm/reasm.h"
#include "reasm/reasm_codeindex.h"
#include "reasm/reasm_layout.h"
#include "proc/build.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reasm {

// One output section.
struct Sec {
    std::string name;
    uint64_t addr = 0;
    uint64_t size = 0;
    uint64_t off = 0; // file offset of the first byte
    bool exec = false;
    bool write = false;
    bool in_file = false; // false for a section without file bytes, like .bss
    uint64_t align = 0;   // the alignment the file states
    bool tls = false;     // thread-local data; a .tbss takes no address range of its own
    bool array = false;   // constructor or destructor pointers of a C program
    bool note = false;
    bool joined = false; // filed inside a table ld makes: no header of its own, never pinned, its own alignment
};

// Source line (1-based) -> address of the instruction written on it. Lines
// are added in increasing order as the text is written, so a sorted vector
// serves: a third of a map's memory for millions of lines.
class LineMap {
public:
    using value_type = std::pair<int, uint64_t>;
    using const_iterator = std::vector<value_type>::const_iterator;

    LineMap() = default;
    LineMap(std::initializer_list<value_type> rows)
    {
        for (const auto& [line, addr] : rows)
            add(line, addr);
    }
    bool operator==(const LineMap&) const = default;

    void add(int line, uint64_t addr)
    {
        if (m_rows.empty() || m_rows.back().first < line) {
            m_rows.emplace_back(line, addr);
            return;
        }
        auto it = std::lower_bound(m_rows.begin(), m_rows.end(), value_type(line, 0), by_line);
        if (it != m_rows.end() && it->first == line)
            it->second = addr;
        else
            m_rows.insert(it, { line, addr });
    }
    const_iterator find(int line) const
    {
        auto it = std::lower_bound(m_rows.begin(), m_rows.end(), value_type(line, 0), by_line);
        return it != m_rows.end() && it->first == line ? it : m_rows.end();
    }
    size_t count(int line) const { return find(line) != m_rows.end(); }
    const_iterator begin() const { return m_rows.begin(); }
    const_iterator end() const { return m_rows.end(); }
    bool empty() const { return m_rows.empty(); }
    size_t size() const { return m_rows.size(); }
    int last_line() const { return m_rows.empty() ? 0 : m_rows.back().first; }
    void clear() { std::vector<value_type>().swap(m_rows); }

private:
    static bool by_line(const value_type& a, const value_type& b) { return a.first < b.first; }
    std::vector<value_type> m_rows;
};

struct EhFrame;

// The section that names every library function a C program kept at its
// own addresses calls, so that the linker makes each stub.
inline constexpr const char* kStubNames = ".stub_names";

struct Writer {
    explicit Writer(const BinImage& img)
        : m_img(img)
    {
    }

    // Decides what is written and finds the code; false when the image
    // cannot be written as buildable source.
    bool setup();
    // Reads libraries, imports and relocated pointers of an ELF program.
    void read_dynamic();
    // Links with the loader the program names, and with its C library.
    void use_own_loader();
    // For a static C program: the functions and objects of the C library
    // it carries, found by the names the system's C library exports.
    void read_static_imports();
    // Writes the whole source into the file at `path`, created anew; the
    // instructions at the addresses in `as_bytes` become "db" lines. The
    // text can be many times the input, so it is never held whole. False
    // when the file could not be written.
    bool emit(const std::set<uint64_t>& as_bytes, LineMap* lines, const std::string& path);
    // The same into memory, for when no file can be written.
    std::string emit_text(const std::set<uint64_t>& as_bytes, LineMap* lines);
    // The line emit writes for an instruction, with the text it gives
    // (its spelling) and whether the line holds its bytes instead.
    std::string instruction_line(const dis::Insn& insn, bool as_bytes, std::string* text, bool* bytes) const;

    std::string label(uint64_t addr) const;
    // The label, or for an address inside a library's object "name + offset".
    std::string address_name(uint64_t addr) const;
    // The library object (copy-relocated or carried) that holds the address
    // past its start, with the offset; null for none.
    const std::string* inside_copy(uint64_t addr, uint64_t* offset) const;
    // Whether a library function's stub at the address is named by it.
    enum class Stub {
        Always,    // a linker slot's value
        AsAddress, // an address the code or the data uses: where function addresses are names, unlabelled
        Never,
    };
    // Marks as used the library name the address stands for: the function
    // whose stub it is, the object it is or lies inside. True when it had one.
    bool use_library_name(uint64_t addr, Stub stub);
    uint64_t copy_size(uint64_t addr) const; // of the object at exactly addr
    // The pointer slot (relocated or proven) that holds the address past
    // its first byte.
    bool inside_pointer(uint64_t addr, uint64_t* slot) const;
    void labels_at(uint64_t addr);
    // Names of symbols at the end of the section that defines them
    // (__stop_X): written there, never as the first of the next section.
    std::set<std::string> m_end_names;
    void end_labels_at(uint64_t end);
    void line(const std::string& text);
    // Bytes after the image: whether the file has them, and the lines that
    // keep them out of the build (first and last in the source).
    bool after_image() const;
    void open_after_image();
    void emit_after_image();

    // Queries used by several steps.
    const Sec* section_at(uint64_t addr) const; // first section with addr <= a < addr + size
    bool is_code(uint64_t addr) const;          // in a section with exec and in_file
    bool in_some_section(uint64_t addr) const;  // addr <= a <= addr + size (end included)
    bool labelable(uint64_t addr) const;
    void add_label(uint64_t addr, const std::string& name);
    std::vector<uint64_t> instruction_refs(const dis::Insn& insn) const;
    bool far_target(const dis::Insn& insn, uint64_t* target) const;
    // Text of an instruction with its operands rewritten to labels; sets
    // `force_bytes` when NASM cannot spell it with the same encoding.
    std::string rewrite(const dis::Insn& insn, bool* force_bytes) const;

    // Tries spellings that pin the encoding for the instructions at these
    // addresses; returns how many found one (kept in m_spelling).
    int find_spellings(const std::set<uint64_t>& addrs);

    uint64_t m_main = 0;
    const BinImage& m_img;
    bool m_compiled = false;
    bool m_readonly = false;
    // Position-independent (an ELF of type 3): only RIP-relative operands
    // and relocations hold addresses; every other number is a number.
    bool m_pic = false;
    bool m_static = false; // a C program that carries its libraries
    // A program of the C runtime linked again with ld alone at its own
    // addresses, with its own start code: cc would move numbers that
    // nothing proves to be addresses or not.
    bool m_own_addresses = false;
    uint64_t m_init = 0, m_fini = 0; // what the dynamic section names the loader's first and last calls
    tc::LinkOpts m_link; // as ld takes them
    // A program that ld.lld linked on its own (its ".comment" says so, and
    // ld.lld is here): linked by it again through cc, as GNU ld lays out
    // headers and segments otherwise.
    bool by_lld() const;
    // The options every rebuild uses and the heading prints: m_link, for a
    // program of lld as cc takes them, for a C program that exports
    // anything with "-rdynamic".
    tc::LinkOpts link() const;
    std::vector<std::string> m_needed;
    std::map<uint64_t, std::string> m_plt;
    std::map<uint64_t, std::string> m_gotsym;
    std::map<uint64_t, uint64_t> m_relative;
    std::map<uint64_t, std::string> m_absym;
    std::map<uint64_t, int64_t> m_addend; // of an absolute symbol slot, when not 0
    std::set<std::string> m_weak;         // imports bound weakly: declared weak, so the link needs no definition
    std::map<uint64_t, std::string> m_copy;
    // Slots the loader relocates in a way the source cannot name (a kind
    // not read here, or a symbol NASM cannot spell): slot -> kind.
    std::map<uint64_t, uint32_t> m_unnamed_reloc;
    // Slots of the linker's offset table (not written as such: cc makes its
    // own) that the code reads directly; the source keeps a copy of each,
    // holding what the loader would put there (an address or a number).
    std::map<uint64_t, uint64_t> m_got_copy;
    std::map<uint64_t, std::string> m_tls_got; // slot -> thread-local import whose offset it holds
    // Slots that hold the offset of one of the program's own thread-local
    // variables -> its address. A C program's code reads them as the
    // linker's slot of that variable ("wrt ..gottpoff"), which the rebuild
    // fills with the same offset, as its thread-local segment keeps its shape.
    std::map<uint64_t, uint64_t> m_own_tls;
    // The thread-local variables the program exports (a library it loads
    // uses them): address -> name. Written under that name, global.
    std::map<uint64_t, std::string> m_tls_exports;
    std::string own_tls_name(uint64_t addr) const;
    std::set<uint64_t> own_tls_addresses() const;
    // Thread-local zero data: its size, with the labels of those variables.
    void emit_tbss(const Sec& sec);
    // Indirect functions of the program itself: the PLT stub or slot the
    // loader fills from a resolver -> that resolver. The source calls
    // through a slot of its own that a first constructor fills.
    std::map<uint64_t, uint64_t> m_ifunc_stub;
    std::map<uint64_t, uint64_t> m_ifunc_slot;
    bool linker_slot(uint64_t addr) const; // in .got or .got.plt, which the source leaves to cc
    // An address of m_plt in the data is the library function's: its stub
    // at a fixed address, the carried function itself in a static program.
    bool function_addresses_named() const { return !m_pic || m_static; }
    std::string got_copy_value(uint64_t slot) const;
    std::map<uint64_t, std::vector<uint64_t>> m_jtab;
    std::set<uint64_t> m_guessed; // starts taken from data words that only look like code addresses
    std::set<uint64_t> m_functions; // starts the unwind tables name: code even where used as data
    std::set<std::string> m_imports;
    std::set<std::string> m_used;
    // The imports the source names, in the order of the program's dynamic
    // symbol table, which the linker builds in the order it meets them
    // (its string table too); those it lacks come last.
    std::vector<std::string> extern_order() const;
    // What the program's dynamic symbol table offers other modules, by
    // address; several names may share one (free and its interceptor).
    std::vector<std::pair<uint64_t, std::string>> exports() const;
    // The labels of what a C program exports to the libraries it loads (a
    // plugin calls back into it): declared global, and the rebuild links
    // with "-rdynamic" to export them again.
    std::vector<std::string> exported_labels() const;
    std::set<std::string> m_emitted;
    bool m_flat = false;
    uint64_t m_org = 0;
    int m_bits = 64;
    std::vector<Sec> m_secs;
    // The instructions found; their full records (text, bytes, operands)
    // are decoded again from the image when needed.
    CodeIndex m_code;
    dis::Insn insn_at(uint64_t addr) const; // decoded again; addr is in m_code
    std::map<uint64_t, std::vector<std::string>> m_names;
    std::string m_out; // the text, or the part of it not yet in the file
    int m_out_fd = -1;
    bool m_out_failed = false;
    int m_line = 0;
    ElfLayout m_layout;
    std::set<uint64_t> m_own_slots; // entries of constructor arrays that the program itself adds
    // The tool that stopped the last failed rebuild, and its first error
    // line; written by the check, which sees the writer as const.
    struct Failure {
        std::string tool, line;
        std::string segments[2]; // the first segment that differs: rebuilt, original
        int limit_ms = 0;        // the time limit that ended the tool, when one did
        std::string system;      // the system's reason the build could not go on, when it was one
        std::string missing;     // what the build lacks (tools, libraries), when it lacked any
    };
    mutable Failure m_failure;
    // Operands of the last emission that name an address of the original
    // where the source has no label for it: (line, value), the first few,
    // and how many in all. Only a C program is rebuilt at new addresses.
    std::vector<std::pair<int, uint64_t>> m_unproven;
    int m_unproven_count = 0;
    void note_unproven(const dis::Insn& insn, const std::string& text, bool as_bytes);
    // Code of the large model reaches the linker's offset table as a 64-bit
    // distance from an instruction next to it, and data, slots and stubs as
    // 64-bit offsets from that table: plain numbers to NASM, which cc's new
    // layout makes wrong. What such a number of this instruction leads to,
    // or 0. m_large_model: -1 until the code is searched for a table base.
    uint64_t offset_table_number(const dis::Insn& insn);
    uint64_t offset_table() const; // where the large model's offsets count from, or 0
    bool loads_table_base(uint64_t addr, uint64_t value) const;
    bool large_model(); // the code reaches the linker's tables by such numbers
    int m_large_model = -1;
    // No size of the linker's symbol table gives the stubs the order they
    // had (another linker laid them out): a program kept at its own
    // addresses calls them by name, never by number.
    bool m_plt_unmatched = false;
    // A static program's own data: the objects its written code refers to
    // and those their pointers lead to (start -> end). The carried C
    // library's other data is never read by the rebuilt program. Empty
    // without symbols, when every word counts.
    std::map<uint64_t, uint64_t> m_program_data;
    bool program_data(uint64_t addr) const;
    // Where data at an address that no sized symbol holds ends, as far as
    // it can be told.
    uint64_t anonymous_end(uint64_t addr) const;
    // The C runtime's own objects of a C program (start, end), which hold
    // pointers of their own that cc makes anew.
    std::vector<std::pair<uint64_t, uint64_t>> m_runtime_data;
    bool runtime_data(uint64_t addr) const;
    void unproven(uint64_t value); // on the next line
    bool in_original(uint64_t addr) const; // inside a section of the image
    // The personality routine of a written function that catches or cleans
    // up while the stack unwinds, by name (or address); empty for none.
    std::string unwinding() const;
    // The written code throws C++ exceptions itself (it calls what a
    // "throw" compiles to); else only the libraries it calls can.
    bool throws() const;
    // The unwind tables of the written functions as source lines, when a
    // program rebuilt through cc carries them (empty otherwise).
    std::vector<std::string> m_unwind;
    size_t m_unwind_fdes = 0;   // entries it holds
    bool m_unwind_lost = false; // the rebuild's linker did not index them all
    bool unwind_indexed(const BinImage& rebuilt) const;
    bool carry_unwind();
    bool unwind_writable_in_place(const EhFrame& eh) const;
    bool carry_unwind_in_place();
    bool unwind_markers_only() const;
    bool relinked_in_place() const;
    // Position-independent, with no loader and no library: it relocates
    // itself through its dynamic section.
    bool static_pie() const;
    // A relocation table that holds indirect functions' entries alone.
    bool only_irelative(const ElfSec& rel) const;
    // A section the linker names bounds for (__start_X, __stop_X: its name
    // a C identifier that its script does not know) that starts at addr,
    // or with at_end, ends there; else null.
    const Sec* bounded_section(uint64_t addr, bool at_end) const;
    // The name of the end of such a section that an address-only operand
    // (lea) of insn means, else empty.
    std::string stop_name(const dis::Insn& insn) const;
    // The section such an address the code refers to starts, unless the
    // address is rather the end of one whose start the code refers to too.
    const Sec* walked_section(uint64_t addr) const;
    mutable std::map<uint64_t, bool> m_end_walked; // such an address: whether the code refers to the start of the section it ends
    std::map<uint64_t, std::string> m_stop_names; // section end -> its name, where no symbol named it
    std::vector<uint64_t> landing_pads() const;
    bool code_ref(uint64_t addr, std::string* expr);
    bool data_ref(uint64_t addr, std::string* expr);
    bool eh_line(uint8_t enc, uint64_t target, bool code, std::vector<std::string>* out);
    bool carry_lsda(uint64_t lsda, uint64_t func, const std::string& name, std::vector<std::string>* out);
    std::map<uint64_t, std::string> m_spelling; // instruction text that gives exactly its bytes
    std::set<uint64_t> m_spell_tried;
    // A C program's jumps that were short in the original. Each is written
    // with a size: "short" where its distance provably stays in range at
    // the places cc gives the code, else "near". Left to NASM, a size
    // chosen between aligns can swing from pass to pass and never settle.
    // Code whose address the program takes (an operand or a data pointer
    // names it), not only jumps to: a function, even when only a jump
    // target's name was given to it. C++ marks a pointer to a virtual
    // member function by the lowest bit, so such code at an even address
    // must stay at one.
    std::set<uint64_t> m_address_taken;
    // An "align 2" goes before the instruction at addr (a C program only).
    bool aligned_start(uint64_t addr) const;
    std::vector<uint64_t> m_short; // sorted
    std::set<uint64_t> m_far;      // refused by NASM as short: written near
    void size_jumps(const std::set<uint64_t>& as_bytes);
    // Moves the short jumps of a C program out of `refused` into m_far;
    // true when any moved.
    bool widen_jumps(std::set<uint64_t>* refused);

private:
    // What discovery starts from: where the program starts, the other
    // addresses known to be code, and those it never follows.
    struct Seeds {
        uint64_t start = 0;
        std::vector<uint64_t> list;
        std::set<uint64_t> skip;
    };
    // The steps of setup, in order.
    void setup_flat(Seeds* seeds); // a raw or DOS .com image: one section at its origin
    bool setup_elf(Seeds* seeds);  // false for an ELF kind no source rebuilds, or nothing to write
    // Whether the program is rebuilt through cc or at its own addresses,
    // and the sections that are written for it.
    void choose_rebuild();
    void choose_link_options();
    // Sorts the sections by address and drops thread-local zero data
    // that others overlap; false when none is left.
    bool keep_writable_sections();
    void c_program_seeds(Seeds* seeds); // main and what the program reaches of its own
    void own_seeds(Seeds* seeds);       // symbols, the loader's calls, unwind starts, pointers
    bool index_code();                   // false when the code sections are no program's
    void discover_all(Seeds* seeds);
    // Rounds of discovery from what `find` adds, until it adds nothing.
    void discover_more(Seeds* seeds, int rounds, const std::function<std::vector<uint64_t>()>& find);
    // A C program at a fixed address whose written numbers still hold
    // addresses of the original: it is better linked at its own.
    bool numbers_want_own_addresses();
    void finish_setup(); // the unwind areas carried, the PLT's order, the entry
    void discover(uint64_t start, const std::vector<uint64_t>& first_seeds, const std::set<uint64_t>& skip);
    // What discovery reads of an instruction, kept so that its passes
    // decode each address once; only while the setup runs.
    struct Seen {
        uint64_t target = 0; // of a branch
        // First of its addresses in m_seen_refs: the memory operand's
        // first when it has one, and after the nrefs a far branch's target.
        uint32_t refs = 0;
        uint8_t nrefs = 0;
        uint8_t len = 0; // 0: no instruction
        uint8_t flags = 0;
    };
    Seen seen(uint64_t addr, const Sec& sec);
    // What naming needs of an instruction: discovery's record while it is
    // kept, else a decode.
    struct Reach {
        bool has_target = false, is_call = false, is_jump = false, has_mem = false;
        uint64_t target = 0, mem = 0;
        std::vector<uint64_t> refs;
    };
    Reach reach_of(uint64_t addr) const;
    std::vector<uint32_t> m_seen_at; // per byte the code index covers: 0, or 1 + the index in m_seen
    std::vector<Seen> m_seen;
    std::vector<uint64_t> m_seen_refs;
    uint64_t find_main() const;
    void find_absolute_pointers();
    void collect_sections();
    bool unsettled_words();
    void match_plt_order();
    void own_data_before_copies();
    bool relinkable_in_place() const;
    bool system_c_library() const; // the program says it was linked with the system's C library
    bool reads_own_code() const;   // its runtime reads tables of its own code addresses
    bool proven_pointer(uint64_t slot, uint64_t value) const;
    std::vector<uint64_t> gap_starts() const;
    std::vector<uint64_t> pointed_functions(const std::set<uint64_t>& skip) const;
    void find_program_data();
    void data_words(const std::function<void(uint64_t slot, uint64_t value)>& fn) const;
    bool calls_pc_thunk() const;
    // An instruction found so far starts inside [addr, addr + len) after
    // addr, or reaches into addr from before it.
    bool overlaps_code(uint64_t addr, uint64_t len) const;
    void assign_labels();
    void emit_all(const std::set<uint64_t>& as_bytes, LineMap* lines);
    void flush_out();
    void emit_section(const Sec& sec, const std::set<uint64_t>& as_bytes, LineMap* lines);
    void emit_instruction(const dis::Insn& insn, const std::set<uint64_t>& as_bytes, LineMap* lines);
    void emit_data(uint64_t off, uint64_t n);
    std::string section_line(const Sec& sec) const;
    uint64_t first_own(const Sec& sec) const;
    void find_own_constructors(const std::set<uint64_t>& runtime, std::vector<uint64_t>* seeds);
    void emit_array(const Sec& sec);
    void emit_own_slots();
    bool build_id_option(const BinImage::Section& note);

    std::set<std::string> m_taken; // label names already given to an address
    // Labels written right after an instruction: where it ends, whatever
    // length NASM gives it.
    std::map<uint64_t, std::string> m_after;
    bool m_own_wanted = false;     // kept at its own addresses whatever the first look finds

public:
    // A C program whose numbers cannot all be told from addresses (a
    // static one without symbols: nothing tells its C library from its
    // own code) is tried at its own addresses first, then through cc.
    enum class Route { InPlace, ThroughCc };
    Route m_route = Route::InPlace;
    bool m_c_in_place = false; // a C program taken to its own addresses
};

// The unwind tables (.eh_frame) as read: positions are offsets in the
// section, addresses those of the image.
struct EhCie {
    size_t off = 0, end = 0;
    uint8_t enc = 0;        // of the entries' addresses
    bool augmented = false; // 'z': entries carry their augmentation's length
    int lsda_enc = -1;      // 'L': entries point to their area in this encoding
    uint64_t caf = 1;       // code alignment factor
    bool has_personality = false;
    uint8_t penc = 0;
    size_t pfield = 0;        // where the personality pointer is
    uint64_t personality = 0; // the routine, or with penc & 0x80 a word that holds it
    bool readable = false;
};
struct EhFde {
    size_t off = 0, end = 0, cie = 0;
    uint64_t begin = 0, range = 0;
    size_t aug_at = 0, lsda_field = 0, cfa_at = 0;
    uint64_t lsda = 0; // the area of catches and cleanups, 0 for none
    bool readable = false;
};
struct EhFrame {
    const BinImage::Section* sec = nullptr;
    const uint8_t* d = nullptr;
    size_t size = 0;
    std::map<size_t, EhCie> cies;
    std::vector<EhFde> fdes;
};
// False when the image has no unwind tables.
bool read_eh_frame(const BinImage& img, EhFrame* eh);
// A pointer of the unwind tables in its encoding, read at p (the field's
// address is addr); false for an encoding not read here.
bool eh_pointer(const uint8_t* d, size_t end, size_t* p, uint8_t enc, uint64_t addr, int bits, uint64_t* out);

// Other ways to write an instruction's text (given with its labels) that
// may make NASM choose exactly the instruction's encoding.
std::vector<std::string> spellings(const dis::Insn& insn, int bits, const std::string& text);

// Section-name sets of the setup.
bool made_by_linker(const std::string& section);

// A relocation's type, from the info word of a 64-bit (RELA) or 32-bit
// (REL) entry; and whether it fills an indirect function's slot from its
// resolver (R_X86_64_IRELATIVE, R_386_IRELATIVE).
inline uint32_t reloc_type(uint64_t info, bool is64)
{
    return uint32_t(is64 ? info & 0xFFFFFFFF : info & 0xFF);
}
inline bool irelative_type(uint32_t type, bool is64)
{
    return type == (is64 ? 37u : 42u);
}
bool c_start(const std::string& section);
// Output sections GNU ld's default script names; it files any other by its
// kind, after an earlier section of that kind.
bool in_linker_script(const std::string& section);
// The output section ld files an input section of another linker's name
// under (the name itself for most).
std::string ld_output_section(const std::string& section);
// Where GNU ld's script puts a section it names, as a rank (later is
// higher); -1 for another.
int script_rank(const std::string& section);
// Sections of pointers to functions the C runtime calls before or after main.
bool constructor_array(const std::string& section);

// Assembles and links the source in the file at asm_path (as emit wrote it)
// again and compares the result with the
// image. True when the rebuild succeeded; `differing` gets the instructions
// NASM encoded differently (or rejected), `same` whether every byte matched,
// `why` what stopped the build or that the bytes differ (with the detail of
// Missing and System in the writer's failure).
// `moved`, when given, tells whether a section landed at another address.
// With Assembly::Kept the text is the last check's, linked again.
bool check(const Writer& w, const BinImage& image, const std::string& asm_path, const LineMap& lines,
           std::set<uint64_t>* differing, bool* same, Why* why, bool* moved = nullptr,
           tc::Assembly assembly = tc::Assembly::Fresh);

// The first name of each address, which the source uses, sorted by name:
// a third of what a hash map of them takes.
using LabelIndex = std::vector<std::pair<std::string_view, uint64_t>>;
LabelIndex label_index(const Writer& w);
// The address of the label, or null.
const uint64_t* find_label(const LabelIndex& labels, std::string_view name);

// Assembles, once each, the instruction texts of the emitted source whose
// bytes do not depend on where they stand, in a side file, and adds to
// `differing` the instructions whose text gives other bytes. False when
// nothing could be assembled.
bool check_lines(const Writer& w, const std::string& asm_path, const LineMap& lines, std::set<uint64_t>* differing);

// The program of the build's last command, which failed ("ld" when the C
// compiler's linker failed), and the first line of its output that tells
// why; empty when the log names none.
std::string failed_tool(const tc::BuildResult& br, std::string* first_error);
// The system's reason a build stopped (a tool that could not start or that
// a signal ended, a file that could not be read or written: no
// descriptors, no processes), empty when a tool itself refused the source.
std::string system_failure(const tc::BuildResult& br);

// True when the build failed because a tool's time limit ended it; the
// tool and the limit go to the writer's failure.
bool ended_by_limit(const tc::BuildResult& br, const Writer& w);

// Marks for bytes the instructions on the source lines NASM reported an
// error for, so that a form NASM rejects does not end the conversion.
void errors_to_instructions(const std::vector<tc::Diag>& diags, const std::string& asm_path, const LineMap& lines,
                            std::set<uint64_t>* differing);

// The note on the bytes after the image, empty without them. `checked`: the
// last rebuild is in the work folder and the source in its file, and the
// bytes NASM writes alone from it are compared with the original's; a
// result that differs, or is unchecked, loses its VERIFIED or "rebuilt".
std::string keep_after_image(const Writer& w, const std::string& asm_path, bool checked, Result* r);
// The command that writes them and appends them to the built program.
std::string after_image_step();

// Adds a word to a blank-separated list (libraries, linker options); an
// empty word adds nothing.
void append_word(std::string& list, const std::string& word);

// A section name as NASM reads it in a "section" line.
std::string section_name(const std::string& name);

// "..gotpcrel", or "..got" for a NASM that refuses the newer keyword.
std::string got_wrt();

} // namespace reasm
