#pragma once
// How one source file is linked: kept by the settings, used by the build.
#include <string>

namespace tc {

// Link options of one source file.
struct LinkOpts {
    std::string libs;  // "c m SDL2", file names or paths
    std::string dirs;  // library folders, blank or colon separated
    std::string extra; // further linker arguments
    bool crt = false;  // link through the C compiler with the C runtime
    std::string incs;  // include folders for %include
    std::string srcs;  // further sources of the same program

    bool empty() const
    {
        return !crt && libs.empty() && dirs.empty() && extra.empty() && incs.empty() && srcs.empty();
    }
};

} // namespace tc
