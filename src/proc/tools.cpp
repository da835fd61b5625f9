// Finding the external tools, asking them what they are, and writing their
// command lines.
#include "proc/tools.h"

#include "base/paths.h"
#include "base/split.h"
#include "base/textutil.h"
#include "proc/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tc {

namespace {

// The override table is written by the main thread and read by the
// disassembly worker, so every access takes the lock.
struct Overrides {
    std::mutex lock;
    std::map<std::string, std::string> paths;
};

Overrides& overrides()
{
    static Overrides table;
    return table;
}

// A worker's own copy of the overrides.
thread_local const std::map<std::string, std::string>* t_paths = nullptr;

bool breaks_line(char c) { return c == '\n' || c == '\r'; }

// bash's $'...' form: a newline as \x0A keeps the text on one line; other
// bytes stay as they are, for the printing to show.
std::string dollar_quoted(const std::string& word)
{
    std::string out = "$'";
    for (char c : word) {
        if (breaks_line(c)) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
            out += buf;
        } else {
            if (c == '\'' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out + "'";
}

std::string single_quoted(const std::string& word)
{
    // Inside single quotes nothing is special but the quote itself.
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::string shell_word(const std::string& word)
{
    if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                                "_-+=.,/:@%") == std::string::npos)
        return word;
    if (std::any_of(word.begin(), word.end(), breaks_line))
        return dollar_quoted(word);
    return single_quoted(word);
}

std::string quote_cmd(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty())
            line += ' ';
        if (std::any_of(a.begin(), a.end(), breaks_line))
            line += dollar_quoted(a);
        else if (a.empty() || a.find_first_of(" \t'\"") != std::string::npos)
            line += single_quoted(a);
        else
            line += a; // other control bytes are shown escaped where the line is printed
    }
    return line;
}

std::string arg_path(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path.compare(0, 2, "./") == 0)
        return path;
    return "./" + path;
}

bool is_executable(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && access(path.c_str(), X_OK) == 0;
}

void set_tool_path(const std::string& name, const std::string& path)
{
    Overrides& o = overrides();
    std::lock_guard<std::mutex> guard(o.lock);
    o.paths[name] = path;
}

std::map<std::string, std::string> tool_paths()
{
    Overrides& o = overrides();
    std::lock_guard<std::mutex> guard(o.lock);
    return o.paths;
}

void use_tool_paths(const std::map<std::string, std::string>* paths) { t_paths = paths; }

const std::map<std::string, std::string>* tool_paths_in_use() { return t_paths; }

std::string find_tool(const std::string& name)
{
    std::string configured;
    if (t_paths) {
        auto it = t_paths->find(name);
        if (it != t_paths->end())
            configured = it->second;
    } else {
        Overrides& o = overrides();
        std::lock_guard<std::mutex> guard(o.lock);
        auto it = o.paths.find(name);
        if (it != o.paths.end())
            configured = it->second;
    }
    if (!configured.empty())
        return is_executable(configured) ? configured : std::string();
    return find_tool_auto(name);
}

std::string find_tool_auto(const std::string& name)
{
    // A directory that happens to carry the tool's name is not the tool,
    // so candidates must be executable regular files.
    // The program does not move while it runs; asked once. Never
    // destroyed: a detached worker may look for a tool during exit.
    static const std::string& own = *new std::string(paths::exe_dir());
    if (!own.empty() && is_executable(own + "/" + name))
        return own + "/" + name;
    const char* env = getenv("PATH");
    std::string search = (env && *env) ? env : "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& dir : split::words(search, ":", split::Quotes::Plain)) {
        std::string candidate = dir + "/" + name;
        if (is_executable(candidate))
            return candidate;
    }
    return {};
}

std::string tool_version(const std::string& path)
{
    if (!is_executable(path))
        return {};
    std::string base = textutil::base_name(path);
    bool compiler = base == "cc" || base == "gcc" || base == "clang" || base.find("-gcc") != std::string::npos;
    ProcResult r = run({ path, compiler ? "--version" : "-v" }, {}, 3000);
    if (!r.started)
        return {};
    std::string first = r.out.substr(0, r.out.find('\n'));
    size_t cut = first.find(" compiled on");
    if (cut != std::string::npos)
        first.resize(cut);
    return textutil::trim(first);
}

bool has_crt32(std::string* unchecked)
{
    std::string compiler = find_tool("cc");
    if (compiler.empty())
        compiler = find_tool("gcc");
    return has_crt32(compiler, unchecked);
}

bool has_crt32(const std::string& compiler, std::string* unchecked)
{
    if (compiler.empty())
        return false;
    std::vector<std::string> cmd { compiler };
    std::string root = snap_root();
    if (!root.empty())
        cmd.push_back("--sysroot=" + root);
    cmd.push_back("-m32");
    cmd.push_back("-print-file-name=crt1.o");
    ProcResult r = run(cmd, {}, 5000);
    if (unchecked && (r.signal != 0 || (!r.started && !program_absent(r))))
        *unchecked = failure_text(r);
    std::string file = textutil::trim(r.out);
    struct stat st {};
    return r.started && file.find('/') != std::string::npos && stat(file.c_str(), &st) == 0;
}

std::string snap_root()
{
    const char* snap = getenv("SNAP");
    if (!snap || !*snap)
        return {};
    std::string sysroot = std::string(snap) + "/sysroot";
    struct stat st {};
    if (stat(sysroot.c_str(), &st) == 0)
        return sysroot;
    return snap;
}

} // namespace tc
