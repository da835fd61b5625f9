#pragma once
// Whole files kept sealed on disk: written atomically, read back with
// their seal checked, and moved aside when the seal is broken.
#include <string>

namespace sealed {

enum class Result {
    Ok = 0,
    Missing = 1,  // the file does not open or is empty
    Tampered = 2, // the seal is broken; the file was moved aside
};

// Stores `plain` sealed at `path`, readable by the user alone, through
// files::write_file: on any failure the old file stays untouched, nothing
// is left beside it, false is returned and `why` (when given) gets the
// system's reason.
bool write(const std::string& path, const std::string& plain, std::string* why = nullptr);

// `plain` receives the text on Ok and is empty otherwise. A broken seal moves
// the file to `path` + ".manipuliert" and logs a warning.
Result read(const std::string& path, std::string* plain);

} // namespace sealed
