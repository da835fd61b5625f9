// The console's listings: the hex dump (d) and the unassembly (u).
#include "console/console.h"

#include "x86/disasm.h"
#include "x86/pseudo.h"

#include <algorithm>
#include <cstdio>

namespace {

// Instruction bytes are padded to this width so the texts line up.
constexpr size_t kBytesColumn = 21;
constexpr size_t kMaxBytesShown = 10;
constexpr size_t kCommentColumn = 64;

} // namespace

std::string Console::insn_row(const dis::Insn& insn) const
{
    std::string bytes = dis::hex_bytes(insn, kMaxBytesShown);
    if (bytes.size() < kBytesColumn)
        bytes.resize(kBytesColumn, ' ');
    return addr_str(insn.addr) + "  " + bytes + " " + insn.text;
}

void Console::cmd_dump(const Args& args)
{
    uint64_t start = m_dump_set ? m_dump_at : m_host->here();
    uint64_t len = 0;
    bool given = false;
    if (!parse_range(args, 1, &start, &len, 128, &given, args.size()))
        return;
    const uint64_t first_row = start & ~uint64_t(15);
    const uint64_t rows = (start - first_row + len + 15) / 16;
    // Only the newest lines stay in the output: rows it would drop at once
    // are neither read nor formatted, so the largest range is as quick as
    // a screenful of rows.
    for (uint64_t n = rows > kMaxLines ? rows - kMaxLines : 0; n < rows; ++n) {
        const uint64_t row = first_row + n * 16;
        uint8_t bytes[16] = {};
        bool valid[16] = {};
        bool in_range[16] = {};
        int lo = 16, hi = 0;
        for (int i = 0; i < 16; ++i) {
            // Offsets wrap, so a range at the top of the address space works too.
            in_range[i] = row + i - start < len;
            if (in_range[i]) {
                lo = std::min(lo, i);
                hi = i + 1;
            }
        }
        // The row's bytes at once; past a short read byte by byte, so a
        // partly unreadable range still shows the rest.
        const size_t got = lo < hi ? m_host->read(row + lo, bytes + lo, size_t(hi - lo)) : 0;
        for (int i = lo; i < hi; ++i)
            valid[i] = size_t(i - lo) < got || m_host->read(row + i, &bytes[i], 1) == 1;
        std::string hex, chars;
        for (int i = 0; i < 16; ++i) {
            if (i == 8)
                hex += valid[7] && valid[8] ? "-" : " ";
            else if (i > 0)
                hex += " ";
            char cell[4];
            if (valid[i])
                snprintf(cell, sizeof cell, "%02X", bytes[i]);
            else
                snprintf(cell, sizeof cell, "%s", in_range[i] ? "??" : "  ");
            hex += cell;
            chars += !valid[i] ? ' ' : bytes[i] >= 0x20 && bytes[i] <= 0x7E ? char(bytes[i]) : '.';
        }
        print(addr_str(row) + "  " + hex + "   " + chars, kOutput);
    }
    m_dump_at = start + len;
    m_dump_set = true;
}

void Console::cmd_unasm(const Args& args)
{
    uint64_t start = m_unasm_set ? m_unasm_at : m_host->here();
    uint64_t len = 0;
    bool given = false;
    if (!parse_range(args, 1, &start, &len, 32, &given, args.size()))
        return;
    // Sixteen more bytes let the last instruction that starts inside the
    // range show in full.
    std::vector<uint8_t> buf(len + 16, 0);
    size_t got = m_host->read(start, buf.data(), buf.size());
    if (got == 0) {
        error("con.err.unmapped");
        return;
    }
    m_job = Unasm { true, std::move(buf), start, len, got, 0, m_host->bits() };
    unasm_slice(m_slice);
}

void Console::work()
{
    if (m_job.active)
        unasm_slice(m_slice);
}

void Console::cancel()
{
    if (!m_job.active)
        return;
    m_job.active = false;
    m_job.buf = {};
    m_unasm_at = m_job.start + m_job.off;
    m_unasm_set = true;
}

void Console::unasm_slice(size_t count)
{
    Unasm& j = m_job;
    auto names = [this](uint64_t a) { return m_host->symbol_at(a); };
    dis::Insn insn;
    for (size_t n = 0; j.off < j.len && j.off < j.got && (count == 0 || n < count); ++n) {
        const uint64_t at = j.start + j.off;
        dis::decode(j.buf.data() + j.off, j.got - j.off, at, j.bits, &insn, false);
        if (insn.len == 0) {
            j.got = j.off; // nothing more can be listed
            break;
        }
        std::string label = m_host->symbol_at(at);
        if (!label.empty() && label.find('+') == std::string::npos)
            print(label + ":", kNotice);
        std::string line = insn_row(insn);
        std::string note = pseudo::comment(insn, names);
        if (!note.empty()) {
            line.resize(std::max(kCommentColumn, line.size() + 2), ' ');
            line += "; " + note;
        }
        print(line, kOutput);
        j.off += insn.len;
    }
    if (j.off >= j.len || j.off >= j.got)
        cancel(); // done: u continues behind the last instruction
}
