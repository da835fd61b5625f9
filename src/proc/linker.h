#pragma once
// The link step's command line and the search for the libraries it names.
#include "base/linkopts.h"
#include "proc/formats.h"

#include <string>
#include <vector>

namespace tc {

std::vector<std::string> link_command(const std::string& tool, Format fmt, const LinkOpts& opts,
                                      const std::string& object, const std::string& output);
// The system C library's loader, which a link against libraries names.
std::string default_loader(Format fmt);
std::vector<std::string> extra_objects(const LinkOpts& opts, const std::string& object_dir);
std::vector<std::string> lib_dirs(const LinkOpts& opts, Format fmt);
std::string resolve_lib(const std::string& word, const std::vector<std::string>& dirs, bool* found);
std::vector<std::string> missing_libs(const LinkOpts& opts, Format fmt);

} // namespace tc
