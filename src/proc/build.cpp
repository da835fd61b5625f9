// Building one NASM source into a program or a flat binary, choosing the
// output format, and assembling single lines.
#include "elf/binimage.h"
#include "x86/image_load.h"
#include "base/files.h"
#include "base/l10n.h"
#include "base/numfmt.h"
#include "proc/build.h"

#include "base/split.h"
#include "proc/linker.h"
#include "proc/run.h"
#include "proc/tools.h"
#include "proc/workdir.h"
#include "base/textutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <cctype>
#include <string_view>
#include <system_error>
#include <thread>
#include <cstdio>

namespace tc {

namespace {

constexpr int kToolLimitMs = 30000;
// A limit set for every tool run instead, 0 for none.
std::atomic<int> g_limit_ms { 0 };

bool read_file(const std::string& path, std::string* out)
{
    uint64_t size = 0;
    int fd = files::open_read(path, &size);
    if (fd < 0)
        return false;
    std::string text;
    // Room for the whole file at once: grown by doubling, a large source
    // would take up to twice its size.
    if (size < (uint64_t(1) << 32))
        text.reserve(size_t(size));
    bool ok = files::read_all(fd, &text);
    close(fd);
    if (ok)
        *out = std::move(text);
    return ok;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

using textutil::lower;

// "word" alone, or "word" and white space; `rest` gets the trimmed remainder.
bool is_directive(const std::string& line, const char* word, std::string* rest)
{
    size_t n = std::char_traits<char>::length(word);
    if (line.compare(0, n, word) != 0)
        return false;
    if (line.size() == n) {
        rest->clear();
        return true;
    }
    if (!is_blank(line[n]))
        return false;
    *rest = trim(line.substr(n));
    return true;
}

// The lines of a file, read in blocks: a source many times the memory a
// build should take is never held whole.
template<typename Fn>
bool for_each_file_line(const std::string& path, uint64_t* size, Fn fn)
{
    std::string partial;
    bool ok = files::read_blocks(path, [&](std::string_view chunk) {
        size_t first_nl = chunk.find('\n');
        if (first_nl == std::string_view::npos) {
            partial.append(chunk);
            return;
        }
        // The line begun in the block before ends here.
        partial.append(chunk.substr(0, first_nl));
        fn(std::string_view(partial));
        partial.clear();
        chunk.remove_prefix(first_nl + 1);
        size_t last_nl = chunk.rfind('\n');
        if (last_nl != std::string_view::npos) {
            split::for_each_line(chunk.substr(0, last_nl + 1), fn);
            chunk.remove_prefix(last_nl + 1);
        }
        partial.assign(chunk);
    }, size);
    if (ok && !partial.empty())
        fn(std::string_view(partial));
    return ok;
}

// The code of a line, lower-cased, with a bracketed directive unwrapped.
std::string directive_text(const std::string& line, bool need_close)
{
    std::string code = lower(trim(code_part(line)));
    if (code.empty() || code[0] != '[')
        return code;
    size_t close = code.find(']');
    if (need_close) {
        if (code.back() != ']')
            return code;
        return trim(code.substr(1, code.size() - 2));
    }
    return trim(code.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// Whether the line holds the word in any case: most lines of a large
// source hold no directive, and those need no closer look.
bool mentions(std::string_view line, std::string_view word)
{
    if (line.size() < word.size())
        return false;
    // The words are lower-case ASCII letters: setting the 0x20 bit folds an
    // upper-case letter onto them and no other byte, without a call per byte
    // (a long source is scanned whole).
    for (size_t i = 0; i + word.size() <= line.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && char(line[i + k] | 0x20) == word[k])
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

// The output format a source asks for by its directives, and the value of
// its last "org" line; any blank may follow a keyword.
struct SourceScan {
    bool is32 = false;
    Format found = Format::Auto;
    uint64_t org = 0;

    void line(std::string_view text)
    {
        bool org_line = mentions(text, "org");
        if (found == Format::Auto && (org_line || mentions(text, "use") || mentions(text, "bits")))
            format_line(std::string(text));
        if (org_line)
            org_of_line(std::string(text));
    }
    Format format() const
    {
        if (found != Format::Auto)
            return found;
        return is32 ? Format::Elf32 : Format::Elf64;
    }

private:
    void format_line(const std::string& line)
    {
        std::string code = directive_text(line, true);
        if (code.empty())
            return;
        std::string rest;
        if (is_directive(code, "org", &rest) || is_directive(code, "use16", &rest)) {
            found = Format::Bin;
        } else if (is_directive(code, "bits", &rest)) {
            if (rest == "16")
                found = Format::Bin;
            else if (rest == "32")
                is32 = true;
        } else if (is_directive(code, "use32", &rest)) {
            is32 = true;
        }
    }
    void org_of_line(const std::string& line)
    {
        std::string code = directive_text(line, false);
        std::string rest;
        if (code.size() <= 3 || !is_directive(code, "org", &rest))
            return;
        uint64_t value = 0;
        int bytes = 0;
        if (numfmt::parse(rest, &value, &bytes))
            org = value;
    }
};

// What stood in the way, said where there is no tool message.
void stopped(BuildResult& r, DiagKind kind, const std::string& what, const std::string& file)
{
    r.diags.push_back({ .line = 0, .error = true, .file = file, .msg = {}, .kind = kind, .what = what });
}

void cannot_write(BuildResult& r, const std::string& output, const files::Written& why)
{
    stopped(r, DiagKind::CannotWrite, why.reason(), output);
    r.log += "! " + output + ": " + why.reason() + "\n";
}

// Runs one tool, logs its command and output, and collects its messages.
// A tool that its time limit ended is said so, with the limit: what it
// printed until then is no reason for its end.
ProcResult run_logged(BuildResult& r, Step step, const std::vector<std::string>& cmd, int limit_ms,
                      const char* tool)
{
    r.runs.push_back({ step, r.log.size() });
    r.log += "$ " + quote_cmd(cmd) + "\n";
    ProcResult p = run(cmd, {}, limit_ms);
    r.log += p.out;
    for (auto& d : parse_diags(p.out))
        r.diags.push_back(std::move(d));
    if (p.timed_out) {
        Diag d { .line = 0, .error = true, .file = tool, .msg = {}, .kind = DiagKind::TimedOut, .what = tool };
        d.limit_ms = limit_ms;
        r.diags.push_back(std::move(d));
    } else if (p.signal != 0 || (!p.started && !program_absent(p))) {
        // Not started for want of processes, descriptors or memory, or
        // ended by a signal: the system's reason, not install advice.
        std::string why = failure_text(p);
        r.diags.push_back({ .line = 0, .error = true, .file = tool, .msg = why, .kind = DiagKind::ToolFailed, .what = tool });
        r.log += "! " + std::string(tool) + ": " + why + "\n";
    }
    return p;
}

// Where the linker put each section of the main object. Without the C
// runtime the object comes first in the link, so its sections start their
// output sections; with it the runtime's code comes first and only the
// linker's map tells where the object landed.
std::map<std::string, uint64_t> section_bases(const std::string& map_path, const std::string& object,
                                              const std::string& output, bool crt)
{
    std::map<std::string, uint64_t> bases;
    if (crt) {
        std::string map_text;
        if (read_file(map_path, &map_text))
            bases = object_sections(map_text, object);
        return bases;
    }
    BinImage img;
    if (!dis::load_image(img, output))
        return bases;
    for (const auto& s : img.m_sections)
        bases.emplace(lower(s.name), s.addr);
    return bases;
}

// The work files of a build into `output`, without their extension: the
// rebuild of a disassembly keeps its own apart from the window's build.
std::string work_stem(const std::string& output)
{
    std::string out_base = textutil::base_name(output);
    return temp_dir() + "/" + (out_base.rfind("reasm", 0) == 0 ? "reasm" : "build");
}

} // namespace

std::string link_tool(const LinkPlan& link)
{
    std::string tool = link.crt ? find_tool("cc") : find_tool("ld");
    if (link.crt && tool.empty())
        tool = find_tool("gcc");
    return tool;
}

std::vector<std::string> link_step(const std::string& tool, Format fmt, const LinkPlan& link,
                                   const std::string& output, Detail detail)
{
    const std::string stem = work_stem(output);
    std::vector<std::string> cmd = link_command(tool, fmt, link, stem + ".o", stem + ".out");
    // Writing the map costs the linker about a tenth of its time, so it
    // is asked for only where the output's sections are not enough.
    if (link.crt && detail == Detail::LinesAndDebug)
        cmd.push_back("-Wl,-Map," + stem + ".map");
    return cmd;
}

BuildResult build(const std::string& source, Format fmt, const std::string& output, const LinkOpts& link,
                  Detail detail, Assembly assembly)
{
    LinkCheck checked = check_link(link);
    if (checked.ok)
        return build_planned(source, fmt, output, checked.plan, detail, assembly);
    BuildResult r;
    r.fmt = fmt;
    r.output = output;
    std::string why = refusal_text(field_option(checked.field), checked.word);
    r.diags.push_back({ .line = 0, .error = true, .file = {}, .msg = why, .kind = DiagKind::Message, .what = {} });
    r.log += "! " + why + "\n";
    return r;
}

Format detect_format(const std::string& text)
{
    SourceScan scan;
    split::for_each_line(text, [&](std::string_view line) { scan.line(line); });
    return scan.format();
}

Format detect_file_format(const std::string& path)
{
    SourceScan scan;
    uint64_t size = 0;
    for_each_file_line(path, &size, [&](std::string_view line) { scan.line(line); });
    return scan.format();
}

void set_tool_limit_ms(int ms)
{
    g_limit_ms.store(ms);
}

int tool_limit_ms(uint64_t source_bytes)
{
    if (int fixed = g_limit_ms.load(); fixed > 0)
        return fixed;
    // NASM needs about a second per 5 MB of source on a quiet machine;
    // allow a second per 512 KiB on top of the fixed limit, so that a large
    // source is never cut off only for its size.
    uint64_t extra = source_bytes / (512 * 1024) * 1000;
    return int(std::min<uint64_t>(kToolLimitMs + extra, 24 * 3600 * 1000));
}

BuildResult build_planned(const std::string& source_path, Format fmt, const std::string& output,
                          const LinkPlan& link, Detail detail, Assembly assembly)
{
    BuildResult r;
    // Every path handed to a tool derives from this one.
    const std::string source = arg_path(source_path);
    // The text is searched only for what the caller left open: the format,
    // or a flat file's origin.
    SourceScan scan;
    uint64_t source_size = 0;
    bool readable = false;
    if (fmt == Format::Auto || fmt == Format::Bin) {
        readable = for_each_file_line(source, &source_size, [&](std::string_view line) { scan.line(line); });
    } else {
        int fd = files::open_read(source, &source_size);
        readable = fd >= 0;
        if (readable)
            close(fd);
    }
    if (!readable) {
        stopped(r, DiagKind::CannotRead, {}, source_path);
        return r;
    }
    if (fmt == Format::Auto)
        fmt = scan.format();
    r.fmt = fmt;
    r.output = output;
    // Checked before any tool runs: a device, FIFO or folder at the output
    // name is never replaced by the result.
    if (!files::may_replace(output)) {
        cannot_write(r, output, { files::kNotRegularError });
        return r;
    }
    const int limit = tool_limit_ms(source_size);
    const uint64_t org = fmt == Format::Bin ? scan.org : 0;

    std::string nasm = find_tool("nasm");
    if (nasm.empty()) {
        stopped(r, DiagKind::MissingTool, "nasm", "nasm");
        return r;
    }

    std::string dir = temp_dir();
    if (std::string why = work_dir_failure(); !why.empty()) {
        stopped(r, DiagKind::CannotWrite, "no work folder: " + why, output);
        r.log += "! no work folder: " + why + "\n";
        return r;
    }
    std::string stem = work_stem(output);
    std::string listing = stem + ".lst";
    std::string object = stem + ".o";
    if (fmt != Format::Bin)
        r.object = object;
    std::string map = stem + ".map";
    // The tools write into the private work directory; the result is then
    // renamed over the requested output, so a link planted there is
    // replaced rather than written through.
    std::string product = stem + ".out";
    const bool elf = fmt != Format::Bin;
    const bool lines = detail == Detail::LinesAndDebug;
    struct stat st {};
    const bool kept = assembly == Assembly::Kept && elf && lstat(object.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && (!lines || (lstat(listing.c_str(), &st) == 0 && S_ISREG(st.st_mode)));
    for (const std::string* f : { &listing, &object, &map, &product })
        if (!kept || f == &map || f == &product)
            files::remove(*f);

    size_t src_slash = source.rfind('/');
    std::string folder = src_slash == std::string::npos ? "." : source.substr(0, src_slash);
    std::vector<std::string> includes { "-I", folder + "/" };
    for (const auto& w : link.incs) {
        std::string path = w[0] == '/' ? w : folder + "/" + w;
        if (path.back() != '/')
            path += '/';
        includes.push_back("-I");
        includes.push_back(path);
    }

    const char* elf_kind = fmt == Format::Elf32 ? "elf32" : "elf64";
    std::vector<std::string> cmd { nasm };
    cmd.insert(cmd.end(), includes.begin(), includes.end());
    cmd.insert(cmd.end(), { "-f", elf ? elf_kind : "bin" });
    if (elf && lines)
        cmd.insert(cmd.end(), { "-g", "-F", "dwarf" });
    if (lines)
        cmd.insert(cmd.end(), { "-l", listing });
    cmd.insert(cmd.end(), { "-o", elf ? object : product, source });
    ProcResult p;
    p.started = true;
    p.status = 0;
    if (!kept)
        p = run_logged(r, Step::Assemble, cmd, limit, "nasm");
    if (!p.started) {
        if (program_absent(p))
            stopped(r, DiagKind::MissingTool, "nasm", "nasm");
        return r;
    }
    if (p.status != 0)
        return r;

    if (elf) {
        const std::vector<std::string> none;
        const std::vector<std::string>& srcs = kept ? none : link.srcs;
        std::vector<std::string> objects = extra_objects(link, dir);
        for (size_t i = 0; i < srcs.size(); ++i) {
            std::string path = srcs[i][0] == '/' ? srcs[i] : folder + "/" + srcs[i];
            if (access(path.c_str(), R_OK) != 0) {
                stopped(r, DiagKind::MissingSource, path, path);
                r.log += "! " + path + "\n";
                return r;
            }
            std::vector<std::string> extra { nasm };
            extra.insert(extra.end(), includes.begin(), includes.end());
            extra.insert(extra.end(), { "-f", elf_kind });
            if (lines)
                extra.insert(extra.end(), { "-g", "-F", "dwarf" });
            extra.insert(extra.end(), { "-o", objects[i], path });
            ProcResult e = run_logged(r, Step::Assemble, extra, limit, "nasm");
            if (!e.started || e.status != 0)
                return r;
        }

        std::string tool = link_tool(link);
        const char* tool_name = link.crt ? "cc" : "ld";
        if (tool.empty()) {
            stopped(r, DiagKind::MissingTool, tool_name, "ld");
            return r;
        }
        if (link.crt && fmt == Format::Elf32 && !has_crt32()) {
            stopped(r, DiagKind::MissingTool, "crt32", "ld");
            return r;
        }
        std::vector<std::string> lost = missing_libs(link, fmt);
        for (const auto& w : lost)
            stopped(r, DiagKind::MissingLib, w, "ld");
        if (!lost.empty())
            return r;

        ProcResult l = run_logged(r, Step::Link, link_step(tool, fmt, link, output, detail), limit, tool_name);
        if (!l.started) {
            if (program_absent(l))
                stopped(r, DiagKind::MissingTool, tool_name, "ld");
            return r;
        }
        if (l.status != 0)
            return r;
        chmod(product.c_str(), 0755);
    }

    r.ok = true;
    if (!elf)
        r.org = org;
    // The listing goes straight into the line table: a large program's
    // listing is never held whole.
    std::map<std::string, uint64_t> bases;
    if (elf && lines)
        bases = section_bases(map, object, product, link.crt);
    bool listed = lines && read_listing(listing, [&](const ListEntry& e) {
        if (!elf) {
            r.lines.push_back({ .line = e.line, .len = e.len, .addr = r.org + e.offset });
            return;
        }
        auto it = bases.find(e.section);
        if (it != bases.end())
            r.lines.push_back({ .line = e.line, .len = e.len, .addr = it->second + e.offset });
    });
    // A build whose listing is lost still succeeded, with no line table.
    if (!listed)
        r.lines.clear();
    std::stable_sort(r.lines.begin(), r.lines.end(),
                     [](const LineAddr& a, const LineAddr& b) { return a.addr < b.addr; });
    // The old output stays until the new one is whole: a build that
    // cannot write leaves the program that worked.
    if (output != product) {
        files::Written w = files::replace(product, output);
        if (!w) {
            files::remove(product);
            r.ok = false;
            r.lines.clear();
            cannot_write(r, output, w);
        }
    }
    return r;
}

LineCode assemble_line(const std::string& text, int bits, uint64_t addr)
{
    LineCode c;
    auto fail = [&c](LineFailure why, std::string message = {}) {
        c.failure = why;
        c.message = std::move(message);
        return c;
    };
    std::string nasm = find_tool("nasm");
    if (nasm.empty()) {
        return fail(LineFailure::NoNasm);
    }
    // Lines are assembled on detached workers, several at once: each call
    // has work files of its own.
    static std::atomic<uint64_t> calls { 0 };
    const std::string stem = temp_dir() + "/line-" + std::to_string(calls.fetch_add(1));
    const std::string source = stem + ".asm";
    const std::string binary = stem + ".bin";
    struct Cleanup {
        const std::string& a;
        const std::string& b;
        ~Cleanup()
        {
            unlink(a.c_str());
            unlink(b.c_str());
        }
    } cleanup { source, binary };
    {
        char head[64];
        snprintf(head, sizeof head, "bits %d\norg 0x%llx\n", bits, static_cast<unsigned long long>(addr));
        std::string body = head + text + "\n";
        if (!files::write_file(source, body, files::Link::Replace, files::Make::Private, files::Sync::Scratch)) {
            return fail(LineFailure::CannotWrite);
        }
    }
    const int limit = tool_limit_ms(text.size());
    ProcResult p = run({ nasm, "-f", "bin", "-o", binary, source }, {}, limit);
    if (!p.started && program_absent(p)) {
        return fail(LineFailure::NoNasm);
    }
    if (!p.started || p.signal != 0) {
        return fail(LineFailure::Rejected, "nasm: " + failure_text(p));
    }
    if (p.timed_out) {
        c.limit_ms = limit;
        return fail(LineFailure::TimedOut);
    }
    if (p.status != 0) {
        std::vector<Diag> diags = parse_diags(p.out);
        return fail(LineFailure::Rejected, diags.empty() ? trim(p.out) : diags.front().msg);
    }
    std::string bytes;
    read_file(binary, &bytes);
    c.bytes.assign(bytes.begin(), bytes.end());
    if (c.bytes.empty())
        return fail(LineFailure::Nothing);
    c.ok = true;
    return c;
}

std::string line_failure_text(const LineCode& code)
{
    switch (code.failure) {
    case LineFailure::None: return {};
    case LineFailure::NoNasm: return "missing:nasm";
    case LineFailure::CannotWrite: return "write";
    case LineFailure::Nothing: return "empty";
    case LineFailure::NoThread: return "thread";
    case LineFailure::Rejected: return code.message;
    case LineFailure::TimedOut: return L10n::tr("build.timeout", "nasm", limit_seconds(code.limit_ms));
    }
    return {};
}

std::future<LineCode> assemble_line_async(const std::string& text, int bits, uint64_t addr)
{
    // Made on this thread, before the worker may need it.
    temp_dir();
    std::promise<LineCode> promise;
    std::future<LineCode> answer = promise.get_future();
    // Detached, unlike std::async: a view that goes away meanwhile (its
    // document closed) must not wait for nasm.
    try {
        std::thread([text, bits, addr, paths = tool_paths(), promise = std::move(promise)]() mutable {
            use_tool_paths(&paths);
            LineCode c;
            {
                JobDir folder;
                c = assemble_line(text, bits, addr);
            }
            use_tool_paths(nullptr);
            promise.set_value(std::move(c));
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the answer says so at once.
        std::promise<LineCode> failed;
        failed.set_value(LineCode { false, {}, LineFailure::NoThread, {} });
        return failed.get_future();
    }
    return answer;
}

} // namespace tc
