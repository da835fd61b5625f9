// The rebuild check: assemble and link the emitted source again, compare the
// result with the image byte for byte and name the instructions that NASM
// encoded differently. Also the one-time probe for NASM's GOT keyword.
#include "base/files.h"
#include "x86/image_load.h"
#include "proc/beside.h"
#include "proc/needs.h"
#include "proc/run.h"
#include "proc/tools.h"
#include "proc/workdir.h"
#include "reasm/reasm_impl.h"
#include "base/textutil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace reasm {

namespace {

bool write_text(const std::string& path, const std::string& text)
{
    return bool(files::write_file(path, text, files::Link::Replace, files::Make::Private, files::Sync::Scratch));
}

bool read_bytes(const std::string& path, std::vector<uint8_t>* out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

using textutil::base_name;

} // namespace

// NASM's error lines name source lines; those that hold an instruction
// mark it for bytes, so a form NASM rejects does not end the conversion.
void errors_to_instructions(const std::vector<tc::Diag>& diags, const std::string& asm_path, const LineMap& lines,
                            std::set<uint64_t>* differing)
{
    // After another error NASM stops moving labels, and short jumps that
    // reach far enough in the finished program are out of range: they are
    // judged again once the other errors are gone.
    auto out_of_range = [](const tc::Diag& d) { return d.msg.find("short jump is out of range") != std::string::npos; };
    bool others = std::any_of(diags.begin(), diags.end(), [&](const tc::Diag& d) { return d.error && !out_of_range(d); });
    for (const auto& d : diags) {
        if (!d.error || d.line <= 0 || (d.file != asm_path && base_name(d.file) != base_name(asm_path)))
            continue;
        if (others && out_of_range(d))
            continue;
        auto it = lines.find(d.line);
        if (it != lines.end())
            differing->insert(it->second);
    }
}

std::string failed_tool(const tc::BuildResult& br, std::string* first_error)
{
    // The tools run one after the other and the build stops at the first
    // that fails: the last command logged.
    size_t cmd = br.runs.empty() ? std::string::npos : br.runs.back().log_at;
    if (cmd == std::string::npos)
        return {};
    size_t eol = br.log.find('\n', cmd);
    std::string program = br.log.substr(cmd + 2, br.log.find(' ', cmd + 2) - cmd - 2);
    program.erase(std::remove(program.begin(), program.end(), '\''), program.end());
    std::string tool = base_name(program);
    std::vector<std::string> out;
    for (size_t at = eol; at != std::string::npos && at + 1 < br.log.size();) {
        size_t end = br.log.find('\n', at + 1);
        out.push_back(br.log.substr(at + 1, (end == std::string::npos ? br.log.size() : end) - at - 1));
        at = end;
    }
    // The linker the compiler driver runs speaks for itself ("/usr/bin/ld: ...").
    auto pick = [&](std::initializer_list<const char*> marks) {
        for (const auto& l : out)
            for (const char* m : marks)
                if (l.find(m) != std::string::npos)
                    return l;
        return std::string();
    };
    std::string line = pick({ "undefined reference", "multiple definition", "cannot find", "error", "fatal" });
    if (line.empty())
        line = pick({ ":" });
    for (const auto& l : out)
        if (l.rfind("collect2", 0) == 0 || (l.find("ld: ") != std::string::npos && l.find("ld: ") < l.find(' ')))
            tool = "ld";
    size_t prefix = line.find("ld: ");
    if (prefix != std::string::npos && prefix < line.find(' '))
        line = line.substr(prefix + 4);
    // A file named first goes by its base name: the work folder says nothing.
    size_t colon = line.find(':');
    if (colon != std::string::npos && line.rfind('/', colon) != std::string::npos && line.find(' ') > colon)
        line = line.substr(line.rfind('/', colon) + 1);
    constexpr size_t kMaxLine = 200;
    if (line.size() > kMaxLine)
        line = line.substr(0, kMaxLine) + "...";
    *first_error = line;
    return line.empty() ? std::string() : tool;
}

std::string system_failure(const tc::BuildResult& br)
{
    for (const auto& d : br.diags) {
        const bool system = d.kind == tc::DiagKind::ToolFailed || d.kind == tc::DiagKind::CannotWrite
                            || (d.kind == tc::DiagKind::CannotRead && !d.what.empty());
        if (system)
            return tc::diag_text(d);
    }
    return {};
}

bool ended_by_limit(const tc::BuildResult& br, const Writer& w)
{
    for (const auto& d : br.diags) {
        if (d.kind != tc::DiagKind::TimedOut)
            continue;
        w.m_failure.tool = d.what;
        w.m_failure.line.clear();
        w.m_failure.limit_ms = d.limit_ms;
        return true;
    }
    return false;
}

namespace {

// The instruction calls a library function's stub, takes its address or
// reads its slot.
bool names_library_slot(const Writer& w, const dis::Insn& insn)
{
    if (insn.has_target && w.m_plt.count(insn.target))
        return true;
    const std::vector<uint64_t> refs = w.instruction_refs(insn);
    return std::any_of(refs.begin(), refs.end(), [&](uint64_t r) { return w.m_gotsym.count(r) || w.m_plt.count(r); });
}

} // namespace

bool check(const Writer& w, const BinImage& image, const std::string& asm_path, const LineMap& lines,
           std::set<uint64_t>* differing, bool* same, Why* why, bool* moved, tc::Assembly assembly)
{
    *same = false;
    w.m_failure.segments[0].clear();
    w.m_failure.segments[1].clear();
    bool sections_moved = false;
    if (moved)
        *moved = false;
    std::string out_path = tc::temp_dir() + "/reasm.out";
    unlink(out_path.c_str());

    // The format is known: the text need not be searched for it.
    tc::Format fmt = w.m_flat ? tc::Format::Bin : w.m_bits == 32 ? tc::Format::Elf32 : tc::Format::Elf64;
    tc::BuildResult br = tc::build(asm_path, fmt, out_path, w.link(), tc::Detail::LinesAndDebug, assembly);
    if (!br.ok) {
        // What a tool printed before its limit ended it is not why it ended.
        if (ended_by_limit(br, w)) {
            *why = Why::Timeout;
            return false;
        }
        auto items = needs::from_diags(br.diags);
        w.m_failure.missing = items.empty() ? std::string() : needs::explain_line(items);
        w.m_failure.system = items.empty() ? system_failure(br) : std::string();
        *why = !items.empty()                 ? Why::Missing
               : !w.m_failure.system.empty() ? Why::System
                                              : Why::Build;
        if (items.empty()) {
            errors_to_instructions(br.diags, asm_path, lines, differing);
            w.m_failure.tool = failed_tool(br, &w.m_failure.line);
        }
        return false;
    }

    std::vector<uint8_t> flat;
    BinImage rebuilt;
    if (w.m_flat) {
        if (!read_bytes(out_path, &flat))
            return false;
    } else if (!dis::load_image(rebuilt, out_path)) {
        return false;
    }
    auto rebuilt_byte = [&](uint64_t addr, uint8_t* b) {
        if (!w.m_flat)
            return rebuilt.read(addr, b, 1);
        if (addr < w.m_org || addr - w.m_org >= flat.size())
            return false;
        *b = flat[addr - w.m_org];
        return true;
    };

    if (!w.m_flat) {
        for (const auto& sec : w.m_secs) {
            bool found = false;
            for (const auto& s : rebuilt.m_sections)
                found |= s.name == section_name(sec.name) && s.addr == sec.addr;
            sections_moved |= !found;
        }
        if (moved)
            *moved = sections_moved;
    }

    // Lengths are judged on every instruction line. The bytes of one that
    // names an address are judged only when no length changed and every
    // section kept its address: otherwise a correct reference to something
    // that moved would look different too. By line number: a map of millions of lines would cost more than the
    // whole source.
    // A byte a line: no instruction is longer than 15 bytes, so a sum that
    // stops at 255 still tells a wrong length.
    std::vector<uint8_t> length_of_line(lines.empty() ? 0 : size_t(lines.last_line()) + 1, 0);
    for (const auto& la : br.lines)
        if (la.line > 0 && size_t(la.line) < length_of_line.size() && lines.count(la.line))
            length_of_line[size_t(la.line)] = uint8_t(std::min<uint64_t>(255, length_of_line[size_t(la.line)] + la.len));
    for (const auto& [ln, addr] : lines) {
        uint64_t len = w.m_code.at(addr).len;
        if (size_t(ln) < length_of_line.size() && length_of_line[size_t(ln)] && length_of_line[size_t(ln)] != len)
            differing->insert(addr);
    }
    // One that names no address (no branch target, no memory address, no
    // number inside the program) gives the same bytes wherever it lands: it
    // is judged in every build, so that one build finds the other encodings
    // behind a length that changed as well.
    const bool shifted = !differing->empty() || sections_moved;
    for (const auto& la : br.lines) {
        auto mapped = lines.find(la.line);
        if (mapped == lines.end())
            continue;
        const uint64_t addr = mapped->second;
        const uint8_t len = w.m_code.at(addr).len;
        const bool at_home = !shifted && la.addr == addr;
        if (!at_home && la.len != len)
            continue;
        // At home the bytes are compared as they are: only a line that
        // landed elsewhere is decoded, to learn whether it names an address.
        if (!at_home) {
            const dis::Insn insn = w.insn_at(addr);
            if (insn.has_target || !w.instruction_refs(insn).empty())
                continue;
        }
        uint8_t want[15] = {};
        if (len == 0 || len > sizeof want || !w.m_img.read(addr, want, len)) {
            const dis::Insn insn = w.insn_at(addr);
            std::copy(insn.bytes, insn.bytes + std::min<size_t>(insn.len, sizeof want), want);
        }
        for (int i = 0; i < len; ++i) {
            uint8_t b = 0;
            if (!rebuilt_byte(la.addr + i, &b) || b != want[i]) {
                // A call or jump to a library function names it, and so
                // does a read of its slot in the linker's table: the
                // linker's stub or slot for it may lie elsewhere than the
                // original's, rightly.
                if (at_home && names_library_slot(w, w.insn_at(addr)))
                    break;
                differing->insert(addr);
                break;
            }
        }
    }

    *same = true;
    if (w.m_flat) {
        *same = flat == image.m_data;
    } else {
        for (const auto& sec : w.m_secs) {
            if (!sec.in_file)
                continue;
            // In blocks: a read a byte costs more than the build's listing.
            uint8_t block[16384];
            for (uint64_t i = 0; i < sec.size && *same; i += sizeof block) {
                const size_t n = size_t(std::min<uint64_t>(sizeof block, sec.size - i));
                const uint64_t off = sec.off + i;
                if (!rebuilt.read(sec.addr + i, block, n) || off > image.m_data.size() || image.m_data.size() - off < n
                    || !std::equal(block, block + n, image.m_data.begin() + std::ptrdiff_t(off)))
                    *same = false;
            }
            if (!*same)
                break;
        }
        if (rebuilt.m_entry != image.m_entry)
            *same = false;
        // Equal section bytes are not enough: segments that the loader
        // maps over each other, or with other permissions, give another
        // program in memory.
        std::string where;
        const ElfLayout layout = read_layout(rebuilt.m_data);
        if (*same && !same_when_loaded(w.m_layout, image.m_data, layout, rebuilt.m_data, &where))
            *same = false;
        // What the loader maps: the segments themselves, not only the bytes.
        if (*same && !same_segments(w.m_layout, layout, w.m_failure.segments))
            *same = false;
    }
    if (!*same && differing->empty())
        *why = Why::Differs;
    return true;
}

namespace {

bool is_name_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' || c == '?' || c == '@'
        || c == '#' || c == '~';
}

// The operands name a symbol: then the bytes depend on where the line and
// the symbol stand. Numbers, "$" and NASM's own words (registers, sizes)
// do not.
bool names_symbol(std::string_view text)
{
    static const std::set<std::string_view> prefixes = { "lock", "rep", "repe", "repz", "repne", "repnz", "bnd",
                                                         "notrack", "xacquire", "xrelease", "cs", "ss", "ds", "es",
                                                         "fs", "gs", "o16", "o32", "o64", "a16", "a32", "a64" };
    size_t at = 0;
    for (;;) {
        size_t blank = text.find(' ', at);
        if (blank == std::string_view::npos)
            return false;
        std::string_view word = text.substr(at, blank - at);
        at = blank + 1;
        if (!prefixes.count(word))
            break;
    }
    while (at < text.size()) {
        if (!is_name_char(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && is_name_char(text[end]))
            ++end;
        std::string_view word = text.substr(at, end - at);
        at = end;
        if (std::isdigit(static_cast<unsigned char>(word[0])) || word == "$" || word == "$$")
            continue;
        if (!reserved(std::string(word)))
            return true;
    }
    return false;
}

// The instruction text of an emitted line: without the indent and the
// address comment; empty for a line of bytes.
std::string_view line_text(std::string_view line)
{
    if (line.rfind("    ", 0) != 0)
        return {};
    line.remove_prefix(4);
    size_t comment = line.rfind("; ");
    if (comment != std::string_view::npos)
        line = line.substr(0, comment);
    while (!line.empty() && line.back() == ' ')
        line.remove_suffix(1);
    if (line.empty() || line.rfind("db ", 0) == 0)
        return {};
    return line;
}

// "name", "name + 0x10" or "name-8" at the start of a memory operand's
// inside: the address it stands for. False when it is anything else.
bool label_address(std::string_view inner, const LabelIndex& labels, uint64_t* target)
{
    size_t end = 0;
    while (end < inner.size() && is_name_char(inner[end]))
        ++end;
    const uint64_t* label = end ? find_label(labels, inner.substr(0, end)) : nullptr;
    if (!label)
        return false;
    std::string rest;
    for (char c : inner.substr(end))
        if (c != ' ')
            rest += c;
    *target = *label;
    if (rest.empty())
        return true;
    char* stop = nullptr;
    uint64_t offset = std::strtoull(rest.c_str() + 1, &stop, 0);
    if ((rest[0] != '+' && rest[0] != '-') || rest.size() < 2 || *stop)
        return false;
    *target = rest[0] == '+' ? *target + offset : *target - offset;
    return true;
}

// Operands whose encoding does not depend on where the line or the name
// stands, written so that they give the same bytes anywhere: a
// RIP-relative "[rel name]" becomes "[rel $+distance]", and an absolute
// one without registers ("[abs name]", always a full displacement or a
// full moffs) "[abs 0xADDRESS]". Other operands stay as they are. False
// when an operand does not end.
bool names_to_numbers(std::string* text, uint64_t addr, const LabelIndex& labels)
{
    for (size_t at = text->find("[rel "); at != std::string::npos; at = text->find("[rel ", at + 1)) {
        size_t open = at + 5, close = text->find(']', open);
        if (close == std::string::npos)
            return false;
        uint64_t target = 0;
        if (!label_address(std::string_view(*text).substr(open, close - open), labels, &target))
            continue;
        const int64_t distance = int64_t(target - addr);
        text->replace(open, close - open,
                      distance < 0 ? "$-0x" + hex(uint64_t(-distance)) : "$+0x" + hex(uint64_t(distance)));
    }
    for (size_t at = text->find("[abs "); at != std::string::npos; at = text->find("[abs ", at + 1)) {
        size_t open = at + 5, close = text->find(']', open);
        if (close == std::string::npos)
            return false;
        for (const char* width : { "qword ", "dword " })
            if (text->compare(open, strlen(width), width) == 0)
                open += strlen(width);
        uint64_t target = 0;
        if (!label_address(std::string_view(*text).substr(open, close - open), labels, &target))
            continue;
        text->replace(open, close - open, "0x" + hex(target));
    }
    return true;
}

} // namespace

LabelIndex label_index(const Writer& w)
{
    LabelIndex labels;
    labels.reserve(w.m_names.size());
    for (const auto& [addr, names] : w.m_names)
        if (!names.empty())
            labels.emplace_back(names.front(), addr);
    std::sort(labels.begin(), labels.end());
    return labels;
}

const uint64_t* find_label(const LabelIndex& labels, std::string_view name)
{
    auto it = std::lower_bound(labels.begin(), labels.end(), name,
                               [](const auto& row, std::string_view n) { return row.first < n; });
    return it != labels.end() && it->first == name ? &it->second : nullptr;
}

namespace {

// The side file is assembled in parts of about this size, at once: NASM
// takes one text after the other, and a part of it takes a part of its time.
constexpr uint64_t kSidePart = 16 << 10;
constexpr unsigned kMaxSideParts = 8;

// Texts [from, to) of the side file, one a line after "bits", assembled on
// their own: the length NASM gave each and the bytes of all in order. A
// text NASM refuses is marked dropped and the rest assembled again.
struct SidePart {
    size_t from = 0, to = 0;
    std::string stem;          // of its files
    std::vector<bool> dropped; // by text, from `from`
    std::vector<uint8_t> len;  // likewise
    std::vector<uint8_t> produced;
    std::string text;     // what goes to NASM next; empty when done
    tc::ProcResult run;   // NASM on it
    bool ok = false;      // NASM ran and named whatever it refused
    bool failed = false;
};

// The part's text for NASM: the texts NASM refused become empty lines.
void write_part_text(int bits, const std::string& texts, const std::vector<size_t>& at, SidePart* part)
{
    part->text = "bits " + std::to_string(bits) + "\n";
    for (size_t i = 0; i < part->to - part->from; ++i)
        if (part->dropped[i])
            part->text += '\n';
        else
            part->text.append(texts, at[part->from + i], at[part->from + i + 1] - at[part->from + i]);
}

// What NASM made of the part's text: its refusals, or its lengths and bytes.
void read_part_result(SidePart* part)
{
    const size_t n = part->to - part->from;
    const auto& r = part->run;
    part->text.clear();
    // What a NASM ended by its time limit printed is no refusal.
    if (!r.started || r.timed_out) {
        part->failed = true;
        return;
    }
    if (r.status != 0) {
        // What NASM refuses is left to the build of the whole source.
        bool any = false;
        for (const auto& d : tc::parse_diags(r.out)) {
            const size_t i = size_t(d.line) - 2;
            if (d.error && d.line >= 2 && i < n && !part->dropped[i])
                any = part->dropped[i] = true;
        }
        part->failed = !any;
        return;
    }
    // A byte a text, as in the check of the whole source.
    bool listed = tc::read_listing(part->stem + ".lst", [&](const tc::ListEntry& e) {
        const size_t i = size_t(e.line) - 2;
        if (e.line >= 2 && i < n)
            part->len[i] = uint8_t(std::min<uint64_t>(255, part->len[i] + e.len));
    });
    part->ok = listed && read_bytes(part->stem + ".bin", &part->produced);
    part->failed = !part->ok;
}

} // namespace

bool check_lines(const Writer& w, const std::string& asm_path, const LineMap& lines, std::set<uint64_t>* differing)
{
    std::string nasm = tc::find_tool("nasm");
    std::ifstream in(asm_path, std::ios::binary);
    if (nasm.empty() || !in || lines.empty())
        return false;

    // Each text with each encoding once, one a line (text k from at[k] up
    // to at[k + 1]): a program repeats most of its instructions. By a hash
    // of both, as a program can have millions; a clash only leaves an
    // instruction to the build of the whole source.
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint64_t> first;  // per text: the address it came from
    std::vector<uint32_t> of_row; // per row of the line map: its text, or kNone
    std::string texts;
    std::vector<size_t> at { 0 };
    {
        const LabelIndex labels = label_index(w);
        std::unordered_map<uint64_t, uint32_t> index;
        of_row.reserve(lines.size());
        int ln = 0;
        auto row = lines.begin();
        for (std::string line; row != lines.end() && std::getline(in, line);) {
            if (row->first != ++ln)
                continue;
            const uint64_t addr = row->second;
            ++row;
            of_row.push_back(kNone);
            std::string_view text = line_text(line);
            uint8_t bytes[15] = {};
            const uint8_t len = w.m_code.at(addr).len;
            if (text.empty() || len == 0 || len > sizeof bytes || !w.m_img.read(addr, bytes, len))
                continue;
            std::string moved;
            if (text.find("[rel ") != std::string_view::npos || text.find("[abs ") != std::string_view::npos) {
                moved = text;
                if (!names_to_numbers(&moved, addr, labels))
                    continue;
                text = moved;
            }
            if (names_symbol(text))
                continue;
            const uint64_t key = std::hash<std::string_view>()(text)
                ^ std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes), len))
                    * 0x9E3779B97F4A7C15ull;
            auto [it, fresh] = index.emplace(key, uint32_t(first.size()));
            if (fresh) {
                first.push_back(addr);
                texts.append(text).push_back('\n');
                at.push_back(texts.size());
            }
            of_row.back() = it->second;
        }
    }
    if (first.empty())
        return false;

    // Parts of whole texts, of about equal size, each assembled beside the
    // others in files of its own.
    const unsigned most = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxSideParts);
    const unsigned count = unsigned(std::clamp<uint64_t>(texts.size() / kSidePart, 1, most));
    std::vector<SidePart> parts(count);
    for (unsigned p = 0; p < count; ++p) {
        parts[p].from = p == 0 ? 0 : parts[p - 1].to;
        parts[p].to = p + 1 == count
            ? first.size()
            : std::max(parts[p].from,
                       size_t(std::lower_bound(at.begin(), at.end(), texts.size() * (p + 1) / count) - at.begin()));
    }
    // Each round writes and assembles the parts that need it side by side;
    // what NASM gave is read here, one part after the other. The second
    // round takes the parts whose refused texts were dropped.
    for (unsigned p = 0; p < count; ++p) {
        parts[p].stem = tc::temp_dir() + "/lines-" + std::to_string(p);
        parts[p].dropped.assign(parts[p].to - parts[p].from, false);
        parts[p].len.assign(parts[p].to - parts[p].from, 0);
        write_part_text(w.m_bits, texts, at, &parts[p]);
    }
    for (int round = 0; round < 2; ++round) {
        auto assemble = [&](SidePart* part) {
            const std::string src = part->stem + ".asm", bin = part->stem + ".bin", lst = part->stem + ".lst";
            files::remove(bin);
            files::remove(lst);
            if (!files::write_file(src, part->text, files::Link::Replace, files::Make::Private, files::Sync::Scratch))
                return;
            part->run = tc::run({ nasm, "-f", "bin", "-l", lst, "-o", bin, src }, "",
                                tc::tool_limit_ms(part->text.size()));
        };
        std::vector<std::unique_ptr<tc::Beside>> beside;
        SidePart* here = nullptr;
        for (SidePart& part : parts) {
            if (part.text.empty())
                continue;
            part.run = {};
            if (!here)
                here = &part;
            else
                beside.push_back(std::make_unique<tc::Beside>([&assemble, &part] { assemble(&part); }));
        }
        if (here)
            assemble(here);
        for (auto& b : beside)
            b->wait();
        for (SidePart& part : parts) {
            if (part.text.empty())
                continue;
            read_part_result(&part);
            if (!part.ok && !part.failed && round == 0)
                write_part_text(w.m_bits, texts, at, &part);
        }
    }
    for (const SidePart& part : parts)
        for (const char* ext : { ".asm", ".bin", ".lst" })
            files::remove(part.stem + ext);

    std::vector<bool> differs(first.size(), false);
    for (const SidePart& part : parts) {
        if (!part.ok)
            return false;
        uint64_t pos = 0;
        for (size_t i = 0; i < part.to - part.from; ++i) {
            const size_t k = part.from + i;
            const uint8_t want = w.m_code.at(first[k]).len;
            uint8_t bytes[15] = {};
            differs[k] = !part.dropped[i]
                && (part.len[i] != want || pos + want > part.produced.size() || !w.m_img.read(first[k], bytes, want)
                    || !std::equal(bytes, bytes + want, part.produced.begin() + std::ptrdiff_t(pos)));
            pos += part.len[i];
        }
    }
    size_t r = 0;
    for (const auto& [line, addr] : lines) {
        (void)line;
        if (r < of_row.size() && of_row[r] != kNone && differs[of_row[r]])
            differing->insert(addr);
        ++r;
    }
    return true;
}

std::string got_wrt()
{
    // A cancelled job may still run beside the next one: one asks at a time.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    static std::string keyword;
    if (!keyword.empty())
        return keyword;
    keyword = "..gotpcrel";
    std::string nasm = tc::find_tool("nasm");
    if (nasm.empty())
        return keyword;
    std::string dir = tc::temp_dir();
    write_text(dir + "/gotprobe.asm", "bits 64\nextern x\nsection .text\n    mov rax, [rel x wrt ..gotpcrel]\n");
    auto r = tc::run({ nasm, "-f", "elf64", "-o", dir + "/gotprobe.o", dir + "/gotprobe.asm" }, "", 5000);
    if (!r.started || r.status != 0)
        keyword = "..got";
    return keyword;
}

} // namespace reasm
