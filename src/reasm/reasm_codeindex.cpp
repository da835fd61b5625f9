/*
 * Keeps a flat byte array with one cell for each covered byte, holding zero or an instruction's
 * length and two flags. cover() sorts and merges the address ranges and gives each range the index
 * of its first cell. Every lookup binary-searches the ranges in range_of() and then indexes
 * m_cells. m_count tracks how many cells are nonzero, so next() can stop at once when none are.
 * cover() empties every cell, so it must run before any add().
 */
#include "reasm/reasm_codeindex.h"

#include <algorithm>
#include <cstring>

namespace reasm {

namespace {

// Cell layout: the length sits in the low four bits (1 to 15 fits), with the ends flag and the
// nop_operands flag above it.
constexpr uint8_t kLenMask = 0x0F;
constexpr uint8_t kEnds = 0x10;
constexpr uint8_t kNopOperands = 0x20;
constexpr uint64_t kLongestInstruction = 15;

} // namespace

void CodeIndex::cover(std::vector<std::pair<uint64_t, uint64_t>> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    m_ranges.clear();
    size_t cells = 0;
    for (auto [addr, size] : ranges) {
        // The last address stays free for kNone.
        size = std::min(size, UINT64_MAX - addr);
        if (size == 0)
            continue;
        if (!m_ranges.empty()) {
            Range& last = m_ranges.back();
            // Touching ranges merge too. For example, (0x1000, 0x10) followed by (0x1010, 8)
            // passes 0x1010 <= 0x1010 and becomes one range of size 0x18.
            if (addr <= last.addr + last.size) {
                uint64_t end = std::max(last.addr + last.size, addr + size);
                // Only bytes past the old end add cells, so a range lying inside the last one adds
                // none.
                cells += end - (last.addr + last.size);
                last.size = end - last.addr;
                continue;
            }
        }
        m_ranges.push_back({ addr, size, cells });
        cells += size;
    }
    std::vector<uint8_t>(cells, 0).swap(m_cells);
    m_count = 0;
}

uint64_t CodeIndex::covered_bytes() const
{
    return m_cells.size();
}

const CodeIndex::Range* CodeIndex::range_of(uint64_t addr) const
{
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), addr,
                               [](uint64_t a, const Range& r) { return a < r.addr; });
    if (it == m_ranges.begin())
        return nullptr;
    --it;
    // upper_bound guarantees addr >= it->addr, so this unsigned difference cannot wrap.
    return addr - it->addr < it->size ? &*it : nullptr;
}

bool CodeIndex::covers(uint64_t addr) const
{
    return range_of(addr) != nullptr;
}

uint64_t CodeIndex::position(uint64_t addr) const
{
    const Range* r = range_of(addr);
    return r ? r->first + (addr - r->addr) : kNone;
}

Code CodeIndex::at(uint64_t addr) const
{
    const Range* r = range_of(addr);
    if (!r)
        return {};
    uint8_t cell = m_cells[r->first + (addr - r->addr)];
    Code c;
    c.len = cell & kLenMask;
    c.ends = cell & kEnds;
    c.nop_operands = cell & kNopOperands;
    return c;
}

void CodeIndex::add(uint64_t addr, const Code& code)
{
    const Range* r = range_of(addr);
    // A length of 0 would read back as "no instruction", and one above 15 would spill into the
    // flag bits.
    if (!r || code.len == 0 || code.len > kLongestInstruction)
        return;
    uint8_t& cell = m_cells[r->first + (addr - r->addr)];
    // Count only a newly filled cell, so that re-adding an address replaces it without counting it
    // twice.
    if (cell == 0)
        ++m_count;
    cell = uint8_t(code.len | (code.ends ? kEnds : 0) | (code.nop_operands ? kNopOperands : 0));
}

void CodeIndex::remove(uint64_t addr)
{
    const Range* r = range_of(addr);
    if (!r)
        return;
    uint8_t& cell = m_cells[r->first + (addr - r->addr)];
    if (cell != 0)
        --m_count;
    cell = 0;
}

void CodeIndex::clear()
{
    std::fill(m_cells.begin(), m_cells.end(), 0);
    m_count = 0;
}

uint64_t CodeIndex::next(uint64_t addr) const
{
    if (m_count == 0)
        return kNone;
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), addr,
                               [](uint64_t a, const Range& r) { return a < r.addr; });
    // Step back to the range holding addr so that its remainder is searched. A later range is
    // scanned from its first cell, since from is 0 there.
    if (it != m_ranges.begin() && addr - std::prev(it)->addr < std::prev(it)->size)
        --it;
    for (; it != m_ranges.end(); ++it) {
        uint64_t from = addr > it->addr ? addr - it->addr : 0;
        const uint8_t* begin = m_cells.data() + it->first;
        const uint8_t* p = begin + from;
        const uint8_t* end = begin + it->size;
        // Eight cells at a time through the long runs of data bytes.
        while (p < end && (reinterpret_cast<uintptr_t>(p) & 7))
            if (*p++)
                return it->addr + uint64_t(p - 1 - begin);
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            // A nonzero word only stops the skipping; the byte loop below then finds the exact
            // cell.
            if (word)
                break;
            p += 8;
        }
        for (; p < end; ++p)
            if (*p)
                return it->addr + uint64_t(p - begin);
    }
    return kNone;
}

uint64_t CodeIndex::last_before(uint64_t addr) const
{
    // The check back <= addr keeps addr - back from wrapping below zero. Scanning upward from back
    // = 1 returns the nearest start first.
    for (uint64_t back = 1; back <= kLongestInstruction && back <= addr; ++back)
        if (at(addr - back).len)
            return addr - back;
    return kNone;
}

} // namespace reasm
