#pragma once
// The window's commands, each written once: the label its menu row and
// tooltip show, the keys that run it (the first is the one shown), when
// its row is enabled and what it does. Menus, the toolbar, the key handler
// and tooltips all read this table, so a shortcut cannot drift between them.
#include "ui/gfx.h"

#include <SDL.h>

#include <string>
#include <string_view>
#include <vector>

class App;

namespace commands {

enum class Id {
    New, Open, Save, SaveAs, Close, OpenBinary, Quit,
    Undo, Redo, Cut, Copy, Paste, SelectAll, Comment, Find, Replace, Goto, Settings,
    Build, Run, Debug, StepInto, StepOver, StepOut, RunToCursor, Stop, ToggleBp,
    ViewSource, ViewBinary, ViewConsole, FontBigger, FontSmaller, FontReset,
    Converter, Reference,
    NextDoc, PrevDoc, FindNext, FindPrev,
    DupLine, DelLine, LineUp, LineDown, Indent, Outdent, GotoDef, References, Rename,
    Follow, Back, EditInsn,
};

// Which of a command's names a place shows.
enum class Label { Usual, Other };

// Modifiers a key needs held; others held as well do not matter.
enum Mod : unsigned { None = 0, Ctrl = 1, Shift = 2, Alt = 4 };

struct Key {
    SDL_Keycode sym = SDLK_UNKNOWN;
    unsigned mods = None;
};

struct Command {
    Id id;
    const char* label;     // translation key; nullptr for a key without a row
    const char* alt_label; // its name while paused, or in the binary view's menu
    Key keys[3];           // the first is shown; the others run it too
    void (*run)(App&);     // a row or button; nullptr: the row brings its own
    void (*on_key)(App&);  // the key, where it differs from run
    bool (*enabled)(App&); // nullptr: always
    // Neither run nor on_key: the focused view owns the key.
    bool app_key() const { return run || on_key; }
};

// When a toolbar button shows its icon without its label.
enum class Compact { Always, Narrow, Never };

// A toolbar button by the id of its hit (the welcome page's first buttons
// share them), the command a click on it runs, and how it is drawn.
struct Button {
    const char* hit;
    Id id;
    void (*run)(App&);      // where the button differs from the command's run; nullptr: the same
    bool (*enabled)(App&);  // where it differs from the command's; nullptr: the same
    gfx::Icon icon;
    const char* label;      // translation key
    gfx::Icon paused_icon;  // while the program is stopped
    const char* paused_label;
    Compact compact;
    gfx::Emphasis emphasis;
    bool gap_before;        // a divider stands before it
};

const Command& find(Id id);
// Whether the command may run now (a row without a rule always may).
bool enabled(const Command& c, App& app);
// The toolbar's buttons, in the order painted.
const std::vector<Button>& toolbar();
// The button with this hit id; nullptr when it is none.
const Button* button(std::string_view hit);
// The command a key press names: the one whose modifiers are all held,
// the most of them winning, the table's order deciding a tie.
const Command* for_key(const SDL_Keysym& k);
// The translation key of that name; the usual one when it has no other.
const char* label(Id id, Label which);
// "Ctrl+Shift+S", "Alt+←": the first key as menus and tooltips show it.
std::string shortcut(Id id);
// The key press that shortcut names, for the rows that hand it to a view.
SDL_Keysym keysym(Id id);
// A button's tooltip: the label and the shortcut after two blanks.
std::string tip(Id id, Label which = Label::Usual);

} // namespace commands
