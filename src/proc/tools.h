#pragma once
// Finding the external tools (nasm, ld, cc/gcc), asking them what they are,
// and writing their command lines.
#include <map>
#include <string>
#include <vector>

namespace tc {

std::string find_tool(const std::string& name);
void set_tool_path(const std::string& name, const std::string& path);
// A copy of the override paths, for a worker that must not see them change.
std::map<std::string, std::string> tool_paths();
// Makes find_tool on the calling thread use `paths` (kept alive by the
// caller) instead of the shared overrides; null goes back to those.
void use_tool_paths(const std::map<std::string, std::string>* paths);
// What use_tool_paths gave the calling thread, or null.
const std::map<std::string, std::string>* tool_paths_in_use();
std::string find_tool_auto(const std::string& name);
bool is_executable(const std::string& path);
std::string tool_version(const std::string& path);
// Whether the C compiler finds a 32-bit C runtime. When the compiler could
// not be asked (it could not start for want of processes or descriptors,
// or a signal ended it), *unchecked (when given) holds the system's reason:
// that is no missing runtime.
bool has_crt32(std::string* unchecked = nullptr);
// The same question for a given compiler, for a worker that must not look
// up tools itself.
bool has_crt32(const std::string& compiler, std::string* unchecked = nullptr);
std::string snap_root();

// One word as a shell reads it back: plain when it holds only safe
// characters, else quoted; a newline or carriage return as \x0A or \x0D
// in bash's $'...'.
std::string shell_word(const std::string& word);
// The command line of a run as the log shows it, always one line: words
// with blanks or quotes quoted, a newline as \x0A in $'...', other control
// bytes left for the printing to escape.
std::string quote_cmd(const std::vector<std::string>& argv);
// A path as a tool's argument: a relative one gets "./" in front, so a name
// that starts with '-' or '@' is never read as an option or an options file.
std::string arg_path(const std::string& path);

} // namespace tc
