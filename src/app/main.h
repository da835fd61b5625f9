#pragma once
// Process entry: start-up, the command line and window mode.
#include "base/linkopts.h"
#include "proc/formats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cmdline {

// Options for one window run, gathered by the argument loop.
struct WindowOptions {
    std::string theme;
    int width = 0;
    int height = 0;
    std::string screenshot;
    std::string script;
    std::string reference;
    std::vector<std::string> files;
};

enum class Action {
    Window,
    Version,
    Help,
    DisasmSource,
    Disasm,
    Build,
    Trace,
    RenderIcon,
    Unknown, // an option nobody knows; `index` is its argument
    Missing, // an option without its value; `error` says which
    Refused, // a value that is not one the option takes; `error` says why
};

// The values of a headless mode, each read whole and checked by the parser.
struct HeadlessOptions {
    std::string path;   // the file of the mode (the program of "--trace")
    int bits = 0;       // "--disasm", "--disasm-source": 0 for the file's own
    uint64_t base = 0;  // "--disasm-source"
    int steps = 8;      // "--trace"
    int icon_size = 0;  // "--render-icon"
    std::string png;    // "--render-icon"
    tc::Format format = tc::Format::Auto; // "--build"
    tc::LinkOpts link;  // "--build": the fields as typed
};

struct Command {
    Action action = Action::Window;
    int index = 0; // argv index of the option that chose the action
    WindowOptions window;
    HeadlessOptions headless;
    std::string error; // Missing, Refused: the line that says what is wrong
};

// The one reader of the arguments, left to right: the first headless
// option, "--version", "--help" or a wrong argument decides, otherwise it is
// a window run. Every value is read whole and range checked here, for
// every mode, before anything runs.
Command parse(int argc, char** argv);

// Reads "<w>x<h>", both whole numbers from 1 to 16384 and nothing else;
// false (and nothing set) for any other text.
bool parse_size(const char* text, int* width, int* height);

void print_usage();

// The whole program: start-up, then a headless mode or the window.
int run(int argc, char** argv);

} // namespace cmdline
