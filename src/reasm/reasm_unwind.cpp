// The unwind tables of a program (.eh_frame and the areas of
// .gcc_except_table its entries point to): read, and for a program rebuilt
// through cc written into the source with every code address as a label,
// so that exceptions and cleanups work in the rebuild. Every distance in
// the code is written as a difference of labels: cc lays the code out anew.
#include "reasm/reasm_impl.h"

#include "base/numfmt.h"

#include <map>

namespace reasm {

namespace {

uint64_t uleb(const uint8_t* d, size_t end, size_t* p, bool* ok = nullptr)
{
    uint64_t v = 0;
    unsigned shift = 0;
    while (*p < end) {
        uint8_t b = d[(*p)++];
        if (shift < 64)
            v |= uint64_t(b & 0x7F) << shift;
        shift += 7;
        if (!(b & 0x80))
            return v;
    }
    if (ok)
        *ok = false;
    return v;
}

int64_t sleb(const uint8_t* d, size_t end, size_t* p, bool* ok)
{
    int64_t v = 0;
    unsigned shift = 0;
    while (*p < end) {
        uint8_t b = d[(*p)++];
        if (shift < 64)
            v |= int64_t(uint64_t(b & 0x7F) << shift);
        shift += 7;
        if (!(b & 0x80)) {
            if (shift < 64 && (b & 0x40))
                v |= -(int64_t(1) << shift);
            return v;
        }
    }
    *ok = false;
    return v;
}

std::string uleb_bytes(uint64_t v)
{
    std::string out;
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        out += char(v ? b | 0x80 : b);
    } while (v);
    return out;
}

// The size of a pointer in an encoding; 0 for one not read here.
int enc_size(uint8_t enc, int bits)
{
    switch (enc & 0x0F) {
    case 0x00: return bits == 64 ? 8 : 4;
    case 0x02: case 0x0A: return 2;
    case 0x03: case 0x0B: return 4;
    case 0x04: case 0x0C: return 8;
    default: return 0;
    }
}

// The bytes as "db" lines.
void db_lines(const uint8_t* p, size_t n, std::vector<std::string>* out)
{
    for (size_t i = 0; i < n; i += 16) {
        std::string l = "    db ";
        for (size_t k = i; k < std::min(n, i + 16); ++k)
            l += (k > i ? ", 0x" : "0x") + hex(p[k]);
        out->push_back(l);
    }
}

void db_lines(const std::string& bytes, std::vector<std::string>* out)
{
    db_lines(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

} // namespace

bool eh_pointer(const uint8_t* d, size_t end, size_t* p, uint8_t enc, uint64_t addr, int bits, uint64_t* out)
{
    const int size = enc_size(enc, bits);
    if (size == 0 || *p + size > end || (enc & 0x70) > 0x10)
        return false;
    uint64_t v = numfmt::le_value(d + *p, size_t(size));
    if ((enc & 0x08) && size < 8 && (v >> (size * 8 - 1)) & 1)
        v |= ~uint64_t(0) << (size * 8);
    *p += size;
    // As the unwinder reads it: 0 stays 0 (no pointer) in every encoding.
    if ((enc & 0x70) == 0x10 && v != 0)
        v += addr;
    *out = bits == 64 ? v : uint32_t(v);
    return true;
}

bool read_eh_frame(const BinImage& img, EhFrame* eh)
{
    for (const auto& s : img.m_sections)
        if (s.name == ".eh_frame" && s.in_file)
            eh->sec = &s;
    if (!eh->sec || eh->sec->offset >= img.m_data.size())
        return false;
    const uint8_t* d = img.m_data.data() + eh->sec->offset;
    eh->d = d;
    eh->size = std::min<uint64_t>(eh->sec->size, img.m_data.size() - eh->sec->offset);
    const uint64_t base = eh->sec->addr;
    for (size_t p = 0; p + 8 <= eh->size;) {
        uint64_t len = numfmt::le_value(d + p, 4);
        if (len == 0 || len == 0xFFFFFFFF || len > eh->size - p - 4)
            break;
        const size_t start = p + 4, end = start + len;
        const uint32_t id = uint32_t(numfmt::le_value(d + start, 4));
        size_t q = start + 4;
        bool ok = true;
        if (id == 0) {
            EhCie cie;
            cie.off = p;
            cie.end = end;
            if (q >= end)
                break;
            uint8_t version = d[q++];
            std::string aug;
            while (q < end && d[q])
                aug += char(d[q++]);
            ++q;
            cie.caf = uleb(d, end, &q, &ok);
            sleb(d, end, &q, &ok); // data alignment
            if (version == 1)
                ++q;
            else
                uleb(d, end, &q, &ok);
            if (!aug.empty() && aug[0] == 'z') {
                cie.augmented = true;
                uleb(d, end, &q, &ok);
                for (size_t k = 1; k < aug.size() && q < end && ok; ++k) {
                    if (aug[k] == 'R') {
                        cie.enc = d[q++];
                    } else if (aug[k] == 'P') {
                        cie.penc = d[q++];
                        cie.pfield = q;
                        cie.has_personality
                            = eh_pointer(d, end, &q, cie.penc & 0x7F, base + q, img.m_bits, &cie.personality);
                        ok = cie.has_personality;
                    } else if (aug[k] == 'L') {
                        cie.lsda_enc = d[q++];
                    } else if (aug[k] != 'S') {
                        ok = false; // an augmentation not known here: its data cannot be skipped
                    }
                }
            } else if (!aug.empty()) {
                ok = false;
            }
            cie.readable = ok && q <= end;
            eh->cies[p] = cie;
        } else {
            EhFde fde;
            fde.off = p;
            fde.end = end;
            fde.cie = start - id;
            auto cie = eh->cies.find(fde.cie);
            if (id > start || cie == eh->cies.end() || !cie->second.readable) {
                eh->fdes.push_back(fde);
                p = end;
                continue;
            }
            const EhCie& c = cie->second;
            fde.readable = eh_pointer(d, end, &q, c.enc, base + q, img.m_bits, &fde.begin)
                && eh_pointer(d, end, &q, c.enc & 0x0F, 0, img.m_bits, &fde.range);
            if (fde.readable && c.augmented) {
                fde.aug_at = q;
                const uint64_t aug_len = uleb(d, end, &q, &ok);
                const size_t aug_end = q + aug_len;
                if (c.lsda_enc >= 0 && c.lsda_enc != 0xFF && aug_len) {
                    fde.lsda_field = q;
                    ok = ok && eh_pointer(d, end, &q, uint8_t(c.lsda_enc & 0x7F), base + q, img.m_bits, &fde.lsda);
                }
                q = aug_end;
                fde.readable = ok && q <= end;
            }
            fde.cfa_at = q;
            eh->fdes.push_back(fde);
        }
        p = end;
    }
    return true;
}

// The code address as the source names it: the label of the instruction
// there, or of the one that ends there plus its length.
bool Writer::code_ref(uint64_t addr, std::string* expr)
{
    uint64_t at = addr;
    if (!m_code.count(at)) {
        at = m_code.last_before(addr);
        if (at == CodeIndex::kNone || at + m_code.at(at).len != addr)
            return false;
        // The end of an instruction: NASM may write it shorter (a jump
        // to a label near enough), so the end gets a label of its own.
        auto after = m_after.find(at);
        if (after == m_after.end() && m_taken.insert("E_" + hex(addr)).second)
            after = m_after.emplace(at, "E_" + hex(addr)).first;
        if (after != m_after.end()) {
            *expr = after->second;
            return true;
        }
    }
    if (label(at).empty())
        add_label(at, "L_" + hex(at));
    if (label(at).empty())
        return false;
    *expr = at == addr ? label(at) : "(" + label(at) + " + " + std::to_string(addr - at) + ")";
    return true;
}

// A data address as the source names it (a label, a library object, a
// library function), with the name declared.
bool Writer::data_ref(uint64_t addr, std::string* expr)
{
    if (auto fn = m_plt.find(addr); fn != m_plt.end() && !m_pic && label(addr).empty()) {
        m_used.insert(fn->second);
        *expr = nasm_name(fn->second);
        return true;
    }
    use_library_name(addr, Stub::Never);
    std::string name = address_name(addr);
    if (name.empty() && labelable(addr) && !is_code(addr)) {
        add_label(addr, "d_" + hex(addr));
        name = label(addr);
    }
    if (name.empty())
        return false;
    *expr = name;
    return true;
}

// A pointer of the tables in its encoding as a data line: the value read
// at `at` (an address of the image) names `target`, code or data.
bool Writer::eh_line(uint8_t enc, uint64_t target, bool code, std::vector<std::string>* out)
{
    const int size = enc_size(enc, m_bits);
    if (size != 4 && size != 8)
        return false;
    std::string name;
    if (!(code && !m_plt.count(target) ? code_ref(target, &name) : data_ref(target, &name)))
        return false;
    if ((enc & 0x70) == 0x10)
        name += " - $";
    else if ((enc & 0x70) != 0)
        return false;
    out->push_back((size == 8 ? "    dq " : "    dd ") + name);
    return true;
}

namespace {

struct Site {
    uint64_t start, len, pad, action;
};

// The header and call sites of an area of catches and cleanups.
struct Lsda {
    const uint8_t* d = nullptr;
    size_t end = 0;      // of the section's bytes
    uint64_t base = 0;   // the section's address
    uint8_t ttype_enc = 0xFF;
    uint64_t ttype_base = 0; // offset in the section
    size_t cs_end = 0;
    std::vector<Site> sites;
};

bool read_lsda(const BinImage& img, uint64_t lsda, int bits, Lsda* out)
{
    const BinImage::Section* sec = nullptr;
    // Only a loaded section: the symbol and string tables have address 0
    // and can be large enough to seem to hold it.
    for (const auto& s : img.m_sections)
        if (s.in_file && s.addr && s.addr <= lsda && lsda < s.addr + s.size && !s.exec)
            sec = &s;
    if (!sec || sec->offset >= img.m_data.size())
        return false;
    const uint8_t* d = img.m_data.data() + sec->offset;
    const size_t end = std::min<uint64_t>(sec->size, img.m_data.size() - sec->offset);
    out->d = d;
    out->end = end;
    out->base = sec->addr;
    size_t p = lsda - sec->addr;
    bool ok = true;
    if (p + 3 > end || d[p] != 0xFF)
        return false; // a landing-pad base of its own is not read here
    ++p;
    out->ttype_enc = d[p++];
    if (out->ttype_enc != 0xFF) {
        const uint64_t off = uleb(d, end, &p, &ok);
        out->ttype_base = p + off;
    }
    if (p >= end)
        return false;
    const uint8_t cs_enc = d[p++];
    const uint64_t cs_len = uleb(d, end, &p, &ok);
    const size_t cs_start = p, cs_end = p + cs_len;
    if (!ok || cs_end > end)
        return false;
    out->cs_end = cs_end;
    for (size_t q = cs_start; q < cs_end;) {
        Site s {};
        if (cs_enc == 0x01) {
            s.start = uleb(d, cs_end, &q, &ok);
            s.len = uleb(d, cs_end, &q, &ok);
            s.pad = uleb(d, cs_end, &q, &ok);
        } else if ((cs_enc & 0x70) || !eh_pointer(d, cs_end, &q, cs_enc, 0, bits, &s.start)
                   || !eh_pointer(d, cs_end, &q, cs_enc, 0, bits, &s.len)
                   || !eh_pointer(d, cs_end, &q, cs_enc, 0, bits, &s.pad)) {
            return false;
        }
        s.action = uleb(d, cs_end, &q, &ok);
        if (!ok)
            return false;
        out->sites.push_back(s);
    }
    return true;
}

} // namespace

// Landing pads are reached only through the unwinder: the pads of the
// functions found so far that are not found yet.
std::vector<uint64_t> Writer::landing_pads() const
{
    std::vector<uint64_t> out;
    EhFrame eh;
    if (!read_eh_frame(m_img, &eh))
        return out;
    for (const auto& f : eh.fdes) {
        // A part of a function (its cold part) that found code runs in
        // starts where its entry says.
        if (f.readable && !m_code.count(f.begin) && m_code.next(f.begin) < f.begin + f.range && is_code(f.begin)
            && !m_plt.count(f.begin))
            out.push_back(f.begin);
        Lsda l;
        if (!f.readable || !f.lsda || !m_code.count(f.begin) || !read_lsda(m_img, f.lsda, m_bits, &l))
            continue;
        for (const auto& s : l.sites)
            if (s.pad && s.pad < f.range && !m_code.count(f.begin + s.pad) && is_code(f.begin + s.pad))
                out.push_back(f.begin + s.pad);
    }
    return out;
}

// One area of a function's catches and cleanups, its call sites written
// with four-byte offsets of labels from the function's start.
bool Writer::carry_lsda(uint64_t lsda, uint64_t func, const std::string& name, std::vector<std::string>* out)
{
    Lsda l;
    if (!read_lsda(m_img, lsda, m_bits, &l))
        return false;
    const uint8_t* d = l.d;
    const size_t end = l.end;
    const uint64_t base = l.base;
    const uint8_t ttype_enc = l.ttype_enc;
    const uint64_t ttype_base = l.ttype_base;
    const size_t cs_end = l.cs_end;
    const std::vector<Site>& sites = l.sites;
    bool ok = true;
    // The action records the call sites reach: the type filters they use
    // and where the table of actions ends.
    size_t actions_end = cs_end;
    int64_t types = 0;
    std::set<int64_t> specs;
    for (const auto& s : sites) {
        size_t rec = s.action ? cs_end + s.action - 1 : 0;
        for (int guard = 0; s.action && guard < 4096; ++guard) {
            size_t q = rec;
            const int64_t filter = sleb(d, end, &q, &ok);
            const size_t disp_at = q;
            const int64_t next = sleb(d, end, &q, &ok);
            if (!ok)
                return false;
            actions_end = std::max(actions_end, q);
            if (filter > 0)
                types = std::max(types, filter);
            else if (filter < 0)
                specs.insert(-filter - 1);
            if (next == 0)
                break;
            rec = size_t(int64_t(disp_at) + next);
        }
    }
    const int tsize = ttype_enc == 0xFF ? 0 : enc_size(ttype_enc, m_bits);
    size_t area_end = actions_end;
    if (ttype_enc != 0xFF) {
        if (tsize == 0 || ttype_base > end || ttype_base < actions_end + uint64_t(types) * tsize)
            return false;
        area_end = ttype_base;
        for (int64_t spec : specs) {
            size_t q = ttype_base + size_t(spec);
            for (int guard = 0; guard < 4096; ++guard) {
                const uint64_t index = uleb(d, end, &q, &ok);
                if (!ok)
                    return false;
                types = std::max<int64_t>(types, int64_t(index));
                if (index == 0)
                    break;
            }
            area_end = std::max(area_end, q);
        }
        if (ttype_base < actions_end + uint64_t(types) * tsize)
            return false;
    }

    // Written anew: the call sites in four-byte fields, the distance to the
    // type table counted again.
    std::vector<std::string> sites_text;
    std::string actions_bytes;
    uint64_t new_cs_len = 0;
    for (const auto& s : sites) {
        std::string from, to, pad;
        if (!code_ref(func + s.start, &from) || !code_ref(func + s.start + s.len, &to)
            || (s.pad && !code_ref(func + s.pad, &pad)))
            return false;
        sites_text.push_back("    dd " + from + " - " + name + ", " + to + " - " + from + ", "
                             + (s.pad ? pad + " - " + name : std::string("0")));
        const std::string action = uleb_bytes(s.action);
        sites_text.push_back("    db " + [&] {
            std::string bytes;
            for (unsigned char c : action)
                bytes += (bytes.empty() ? "0x" : ", 0x") + hex(c);
            return bytes;
        }());
        new_cs_len += 12 + action.size();
    }
    const std::string cs_len_bytes = uleb_bytes(new_cs_len);
    const size_t middle = ttype_enc == 0xFF ? area_end - cs_end : ttype_base - uint64_t(types) * tsize - cs_end;
    std::string head = std::string("\xFF") + char(ttype_enc);
    if (ttype_enc != 0xFF)
        head += uleb_bytes(1 + cs_len_bytes.size() + new_cs_len + middle + uint64_t(types) * tsize);
    head += char(0x03);
    head += cs_len_bytes;
    db_lines(head, out);
    out->insert(out->end(), sites_text.begin(), sites_text.end());
    db_lines(d + cs_end, middle, out);
    if (ttype_enc != 0xFF) {
        for (int64_t k = types; k >= 1; --k) {
            size_t q = ttype_base - size_t(k) * tsize;
            uint64_t target = 0;
            if (!eh_pointer(d, end, &q, ttype_enc & 0x7F, base + ttype_base - k * tsize, m_bits, &target))
                return false;
            if (target == 0) {
                out->push_back(tsize == 8 ? "    dq 0" : "    dd 0");
                continue;
            }
            if (!eh_line(ttype_enc & 0x7F, target, false, out))
                return false;
        }
        db_lines(d + ttype_base, area_end - ttype_base, out);
    }
    return true;
}

bool Writer::throws() const
{
    for (const auto& name : m_used)
        if (name == "__cxa_throw" || name == "__cxa_rethrow" || name == "_Unwind_RaiseException"
            || name == "_Unwind_Resume_or_Rethrow" || name.rfind("__cxa_throw_", 0) == 0
            || (name.rfind("_ZSt", 0) == 0 && name.find("__throw_") != std::string::npos))
            return true;
    return false;
}

// The unwind entries of every function the source writes, and the areas
// they point to, as sections of the source. Only when a written function
// catches or cleans up (else nothing in the program unwinds); false, with
// nothing written, when any part cannot be expressed.
bool Writer::carry_unwind()
{
    if (!m_compiled || m_readonly)
        return false;
    EhFrame eh;
    if (!read_eh_frame(m_img, &eh))
        return false;
    // An entry not read here may be one of a written function.
    for (const auto& f : eh.fdes)
        if (!f.readable)
            return false;
    m_unwind_fdes = 0;
    std::vector<const EhFde*> fdes;
    bool any_lsda = false;
    for (const auto& f : eh.fdes) {
        // Written code whose entry is not written could not be unwound.
        if (!m_code.count(f.begin) && m_code.next(f.begin) < f.begin + f.range)
            return false;
        if (!m_code.count(f.begin))
            continue;
        fdes.push_back(&f);
        any_lsda |= f.lsda != 0;
    }
    if (!any_lsda)
        return false;
    const uint64_t base = eh.sec->addr;
    // Labels are added as the text is made: on failure they stay, named
    // like every other label of the code and harmless.
    std::vector<std::string> out { "", "section .eh_frame progbits alloc noexec nowrite align=8" };
    std::vector<std::string> areas;
    std::set<size_t> cies_written;
    std::set<uint64_t> areas_written;
    int n = 0;
    for (const EhFde* f : fdes) {
        const EhCie& cie = eh.cies.at(f->cie);
        if (cie.caf != 1)
            return false;
        const std::string cie_name = "eh_cie_" + hex(base + cie.off);
        if (cies_written.insert(cie.off).second) {
            out.push_back(cie_name + ":");
            if (cie.has_personality) {
                db_lines(eh.d + cie.off, cie.pfield - cie.off, &out);
                const uint64_t target = cie.personality;
                // Indirect: a slot of the data holds the routine's address.
                if (!eh_line(cie.penc & 0x7F, target, !(cie.penc & 0x80), &out))
                    return false;
                const size_t after = cie.pfield + size_t(enc_size(cie.penc, m_bits));
                db_lines(eh.d + after, cie.end - after, &out);
            } else {
                db_lines(eh.d + cie.off, cie.end - cie.off, &out);
            }
        }
        const std::string fde = "eh_fde_" + std::to_string(n++);
        ++m_unwind_fdes;
        std::string begin;
        if (!code_ref(f->begin, &begin))
            return false;
        // The range ends after the last instruction written in it, which
        // may lie well before its end (code after a call that never
        // returns is not decoded).
        uint64_t last = f->begin;
        for (uint64_t a = m_code.next(f->begin + 1); a < f->begin + f->range; a = m_code.next(a + 1))
            last = a;
        std::string end_name;
        if (!code_ref(last + m_code.at(last).len, &end_name))
            return false;
        out.push_back("    dd " + fde + "_end - " + fde);
        out.push_back(fde + ":");
        out.push_back("    dd " + fde + " - " + cie_name);
        const int size = enc_size(cie.enc, m_bits);
        if (size != 4 && size != 8)
            return false;
        if (!eh_line(cie.enc, f->begin, true, &out))
            return false;
        out.push_back((size == 8 ? "    dq " : "    dd ") + end_name + " - " + begin);
        if (cie.augmented) {
            if (f->lsda) {
                const std::string area = "eh_lsda_" + hex(f->lsda);
                if (!areas_written.insert(f->lsda).second)
                    return false; // two functions sharing one area: not written here
                const int lsize = enc_size(uint8_t(cie.lsda_enc), m_bits);
                if (lsize != 4 && lsize != 8)
                    return false;
                out.push_back("    db 0x" + hex(uint64_t(lsize)));
                std::string ptr = area;
                if ((cie.lsda_enc & 0x70) == 0x10)
                    ptr += " - $";
                else if (cie.lsda_enc & 0xF0)
                    return false;
                out.push_back((lsize == 8 ? "    dq " : "    dd ") + ptr);
                areas.push_back(area + ":");
                if (!carry_lsda(f->lsda, f->begin, begin, &areas))
                    return false;
            } else {
                size_t q = f->aug_at;
                const uint64_t len = uleb(eh.d, f->end, &q);
                db_lines(eh.d + f->aug_at, q - f->aug_at + len, &out);
            }
        }
        // The call-frame program, each advance as four bytes of label
        // difference.
        uint64_t loc = f->begin;
        std::string loc_name = begin;
        const uint8_t* d = eh.d;
        std::string plain;
        auto flush = [&] {
            db_lines(plain, &out);
            plain.clear();
        };
        bool ok = true;
        for (size_t q = f->cfa_at; q < f->end && ok;) {
            const size_t at = q;
            const uint8_t op = d[q++];
            uint64_t delta = 0;
            bool advance = false;
            if ((op & 0xC0) == 0x40) {
                delta = op & 0x3F;
                advance = true;
            } else if ((op & 0xC0) == 0x80) {
                uleb(d, f->end, &q, &ok);
            } else if ((op & 0xC0) == 0xC0 || op == 0x00 || op == 0x0A || op == 0x0B || op == 0x2D) {
            } else if (op == 0x02 || op == 0x03 || op == 0x04) {
                const size_t w = op == 0x02 ? 1 : op == 0x03 ? 2 : 4;
                if (q + w > f->end)
                    return false;
                delta = numfmt::le_value(d + q, w);
                q += w;
                advance = true;
            } else if (op == 0x06 || op == 0x07 || op == 0x08 || op == 0x0D || op == 0x2E) {
                uleb(d, f->end, &q, &ok);
            } else if (op == 0x05 || op == 0x09 || op == 0x0C || op == 0x14 || op == 0x2F) {
                uleb(d, f->end, &q, &ok);
                uleb(d, f->end, &q, &ok);
            } else if (op == 0x0E) {
                uleb(d, f->end, &q, &ok);
            } else if (op == 0x11 || op == 0x12 || op == 0x15) {
                uleb(d, f->end, &q, &ok);
                sleb(d, f->end, &q, &ok);
            } else if (op == 0x13) {
                sleb(d, f->end, &q, &ok);
            } else if (op == 0x0F) {
                q += uleb(d, f->end, &q, &ok);
            } else if (op == 0x10 || op == 0x16) {
                uleb(d, f->end, &q, &ok);
                q += uleb(d, f->end, &q, &ok);
            } else {
                return false; // set_loc and the rest: not written here
            }
            if (!ok || q > f->end)
                return false;
            if (!advance) {
                plain.append(reinterpret_cast<const char*>(d + at), q - at);
                continue;
            }
            std::string to;
            if (!code_ref(loc + delta, &to))
                return false;
            flush();
            out.push_back("    db 0x04");
            out.push_back("    dd " + to + " - " + loc_name);
            loc += delta;
            loc_name = to;
        }
        flush();
        out.push_back("    align 8, db 0");
        out.push_back(fde + "_end:");
    }
    out.push_back("");
    out.push_back("section .gcc_except_table progbits alloc noexec nowrite align=4");
    out.insert(out.end(), areas.begin(), areas.end());
    m_unwind = std::move(out);
    return true;
}

// At its own addresses the code does not move, so the unwind tables keep
// their bytes; only the addresses they hold are written as labels, which
// lets the linker read every entry and index it again.
bool Writer::unwind_writable_in_place(const EhFrame& eh) const
{
    auto writable = [&](int enc) {
        const int size = enc_size(uint8_t(enc), m_bits);
        return (size == 4 || size == 8) && (enc & 0x70) <= 0x10;
    };
    for (const auto& [off, cie] : eh.cies)
        if (!cie.readable || !writable(cie.enc) || (cie.has_personality && !writable(cie.penc & 0x7F))
            || (cie.lsda_enc >= 0 && cie.lsda_enc != 0xFF && !writable(cie.lsda_enc & 0x7F)))
            return false;
    return std::all_of(eh.fdes.begin(), eh.fdes.end(), [](const EhFde& f) { return f.readable; });
}

bool Writer::carry_unwind_in_place()
{
    EhFrame eh;
    if (!read_eh_frame(m_img, &eh) || eh.cies.empty() || !unwind_writable_in_place(eh))
        return false;
    auto ref = [&](uint64_t target, bool code, std::string* name) {
        if (!code || m_plt.count(target))
            return data_ref(target, name);
        if (code_ref(target, name))
            return true;
        if (!labelable(target))
            return false;
        if (label(target).empty())
            add_label(target, "L_" + hex(target));
        *name = label(target);
        return !name->empty();
    };
    std::map<size_t, std::pair<int, std::string>> fields; // offset: size, what is written there
    auto field = [&](size_t at, int enc, uint64_t target, bool code) {
        std::string name;
        if (!ref(target, code, &name))
            return false;
        const int size = enc_size(uint8_t(enc), m_bits);
        fields[at] = { size, (size == 8 ? "    dq " : "    dd ") + name + ((enc & 0x70) == 0x10 ? " - $" : "") };
        return true;
    };
    for (const auto& [off, cie] : eh.cies)
        if (cie.has_personality && !field(cie.pfield, cie.penc & 0x7F, cie.personality, !(cie.penc & 0x80)))
            return false;
    // The linker makes the entries of its own code (the PLT) again.
    std::map<size_t, size_t> left_out; // offset: end
    for (const auto& f : eh.fdes) {
        const EhCie& cie = eh.cies.at(f.cie);
        const BinImage::Section* in = nullptr;
        for (const auto& s : m_img.m_sections)
            if (s.addr && s.addr <= f.begin && f.begin < s.addr + s.size)
                in = &s;
        const bool written = in && std::any_of(m_secs.begin(), m_secs.end(), [&](const Sec& sec) { return sec.name == in->name; });
        if (in && made_by_linker(in->name) && !written) {
            left_out[f.off] = f.end;
            continue;
        }
        if (!field(f.off + 8, cie.enc, f.begin, true) || (f.lsda && !field(f.lsda_field, cie.lsda_enc & 0x7F, f.lsda, false)))
            return false;
        // Its entry's distance back to its CIE, as entries between may be
        // left out.
        fields[f.off + 4] = { 4, "    dd $ - eh_cie_" + std::to_string(f.cie) };
    }
    for (const auto& [at, end] : left_out)
        fields[at] = { int(end - at), "" };
    for (const auto& [off, cie] : eh.cies)
        fields[off] = { 0, "eh_cie_" + std::to_string(off) + ":" };
    // At the alignment it had: a 32-bit program's is 4, and more would
    // move it.
    const ElfSec* had = find_sec(m_layout, eh.sec->name, eh.sec->addr);
    const uint64_t align = had && had->align ? had->align : 8;
    std::vector<std::string> out { "", "section .eh_frame progbits alloc noexec nowrite align=" + std::to_string(align) };
    size_t p = 0;
    for (const auto& [at, written] : fields) {
        db_lines(eh.d + p, at - p, &out);
        if (!written.second.empty())
            out.push_back(written.second);
        p = at + size_t(written.first);
    }
    db_lines(eh.d + p, eh.size - p, &out);
    m_unwind = std::move(out);
    return true;
}

// The linker indexes the unwind entries it could read (.eh_frame_hdr):
// one it could not read is never found by the unwinder.
bool Writer::unwind_indexed(const BinImage& rebuilt) const
{
    for (const auto& s : rebuilt.m_sections) {
        if (s.name != ".eh_frame_hdr" || !s.in_file || s.offset >= rebuilt.m_data.size())
            continue;
        const uint8_t* d = rebuilt.m_data.data() + s.offset;
        const size_t end = std::min<uint64_t>(s.size, rebuilt.m_data.size() - s.offset);
        if (end < 4 || d[0] != 1)
            return false;
        size_t p = 4;
        uint64_t frame = 0, count = 0;
        if (!eh_pointer(d, end, &p, d[1], s.addr + p, rebuilt.m_bits, &frame)
            || !eh_pointer(d, end, &p, d[2], s.addr + p, rebuilt.m_bits, &count))
            return false;
        return count >= m_unwind_fdes;
    }
    return false;
}

} // namespace reasm
