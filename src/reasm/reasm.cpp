// The conversion driver: set up, emit, rebuild and compare until NASM gives
// back the same bytes (at most eight builds), then add the heading and the
// notes that tell the reader what was checked.
#include "base/l10n.h"
#include "x86/image_load.h"
#include "proc/needs.h"
#include "reasm/reasm_impl.h"

#include "base/files.h"
#include "base/textutil.h"
#include "elf/elf_read.h"
#include "proc/beside.h"
#include "proc/linker.h"
#include "proc/run.h"
#include "proc/tools.h"
#include "proc/workdir.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <fstream>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace reasm {

namespace {

constexpr int kMaxBuilds = 8;
constexpr int kMaxSpellRuns = 8;
// The size of source from which the sections are placed in a build of
// their own first: below it NASM takes little more than its start.
constexpr uint64_t kSkeletonFrom = 16 << 10;
// Peak memory per byte of the file, measured on the files that decode into
// the most instructions (zero bytes: one instruction per two bytes) with
// bench/reasm_size.sh (27 at 8 and 32 MiB), and a little over it.
constexpr uint64_t kBytesPerFileByte = 32;

// File, section and library names go into comments and reach terminals: a
// line break would end the comment and put the rest of the name into the
// source.
std::string one_line(const std::string& s) { return textutil::printable(s, textutil::Escape::Terminal); }

std::string note(const std::string& text)
{
    return "; " + one_line(L10n::plain(text)) + "\n";
}

// What a refused image kind still gets: a plain listing to read.
std::string reading_listing(const BinImage& image)
{
    std::string s = note(L10n::tr("dis.why.format"));
    s += image.m_bits == 16 ? "bits 16\n" : image.m_bits == 32 ? "bits 32\n" : "bits 64\n";
    for (const auto& range : image.code_ranges()) {
        s += "\n; " + (range.name.empty() ? std::string("code") : one_line(range.name)) + "\n";
        if (range.off >= image.m_data.size())
            continue;
        uint64_t n = std::min<uint64_t>(range.size, image.m_data.size() - range.off);
        for (const auto& insn : dis::sweep(image.m_data.data() + range.off, n, range.addr, image.m_bits, n)) {
            std::string name = image.symbol_at(insn.addr, true);
            if (!name.empty() && usable_name(name))
                s += nasm_name(name) + ":\n";
            s += "    " + pad(insn.text) + "; " + hex(insn.addr) + "\n";
        }
    }
    return s;
}

// The linker's tables that a program's code reaches at their addresses.
const std::set<std::string> kReachedTables = { ".got", ".got.plt", ".plt", ".plt.got", ".plt.sec" };

// Which moved sections get their address.
enum class Pin {
    Any,
    // While instructions still change length, a section may have moved only
    // because one before it grew or shrank: it is pinned only when the one
    // before it kept its address and its size.
    OnItsOwn,
};

// Whether the section lies right after the one before it in the original
// (any allocated one, also those the linker makes), as the linker would
// put it: else it follows nothing and needs its own address. Neither does
// one that another linker put after another section than ld's script puts
// before it (gold's .fini_array before .init_array).
bool follows_predecessor(const Writer& w, const std::string& name, uint64_t addr, uint64_t align)
{
    const ElfSec* before = nullptr;
    for (const auto& s : w.m_layout.secs)
        if ((s.flags & kShfAlloc) && s.addr < addr && !((s.flags & kShfTls) && s.type == kShtNobits)
            && (!before || s.addr + s.size > before->addr + before->size))
            before = &s;
    if (!before)
        return true;
    const int rank = script_rank(name);
    if (rank >= 0 && script_rank(before->name) >= 0) {
        const ElfSec* script_before = nullptr; // what ld puts right before it
        for (const auto& s : w.m_layout.secs) {
            const int r = script_rank(s.name);
            if ((s.flags & kShfAlloc) && s.addr && r >= 0 && r < rank && (!script_before || r > script_rank(script_before->name)))
                script_before = &s;
        }
        if (script_before != before)
            return false;
    }
    align = std::max<uint64_t>(align, 1);
    const uint64_t end = before->addr + before->size;
    return end <= addr && (end + align - 1) / align * align >= addr;
}

bool follows_predecessor(const Writer& w, const Sec& sec)
{
    return follows_predecessor(w, section_name(sec.name), sec.addr, sec.align);
}

// Sets the spare entries of ld's dynamic section so that it is as long as
// the original's; false when it already is, or cannot be.
bool keep_dynamic_size(Writer* w, const elf::Headers& rebuilt)
{
    const ElfSec* was = nullptr;
    const elf::Section* now = nullptr;
    for (const auto& s : w->m_layout.secs)
        if (s.name == ".dynamic" && s.type != kShtNobits)
            was = &s;
    for (const auto& s : rebuilt.sections)
        if (s.name == ".dynamic")
            now = &s;
    const uint64_t entry = w->m_bits == 64 ? 16 : 8;
    if (!was || !now || was->size == now->size || was->size % entry || now->size % entry)
        return false;
    const std::string option = "--spare-dynamic-tags=";
    std::string& extra = w->m_link.extra;
    int64_t spare = 5; // ld's own
    const size_t at = (" " + extra).find(" " + option);
    if (at != std::string::npos)
        spare = std::atoll(extra.c_str() + at + option.size());
    spare += (int64_t(was->size) - int64_t(now->size)) / int64_t(entry);
    if (spare < 0)
        return false;
    if (at != std::string::npos) {
        const size_t end = extra.find(' ', at);
        extra.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
        while (!extra.empty() && extra.back() == ' ')
            extra.pop_back();
    }
    append_word(extra, option + std::to_string(spare));
    return true;
}

// A program laid out by another linker script: the linker gets the address
// of each section that landed elsewhere in the last rebuild, but only of
// the first of a run of such sections, as the rest follow it, and of each
// that lies after a gap in the original. Every option is printed with the
// source, so the fewer the better. False when nothing new could be pinned.
bool pin_moved_sections(Writer* w, Pin which)
{
    // Only the headers are read: the linked program can be large.
    const elf::Headers rebuilt = elf::read_file(tc::temp_dir() + "/reasm.out");
    if (!rebuilt.bits)
        return false;
    auto has_option = [w](const std::string& option) {
        return (" " + w->m_link.extra + " ").find(" " + option + " ") != std::string::npos;
    };
    // A static position-independent program's dynamic section lacks the
    // entries of a PLT that ld does not make: it keeps the room it had, as
    // everything after it would move else. Alone in its round: the moves
    // it ends need no pins.
    if (w->static_pie() && !w->m_compiled && keep_dynamic_size(w, rebuilt))
        return true;
    bool added = false, previous_moved = false, previous_kept = true, previous_pinned = false;
    for (const auto& sec : w->m_secs) {
        if (sec.joined)
            continue;
        const elf::Section* same_place = nullptr;
        for (const auto& s : rebuilt.sections)
            if ((s.flags & elf::kShfAlloc) && s.name == section_name(sec.name) && s.addr == sec.addr)
                same_place = &s;
        bool moved = !same_place;
        std::string option = "--section-start=" + section_name(sec.name) + "=0x" + hex(sec.addr);
        const bool pinned = has_option(option);
        // The thread-local sections must stay next to each other: both are
        // pinned (GNU ld puts .tbss after .bss otherwise). A pinned section
        // that ld's script does not name takes none after it along: ld
        // files those by their kind, after an earlier section of that
        // kind, so once sizes are exact they are pinned too, even one that
        // has its address in this build by chance.
        const bool after_pinned = which == Pin::Any && previous_pinned;
        if (((moved && ((!previous_moved && (which == Pin::Any || previous_kept)) || sec.tls
                        || !follows_predecessor(*w, sec) || after_pinned))
             || (after_pinned && !in_linker_script(section_name(sec.name))))
            && !pinned) {
            append_word(w->m_link.extra, option);
            added = true;
        }
        previous_pinned = has_option(option) && !in_linker_script(section_name(sec.name));
        previous_moved = moved;
        previous_kept = same_place && (!sec.in_file || same_place->size == sec.size);
    }
    // Sections the linker makes (the loader's name, the build-id note, the
    // dynamic tables) are not the source's: where the program had one
    // elsewhere than the linker puts it (after its notes, as Go's linker
    // does), it would overlap what was pinned there, so it keeps its own
    // address too.
    std::set<std::string> written;
    for (const auto& sec : w->m_secs)
        written.insert(section_name(sec.name));
    for (const auto& orig : w->m_layout.secs) {
        // The name becomes a word of the linker's options: a plain one only.
        const bool plain = orig.name.size() > 1 && orig.name[0] == '.'
            && std::all_of(orig.name.begin(), orig.name.end(), [](char c) { return isalnum((unsigned char)c) || c == '.' || c == '_' || c == '-'; });
        if (!plain || !(orig.flags & kShfAlloc) || (orig.flags & kShfTls) || orig.addr == 0 || written.count(orig.name))
            continue;
        const elf::Section* made = nullptr;
        for (const auto& s : rebuilt.sections)
            if ((s.flags & elf::kShfAlloc) && s.name == orig.name)
                made = &s;
        // Where the linker put it clear of every address the program had
        // (below a position-independent program's first section, say), it
        // stays there: pinned among the program's own sections, tables
        // that grew would overlap their neighbours.
        // (A C program kept at its own addresses has its loader's tables
        // made anew, of another size: only its own sections count.)
        auto overlaps = [made](uint64_t addr, uint64_t size) {
            return size && addr < made->addr + std::max<uint64_t>(made->size, 1) && made->addr < addr + size;
        };
        const bool in_the_way = made
            && (w->relinked_in_place()
                    ? std::any_of(w->m_secs.begin(), w->m_secs.end(), [&](const Sec& s) { return !s.tls && overlaps(s.addr, s.size); })
                    : std::any_of(w->m_layout.secs.begin(), w->m_layout.secs.end(), [&](const ElfSec& s) {
                          return (s.flags & kShfAlloc) && !(s.flags & kShfTls) && overlaps(s.addr, s.size);
                      }));
        // Such a program reads its library functions' slots and calls
        // their stubs where they were.
        const bool read_there = w->relinked_in_place() && kReachedTables.count(orig.name);
        std::string option = "--section-start=" + orig.name + "=0x" + hex(orig.addr);
        if (made && made->addr != orig.addr && (in_the_way || read_there) && !has_option(option)) {
            append_word(w->m_link.extra, option);
            added = true;
        }
    }
    return added;
}

// The sections alone, each as long as in the program, are placed by the
// linker as it will place the whole source, in a build that costs next to
// nothing: sections that land elsewhere are pinned before the first build
// of the whole source. Only for programs without libraries, whose linker
// makes no sections of its own that the skeleton would lack.
void pin_sections_first(Writer* w, const std::string& asm_path)
{
    // A C program kept at its own addresses: the linker's tables before
    // its sections may have another size than they had, so each section
    // after a gap gets its address at once, and so do the tables of its
    // library functions' slots and stubs, which its code reads there.
    if (w->relinked_in_place()) {
        // The thread-local sections stay together: when one is pinned, so
        // is the other (ld files .tbss in its place else, after the
        // sections pinned at its address).
        const bool tls_pinned = std::any_of(w->m_secs.begin(), w->m_secs.end(), [&](const Sec& sec) { return sec.tls && !follows_predecessor(*w, sec); });
        for (const auto& sec : w->m_secs)
            if (!follows_predecessor(*w, sec) || (sec.tls && tls_pinned))
                append_word(w->m_link.extra, "--section-start=" + section_name(sec.name) + "=0x" + hex(sec.addr));
        // So does one of the linker's tables between them that another
        // linker put elsewhere than ld would (gold's .dynamic right after
        // .init_array).
        uint64_t first = UINT64_MAX;
        for (const auto& sec : w->m_secs)
            first = std::min(first, sec.addr);
        for (const auto& s : w->m_layout.secs) {
            if (!(s.flags & kShfAlloc) || !s.addr)
                continue;
            const bool between = s.addr > first && script_rank(s.name) >= 0 && made_by_linker(s.name)
                && !follows_predecessor(*w, s.name, s.addr, s.align);
            if (kReachedTables.count(s.name) || between)
                append_word(w->m_link.extra, "--section-start=" + s.name + "=0x" + hex(s.addr));
        }
        // ld leaves room for five more entries in the loader's table, where
        // another linker leaves none: the table keeps the room it had, so
        // that it fits where it was.
        for (const auto& dynamic : w->m_layout.secs) {
            if (dynamic.name != ".dynamic" || dynamic.type == kShtNobits)
                continue;
            const uint64_t word = w->m_bits == 64 ? 8 : 4;
            const elf::Fields f { w->m_img.m_data };
            uint64_t ends = 0, tag = 1; // entries of the end tag, the last run
            for (uint64_t p = dynamic.off; p + 2 * word <= dynamic.off + dynamic.size && f.get(p, unsigned(word), &tag); p += 2 * word)
                ends = tag == 0 ? ends + 1 : 0;
            if (ends > 0 && ends - 1 != 5)
                append_word(w->m_link.extra, "--spare-dynamic-tags=" + std::to_string(ends - 1));
        }
        return;
    }
    if (w->m_flat || w->m_compiled || !w->m_needed.empty() || w->m_link.crt || !w->m_link.libs.empty() || w->by_lld()
        || w->static_pie())
        return;
    std::ifstream in(asm_path, std::ios::binary);
    std::string skeleton;
    std::set<std::string> filled;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("bits ", 0) == 0) {
            skeleton += line + "\n";
            continue;
        }
        if (line.rfind("section ", 0) != 0)
            continue;
        skeleton += line + "\n";
        std::string name = line.substr(8, line.find(' ', 8) - 8);
        for (const auto& sec : w->m_secs) {
            if (section_name(sec.name) != name || !filled.insert(name).second)
                continue;
            // NASM fills reserved space in a section with contents with
            // zeros, many times faster than "times".
            skeleton += "    resb " + std::to_string(sec.size) + "\n";
        }
    }
    const std::string dir = tc::temp_dir(), src = dir + "/layout.asm";
    if (!files::write_file(src, skeleton, files::Link::Replace, files::Make::Private, files::Sync::Scratch))
        return;
    const tc::Format fmt = w->m_bits == 32 ? tc::Format::Elf32 : tc::Format::Elf64;
    const std::string product = dir + "/reasm.out";
    // Each pin can move the sections after it: a few rounds. The pins
    // change only the link: the object of the first round is linked again.
    const tc::BuildResult first = tc::build(src, fmt, product, w->link(), tc::Detail::Plain);
    const std::string& object = first.object;
    bool built = first.ok && !object.empty();
    unlink(src.c_str());
    const std::string ld = tc::find_tool("ld");
    for (int round = 1; built && round <= 3 && pin_moved_sections(w, Pin::Any); ++round) {
        if (round == 3 || ld.empty() || !files::remove(product))
            break;
        tc::ProcResult p = tc::run(tc::link_command(ld, fmt, tc::check_link(w->m_link).plan, object, product), "",
                                   tc::tool_limit_ms(skeleton.size()));
        built = p.started && !p.timed_out && p.status == 0;
    }
    if (!object.empty())
        files::remove(object);
}

// What one build of the whole source showed.
struct Checked {
    bool built = false;
    bool same = false;
    bool moved = false;
    Why why = Why::None;
    std::set<uint64_t> differing;
};

Checked check_whole(const Writer& w, const BinImage& image, const std::string& asm_path, const LineMap& lines,
                    tc::Assembly assembly = tc::Assembly::Fresh)
{
    Checked c;
    c.built = check(w, image, asm_path, lines, &c.differing, &c.same, &c.why, &c.moved, assembly);
    return c;
}

// The options as "--build" takes them.
std::string build_options(const tc::LinkOpts& link)
{
    std::string s;
    auto add = [&](const char* flag, const std::string& value) {
        if (!value.empty())
            s += std::string(s.empty() ? "" : " ") + flag + " \"" + value + "\"";
    };
    add("--libs", link.libs);
    add("--libdirs", link.dirs);
    add("--ldflags", link.extra);
    if (link.crt)
        s += s.empty() ? "--crt" : " --crt";
    return s;
}

// After a check only the lines of the instructions it named change (to a
// spelling or to bytes): those lines are replaced and the rest of the file
// is copied as it is, which costs a small part of writing it anew. A C
// program's text also counts its unproven numbers, and is written whole.
bool emit_again(Writer* w, const std::set<uint64_t>& changed, const std::set<uint64_t>& as_bytes, LineMap* lines,
                const std::string& asm_path)
{
    if (w->m_compiled)
        return w->emit(as_bytes, lines, asm_path);
    std::vector<std::pair<int, std::string>> replaced; // by line
    for (const auto& [ln, addr] : *lines) {
        if (!changed.count(addr))
            continue;
        std::string text;
        bool bytes = false;
        replaced.emplace_back(ln, w->instruction_line(w->insn_at(addr), as_bytes.count(addr) != 0, &text, &bytes));
    }
    if (replaced.size() != changed.size())
        return w->emit(as_bytes, lines, asm_path);
    if (replaced.empty())
        return true;

    const std::string next_path = tc::temp_dir() + "/reasm.next";
    const int fd = files::open_regular(next_path, O_WRONLY | O_TRUNC, 0600);
    if (fd < 0)
        return w->emit(as_bytes, lines, asm_path);
    std::string out;
    out.reserve((size_t(1) << 14) + 4096);
    bool ok = true;
    int ln = 1;          // the line the next byte read belongs to
    bool skipping = false; // inside a line being replaced
    auto next = replaced.begin();
    auto flush = [&](bool always) {
        if (always || out.size() >= (size_t(1) << 14)) {
            ok = ok && files::write_all(fd, out.data(), out.size());
            out.clear();
        }
    };
    auto start_line = [&]() {
        skipping = next != replaced.end() && next->first == ln;
        if (skipping) {
            out += next->second;
            ++next;
        }
    };
    start_line();
    bool read = files::read_blocks(asm_path, [&](std::string_view block) {
        while (!block.empty()) {
            const size_t eol = block.find('\n');
            const size_t n = eol == std::string_view::npos ? block.size() : eol + 1;
            if (!skipping)
                out.append(block.substr(0, n));
            block.remove_prefix(n);
            if (eol != std::string_view::npos) {
                if (skipping)
                    out += '\n';
                ++ln;
                start_line();
            }
            flush(false);
        }
    }, nullptr);
    flush(true);
    const bool closed = close(fd) == 0;
    ok = ok && closed && read && next == replaced.end();
    if (!ok || !files::replace(next_path, asm_path)) {
        files::remove(next_path);
        return w->emit(as_bytes, lines, asm_path);
    }
    return true;
}

// Before an instruction goes to bytes, spellings that pin its encoding
// are tried (once each, as many as one bounded NASM run takes); those that
// found one leave the set. True when any did.
bool spell_first(Writer* w, std::set<uint64_t>* addrs)
{
    std::set<uint64_t> fresh;
    for (uint64_t a : *addrs)
        if (!w->m_spell_tried.count(a))
            fresh.insert(a);
    // Each NASM run takes a bounded number of candidates: a few runs, until
    // every instruction had its try.
    int found = 0;
    for (int run = 0; run < kMaxSpellRuns && !fresh.empty(); ++run) {
        found += w->find_spellings(fresh);
        for (auto it = fresh.begin(); it != fresh.end();)
            it = w->m_spell_tried.count(*it) ? fresh.erase(it) : std::next(it);
    }
    for (auto it = addrs->begin(); it != addrs->end();)
        it = w->m_spelling.count(*it) ? addrs->erase(it) : std::next(it);
    return found > 0;
}

// A C program is built again through cc; nothing is compared, but an
// instruction that NASM rejects is written as bytes, as in the check.
Why rebuild_compiled(Writer* w, const std::string& asm_path, LineMap* lines, std::set<uint64_t>* as_bytes,
                     std::set<uint64_t>* rejected)
{
    for (int attempts = kMaxBuilds; attempts > 0; --attempts) {
        // Nothing of the build is compared: no listing or debug data.
        tc::Format fmt = w->m_bits == 32 ? tc::Format::Elf32 : tc::Format::Elf64;
        tc::BuildResult br = tc::build(asm_path, fmt, tc::temp_dir() + "/reasm.out", w->link(), tc::Detail::Plain);
        auto items = needs::from_diags(br.diags);
        if (!items.empty()) {
            w->m_failure.missing = needs::explain_line(items);
            return Why::Missing;
        }
        if (br.ok)
            return Why::Rebuilt;
        if (ended_by_limit(br, *w))
            return Why::Timeout;
        w->m_failure.system = system_failure(br);
        if (!w->m_failure.system.empty())
            return Why::System;
        w->m_failure.tool = failed_tool(br, &w->m_failure.line);
        size_t before = as_bytes->size();
        std::set<uint64_t> refused;
        errors_to_instructions(br.diags, asm_path, *lines, &refused);
        // A jump as bytes would keep its old distance at the new place.
        bool widened = w->widen_jumps(&refused);
        bool spelled = spell_first(w, &refused);
        as_bytes->insert(refused.begin(), refused.end());
        rejected->insert(refused.begin(), refused.end());
        if ((as_bytes->size() == before && !spelled && !widened) || attempts == 1)
            break;
        if (!w->emit(*as_bytes, lines, asm_path))
            break;
    }
    return Why::Build;
}

// The code reaches thread-local data at fixed offsets from the thread
// pointer, which follow from the segment's size and alignment: the rebuild
// must keep both. A static program gets the C library's part anew, so only
// a program that links its libraries is compared.
bool same_thread_locals(Writer* w)
{
    if (w->m_static)
        return true;
    std::string original = tls_shape(w->m_layout);
    BinImage out;
    if (!dis::load_image(out, tc::temp_dir() + "/reasm.out"))
        return false;
    std::string rebuilt = tls_shape(read_layout(out.m_data));
    if (rebuilt == original)
        return true;
    w->m_failure.segments[0] = rebuilt;
    w->m_failure.segments[1] = original;
    return false;
}

// The first line of the source: the file and its kind.
std::string heading_line(const BinImage& image)
{
    char kind[64];
    std::snprintf(kind, sizeof kind, " (%s, %d bit)", image.kind_name(), image.m_bits);
    return note(L10n::tr("dis.head", textutil::base_name(image.m_path) + kind));
}

// An image no source can rebuild gets a listing to read.
Result reading_only(const BinImage& image, const std::string& heading, const Sink& out)
{
    Result r;
    r.source = heading + reading_listing(image);
    r.why = Why::Format;
    if (out) {
        out(r.source);
        r.source.clear();
    }
    return r;
}

// NASM has no form for an operand it ignores ("nop dword [rax], eax"):
// such instructions are spelled before the first build.
void spell_ignored_operands(Writer* w)
{
    std::set<uint64_t> nops;
    for (const auto& [addr, code] : w->m_code)
        if (code.nop_operands)
            nops.insert(addr);
    spell_first(w, &nops);
}

// The source as last written, and what of it is written as bytes.
struct Emitted {
    std::set<uint64_t> as_bytes;
    std::set<uint64_t> rejected; // the part of as_bytes that NASM refused to assemble
    LineMap lines;
    std::string asm_path;
    bool on_disk = false; // else the text is in `text`
    std::string text;
};

// The text lives in its file, where the tools read it. Without a file
// (no room in the work folder) it is kept in memory and not rebuilt.
Emitted emit_first(Writer* w)
{
    Emitted e;
    e.asm_path = tc::temp_dir() + "/reasm.asm";
    errno = 0;
    e.on_disk = w->emit(e.as_bytes, &e.lines, e.asm_path);
    if (!e.on_disk && errno != 0)
        w->m_failure.system = "cannot write the source: " + tc::errno_text(errno);
    if (!e.on_disk)
        e.text = w->emit_text(e.as_bytes, &e.lines);
    return e;
}

// The text again after the instructions `touched` changed; when its file
// cannot take it, it is kept in memory and false returned.
bool emit_changed(Writer* w, const std::set<uint64_t>& touched, Emitted* e)
{
    if (emit_again(w, touched, e->as_bytes, &e->lines, e->asm_path))
        return true;
    e->on_disk = false;
    e->text = w->emit_text(e->as_bytes, &e->lines);
    return false;
}

// A C program is rebuilt through cc when asked; the rebuild keeps the
// thread-local data's shape, and whether its linker indexed the unwind
// tables is noted.
Why rebuild_c_program(Writer* w, bool verify, Emitted* e)
{
    Why why = Why::Compiled;
    if (verify)
        why = e->on_disk ? rebuild_compiled(w, e->asm_path, &e->lines, &e->as_bytes, &e->rejected) : Why::Build;
    if (why == Why::Rebuilt && !same_thread_locals(w))
        why = Why::Differs;
    BinImage rebuilt;
    if (why == Why::Rebuilt && !w->m_unwind.empty()
        && (!rebuilt.load(tc::temp_dir() + "/reasm.out") || !w->unwind_indexed(rebuilt)))
        w->m_unwind_lost = true;
    return why;
}

// The instructions whose bytes do not depend on where they stand are
// checked first, each text once in a side file: the whole source is then
// mostly built only to be verified. Beside it, a large source has its
// sections placed by the linker (neither reads what the other writes); a
// small one, whose whole build costs about what the side file costs (both
// mostly the start of nasm and ld), is built whole, and that build is
// returned when the side file changed nothing. The main loop pins what
// moved there.
std::optional<Checked> check_lines_first(Writer& w, const BinImage& image, Emitted* e)
{
    struct stat st {};
    const bool small = stat(e->asm_path.c_str(), &st) == 0 && uint64_t(st.st_size) < kSkeletonFrom;
    std::set<uint64_t> by_text;
    bool lines_checked = false;
    std::optional<Checked> ahead;
    if (small) {
        // (A program kept at its own addresses gets them at once, whatever
        // its size: its first build could not place its sections else.)
        if (w.relinked_in_place())
            pin_sections_first(&w, e->asm_path);
        Checked first;
        tc::Beside build([&] { first = check_whole(w, image, e->asm_path, e->lines); });
        lines_checked = check_lines(w, e->asm_path, e->lines, &by_text);
        build.wait();
        if (by_text.empty())
            ahead = std::move(first);
    } else {
        tc::Beside skeleton([&] { pin_sections_first(&w, e->asm_path); });
        lines_checked = check_lines(w, e->asm_path, e->lines, &by_text);
        skeleton.wait();
    }
    if (lines_checked && !by_text.empty()) {
        size_t before = e->as_bytes.size();
        const std::set<uint64_t> touched = by_text;
        bool spelled = spell_first(&w, &by_text);
        e->as_bytes.insert(by_text.begin(), by_text.end());
        if (spelled || e->as_bytes.size() != before)
            emit_changed(&w, touched, e);
    }
    return ahead;
}

// Builds the whole source and compares until the bytes are the same or a
// build changes nothing (at most kMaxBuilds builds): what differs gets
// another spelling or goes to bytes, sections that moved are pinned.
Why rebuild_until_same(Writer& w, const BinImage& image, Emitted* e, std::optional<Checked> ahead, bool* verified)
{
    // A round that only pinned sections changed the link, not the
    // text: the next links the last object again.
    tc::Assembly assembly = tc::Assembly::Fresh;
    for (int attempts = kMaxBuilds; e->on_disk; --attempts) {
        tc::check_cancel();
        // What the side files and the emission freed goes back to the
        // system first: the check's tables are the largest of the
        // conversion and would come on top of it.
        if (!ahead)
            malloc_trim(0);
        Checked c = ahead ? std::move(*ahead) : check_whole(w, image, e->asm_path, e->lines, assembly);
        ahead.reset();
        assembly = tc::Assembly::Kept;
        std::set<uint64_t>& differing = c.differing;
        const bool built = c.built, same = c.same, moved = c.moved;
        const Why why = c.why;
        if (built && same) {
            *verified = true;
            return Why::None;
        }
        if (!built)
            assembly = tc::Assembly::Fresh;
        if (built && differing.empty() && moved && attempts > 1 && pin_moved_sections(&w, Pin::Any))
            continue;
        // Sections that moved on their own are pinned with the other
        // changes, not in a build of their own.
        bool pinned = built && moved && pin_moved_sections(&w, Pin::OnItsOwn);
        size_t before = e->as_bytes.size();
        const std::set<uint64_t> touched = differing;
        bool spelled = spell_first(&w, &differing);
        if (!built)
            e->rejected.insert(differing.begin(), differing.end());
        e->as_bytes.insert(differing.begin(), differing.end());
        bool grew = e->as_bytes.size() != before || spelled;
        if (!grew && pinned && attempts > 1)
            continue;
        if (!grew)
            return why != Why::None ? why : built ? Why::Differs : Why::Build;
        assembly = tc::Assembly::Fresh;
        if (!emit_changed(&w, touched, e))
            return Why::Build;
        // Out of builds: the last text is unchecked, and the last check
        // found a difference, so say so everywhere alike.
        if (attempts == 1)
            return built ? Why::Differs : why != Why::None ? why : Why::Build;
    }
    // The text could no longer be written to its file.
    return Why::Build;
}

// Whether the rebuild gives back the bytes of the image: a check first of
// the lines alone, then of the whole source.
Why verify_rebuild(Writer& w, const BinImage& image, Emitted* e, bool* verified)
{
    std::string shaping = segment_options(w.m_layout, image.m_data);
    if (!shaping.empty())
        append_word(w.m_link.extra, shaping);
    std::optional<Checked> ahead = check_lines_first(w, image, e);
    return rebuild_until_same(w, image, e, std::move(ahead), verified);
}

// Rebuilds and compares where a comparison can tell anything; the reason
// when the bytes are not proven the same.
Why check_rebuild(Writer& w, const BinImage& image, bool verify, Emitted* e, bool* verified)
{
    if (w.m_readonly)
        return Why::Compiled;
    if (w.m_compiled)
        return rebuild_c_program(&w, verify, e);
    // Bytes the file does not hold cannot be compared.
    if (!w.m_flat && w.m_layout.missing)
        return Why::Truncated;
    if (verify && !e->on_disk)
        return w.m_failure.system.empty() ? Why::Build : Why::System;
    if (verify)
        return verify_rebuild(w, image, e, verified);
    return Why::None;
}

// The file bytes of the code sections, and how many of them the source
// writes as data rather than as instructions.
void count_code_as_data(const Writer& w, Result* r)
{
    for (const auto& sec : w.m_secs) {
        if (!sec.exec || !sec.in_file)
            continue;
        r->code_bytes += sec.size;
        uint64_t decoded = 0;
        for (uint64_t a = w.m_code.next(sec.addr); a < sec.addr + sec.size; a = w.m_code.next(a + 1))
            decoded += w.m_code.at(a).len;
        r->code_as_data += sec.size - std::min(decoded, sec.size);
    }
}

// The note that says what was checked, or why nothing was.
std::string reason_note(const Writer& w, const Result& r, bool verify)
{
    if (r.verified)
        return note(L10n::tr("dis.ok"));
    if (r.why == Why::Truncated)
        return note(L10n::tr("dis.unchecked", L10n::tr("dis.why.truncated", std::to_string(w.m_layout.missing))));
    if (r.why == Why::Rebuilt)
        return note(L10n::tr("dis.c_built"));
    if (r.why == Why::Compiled)
        return note(L10n::tr("dis.why.compiled"));
    if (r.why == Why::Missing || r.why == Why::System)
        return note(L10n::tr("dis.unchecked", r.why_detail));
    if (r.why == Why::Timeout)
        return note(L10n::tr("dis.unchecked", L10n::tr("build.timeout", w.m_failure.tool,
                                                       tc::limit_seconds(w.m_failure.limit_ms))));
    if (r.why == Why::Build && !w.m_failure.tool.empty())
        return note(L10n::tr("dis.unchecked", L10n::tr("dis.why.tool", w.m_failure.tool, w.m_failure.line)));
    if (r.why == Why::Build)
        return note(L10n::tr("dis.unchecked", L10n::tr("dis.why.build")));
    if (verify && r.why == Why::Differs && !w.m_failure.segments[0].empty())
        return note(L10n::tr("dis.unchecked",
                             L10n::tr("dis.why.segments", w.m_failure.segments[0], w.m_failure.segments[1])));
    if (verify && !w.m_compiled)
        return note(L10n::tr("dis.unchecked", L10n::tr("dis.why.differs")));
    return {};
}

// The rebuild through cc has no unwind tables: said for every language
// whose own code catches or cleans up (a static program carries the C
// library's tables too, but not its code).
std::string unwind_note(const Writer& w)
{
    if (!w.m_compiled)
        return {};
    const std::string personality = w.unwinding();
    if (personality == "__gxx_personality_v0" && w.throws())
        return note(L10n::tr("dis.no_eh"));
    if (!personality.empty())
        return note(L10n::tr("dis.no_unwind", personality));
    return {};
}

// The notes under the heading: what was checked, how the source links,
// what becomes of the bytes after the image (`after`), what it writes as
// bytes and what the rebuild lacks. A C program's reason follows what they
// say of it.
std::string heading_notes(const Writer& w, Result* r, bool verify, const std::string& after)
{
    std::string notes = reason_note(w, *r, verify);
    if (r->buildable && !build_options(r->link).empty())
        notes += note(L10n::tr("dis.opts", build_options(r->link)));
    if (!after.empty())
        notes += note(after);
    if (r->as_bytes > r->rejected)
        notes += note(L10n::tr("dis.db", std::to_string(r->as_bytes - r->rejected)));
    if (r->rejected)
        notes += note(L10n::tr("dis.db_rejected", std::to_string(r->rejected)));
    notes += unwind_note(w);
    if (!w.m_needed.empty()) {
        std::string libs;
        for (const auto& n : w.m_needed)
            libs += (libs.empty() ? "" : ", ") + n;
        notes += note(L10n::tr("dis.libs", libs));
    }
    // Numbers of the original that the rebuild at new addresses keeps: said
    // before the source is run, with their lines as the reader counts them
    // (after the heading line, the notes, this one and a blank line).
    if (w.m_compiled && !w.m_readonly && r->unproven) {
        int head_lines = 3 + int(std::count(notes.begin(), notes.end(), '\n'));
        std::string first;
        for (const auto& [ln, value] : w.m_unproven)
            first += (first.empty() ? "" : ", ") + std::to_string(ln + head_lines) + ": 0x" + hex(value);
        notes += note(L10n::tr("dis.unproven", std::to_string(r->unproven), first));
        if (r->why == Why::Rebuilt)
            r->why = Why::Unproven;
    }
    return notes;
}

// The heading, then the text from its file or from memory: handed over in
// pieces with `out`, else kept in the result.
void hand_over(std::string head, const Emitted& e, const Sink& out, Result* r)
{
    if (out) {
        out(head);
        if (e.on_disk)
            files::read_blocks(e.asm_path, out, nullptr);
        else
            out(e.text);
    } else if (e.on_disk) {
        r->source = std::move(head);
        files::read_blocks(e.asm_path, [&](std::string_view block) { r->source += block; }, nullptr);
    } else {
        r->source = std::move(head) + e.text;
    }
    // The work folder lasts as long as the process, the window's too: a
    // text many times the input is not left in it.
    if (e.on_disk)
        unlink(e.asm_path.c_str());
}

} // namespace

std::string_view why_word(Why why)
{
    static constexpr std::string_view kWords[] = { "", "format", "compiled", "rebuilt", "unproven", "build",
        "timeout", "missing:", "differs", "truncated", "" };
    static_assert(std::size(kWords) == size_t(Why::System) + 1);
    return kWords[size_t(why)];
}

std::string why_text(const Result& r)
{
    return std::string(why_word(r.why)) + r.why_detail;
}

uint64_t memory_needed(uint64_t file_size)
{
    return file_size * kBytesPerFileByte + (uint64_t(64) << 20);
}

namespace {

// A program kept at its own addresses whose linker's stubs and slots came
// back elsewhere than they were, one by one, where code the source keeps
// as bytes (not decoded, or not written by NASM alike) reaches one of them
// by its old address: that code would reach another function's.
bool bytes_reach_moved_slots(const Writer& w, const Emitted& e)
{
    BinImage rebuilt;
    if (!dis::load_image(rebuilt, tc::temp_dir() + "/reasm.out"))
        return false;
    Writer probe(rebuilt);
    probe.read_dynamic();
    std::set<uint64_t> moved;
    auto compare = [&](const std::map<uint64_t, std::string>& was, const std::map<uint64_t, std::string>& is) {
        std::map<std::string, uint64_t> now;
        for (const auto& [addr, name] : is)
            now.emplace(name, addr);
        for (const auto& [addr, name] : was)
            if (auto it = now.find(name); it == now.end() || it->second != addr)
                moved.insert(addr);
    };
    compare(w.m_plt, probe.m_plt);
    compare(w.m_gotsym, probe.m_gotsym);
    if (moved.empty())
        return false;
    auto reaches = [&](const dis::Insn& insn) {
        if (insn.has_target && moved.count(insn.target))
            return true;
        const std::vector<uint64_t> refs = w.instruction_refs(insn);
        return std::any_of(refs.begin(), refs.end(), [&](uint64_t r) { return moved.count(r) != 0; });
    };
    for (uint64_t a : e.as_bytes)
        if (w.m_code.count(a) && reaches(w.insn_at(a)))
            return true;
    for (const auto& sec : w.m_secs) {
        if (!sec.exec || !sec.in_file || sec.off >= w.m_img.m_data.size())
            continue;
        const uint64_t end = sec.addr + std::min(sec.size, w.m_img.m_data.size() - sec.off);
        for (uint64_t a = sec.addr; a < end;) {
            const uint64_t next = std::min(w.m_code.next(a), end);
            if (next > a) { // bytes no instruction was found at
                const uint8_t* bytes = w.m_img.m_data.data() + sec.off + (a - sec.addr);
                for (const auto& insn : dis::sweep(bytes, next - a, a, w.m_bits, next - a))
                    if (reaches(insn))
                        return true;
            }
            a = next < end ? next + std::max<uint64_t>(w.m_code.at(next).len, 1) : end;
        }
    }
    return false;
}

Result disassemble_as(const BinImage& image, bool verify, const Sink& out, Writer::Route route)
{
    Writer w(image);
    w.m_route = route;
    const std::string heading = heading_line(image);
    if (!w.setup())
        return reading_only(image, heading, out);

    Result r;
    r.buildable = !w.m_readonly;
    if (verify && !w.m_readonly)
        spell_ignored_operands(&w);
    Emitted e = emit_first(&w);
    r.why = check_rebuild(w, image, verify, &e, &r.verified);
    // Where ld cannot lay the whole of it out again, such a program is
    // rebuilt as any other C program is, through cc. So is one whose code
    // reaches the linker's tables by numbers, where the stubs and slots
    // could not keep their places.
    if (w.m_c_in_place && verify
        && (r.why == Why::Build || (w.m_plt_unmatched && w.large_model()) || bytes_reach_moved_slots(w, e))) {
        if (e.on_disk)
            unlink(e.asm_path.c_str());
        return disassemble_as(image, verify, out, Writer::Route::ThroughCc);
    }
    r.as_bytes = int(e.as_bytes.size());
    r.rejected = int(e.rejected.size());
    r.link = w.link();
    count_code_as_data(w, &r);
    r.unproven = w.m_unproven_count;
    r.why_detail = r.why == Why::Missing ? w.m_failure.missing : r.why == Why::System ? w.m_failure.system : "";
    const std::string after = keep_after_image(w, e.asm_path, verify && e.on_disk, &r);
    hand_over(heading + heading_notes(w, &r, verify, after) + "\n", e, out, &r);
    return r;
}

} // namespace

Result disassemble(const BinImage& image, bool verify, const Sink& out)
{
    return disassemble_as(image, verify, out, Writer::Route::InPlace);
}

} // namespace reasm
