// "--build": assembles and links one source file without a window and
// prints the log, the diagnostics, advice and the line table.
#include "cli/cli.h"

#include "cli/con.h"
#include "proc/needs.h"
#include "base/files.h"
#include "base/textutil.h"
#include "proc/build.h"
#include "proc/linker.h"
#include "proc/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Sources beyond this are not NASM programs anyone wrote; reading them would
// only fill the memory.
constexpr off_t kMaxSourceBytes = off_t(256) << 20;

// The source without its extension; a dot before the last '/' is part of
// a folder name, not an extension.
std::string output_base(const std::string& source)
{
    return source.substr(0, textutil::extension_dot(source));
}

// Refuses, after saying why, what must not be built: anything but a
// regular file (a FIFO would block, /dev/zero never ends) and files beyond
// the size limit. A file that cannot be opened is left to the build, which
// says it cannot read it.
bool buildable(const std::string& path)
{
    uint64_t size = 0;
    int why = 0;
    int fd = files::open_read(path, &size, &why);
    if (fd >= 0)
        close(fd);
    else if (why != files::kNotRegularError)
        return true;
    const bool regular = fd >= 0;
    if (!regular)
        con::printf("cannot build %s: %s\n", con::printable(path).c_str(), files::kNotRegular);
    else if (size > uint64_t(kMaxSourceBytes))
        con::printf("cannot build %s: %llu bytes, more than the %lld MiB a source may have\n",
                    con::printable(path).c_str(), static_cast<unsigned long long>(size),
                    static_cast<long long>(kMaxSourceBytes >> 20));
    return regular && size <= uint64_t(kMaxSourceBytes);
}

int build(const std::string& source, tc::Format fmt, const tc::LinkPlan& link)
{
    if (!buildable(source))
        return 1;
    std::string output = output_base(source);
    if (fmt == tc::Format::Auto)
        fmt = tc::detect_file_format(source);
    if (fmt == tc::Format::Bin)
        output += ".bin";
    if (output == source)
        output += ".out";

    // Names and the tools' messages reach the terminal: no control byte in
    // them is let through.
    tc::BuildResult r = tc::build_planned(source, fmt, output, link);
    con::print_lines(r.log);
    for (const auto& d : r.diags)
        con::printf("%s line %d: %s\n", d.error ? "error" : "warning", d.line, con::printable(tc::diag_text(d)).c_str());
    for (const auto& line : needs::explain(needs::from_diags(r.diags)))
        con::printf("%s\n", con::printable(line).c_str());
    con::printf("%s -> %s (%s)\n", r.ok ? "OK" : "FAILED", con::printable(output).c_str(), tc::format_key(r.fmt));
    for (const auto& l : r.lines)
        con::printf("  line %-4d %08llx %u\n", l.line, static_cast<unsigned long long>(l.addr), l.len);
    return r.ok ? 0 : 1;
}

} // namespace

int cli_build(const std::string& source, tc::Format format, const tc::LinkOpts& link)
{
    // Every link option passes the gate before anything runs: a word that
    // would reach a tool as an option is refused, naming its option.
    tc::LinkCheck checked = tc::check_link(link);
    if (!checked.ok) {
        con::printf("%s\n", con::printable(tc::refusal_text(tc::field_option(checked.field), checked.word)).c_str());
        return 2;
    }
    // What a tool leaves running (a daemon of a wrapper script) ends with
    // the build, also when a signal ends it.
    tc::end_with_us(tc::EndSignals::Arm);
    int code = 1;
    try {
        code = build(source, format, checked.plan);
    } catch (const std::bad_alloc&) {
        con::printf("cannot build %s: not enough memory\n", con::printable(source).c_str());
    }
    tc::end_descendants();
    return code;
}
