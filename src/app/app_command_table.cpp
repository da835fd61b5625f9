// The one table of the window's commands and the lookups on it.
#include "app/app_command_table.h"

#include "app/app.h"
#include "base/l10n.h"

// The table is a function-local static, so it is built once on the first call and every later
// lookup reads the same rows. Each row gives its id, its label key, its other label key, up to
// three keys, then run, on_key and the enabled rule.
const std::vector<commands::Command>& App::command_table()
{
    using namespace commands;
    using A = App;
    // Rows without run or on_key name a key a focused view handles itself;
    // they are here so that their menu rows show it from one place.
    static const std::vector<Command> table = {
        { Id::New, "menu.new", nullptr, { { SDLK_n, Ctrl } }, [](A& a) { a.cmd_new(); }, nullptr, nullptr },
        { Id::Open, "menu.open", nullptr, { { SDLK_o, Ctrl } }, [](A& a) { a.cmd_open(); }, nullptr, nullptr },
        { Id::Save, "menu.save", nullptr, { { SDLK_s, Ctrl } }, [](A& a) { a.cmd_save(nullptr); },
          [](A& a) {
              // The key saves the binary only when the Binary tab shows and the binary view also
              // has the focus; any other case saves the source document.
              if (a.m_settings.main_tab == MainTab::Binary && a.m_focus == Focus::Bin)
                  a.cmd_save_binary(A::SaveTo::Same, A::Overwrite::Ask);
              else
                  a.cmd_save(nullptr);
          },
          nullptr },
        { Id::SaveAs, "menu.save_as", nullptr, { { SDLK_s, Ctrl | Shift } }, [](A& a) { a.cmd_save_as(nullptr); },
          [](A& a) {
              // This uses the same test as Save's key, but with a named target instead of the same
              // file.
              if (a.m_settings.main_tab == MainTab::Binary && a.m_focus == Focus::Bin)
                  a.cmd_save_binary(A::SaveTo::Named, A::Overwrite::Ask);
              else
                  a.cmd_save_as(nullptr);
          },
          nullptr },
        { Id::Close, "menu.close", nullptr, { { SDLK_w, Ctrl } }, nullptr, [](A& a) { a.close_current(); }, nullptr },
        { Id::OpenBinary, "menu.open_binary", nullptr, { { SDLK_o, Ctrl | Shift } },
          [](A& a) { a.cmd_open_binary(); }, nullptr, nullptr },
        { Id::Quit, "menu.quit", nullptr, { { SDLK_q, Ctrl } }, [](A& a) { a.cmd_quit(); }, nullptr, nullptr },

        { Id::Undo, "menu.undo", nullptr, { { SDLK_z, Ctrl } }, nullptr, nullptr, nullptr },
        { Id::Redo, "menu.redo", nullptr, { { SDLK_y, Ctrl } }, nullptr, nullptr, nullptr },
        { Id::Cut, "menu.cut", nullptr, { { SDLK_x, Ctrl } }, nullptr, nullptr, nullptr },
        { Id::Copy, "menu.copy", nullptr, { { SDLK_c, Ctrl } }, nullptr, nullptr, nullptr },
        { Id::Paste, "menu.paste", nullptr, { { SDLK_v, Ctrl } }, nullptr, nullptr, nullptr },
        { Id::SelectAll, "menu.select_all", nullptr, { { SDLK_a, Ctrl } }, nullptr, nullptr, nullptr },
        { Id::Comment, "menu.comment", nullptr, { { SDLK_SLASH, Ctrl } }, nullptr, nullptr, nullptr },
        { Id::Find, "menu.find", nullptr, { { SDLK_f, Ctrl } },
          [](A& a) {
              // From the menu, Find opens the binary view's own search while that view shows. The
              // key always opens the source find bar.
              if (a.bin_shown())
                  a.bin_open_find();
              else
                  a.cmd_find(true);
          },
          [](A& a) { a.cmd_find(true); }, nullptr },
        { Id::Replace, "menu.replace", nullptr, { { SDLK_h, Ctrl } },
          [](A& a) {
              // The menu row first switches to the Source tab so the find bar it opens belongs to
              // the source editor, then it unfolds the replace row.
              a.m_settings.main_tab = MainTab::Source;
              a.cmd_find(true);
              a.m_findbar.replace_open = true;
          },
          [](A& a) {
              // The key does nothing unless the Source tab shows a real source document, so Ctrl+H
              // never opens replace over a placeholder or a binary.
              if (a.m_settings.main_tab == MainTab::Source && !a.is_placeholder(a.m_source) && a.m_source->kind == DocKind::Source) {
                  a.cmd_find(true);
                  a.m_findbar.replace_open = true;
              }
          },
          nullptr },
        { Id::Goto, "menu.goto", nullptr, { { SDLK_g, Ctrl } }, [](A& a) { a.cmd_goto(); }, nullptr, nullptr },
        { Id::Settings, "menu.settings", nullptr, { { SDLK_COMMA, Ctrl } }, [](A& a) { a.cmd_settings(); }, nullptr,
          nullptr },

        { Id::Build, "menu.build", nullptr, { { SDLK_F7 }, { SDLK_b, Ctrl } }, [](A& a) { a.cmd_build(nullptr); },
          nullptr, nullptr },
        // Before Stop: Ctrl+Shift+F5 runs.
        { Id::Run, "menu.run", nullptr, { { SDLK_F5, Ctrl } }, [](A& a) { a.cmd_run(); }, nullptr,
          [](A& a) { return a.run_acts(); } },
        { Id::Debug, "menu.debug", "menu.continue", { { SDLK_F5 } }, [](A& a) { a.cmd_debug(); }, nullptr,
          [](A& a) { return a.debug_acts(); } },
        { Id::StepInto, "menu.step_into", nullptr, { { SDLK_F11 } }, [](A& a) { a.cmd_step(A::Step::Into); }, nullptr,
          [](A& a) { return a.step_acts(); } },
        { Id::StepOver, "menu.step_over", nullptr, { { SDLK_F10 } }, [](A& a) { a.cmd_step(A::Step::Over); }, nullptr,
          [](A& a) { return a.step_acts(); } },
        { Id::StepOut, "menu.step_out", nullptr, { { SDLK_F11, Shift } }, [](A& a) { a.cmd_step(A::Step::Out); }, nullptr,
          [](A& a) { return a.step_acts(); } },
        { Id::RunToCursor, "menu.run_to_cursor", "ctx.run_to", { { SDLK_F4 } }, [](A& a) { a.cmd_run_to_cursor(); },
          nullptr, [](A& a) { return a.m_proc.traced() && a.m_proc.state() == dbg::State::Stopped; } },
        { Id::Stop, "menu.stop", nullptr, { { SDLK_F5, Shift } }, [](A& a) { a.cmd_stop(); }, nullptr,
          [](A& a) {
              // Stop is enabled both while the program runs and while it is paused. The toolbar's
              // Stop button tests alive() instead.
              const dbg::State st = a.m_proc.state();
              return st == dbg::State::Running || st == dbg::State::Stopped;
          } },
        { Id::ToggleBp, "menu.toggle_bp", nullptr, { { SDLK_F9 } }, [](A& a) { a.cmd_toggle_bp(); }, nullptr,
          nullptr },

        { Id::ViewSource, "menu.view_source", nullptr, { { SDLK_1, Ctrl } },
          [](A& a) {
              // Switching the tab also moves the keyboard focus, so keys typed next go to the view
              // just shown.
              a.m_settings.main_tab = MainTab::Source;
              a.m_focus = Focus::Editor;
          },
          nullptr, nullptr },
        { Id::ViewBinary, "menu.view_binary", nullptr, { { SDLK_2, Ctrl } },
          [](A& a) {
              a.m_settings.main_tab = MainTab::Binary;
              a.m_focus = Focus::Bin;
          },
          nullptr, nullptr },
        { Id::ViewConsole, "menu.view_console", nullptr, { { SDLK_3, Ctrl } },
          [](A& a) {
              // Only the bottom tab changes here; the main tab stays as it was.
              a.m_settings.bottom_tab = BottomTab::Console;
              a.m_focus = Focus::ConIn;
          },
          nullptr, nullptr },
        { Id::FontBigger, "menu.font_bigger", nullptr,
          { { SDLK_PLUS, Ctrl }, { SDLK_EQUALS, Ctrl }, { SDLK_KP_PLUS, Ctrl } }, [](A& a) { a.cmd_font(+1); },
          nullptr, nullptr },
        { Id::FontSmaller, "menu.font_smaller", nullptr, { { SDLK_MINUS, Ctrl }, { SDLK_KP_MINUS, Ctrl } },
          [](A& a) { a.cmd_font(-1); }, nullptr, nullptr },
        { Id::FontReset, "menu.font_reset", nullptr, { { SDLK_0, Ctrl }, { SDLK_KP_0, Ctrl } },
          [](A& a) { a.cmd_font(0); }, nullptr, nullptr },
        { Id::Converter, "menu.converter", nullptr, { { SDLK_k, Ctrl } }, [](A& a) { a.cmd_converter(); }, nullptr,
          nullptr },
        // The key looks up the word at the source editor's caret.
        { Id::Reference, "menu.reference", nullptr, { { SDLK_F1 } }, [](A& a) { a.cmd_reference("", ""); },
          [](A& a) {
              // Outside the focused source editor the word is empty, so the reference opens with
              // no word looked up.
              const bool source_editor = a.m_settings.main_tab == MainTab::Source && a.m_focus == Focus::Editor;
              a.cmd_reference(source_editor ? a.m_source->ed.word_at_caret() : std::string(), "");
          },
          nullptr },

        { Id::NextDoc, nullptr, nullptr, { { SDLK_TAB, Ctrl } }, nullptr, [](A& a) { a.next_doc(false); }, nullptr },
        { Id::PrevDoc, nullptr, nullptr, { { SDLK_TAB, Ctrl | Shift } }, nullptr, [](A& a) { a.next_doc(true); },
          nullptr },
        { Id::FindNext, nullptr, nullptr, { { SDLK_F3 } }, nullptr, [](A& a) { a.find_step(Seek::Forward, SeekFrom::Next); }, nullptr },
        { Id::FindPrev, nullptr, nullptr, { { SDLK_F3, Shift } }, nullptr, [](A& a) { a.find_step(Seek::Backward, SeekFrom::Next); },
          nullptr },

        // The source editor's own keys; its context menu shows them.
        { Id::DupLine, "ed.dup_line", nullptr, { { SDLK_d, Ctrl } }, nullptr, nullptr, nullptr },
        { Id::DelLine, "ed.del_line", nullptr, { { SDLK_k, Ctrl | Shift } }, nullptr, nullptr, nullptr },
        { Id::LineUp, "ed.line_up", nullptr, { { SDLK_UP, Alt } }, nullptr, nullptr, nullptr },
        { Id::LineDown, "ed.line_down", nullptr, { { SDLK_DOWN, Alt } }, nullptr, nullptr, nullptr },
        { Id::Indent, "ed.indent", nullptr, { { SDLK_TAB } }, nullptr, nullptr, nullptr },
        { Id::Outdent, "ed.outdent", nullptr, { { SDLK_TAB, Shift } }, nullptr, nullptr, nullptr },
        // On the caret's word; the context menu's rows take the pointer's.
        { Id::GotoDef, "ed.goto_def", nullptr, { { SDLK_F12 } }, nullptr,
          [](A& a) { a.caret_symbol(false); }, nullptr },
        { Id::References, "ed.refs", nullptr, { { SDLK_F12, Shift } }, nullptr,
          [](A& a) { a.caret_symbol(true); }, nullptr },
        { Id::Rename, "ed.rename", nullptr, { { SDLK_F2 } }, nullptr,
          [](A& a) {
              // The key is ignored unless the focused source editor holds a non-binary document. A
              // caret word that is not a label gets a status message instead of a rename.
              if (a.m_settings.main_tab != MainTab::Source || a.m_focus != Focus::Editor || a.m_source->kind == DocKind::Binary)
                  return;
              Editor& ed = a.m_source->ed;
              std::string word = ed.word_at_caret();
              int line = ed.caret().line;
              if (!a.is_placeholder(a.m_source) && ed.is_label(word, line))
                  a.cmd_rename(word, line);
              else
                  a.status_tr(true, "ed.rename_none");
          },
          nullptr },

        // The binary view's own keys; its context menu shows them.
        { Id::Follow, "ctx.follow", nullptr, { { SDLK_RIGHT } }, nullptr, nullptr, nullptr },
        { Id::Back, "ctx.back", nullptr, { { SDLK_LEFT, Alt } }, nullptr, nullptr, nullptr },
        { Id::EditInsn, "ctx.edit", nullptr, { { SDLK_RETURN } }, nullptr, nullptr, nullptr },
    };
    return table;
}

// This is also a function-local static, built once. The order of its rows is the order in which
// the buttons are painted.
const std::vector<commands::Button>& App::toolbar_table()
{
    using commands::Compact;
    using gfx::Emphasis;
    using commands::Id;
    using gfx::Icon;
    // Build waits while the shown document's program lives; the step
    // buttons follow the stepping state; Stop is there while any program is.
    static const std::vector<commands::Button> table = {
        { "tb_new", Id::New, nullptr, nullptr, Icon::New, "tb.new", Icon::New, "tb.new", Compact::Always, Emphasis::Plain,
          false },
        { "tb_open", Id::Open, nullptr, nullptr, Icon::Open, "tb.open", Icon::Open, "tb.open", Compact::Always,
          Emphasis::Plain, false },
        // The button saves the binary while its tab shows; the menu row and
        // the key save the source unless the binary view has the focus.
        { "tb_save", Id::Save,
          [](App& a) {
              // Unlike Save's key, the button saves the binary whenever the Binary tab shows,
              // whatever has the focus.
              if (a.m_settings.main_tab == MainTab::Binary)
                  a.cmd_save_binary(SaveTo::Same, Overwrite::Ask);
              else
                  a.cmd_save(nullptr);
          },
          [](App&) { return true; }, Icon::Save, "tb.save", Icon::Save, "tb.save", Compact::Always, Emphasis::Plain, false },
        { "tb_bin", Id::OpenBinary, nullptr, nullptr, Icon::Binary, "tb.binary", Icon::Binary, "tb.binary",
          Compact::Always, Emphasis::Plain, false },
        { "tb_build", Id::Build, nullptr,
          [](App& a) {
              // Build is disabled only while a live program belongs to the shown document, whether
              // as its debugged source or its debugged binary.
              const Doc* d = a.shown_doc();
              return !((d == a.m_debug_source || d == a.m_debug_binary) && a.m_proc.alive());
          },
          Icon::Build, "tb.build", Icon::Build, "tb.build", Compact::Narrow, Emphasis::Plain, true },
        { "tb_run", Id::Run, nullptr, nullptr, Icon::Run, "tb.run", Icon::Run, "tb.run", Compact::Narrow, Emphasis::Plain,
          false },
        { "tb_debug", Id::Debug, nullptr, nullptr, Icon::Debug, "tb.debug", Icon::Continue, "tb.continue", Compact::Never,
          Emphasis::Primary, true },
        { "tb_into", Id::StepInto, nullptr, [](App& a) { return a.step_acts(); }, Icon::StepInto, "tb.step_into",
          Icon::StepInto, "tb.step_into", Compact::Narrow, Emphasis::Plain, false },
        { "tb_over", Id::StepOver, nullptr, [](App& a) { return a.step_acts(); }, Icon::StepOver, "tb.step_over",
          Icon::StepOver, "tb.step_over", Compact::Narrow, Emphasis::Plain, false },
        { "tb_out", Id::StepOut, nullptr, [](App& a) { return a.step_acts(); }, Icon::StepOut, "tb.step_out",
          Icon::StepOut, "tb.step_out", Compact::Always, Emphasis::Plain, false },
        { "tb_stop", Id::Stop, nullptr, [](App& a) { return a.m_proc.alive(); }, Icon::Stop, "tb.stop", Icon::Stop,
          "tb.stop", Compact::Always, Emphasis::Plain, false },
        { "tb_settings", Id::Settings, nullptr, [](App&) { return true; }, Icon::Gear, "menu.settings", Icon::Gear,
          "menu.settings", Compact::Always, Emphasis::Plain, true },
    };
    return table;
}

// Returns false when the hit names no toolbar button, so the caller can try other hit targets.
bool App::press_button(const std::string& hit)
{
    // The button's own run takes precedence; without one, the button falls back to the run of its
    // command row.
    const commands::Button* b = commands::button(hit);
    if (!b)
        return false;
    // A disabled button has no hit: the press itself says it is enabled.
    (b->run ? b->run : commands::find(b->id).run)(*this);
    return true;
}

// Shared by the F12 and Shift+F12 keys: refs picks references over go-to-definition.
void App::caret_symbol(bool refs)
{
    // This does nothing on the Binary tab or over a placeholder document, and nothing is reported.
    if (m_settings.main_tab != MainTab::Source || is_placeholder(m_source))
        return;
    Editor& ed = m_source->ed;
    std::string word = ed.word_at_caret();
    int line = ed.caret().line;
    // An empty word and a word that is no label at the caret's line give the same status message.
    if (word.empty() || !ed.is_label(word, line))
        status_tr(true, "ed.no_def", word);
    else if (refs)
        cmd_references(word, line);
    else
        cmd_goto_definition(word, line);
}

namespace commands {

namespace {

// SDL's KMOD_CTRL, KMOD_SHIFT and KMOD_ALT each cover the left and the right key, so either side
// counts as held.
unsigned held(Uint16 mod)
{
    return ((mod & KMOD_CTRL) ? Ctrl : None) | ((mod & KMOD_SHIFT) ? Shift : None) | ((mod & KMOD_ALT) ? Alt : None);
}

// Counts the set flags among Ctrl, Shift and Alt, giving 0 to 3; for_key uses this count to rank
// its matches.
int count(unsigned mods)
{
    return int((mods & Ctrl) != 0) + int((mods & Shift) != 0) + int((mods & Alt) != 0);
}

// Turns a keycode into the text that menus and tooltips show after the modifiers.
std::string key_name(SDL_Keycode sym)
{
    switch (sym) {
    case SDLK_TAB: return "Tab";
    case SDLK_RETURN: return "Enter";
    case SDLK_UP: return "\xE2\x86\x91";
    case SDLK_DOWN: return "\xE2\x86\x93";
    case SDLK_LEFT: return "\xE2\x86\x90";
    case SDLK_RIGHT: return "\xE2\x86\x92";
    default: break;
    }
    // SDL numbers F1 to F12 consecutively, so SDLK_F11 gives "F" + (10 + 1) = "F11".
    if (sym >= SDLK_F1 && sym <= SDLK_F12)
        return "F" + std::to_string(sym - SDLK_F1 + 1);
    // SDL letter keycodes are the lowercase ASCII letters, and the shown name is the capital:
    // SDLK_s gives "S".
    if (sym >= SDLK_a && sym <= SDLK_z)
        return std::string(1, char('A' + (sym - SDLK_a)));
    return std::string(1, char(sym)); // the digits and signs the table uses
}

} // namespace

// This is a linear scan over the table, which is short and searched only on a key press or when
// labels are drawn.
const Command& find(Id id)
{
    for (const Command& c : App::command_table())
        if (c.id == id)
            return c;
    return App::command_table().front(); // every Id has its row
}

// A row without a rule is always enabled.
bool enabled(const Command& c, App& app)
{
    return !c.enabled || c.enabled(app);
}

const std::vector<Button>& toolbar()
{
    return App::toolbar_table();
}

// Compares the hit id text with each button's hit string in painting order; the first equal one is
// returned.
const Button* button(std::string_view hit)
{
    for (const Button& b : toolbar())
        if (hit == b.hit)
            return &b;
    return nullptr;
}

// Extra modifiers held beyond those a key names do not stop it from matching.
const Command* for_key(const SDL_Keysym& k)
{
    const unsigned mods = held(k.mod);
    const Command* best = nullptr;
    // Pressing Ctrl+Shift+S matches Save's Ctrl+S (count 1) and SaveAs's Ctrl+Shift+S (count 2),
    // and SaveAs wins. Pressing Ctrl+Shift+F5 matches Run and Stop with one modifier each; the
    // strict ">" keeps Run, the earlier row. Unused key slots keep SDLK_UNKNOWN and are skipped,
    // so they never match.
    int best_n = -1;
    for (const Command& c : App::command_table())
        for (const Key& key : c.keys)
            if (key.sym != SDLK_UNKNOWN && key.sym == k.sym && (key.mods & mods) == key.mods
                && count(key.mods) > best_n) {
                best = &c;
                best_n = count(key.mods);
            }
    // Returns nullptr when no row lists this keycode with its modifiers held.
    return best;
}

// Only the first key is shown. Ctrl comes before Shift, and Shift before Alt, so SaveAs reads
// "Ctrl+Shift+S".
std::string shortcut(Id id)
{
    const Key& k = find(id).keys[0];
    // A row with no key at all yields an empty shortcut text.
    if (k.sym == SDLK_UNKNOWN)
        return "";
    std::string s;
    if (k.mods & Ctrl)
        s += "Ctrl+";
    if (k.mods & Shift)
        s += "Shift+";
    if (k.mods & Alt)
        s += "Alt+";
    return s + key_name(k.sym);
}

// Builds a synthetic key press from a row's first key, using the left-hand modifier bits. Passed
// through held(), it gives back the same Mod flags, so for_key maps it to the same command.
SDL_Keysym keysym(Id id)
{
    const Key& key = find(id).keys[0];
    SDL_Keysym k{};
    k.sym = key.sym;
    k.mod = Uint16(((key.mods & Ctrl) ? KMOD_LCTRL : 0) | ((key.mods & Shift) ? KMOD_LSHIFT : 0)
                   | ((key.mods & Alt) ? KMOD_LALT : 0));
    return k;
}

// The other label is used only when asked for and when the row defines one; Debug, for example,
// reads "menu.continue" with Label::Other.
const char* label(Id id, Label which)
{
    const Command& c = find(id);
    return which == Label::Other && c.alt_label ? c.alt_label : c.label;
}

// Produces the translated label, two blanks, then the shortcut in parentheses.
std::string tip(Id id, Label which)
{
    return L10n::tr(label(id, which)) + "  (" + shortcut(id) + ")";
}

} // namespace commands
