// Spellings that pin NASM to one encoding. An instruction that NASM would
// encode differently, or whose printed form it rejects, is tried in forms
// that state what the bytes hold: prefixes written out (o16, a32, ds,
// repne, ...), sized immediates ("strict word 1", "byte 1") and sized
// displacements ("[byte rsp+0]"). All candidates are assembled in one NASM
// run: those that name no label, whose bytes do not depend on where they
// stand, one after another in one section, the others each at its
// instruction's address; the first whose bytes match is kept. Only what
// fails every spelling is written as bytes.
#include "base/files.h"
#include "proc/run.h"
#include "proc/tools.h"
#include "proc/workdir.h"
#include "reasm/reasm_impl.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unistd.h>

namespace reasm {

namespace {

// At most this many candidates that name a label go into one NASM run:
// each needs a section of its own, and NASM's time grows with the square of
// their number (3,000 take half a second, 18,000 sixteen). The others share
// one section and cost NASM about what a line of the source does.
constexpr size_t kMaxPlaced = 3000;
constexpr size_t kMaxCandidates = 200000;

bool is_ident_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' || c == '?' || c == '@'
        || c == '#' || c == '~';
}

// Prefix words for the legacy prefixes and REX.W the bytes carry, in byte
// order; those the text already shows are left out.
std::string prefix_words(const dis::Insn& insn, int bits, const std::string& text)
{
    std::string words;
    auto shown = [&](const char* w) {
        std::string t = " " + text + " ";
        return t.find(std::string(" ") + w + " ") != std::string::npos;
    };
    int i = 0;
    for (; i < insn.len; ++i) {
        const char* w = nullptr;
        switch (insn.bytes[i]) {
        case 0x2E: w = "cs"; break;
        case 0x36: w = "ss"; break;
        case 0x3E: w = "ds"; break;
        case 0x26: w = "es"; break;
        case 0x64: w = "fs"; break;
        case 0x65: w = "gs"; break;
        case 0x66: w = bits == 16 ? "o32" : "o16"; break;
        case 0x67: w = bits == 32 ? "a16" : "a32"; break;
        case 0xF0: w = "lock"; break;
        case 0xF2: w = "repne"; break;
        case 0xF3: w = "rep"; break;
        default: break;
        }
        if (!w)
            break;
        if (!shown(w))
            words += std::string(w) + " ";
    }
    if (bits == 64 && i < insn.len && (insn.bytes[i] & 0xF8) == 0x48 && !shown("o64"))
        words += "o64 ";
    return words;
}

// The start of the last operand, or npos when the text has none.
size_t last_operand(const std::string& text, size_t mnemonic_end)
{
    if (mnemonic_end == std::string::npos)
        return std::string::npos;
    int depth = 0;
    size_t last = mnemonic_end + 1;
    for (size_t i = mnemonic_end; i < text.size(); ++i) {
        if (text[i] == '[')
            ++depth;
        else if (text[i] == ']')
            --depth;
        else if (text[i] == ',' && depth == 0)
            last = i + 1;
    }
    while (last < text.size() && text[last] == ' ')
        ++last;
    return last < text.size() ? last : std::string::npos;
}

// The width in bits of a general register or of a sized memory operand at
// the start of `op`; 0 when it tells none (an immediate, a vector
// register, memory without a size).
int operand_bits(std::string_view op)
{
    for (auto [word, bits] : { std::pair<std::string_view, int> { "byte ", 8 }, { "word ", 16 }, { "dword ", 32 },
                               { "qword ", 64 } })
        if (op.rfind(word, 0) == 0)
            return op.size() > word.size() && op[word.size()] == '[' ? bits : 0;
    size_t end = 0;
    while (end < op.size() && std::isalnum(static_cast<unsigned char>(op[end])))
        ++end;
    const std::string_view reg = op.substr(0, end);
    static const std::set<std::string_view> r8 = { "al", "bl", "cl", "dl", "ah", "bh", "ch", "dh",
                                                   "spl", "bpl", "sil", "dil" };
    static const std::set<std::string_view> r16 = { "ax", "bx", "cx", "dx", "sp", "bp", "si", "di" };
    if (r8.count(reg))
        return 8;
    if (r16.count(reg))
        return 16;
    if (reg.size() == 3 && (reg[0] == 'e' || reg[0] == 'r') && r16.count(reg.substr(1)))
        return reg[0] == 'e' ? 32 : 64;
    // r8 to r15, with a size letter or none.
    if (reg.size() >= 2 && reg[0] == 'r' && std::isdigit(static_cast<unsigned char>(reg[1]))) {
        size_t digits = 1;
        while (digits < reg.size() && std::isdigit(static_cast<unsigned char>(reg[digits])))
            ++digits;
        const std::string_view suffix = reg.substr(digits);
        return suffix.empty() ? 64 : suffix == "d" ? 32 : suffix == "w" ? 16 : suffix == "b" ? 8 : 0;
    }
    return 0;
}

} // namespace

std::vector<std::string> spellings(const dis::Insn& insn, int bits, const std::string& text)
{
    std::vector<std::string> out;
    if (insn.has_target || text.find(" wrt ") != std::string::npos)
        return out;
    // Prefix words that precede the mnemonic stay in front of it.
    size_t start = 0;
    static const char* const kPrefixWords[] = { "lock ", "rep ", "repe ", "repz ", "repne ", "repnz ", "bnd ",
                                                "notrack ", "xacquire ", "xrelease ", "cs ", "ss ", "ds ", "es ",
                                                "fs ", "gs " };
    for (bool more = true; more;) {
        more = false;
        for (const char* p : kPrefixWords) {
            std::string w = p;
            if (text.compare(start, w.size(), w) == 0) {
                start += w.size();
                more = true;
            }
        }
    }
    std::string head = text.substr(0, start);
    std::string body = text.substr(start);
    // "nop dword [rax], eax": NASM takes the memory operand only.
    if (body.rfind("nop ", 0) == 0) {
        size_t comma = body.find(", ");
        if (comma != std::string::npos)
            body = body.substr(0, comma);
    }

    std::vector<std::string> bodies { body };
    // "xchg rdi, rsi": either operand order is the same instruction.
    if (body.rfind("xchg ", 0) == 0 && body.find('[') == std::string::npos) {
        size_t comma = body.find(", ");
        if (comma != std::string::npos)
            bodies.push_back("xchg " + body.substr(comma + 2) + ", " + body.substr(5, comma - 5));
    }
    // A size word where NASM wants none ("prefetchw byte [rax]").
    size_t bracket = body.find('[');
    for (const char* size : { "byte ", "word ", "dword ", "qword ", "tword ", "oword ", "yword ", "zword " }) {
        std::string w = size;
        // The whole word: "word " also ends "dword ".
        // NASM wants the size of a "nop" operand.
        if (bracket != std::string::npos && bracket > w.size() && body.find(',') == std::string::npos
            && body.rfind("nop ", 0) != 0
            && body.compare(bracket - w.size(), w.size(), w) == 0 && body[bracket - w.size() - 1] == ' ') {
            bodies.push_back(body.substr(0, bracket - w.size()) + body.substr(bracket));
            break;
        }
    }
    std::vector<std::string> mems;
    for (const auto& b : bodies) {
        mems.push_back(b);
        size_t open = b.find('[');
        size_t close = b.find(']', open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos || b.compare(open + 1, 4, "rel ") == 0
            || b.compare(open + 1, 4, "abs ") == 0)
            continue;
        std::string inner = b.substr(open + 1, close - open - 1);
        if (inner.empty() || !std::isalpha(static_cast<unsigned char>(inner[0])))
            continue;
        size_t sign = inner.find_last_of("+-");
        bool has_disp = sign != std::string::npos && sign + 1 < inner.size()
            && std::isdigit(static_cast<unsigned char>(inner[sign + 1]));
        std::string disp = has_disp ? inner : inner + "+0";
        for (const char* size : { "byte ", "dword " })
            mems.push_back(b.substr(0, open + 1) + size + disp + b.substr(close));
    }

    std::vector<std::string> sized;
    for (const auto& m : mems) {
        sized.push_back(m);
        size_t sp = m.find(' ');
        size_t op = last_operand(m, sp);
        if (op == std::string::npos || m.find('[', op) != std::string::npos)
            continue;
        // A size the text already gives ("mov rcx, qword 0xFF") is replaced.
        size_t value = op;
        for (const char* size : { "byte ", "word ", "dword ", "qword " }) {
            std::string w = size;
            if (m.compare(op, w.size(), w) == 0)
                value = op + w.size();
        }
        char c = value < m.size() ? m[value] : '\0';
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-')
            continue;
        // With a register or sized memory first, an immediate has the
        // operand's width (at most 32 bits) or one byte; "mov" stores one
        // of the operand's width, or 32 bits into 64. NASM refuses other
        // sizes.
        const int first_bits = sp == std::string::npos ? 0 : operand_bits(std::string_view(m).substr(sp + 1));
        const bool mov = m.compare(0, sp, "mov") == 0;
        auto takes = [&](int width) {
            if (!first_bits)
                return true;
            if (mov)
                return width == first_bits || (first_bits == 64 && width == 32);
            return width == 8 || width == std::min(first_bits, 32);
        };
        for (auto [size, width] : { std::pair<const char*, int> { "byte ", 8 }, { "strict byte ", 8 },
                                    { "strict word ", 16 }, { "strict dword ", 32 }, { "strict qword ", 64 } })
            if (takes(width))
                sized.push_back(m.substr(0, op) + size + m.substr(value));
    }

    std::string prefixes = prefix_words(insn, bits, text);
    for (const auto& s : sized) {
        if (head + s != text)
            out.push_back(head + s);
        if (!prefixes.empty())
            out.push_back(prefixes + head + s);
    }
    return out;
}

int Writer::find_spellings(const std::set<uint64_t>& addrs)
{
    std::string nasm = tc::find_tool("nasm");
    if (nasm.empty())
        return 0;
    struct Candidate {
        uint64_t addr;
        std::string text;
        bool placed; // names a label: assembled at its instruction's address
    };
    const LabelIndex labels = label_index(*this);
    std::vector<Candidate> cands;
    std::set<uint64_t> named; // addresses of the labels the candidates name
    size_t placed = 0;
    for (uint64_t a : addrs) {
        if (cands.size() >= kMaxCandidates || placed >= kMaxPlaced)
            break;
        if (!m_code.count(a) || !m_spell_tried.insert(a).second)
            continue;
        m_spelling.erase(a);
        bool force = false;
        const dis::Insn insn = insn_at(a);
        std::string text = rewrite(insn, &force);
        for (auto& s : spellings(insn, m_bits, text)) {
            bool names_label = false;
            for (size_t i = 0; i < s.size();) {
                size_t j = i;
                while (j < s.size() && is_ident_char(s[j]))
                    ++j;
                const uint64_t* label = j > i ? find_label(labels, std::string_view(s).substr(i, j - i)) : nullptr;
                if (label) {
                    named.insert(*label);
                    names_label = true;
                }
                i = j + 1;
            }
            placed += names_label;
            cands.push_back({ a, std::move(s), names_label });
        }
    }
    if (cands.empty())
        return 0;
    // The shared section comes first in the file, then one per placed
    // candidate, in the order written.
    std::stable_partition(cands.begin(), cands.end(), [](const Candidate& c) { return !c.placed; });
    // A text in the shared section gives the same bytes wherever it comes
    // from, and programs repeat theirs: each is written once, and the
    // others read its bytes.
    std::vector<size_t> written(cands.size());
    {
        std::unordered_map<std::string_view, size_t> first;
        for (size_t i = 0; i < cands.size(); ++i)
            written[i] = cands[i].placed ? i : first.emplace(cands[i].text, i).first->second;
    }

    // Every label a candidate names is defined at its address.
    std::string defs;
    int n = 0;
    for (uint64_t addr : named)
        defs += "[section z" + std::to_string(n++) + " vstart=0x" + hex(addr) + " align=1]\n"
            + m_names.at(addr).front() + ":\n";

    std::string dir = tc::temp_dir();
    std::string src = dir + "/spell.asm", bin = dir + "/spell.bin", lst = dir + "/spell.lst";
    std::vector<bool> dropped(cands.size(), false);
    // Source line -> candidate, for NASM's errors and its listing.
    std::vector<int> cand_of_line;
    std::vector<tc::ListEntry> entries;
    std::string bytes;
    for (int round = 0; round < 2; ++round) {
        std::string text = "bits " + std::to_string(m_bits) + "\n[section s vstart=0 align=1]\n";
        cand_of_line.assign(3, -1);
        for (size_t i = 0; i < cands.size(); ++i) {
            if (written[i] != i)
                continue;
            if (cands[i].placed) {
                text += "[section s" + std::to_string(i) + " vstart=0x" + hex(cands[i].addr) + " align=1]\n";
                cand_of_line.push_back(-1);
            }
            text += (dropped[i] ? std::string() : cands[i].text) + "\n";
            cand_of_line.push_back(int(i));
        }
        text += defs;
        if (!files::write_file(src, text, files::Link::Replace, files::Make::Private, files::Sync::Scratch))
            return 0;
        unlink(bin.c_str());
        unlink(lst.c_str());
        auto r = tc::run({ nasm, "-f", "bin", "-l", lst, "-o", bin, src }, "", 60000);
        if (!r.started || r.timed_out)
            return 0;
        if (r.status != 0) {
            // Drop the candidates NASM refused and assemble the rest.
            bool any = false;
            for (const auto& d : tc::parse_diags(r.out)) {
                if (!d.error || d.line <= 0 || size_t(d.line) >= cand_of_line.size() || cand_of_line[size_t(d.line)] < 0)
                    continue;
                size_t i = size_t(cand_of_line[size_t(d.line)]);
                if (!dropped[i])
                    any = dropped[i] = true;
            }
            if (!any)
                return 0;
            continue;
        }
        std::ifstream lf(lst, std::ios::binary), bf(bin, std::ios::binary);
        entries = tc::parse_listing(std::string(std::istreambuf_iterator<char>(lf), {}));
        bytes.assign(std::istreambuf_iterator<char>(bf), {});
        break;
    }
    if (entries.empty())
        return 0;

    // Sections follow each other in the file in the order written, so a
    // candidate's bytes start where the previous one's end.
    std::vector<uint64_t> len(cands.size(), 0);
    for (const auto& e : entries)
        if (e.line > 0 && size_t(e.line) < cand_of_line.size() && cand_of_line[size_t(e.line)] >= 0)
            len[size_t(cand_of_line[size_t(e.line)])] += e.len;
    std::vector<uint64_t> at(cands.size(), 0);
    uint64_t pos = 0;
    for (size_t i = 0; i < cands.size(); ++i) {
        at[i] = pos;
        if (written[i] == i)
            pos += len[i];
    }
    int found = 0;
    for (size_t i = 0; i < cands.size(); ++i) {
        const size_t k = written[i];
        const dis::Insn insn = insn_at(cands[i].addr);
        bool same = !dropped[k] && len[k] == insn.len && at[k] + len[k] <= bytes.size()
            && bytes.compare(at[k], len[k], reinterpret_cast<const char*>(insn.bytes), insn.len) == 0;
        if (same && !m_spelling.count(cands[i].addr)) {
            m_spelling[cands[i].addr] = cands[i].text;
            ++found;
        }
    }
    return found;
}

} // namespace reasm
