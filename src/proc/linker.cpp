// The gate for link options, the link step's command line and the search
// for the libraries it names.
#include "proc/linker.h"

#include "base/l10n.h"
#include "base/textutil.h"
#include "proc/tools.h"

#include <dirent.h>
#include <sys/stat.h>

namespace tc {

namespace {

// Any stat success counts, so a directory with the name also counts as existing.
bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool starts_with(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool in_any_dir(const std::string& file, const std::vector<std::string>& dirs)
{
    for (const auto& d : dirs)
        if (exists(d + "/" + file))
            return true;
    return false;
}

// The shortest "lib<name>.so.<version>" in the first folder that has one.
std::string versioned_shared(const std::string& name, const std::vector<std::string>& dirs)
{
    // For name "SDL2" the prefix is "libSDL2.so.", so libSDL2.so.0 beats libSDL2.so.0.2600.0 as
    // the shorter name. The search stops at the first folder with any match, and later folders are
    // never read.
    std::string prefix = "lib" + name + ".so.";
    for (const auto& d : dirs) {
        DIR* dir = opendir(d.c_str());
        if (!dir)
            continue;
        std::string best;
        while (dirent* e = readdir(dir)) {
            std::string entry = e->d_name;
            if (starts_with(entry, prefix.c_str()) && (best.empty() || entry.size() < best.size()))
                best = entry;
        }
        closedir(dir);
        if (!best.empty())
            return best;
    }
    return {};
}


bool control(char c)
{
    // The cast makes bytes of 0x80 and above, such as UTF-8, not count as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

bool name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
        || c == '+' || c == '-';
}

// A word of a path field: never read as an option, never split again.
bool path_word(const std::string& w)
{
    if (w.empty() || w[0] == '-')
        return false;
    for (char c : w)
        if (control(c) || c == ',')
            return false;
    return true;
}

// A word holding '/' is a path and goes through arg_path; any other word must be plain name
// characters. "SDL2" becomes a Name, "./lib/libx.a" a Path, and "-lm" is refused.
bool library_word(const std::string& w, Library* lib)
{
    if (w.find('/') != std::string::npos) {
        if (!path_word(w))
            return false;
        *lib = { Library::Kind::Path, arg_path(w) };
        return true;
    }
    if (w.empty() || w[0] == '-')
        return false;
    for (char c : w)
        if (!name_char(c))
            return false;
    *lib = { Library::Kind::Name, w };
    return true;
}

} // namespace

std::string default_loader(Format fmt)
{
    return fmt == Format::Elf32 ? "/lib/ld-linux.so.2" : "/lib64/ld-linux-x86-64.so.2";
}

LinkCheck check_link(const LinkOpts& opts)
{
    LinkCheck c;
    // A refusal clears the plan, so a failed check never carries a partial plan.
    auto refuse = [&c](LinkField field, const std::string& word) {
        c.ok = false;
        c.field = field;
        c.word = word;
        c.plan = {};
        return c;
    };
    for (const auto& w : words(opts.libs, false)) {
        Library lib;
        if (!library_word(w, &lib))
            return refuse(LinkField::Libs, w);
        c.plan.libs.push_back(std::move(lib));
    }
    // Folders and include folders split at ':' and honour quotes; sources split only at blanks and
    // commas. Fields are checked in the order Libs, Dirs, Incs, Srcs, and the first bad word stops
    // the check.
    const std::pair<LinkField, std::vector<std::string>> paths[] = {
        { LinkField::Dirs, folders(opts.dirs) },
        { LinkField::Incs, folders(opts.incs) },
        { LinkField::Srcs, words(opts.srcs, false) },
    };
    for (const auto& [field, list] : paths)
        for (const auto& w : list)
            if (!path_word(w))
                return refuse(field, w);
    c.plan.dirs = paths[0].second;
    c.plan.incs = paths[1].second;
    c.plan.srcs = paths[2].second;
    // The extra options are split but not checked, so check_link never reports LinkField::Extra.
    c.plan.extra = words(opts.extra, false);
    c.plan.crt = opts.crt;
    return c;
}

std::string refusal_text(const std::string& field_name, const std::string& word)
{
    return L10n::tr("link.refused", field_name, word);
}

const char* field_option(LinkField field)
{
    switch (field) {
    case LinkField::Libs: return "--libs";
    case LinkField::Dirs: return "--libdirs";
    case LinkField::Extra: return "--ldflags";
    case LinkField::Incs: return "--incs";
    case LinkField::Srcs: return "--srcs";
    }
    // Reached only for a value outside the enum's five cases.
    return "";
}

std::vector<std::string> extra_objects(const LinkPlan& plan, const std::string& object_dir)
{
    std::vector<std::string> out;
    for (const auto& w : plan.srcs) {
        std::string base = textutil::base_name(w);
        // Only the last extension is cut, and a leading dot is kept, so "src/util.asm" gives
        // "<dir>/x-util.o" and ".init" gives "<dir>/x-.init.o".
        size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot != 0)
            base.resize(dot);
        out.push_back(object_dir + "/x-" + base + ".o");
    }
    return out;
}

std::vector<std::string> lib_dirs(const LinkPlan& plan, Format fmt)
{
    // The user's folders come first, so they are searched before the system folders, which are
    // prefixed with snap_root().
    std::vector<std::string> out = plan.dirs;
    static const char* const k32[] = { "/usr/local/lib32", "/usr/lib/i386-linux-gnu", "/lib/i386-linux-gnu",
                                       "/usr/lib32", "/lib32", "/usr/lib", "/lib" };
    static const char* const k64[] = { "/usr/local/lib", "/usr/local/lib64", "/usr/lib/x86_64-linux-gnu",
                                       "/lib/x86_64-linux-gnu", "/usr/lib64", "/lib64", "/usr/lib", "/lib" };
    std::string root = snap_root();
    if (fmt == Format::Elf32) {
        for (const char* d : k32)
            out.push_back(root + d);
    } else {
        for (const char* d : k64)
            out.push_back(root + d);
    }
    return out;
}

std::string resolve_lib(const Library& lib, const std::vector<std::string>& dirs, bool* found)
{
    // Callers may pass null for found; the result is then written to a local that is thrown away.
    bool dummy;
    bool& ok = found ? *found : dummy;
    ok = true;
    if (lib.kind == Library::Kind::Path) {
        ok = exists(lib.text);
        return lib.text;
    }
    std::string name = lib.text;
    // "libz.so" loses "lib" and ".so": size 7 gives substr(3, 1), which is "z". "libz.a" gives
    // substr(3, 1) as well. Plain "lib" is left as it is.
    if (starts_with(name, "lib") && name.size() > 3) {
        size_t so = name.find(".so");
        // ".so" followed by more text, as in "libSDL2.so.0", names one exact file, which "-l:"
        // asks the linker for unchanged.
        if (so != std::string::npos && so + 3 < name.size()) {
            ok = in_any_dir(name, dirs);
            return "-l:" + name;
        }
        if (ends_with(name, ".so"))
            name = name.substr(3, name.size() - 6);
        else if (ends_with(name, ".a"))
            name = name.substr(3, name.size() - 5);
    }
    // A plain .so or .a in any folder lets the linker's own "-l" search pick it.
    for (const auto& d : dirs) {
        if (exists(d + "/lib" + name + ".so") || exists(d + "/lib" + name + ".a"))
            return "-l" + name;
    }
    std::string versioned = versioned_shared(name, dirs);
    if (!versioned.empty())
        return "-l:" + versioned;
    // The library is found nowhere, but "-l<name>" is still returned so the command line stays
    // complete and the linker reports the error.
    ok = false;
    return "-l" + name;
}

std::vector<std::string> missing_libs(const LinkPlan& plan, Format fmt)
{
    std::vector<std::string> out;
    std::vector<std::string> dirs = lib_dirs(plan, fmt);
    for (const auto& lib : plan.libs) {
        bool found = true;
        resolve_lib(lib, dirs, &found);
        if (!found)
            out.push_back(lib.text);
    }
    return out;
}

std::vector<std::string> link_command(const std::string& tool, Format fmt, const LinkPlan& plan,
                                      const std::string& object, const std::string& output)
{
    std::vector<std::string> cmd { tool };
    std::string root = snap_root();
    // With crt the tool takes C compiler options (-no-pie, -m32, and "-Wl," to pass options on);
    // without it the tool takes linker options directly (-m elf_i386, -rpath).
    if (plan.crt) {
        cmd.push_back("-no-pie");
        if (!root.empty())
            cmd.push_back("--sysroot=" + root);
        if (fmt == Format::Elf32)
            cmd.push_back("-m32");
    } else {
        if (fmt == Format::Elf32) {
            cmd.push_back("-m");
            cmd.push_back("elf_i386");
        }
        if (!root.empty())
            cmd.push_back("--sysroot=" + root);
    }
    cmd.push_back("-o");
    cmd.push_back(output);
    cmd.push_back(object);

    size_t slash = object.rfind('/');
    // For an object without a folder, substr(2) turns "./x-util.o" back into "x-util.o", matching
    // how the object itself is named.
    std::string object_dir = slash == std::string::npos ? "." : object.substr(0, slash);
    for (auto& extra : extra_objects(plan, object_dir))
        cmd.push_back(slash == std::string::npos ? extra.substr(2) : extra);

    // Each user folder is both searched at link time (-L) and recorded as a run-time search path,
    // so the program finds the same libraries when it runs.
    for (const auto& d : plan.dirs) {
        cmd.push_back("-L" + d);
        if (plan.crt) {
            cmd.push_back("-Wl,-rpath," + d);
        } else {
            cmd.push_back("-rpath");
            cmd.push_back(d);
        }
    }
    std::vector<std::string> dirs = lib_dirs(plan, fmt);
    // The found flag is ignored here; missing_libs reports missing libraries separately.
    for (const auto& lib : plan.libs)
        cmd.push_back(resolve_lib(lib, dirs, nullptr));
    // Only a direct link that has libraries names the loader; a link with no libraries gets no
    // -dynamic-linker.
    if (!plan.crt && !plan.libs.empty()) {
        cmd.push_back("-dynamic-linker");
        cmd.push_back(default_loader(fmt));
    }
    // Extra options go last and are passed exactly as typed.
    for (const auto& w : plan.extra)
        cmd.push_back(w);
    return cmd;
}

} // namespace tc
