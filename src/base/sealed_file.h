#pragma once
// Whole files kept sealed on disk: written atomically, read back with
// their seal checked, and moved aside when the seal is broken.
#include <string>

namespace sealed {

enum class Result {
    Ok = 0,
    Missing = 1,    // nothing is there, or the file is empty
    Tampered = 2,   // read whole, its seal is broken; the file was moved aside
    Unreadable = 3, // it cannot be opened or read (no permission, no
                    // descriptor left, not a regular file): it stays as it is
};

// Stores `plain` sealed at `path`, readable by the user alone, through
// files::write_file: on any failure the old file stays untouched, nothing
// is left beside it, false is returned and `why` (when given) gets the
// system's reason.
bool write(const std::string& path, const std::string& plain, std::string* why = nullptr);

// `plain` receives the text on Ok and is empty otherwise. Only a file read
// whole whose seal is broken is moved, to `path` + ".manipuliert" (numbered
// when that is taken), with a warning logged. `note` (when given) gets the
// name it was moved to (Tampered) or the system's reason (Unreadable).
Result read(const std::string& path, std::string* plain, std::string* note = nullptr);

} // namespace sealed
