#pragma once
// The gate for a source's link options, the link step's command line and
// the search for the libraries it names.
#include "base/linkopts.h"
#include "proc/formats.h"

#include <string>
#include <vector>

namespace tc {

// The fields of the link options, in the order messages and the dialog
// number them.
enum class LinkField { Libs, Dirs, Extra, Incs, Srcs };

// One library of the link: a name the linker searches for ("c",
// "libSDL2.so.0"), or a file given by its path, which then begins with
// "./" or "/" ("./lib/libx.a", "/opt/x/libx.so").
struct Library {
    enum class Kind { Name, Path };
    Kind kind = Kind::Name;
    std::string text;
};

// The link options as the tools take them: each field split into its
// words once, and every word checked. Only `extra` holds options.
struct LinkPlan {
    std::vector<Library> libs;
    std::vector<std::string> dirs;  // library folders
    std::vector<std::string> extra; // further linker options, as typed
    std::vector<std::string> incs;  // include folders
    std::vector<std::string> srcs;  // further sources
    bool crt = false;
};

// What the gate made of the options: the plan, or the first word it
// turned away and the field it came from.
struct LinkCheck {
    bool ok = true;
    LinkPlan plan;
    LinkField field = LinkField::Libs;
    std::string word;
};

// The gate every link option passes on its way to a tool. A library is a
// name (letters, digits and "_.+-", not beginning with '-') or a path (it
// holds a '/'); a folder or a source is a path. No word of those fields
// may begin with '-' (it would be read as an option), hold a control
// character, or (a path) a comma, which the C compiler's "-Wl," would
// split into further options. `extra` is the one field for options.
LinkCheck check_link(const LinkOpts& opts);
// The refusal as the user reads it, the field called by `field_name`
// (the dialog's label, or the command line's option).
std::string refusal_text(const std::string& field_name, const std::string& word);
// The option of "--build" that sets the field.
const char* field_option(LinkField field);

std::vector<std::string> link_command(const std::string& tool, Format fmt, const LinkPlan& plan,
                                      const std::string& object, const std::string& output);
// The system C library's loader, which a link against libraries names.
std::string default_loader(Format fmt);
std::vector<std::string> extra_objects(const LinkPlan& plan, const std::string& object_dir);
std::vector<std::string> lib_dirs(const LinkPlan& plan, Format fmt);
std::string resolve_lib(const Library& lib, const std::vector<std::string>& dirs, bool* found);
// The libraries (as typed) whose file is found in no folder.
std::vector<std::string> missing_libs(const LinkPlan& plan, Format fmt);

} // namespace tc
