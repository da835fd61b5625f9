#pragma once
// Unbuffered console output for the headless modes.
#include <string>
#include <string_view>

namespace con {

// Writes every byte to standard output, retrying after partial writes.
// After a failed write (a full disk) nothing more is written and the
// reason is kept for write_error; a reader that closed the pipe only
// stops the output.
void print(std::string_view text);
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Names, paths and tool messages may hold terminal control sequences: C0,
// DEL, C1 (0x9B alone starts one), broken UTF-8 and '\' go out as \xNN,
// valid UTF-8 stays.
std::string printable(std::string_view s);

// The errno of the first write to standard output that failed, or 0;
// standard output flushed first, for whatever went through stdio.
int write_error();
// Prints text line by line, each made printable.
void print_lines(std::string_view text);

} // namespace con
