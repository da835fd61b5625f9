// Bytes after an ELF program's image (an OCaml program's bytecode, a
// self-extracting program's payload): no linker writes them, so the source
// carries them at its end, outside the build, and NASM writes them alone as
// a flat file that is appended to the built program. A program that reads
// them from the end of its own file finds them there again.
#include "base/l10n.h"
#include "proc/build.h"
#include "proc/run.h"
#include "proc/tools.h"
#include "proc/workdir.h"
#include "reasm/reasm_impl.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace reasm {

namespace {

// The symbol that selects the bytes after the image instead of the program.
constexpr const char* kAfterImage = "AFTER_IMAGE";

} // namespace

bool Writer::after_image() const
{
    return !m_flat && !m_layout.missing && m_layout.trailing;
}

std::string after_image_step()
{
    return std::string("nasm -f bin -d") + kAfterImage + " -o after.bin <source> && cat after.bin >> <program>";
}

void Writer::open_after_image()
{
    if (after_image())
        line(std::string("%ifndef ") + kAfterImage);
}

void Writer::emit_after_image()
{
    if (!after_image())
        return;
    line("");
    line("%else");
    emit_data(m_img.m_data.size() - m_layout.trailing, m_layout.trailing);
    line("%endif");
}

std::string keep_after_image(const Writer& w, const std::string& asm_path, bool checked, Result* r)
{
    if (!w.after_image())
        return {};
    // The rebuild has them at its end, after what its linker wrote: that
    // differs with the source's name, so no offset is promised for it.
    const uint64_t size = w.m_layout.trailing, at = w.m_img.m_data.size() - size;
    bool same = false;
    if (checked) {
        const std::string out = tc::temp_dir() + "/reasm-after.bin";
        unlink(out.c_str());
        const std::string nasm = tc::find_tool("nasm");
        tc::ProcResult pr;
        if (!nasm.empty())
            pr = tc::run({ nasm, "-f", "bin", std::string("-d") + kAfterImage, "-o", tc::arg_path(out),
                           tc::arg_path(asm_path) },
                         "", tc::tool_limit_ms(size * 8));
        std::ifstream f(out, std::ios::binary);
        std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        same = pr.started && pr.status == 0 && got.size() == size
            && std::equal(got.begin(), got.end(), w.m_img.m_data.begin() + std::ptrdiff_t(at));
        unlink(out.c_str());
    }
    // Unchecked, or written wrong: the rebuild lacks them.
    if (!same && (r->verified || r->why == Why::Rebuilt)) {
        r->verified = false;
        r->why = Why::Differs;
    }
    return L10n::tr("dis.after_image", std::to_string(size), "0x" + hex(at)) + " " + after_image_step();
}

} // namespace reasm
