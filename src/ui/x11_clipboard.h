#pragma once
// Reading the clipboard whatever its size. Under X11 the selection is read
// here through its own connection to the display, in pieces when the owner
// hands large texts over that way (INCR), which SDL's clipboard call does
// not read; elsewhere SDL's clipboard is used. libX11 is loaded at run
// time. Main thread only: while it waits, SDL's events are pumped (and kept)
// so that the window can answer when it owns the clipboard itself.
#include <string>

namespace clip {

enum class Got {
    Text,       // *out holds the text
    Empty,      // nothing on the clipboard, or no text
    Unreadable  // the owner did not hand it over; *why says how
};

// The clipboard as UTF-8. Waits at most about a second for the owner to
// answer and for each further piece.
Got read(std::string* out, std::string* why);

} // namespace clip
