// The options the rebuild links with, as printed. A C program that exports
// functions or variables to the libraries it loads exports them again.
// Programs that ld.lld linked: lld puts the program headers in a segment of
// their own with a PHDR entry and each section at its file offset within
// its page, which GNU ld does not do without a script. The same lld links
// the source again, reached through cc (the only linker "--build" lets the
// options choose), with nothing of cc's own added.
#include "proc/formats.h"
#include "proc/tools.h"
#include "reasm/reasm_impl.h"

#include <algorithm>
#include <string_view>

namespace reasm {

namespace {

// ".comment" holds one text per tool that wrote the file, each ending in a
// zero: lld's reads "Linker: LLD 14.0.6" or, as a distribution builds it,
// "Linker: Debian LLD 14.0.6".
bool comment_names_lld(const BinImage& img, const ElfLayout& layout)
{
    for (const auto& s : layout.secs) {
        if (s.name != ".comment" || s.type == kShtNobits || s.off >= img.m_data.size())
            continue;
        const size_t n = size_t(std::min<uint64_t>(s.size, img.m_data.size() - s.off));
        const std::string_view text(reinterpret_cast<const char*>(img.m_data.data() + s.off), n);
        for (size_t at = text.find("Linker: "); at != std::string_view::npos; at = text.find("Linker: ", at + 1)) {
            const std::string_view one = text.substr(at, text.find('\0', at) - at);
            if (one.find(" LLD ") != std::string_view::npos)
                return true;
        }
    }
    return false;
}

// The hash tables the program has, as lld's option names them.
std::string hash_style(const ElfLayout& layout)
{
    bool sysv = false, gnu = false;
    for (const auto& s : layout.secs) {
        sysv |= s.type == 5;         // SHT_HASH
        gnu |= s.type == 0x6FFFFFF6; // SHT_GNU_HASH
    }
    return sysv && gnu ? "both" : gnu ? "gnu" : sysv ? "sysv" : "";
}

} // namespace

bool Writer::by_lld() const
{
    return !m_flat && !m_compiled && !m_own_addresses && comment_names_lld(m_img, m_layout)
        && !tc::find_tool("ld.lld").empty() && !tc::find_tool("cc").empty();
}

tc::LinkOpts Writer::link() const
{
    // Libraries it loads may call back into the program (Python's modules).
    const char* exports = m_compiled ? "-rdynamic" : "--export-dynamic";
    if ((m_compiled || relinked_in_place()) && !exported_labels().empty()
        && (" " + m_link.extra + " ").find(std::string(" ") + exports + " ") == std::string::npos) {
        tc::LinkOpts l = m_link;
        append_word(l.extra, exports);
        return l;
    }
    if (!by_lld())
        return m_link;
    tc::LinkOpts l = m_link;
    l.crt = true;
    const bool interp = std::any_of(m_layout.segs.begin(), m_layout.segs.end(),
                                    [](const ElfSeg& s) { return s.type == elf::kPtInterp; });
    // No start files, no C library, no loader of cc's choosing.
    std::string extra = "-nostdlib -fuse-ld=lld";
    if (!interp)
        append_word(extra, "-static");
    bool build_id = false;
    for (const auto& w : tc::words(m_link.extra, false)) {
        // A position-independent program without a loader is a program
        // (it has an entry) to lld, not a library.
        const std::string word = w == "-shared" && !interp && m_img.m_entry ? "-pie" : w;
        build_id |= word.rfind("--build-id", 0) == 0;
        append_word(extra, "-Xlinker " + word);
    }
    // cc asks for a build-id note and the GNU hash table alone.
    if (!build_id)
        append_word(extra, "-Xlinker --build-id=none");
    if (const std::string hash = hash_style(m_layout); !hash.empty())
        append_word(extra, "-Xlinker --hash-style=" + hash);
    l.extra = extra;
    return l;
}

} // namespace reasm
