#pragma once
// Turns a NASM source file into a program or a flat binary together with a
// table from source lines to code addresses, and assembles single lines.
#include "base/linkopts.h"
#include "proc/formats.h"
#include "proc/linker.h"
#include "proc/parse.h"

#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace tc {

// Sixteen bytes: a large program has millions.
struct LineAddr {
    int line = 0;
    uint32_t len = 0;
    uint64_t addr = 0;
};

// One tool run of a build: its step, and where its command line ("$ ...")
// begins in the log, its output following.
enum class Step { Assemble, Link };
struct ToolRun {
    Step step = Step::Assemble;
    size_t log_at = 0;
};

struct BuildResult {
    bool ok = false;
    Format fmt = Format::Elf64;
    std::string output;
    std::string log;
    std::vector<Diag> diags;
    // In the order they ran; a failed build stopped at the last.
    std::vector<ToolRun> runs;
    std::vector<LineAddr> lines; // sorted by addr
    uint64_t org = 0;
    std::string object; // an ELF build's object, left in the work folder
};

Format detect_format(const std::string& text);
// The same for a file, read in blocks; an unreadable file is an empty text.
Format detect_file_format(const std::string& path);
// The time limit of each tool run of a build, by the size of its source.
int tool_limit_ms(uint64_t source_bytes);
// One limit for every tool run of a build from now on, whatever the
// source's size; 0 returns to the limit by size.
void set_tool_limit_ms(int ms);
// What a build gives besides the program: the line table (from NASM's
// listing) and debug data, or neither when only the program is wanted.
enum class Detail { LinesAndDebug, Plain };
// Whether the source is assembled, or (Kept) is the same as at the last
// build of it into the same output on this thread, whose object and
// listing are then linked again: a change of the link options alone.
enum class Assembly { Fresh, Kept };
// The link options pass the gate (check_link) first: a refused word stops
// the build before any tool runs, with a message naming the field by its
// "--build" option.
BuildResult build(const std::string& source, Format fmt, const std::string& output, const LinkOpts& link,
                  Detail detail = Detail::LinesAndDebug, Assembly assembly = Assembly::Fresh);
// The same with options that passed the gate.
BuildResult build_planned(const std::string& source, Format fmt, const std::string& output, const LinkPlan& link,
                          Detail detail = Detail::LinesAndDebug, Assembly assembly = Assembly::Fresh);
// The link tool a build runs: "cc" (or "gcc") with the C runtime, "ld"
// without; empty when it is missing.
std::string link_tool(const LinkPlan& link);
// The link step's command exactly as a build into `output` runs it with
// that tool: its work files in the work folder.
std::vector<std::string> link_step(const std::string& tool, Format fmt, const LinkPlan& link,
                                   const std::string& output, Detail detail = Detail::LinesAndDebug);
// One instruction (or a few) at an address, through nasm.
enum class LineFailure {
    None,
    NoNasm,      // nasm is not there or does not start
    CannotWrite, // the work file could not be written
    Nothing,     // nasm made no bytes (a label alone)
    NoThread,    // no worker could be started
    Rejected,    // nasm's own words are in `message`
    TimedOut,    // nasm ran past its time limit, `limit_ms`
};
struct LineCode {
    bool ok = false;
    std::vector<uint8_t> bytes;
    LineFailure failure = LineFailure::None;
    std::string message;
    int limit_ms = 0;
};
LineCode assemble_line(const std::string& text, int bits, uint64_t addr);
// The failure as it is shown: nasm's words, or a short word of our own.
std::string line_failure_text(const LineCode& code);
// The same on a worker of its own (with its own work folder and a copy of
// the tool paths), for the window, which must not wait for nasm.
std::future<LineCode> assemble_line_async(const std::string& text, int bits, uint64_t addr);

} // namespace tc
