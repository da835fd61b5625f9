// What the running distribution calls its packages and package commands.
#include "proc/distro.h"
#include "proc/formats.h"
#include "proc/tools.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace tc {

namespace {

struct Row {
    const char* words[3];
    const char* search;  // prefix of the search command
    const char* install; // prefix of the install command
    const char* crt32[2];
};

// Rows are tested in order; a distribution belongs to the first row one of
// whose words occurs in its ID and ID_LIKE values.
const Row* distro_row(const Distro& d)
{
    // Rows are matched by substring, so an ID such as "opensuse-tumbleweed" matches the "suse"
    // row, and the first row in this order wins.
    static const Row kRows[] = {
        { { "arch", "manjaro", nullptr }, "pacman -Ss ", "sudo pacman -S ", { "lib32-glibc", "lib32-gcc-libs" } },
        { { "suse", nullptr, nullptr }, "zypper search ", "sudo zypper install ", { "gcc-32bit", "glibc-devel-32bit" } },
        { { "fedora", "rhel", "centos" }, "dnf search ", "sudo dnf install ", { "glibc-devel.i686", "libgcc.i686" } },
        { { "debian", "ubuntu", nullptr }, "apt search ", "sudo apt install ", { "gcc-multilib", nullptr } },
    };
    // ID and ID_LIKE are joined and lowercased so that "Ubuntu" and "ubuntu" match the same row,
    // and a derivative matches through its ID_LIKE parent.
    std::string ids = d.id + " " + d.id_like;
    for (char& c : ids)
        c = char(tolower(static_cast<unsigned char>(c)));
    for (const Row& row : kRows)
        for (const char* w : row.words)
            if (w && ids.find(w) != std::string::npos)
                return &row;
    // No row matches: callers fall back to a quoted term alone, "gcc-multilib", or a comma-joined
    // package list.
    return nullptr;
}

// Takes the first line starting with "key=", so "ID" never matches "ID_LIKE=" because the '=' is
// part of the compared prefix. Every double quote in the value is dropped, so PRETTY_NAME="Ubuntu
// 22.04" gives Ubuntu 22.04, while single quotes stay. A missing key gives an empty string.
std::string value_of(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0)
            continue;
        std::string value;
        for (size_t i = key.size() + 1; i < line.size(); ++i)
            if (line[i] != '"')
                value += line[i];
        return value;
    }
    return {};
}

// The separator goes only between items, so an empty list gives an empty string and one item comes
// back unchanged.
std::string join(const std::vector<std::string>& items, const char* sep)
{
    std::string out;
    for (const auto& s : items) {
        if (!out.empty())
            out += sep;
        out += s;
    }
    return out;
}

} // namespace

Distro distro_from_text(const std::string& os_release)
{
    Distro d;
    d.id = value_of(os_release, "ID");
    d.id_like = value_of(os_release, "ID_LIKE");
    d.pretty_name = value_of(os_release, "PRETTY_NAME");
    d.name = value_of(os_release, "NAME");
    return d;
}

Distro distro()
{
    // An unreadable or missing file leaves the text empty, so every field is empty, os_name gives
    // "Linux", and no row matches.
    std::ifstream in("/etc/os-release", std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return distro_from_text(text.str());
}

std::string os_name(const Distro& d)
{
    if (!d.pretty_name.empty())
        return d.pretty_name;
    if (!d.name.empty())
        return d.name;
    return "Linux";
}

std::string search_command(const std::string& term, const Distro& d)
{
    const Row* row = distro_row(d);
    // The term comes from the user's library list: quoted, so that a
    // pasted command never runs a part of it.
    return row ? row->search + shell_word(term) : shell_word(term);
}

// nasm, ld and cc have the same package on every distribution; only crt32 depends on the row, and
// an unknown item gives an empty list.
std::vector<std::string> packages_for(const std::string& item, const Distro& d)
{
    if (item == "nasm")
        return { "nasm" };
    if (item == "ld")
        return { "binutils" };
    if (item == "cc")
        return { "gcc" };
    if (item == "crt32") {
        const Row* row = distro_row(d);
        if (!row)
            return { "gcc-multilib" };
        std::vector<std::string> out;
        // A null slot is skipped, so the Debian row gives one package and the others give two.
        for (const char* p : row->crt32)
            if (p)
                out.push_back(p);
        return out;
    }
    return {};
}

std::string install_command(const std::vector<std::string>& packages, const Distro& d)
{
    const Row* row = distro_row(d);
    // Without a row there is no known command, so the packages come back as a readable list:
    // {"a","b"} gives "a, b".
    return row ? row->install + join(packages, " ") : join(packages, ", ");
}

// Each of these overloads reads "/etc/os-release" again through distro().
std::string os_name()
{
    return os_name(distro());
}

std::string search_command(const std::string& term)
{
    return search_command(term, distro());
}

std::vector<std::string> packages_for(const std::string& item)
{
    return packages_for(item, distro());
}

std::string install_command(const std::vector<std::string>& packages)
{
    return install_command(packages, distro());
}

} // namespace tc
