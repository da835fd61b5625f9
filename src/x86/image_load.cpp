/*
 * Decodes the PLT sections to name each stub after the GOT slot its jump reads, and adds those
 * names to the image's linkage symbols. load_image and load_image_bytes load the image and then
 * call name_plt_stubs. read_plt_names takes the existing symbols as slot names and appends the
 * stubs it finds. name_plt_stubs then sorts the new stubs by address and merges them into the
 * earlier symbols, which the merge expects to be in address order already.
 */
#include "x86/image_load.h"

#include "x86/disasm.h"

#include <algorithm>

namespace {

// A section counts only when it has bytes in the file, a nonzero address and a nonzero size.
bool is_mapped(const BinImage::Section& s) { return s.in_file && s.addr != 0 && s.size != 0; }

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Every PLT stub that jumps through a named GOT slot, as "name@plt" from its
// first byte (an endbr before the jump belongs to it) to the next stub. An
// i386 stub of position-independent code jumps through [ebx+disp], with ebx
// holding the GOT's address (.got.plt where there is one).
void read_plt_names(const std::vector<uint8_t>& data, const std::vector<BinImage::Section>& secs, int bits,
    std::vector<BinImage::Symbol>* out)
{
    constexpr uint64_t kMaxPlt = 4u << 20; // far above any real import count
    // The symbols are copied before any stub is appended, so a new stub is never taken as a slot
    // name. Sorting the copy lets each slot lookup be a binary search.
    std::vector<BinImage::Symbol> slots = *out;
    std::sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.addr < b.addr; });
    auto slot_name = [&](uint64_t a) -> const std::string* {
        auto it = std::lower_bound(slots.begin(), slots.end(), a, [](const auto& s, uint64_t v) { return s.addr < v; });
        return it != slots.end() && it->addr == a ? &it->name : nullptr;
    };
    uint64_t got = 0;
    // .got.plt wins whatever the section order, and .got is taken only while no GOT has been
    // found.
    for (const auto& s : secs)
        if (s.name == ".got.plt" || (s.name == ".got" && got == 0))
            got = s.addr;
    dis::Insn insn;
    uint64_t budget = kMaxPlt; // over all sections: a crafted file may name thousands .plt
    for (const auto& s : secs) {
        if (!s.exec || !is_mapped(s) || !(starts_with(s.name, ".plt") || starts_with(s.name, ".iplt")))
            continue;
        // The budget is shared by all sections, so once it is spent, later sections are scanned
        // for 0 bytes.
        const uint64_t size = std::min(s.size, budget);
        budget -= size;
        const size_t first = out->size();
        uint64_t endbr_at = UINT64_MAX;
        for (uint64_t off = 0; off < size; off += insn.len) {
            const uint64_t at = s.addr + off;
            dis::decode(data.data() + s.offset + off, size_t(size - off), at, bits, &insn, true);
            if (insn.text == "endbr64" || insn.text == "endbr32") {
                endbr_at = at;
                continue;
            }
            // An endbr is 4 bytes long, so the stub starts at it only when the jump follows it
            // directly. For example, endbr64 at 0x1020 and the jmp at 0x1024 give a stub at
            // 0x1020.
            const uint64_t start = endbr_at + 4 == at ? endbr_at : at;
            endbr_at = UINT64_MAX;
            if (!insn.is_jump || insn.has_target || insn.ops.empty() || insn.ops[0].kind != dis::Operand::Mem)
                continue;
            const dis::Operand& m = insn.ops[0];
            uint64_t slot = 0;
            if (m.rip)
                slot = m.abs;
            else if (bits == 32 && m.index.empty() && (m.base.empty() || (m.base == "ebx" && got != 0)))
                slot = uint32_t((m.base.empty() ? 0 : got) + uint64_t(m.disp));
            else
                continue;
            const std::string* name = slot_name(slot);
            if (!name)
                continue;
            // The slot name's last four characters are replaced, so "puts@got" gives "puts@plt".
            std::string stub = name->substr(0, name->size() - 4) + "@plt";
            out->push_back({ start, 0, std::move(stub), true });
        }
        // Each stub runs up to the next stub found in this section, or to the section's end.
        for (size_t k = first; k < out->size(); ++k)
            (*out)[k].size = (k + 1 < out->size() ? (*out)[k + 1].addr : s.addr + s.size) - (*out)[k].addr;
    }
}

} // namespace

namespace dis {

void name_plt_stubs(BinImage& img)
{
    auto& names = img.m_linkage;
    const auto first = names.size();
    read_plt_names(img.m_data, img.m_sections, img.m_bits, &names);
    auto by_addr = [](const BinImage::Symbol& a, const BinImage::Symbol& b) { return a.addr < b.addr; };
    // stable_sort keeps stubs with the same address in the order they were found.
    std::stable_sort(names.begin() + long(first), names.end(), by_addr);
    std::inplace_merge(names.begin(), names.begin() + long(first), names.end(), by_addr);
}

bool load_image(BinImage& img, const std::string& path, std::string* err)
{
    if (!img.load(path, err))
        return false;
    name_plt_stubs(img);
    return true;
}

bool load_image_bytes(BinImage& img, std::vector<uint8_t> bytes, const std::string& name)
{
    if (!img.load_bytes(std::move(bytes), name))
        return false;
    name_plt_stubs(img);
    return true;
}

} // namespace dis
