// Turns what the build found missing into advice in the user's language.
#include "proc/needs.h"

#include "base/l10n.h"
#include "base/textutil.h"
#include "proc/tools.h"

#include <algorithm>
#include <cctype>

namespace needs {

namespace {

// The name a package search should use for a library word: "-lSDL2",
// "libSDL2.so.0" and "/opt/x/libSDL2.a" all become "sdl2".
std::string search_term(const std::string& word)
{
    std::string t = word;
    // "-l:" is tested before "-l" because "-l:libSDL2.so.0" also starts with "-l" and would
    // otherwise keep its colon.
    if (t.rfind("-l:", 0) == 0)
        t = t.substr(3);
    else if (t.rfind("-l", 0) == 0)
        t = t.substr(2);
    t = textutil::base_name(t);
    // The size check leaves a bare "lib" as it is rather than emptying it.
    if (t.size() > 3 && t.rfind("lib", 0) == 0)
        t = t.substr(3);
    // Cutting at ".so" also drops any version after it, so "SDL2.so.0" becomes "SDL2".
    size_t so = t.find(".so");
    if (so != std::string::npos)
        t.resize(so);
    if (t.size() >= 2 && t.compare(t.size() - 2, 2, ".a") == 0)
        t.resize(t.size() - 2);
    for (char& c : t)
        c = char(tolower(static_cast<unsigned char>(c)));
    // No package name starts with '-'; a search for one would be an option.
    t.erase(0, std::min(t.size(), t.find_first_not_of('-')));
    // Example: "-l:libSDL2.so.0" loses "-l:", then "lib", then ".so.0", and is lowered to "sdl2".
    return t;
}

// Any item other than "nasm", "ld" or "cc" gets the 32-bit C runtime advice.
const char* tool_key(const std::string& item)
{
    if (item == "nasm")
        return "need.nasm";
    if (item == "ld")
        return "need.ld";
    if (item == "cc")
        return "need.cc";
    return "need.crt32";
}

} // namespace

std::vector<std::string> from_diags(const std::vector<tc::Diag>& diags)
{
    std::vector<std::string> items;
    for (const auto& d : diags) {
        if (d.kind != tc::DiagKind::MissingTool && d.kind != tc::DiagKind::MissingLib)
            continue;
        // The "lib:" prefix keeps a library apart from a tool of the same name, and explain uses
        // it to tell the two kinds apart.
        std::string item = d.kind == tc::DiagKind::MissingLib ? "lib:" + d.what : d.what;
        if (std::find(items.begin(), items.end(), item) == items.end())
            items.push_back(item);
    }
    return items;
}

std::vector<std::string> explain(const std::vector<std::string>& items, const tc::Distro& distro,
                                 const std::string& snap_root)
{
    std::vector<std::string> lines;
    std::vector<std::string> packages;
    for (const auto& item : items) {
        // Tool items add their packages to one shared list without duplicates, so a single install
        // command ends the advice. Each library gets its own follow-up line.
        if (item.rfind("lib:", 0) != 0) {
            lines.push_back(L10n::tr(tool_key(item)));
            for (auto& p : tc::packages_for(item, distro))
                if (std::find(packages.begin(), packages.end(), p) == packages.end())
                    packages.push_back(p);
            continue;
        }
        std::string word = item.substr(4);
        lines.push_back(L10n::tr("need.lib", word));
        // Inside a Snap, the Snap advice takes the place of the package search command.
        if (!snap_root.empty())
            lines.push_back("    " + L10n::tr("snap.lib"));
        else
            lines.push_back("    " + L10n::tr("need.search", tc::search_command(search_term(word), distro)));
    }
    if (!packages.empty())
        lines.push_back("    " + L10n::tr("need.install", tc::install_command(packages, distro)));
    return lines;
}

std::vector<std::string> explain(const std::vector<std::string>& items)
{
    // An empty list returns before the distribution and Snap root are looked up.
    if (items.empty())
        return {};
    return explain(items, tc::distro(), tc::snap_root());
}

std::string explain_line(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& line : explain(items)) {
        // Lines made only of blanks are dropped, and the four-blank indent of command lines is
        // removed.
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        if (!out.empty())
            out += ' ';
        out += line.substr(start);
    }
    return out;
}

} // namespace needs
