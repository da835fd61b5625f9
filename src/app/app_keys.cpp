// Keys and typed text: every key press reaches exactly one receiver, in the
// order open dialog, open menu, command key, focused widget; typed text
// goes to the dialog's field or the focused widget. Also the completion
// list of the source editor.
#include "app/app.h"

#include "base/l10n.h"
#include "base/logger.h"
#include "x86/ref.h"
#include "x86/refdata.h"
#include "x86/syntax.h"
#include "base/textutil.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// KMOD_SHIFT covers both the left and the right Shift key, so either one counts.
bool shift_held(const SDL_Keysym& k)
{
    return (k.mod & KMOD_SHIFT) != 0;
}

bool ctrl_held(const SDL_Keysym& k)
{
    return (k.mod & KMOD_CTRL) != 0;
}

// Main Return and keypad Enter act alike wherever this helper decides.
bool is_enter(SDL_Keycode s)
{
    return s == SDLK_RETURN || s == SDLK_KP_ENTER;
}

using textutil::lower;

// Instruction titles, register and directive names: built once, sorted by
// bytes, each once.
const std::vector<std::string>& fixed_words()
{
    // The lambda runs on the first call only, and every later call returns the same vector.
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w;
        // Every spelling an instruction row explains is its own word: a
        // title such as "movaps, movups, ..." is neither one nor source.
        for (const ref::Entry& e : ref::list(ref::Kind::Insn)) {
            // Entries whose index falls outside the table are skipped, so kInsns is only read
            // within its kInsnCount rows.
            if (e.index < 0 || size_t(e.index) >= refdata::kInsnCount)
                continue;
            std::string names = refdata::kInsns[e.index].names;
            // The names are split at commas: "movaps,movups" gives "movaps" (at 0, comma 6), then
            // at 7 the search finds no comma, so the piece runs to the end and gives "movups". An
            // empty piece such as the one between ",," fails comma > at and is dropped.
            for (size_t at = 0; at < names.size();) {
                // std::min turns npos into the string's size, so the last piece ends at the end of
                // the string and the loop then stops.
                size_t comma = std::min(names.find(',', at), names.size());
                if (comma > at)
                    w.push_back(names.substr(at, comma - at));
                at = comma + 1;
            }
        }
        for (const std::string& r : syntax::register_names())
            w.push_back(r);
        for (const std::string& d : syntax::directive_names())
            w.push_back(d);
        // Sorting puts equal strings side by side, which std::unique needs in order to drop every
        // repeat.
        std::sort(w.begin(), w.end());
        w.erase(std::unique(w.begin(), w.end()), w.end());
        return w;
    }();
    return words;
}

// Does word begin with the lower-cased prefix, ignoring case, and go on?
bool extends(const std::string& word, const std::string& low_prefix)
{
    // Only the word's bytes are folded here, so the caller must pass a prefix that is already
    // lower-case. A word exactly as long as the prefix is not offered.
    if (word.size() <= low_prefix.size())
        return false;
    for (size_t i = 0; i < low_prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != low_prefix[i])
            return false;
    return true;
}

// The completion list never holds more than this many rows.
constexpr size_t kMaxCandidates = 8;

} // namespace

// Any key restarts the caret's blink so the caret shows at once, and the frame is marked for
// repainting.
void App::key_down(const SDL_Keysym& k)
{
    m_caret.on = true;
    m_caret.t = SDL_GetTicks();
    m_dirty = true;
    // Escape over a busy console is taken before any dialog, menu or widget sees it.
    if (k.sym == SDLK_ESCAPE && m_con.busy()) {
        m_con.cancel(); // Esc ends a long console listing first
        return;
    }
    // The chain ends at the first receiver that takes the key. command_key returns false when it
    // does not take one, and then the focused widget gets it.
    if (m_modal != Modal::None)
        modal_key(k);
    else if (m_menus.open >= 0)
        menu_key(k);
    else if (bin_shown() && m_bin.ask != BinAsk::None)
        bin_key(k); // the question under the binary bar holds the keys until answered
    else if (!command_key(k))
        focus_key(k);
}

// The Reference dialog handles its own Escape as well as every other key, so it returns before the
// switch below.
void App::modal_key(const SDL_Keysym& k)
{
    if (m_modal == Modal::Reference) {
        ref_modal_key(k); // Escape clears the search first, then closes
        return;
    }
    if (k.sym == SDLK_ESCAPE) {
        switch (m_modal) {
        case Modal::Language:
        case Modal::Reference:
        case Modal::License:
            // Each first empties its own field or steps back a page.
            dialog_escape();
            break;
        // Escape in Settings still runs apply_tool_paths before the dialog closes.
        case Modal::Settings:
            apply_tool_paths();
            close_modal();
            break;
        default:
            close_modal();
            break;
        }
        return;
    }
    // About and Crash react to no key but Escape.
    switch (m_modal) {
    case Modal::About:
    case Modal::Crash:
    case Modal::None:
        break;
    default:
        dialog_key(k);
        break;
    }
}

// Keys move only within the open menu's rows. Separators and disabled rows can never be
// highlighted or run.
void App::menu_key(const SDL_Keysym& k)
{
    const int n = int(m_menus.rows.size());
    auto selectable = [&](int i) {
        return i >= 0 && i < n && m_menus.rows[size_t(i)].enabled && !m_menus.rows[size_t(i)].separator;
    };
    switch (k.sym) {
    case SDLK_ESCAPE:
        open_menu(-1);
        break;
    case SDLK_LEFT:
    case SDLK_RIGHT:
        // When open is 100, Left and Right do nothing. Otherwise they wrap across seven menus:
        // Left from 0 gives (0 + 6) % 7 = 6, and Right from 6 gives 0.
        if (m_menus.open != 100)
            open_menu(k.sym == SDLK_LEFT ? (m_menus.open + 6) % 7 : (m_menus.open + 1) % 7);
        break;
    case SDLK_UP:
    case SDLK_DOWN: {
        if (n == 0)
            break;
        bool down = k.sym == SDLK_DOWN;
        // With nothing highlighted (hover below 0), the first step lands on the first row going
        // down or on the last row going up. The loop stops after n steps, so a menu with no
        // selectable row cannot hang it.
        int at = m_menus.hover;
        for (int step = 0; step < n; ++step) {
            if (at < 0)
                at = down ? 0 : n - 1;
            else
                at = down ? (at + 1) % n : (at + n - 1) % n;
            if (selectable(at))
                break;
        }
        m_menus.hover = at;
        menu_reveal(at);
        break;
    }
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        if (selectable(m_menus.hover)) {
            // The action may open the next menu or dialog: it runs last.
            std::function<void()> action = m_menus.rows[size_t(m_menus.hover)].act;
            open_menu(-1);
            if (action)
                action();
        }
        break;
    default:
        break;
    }
}

// A key bound to a command that is not an app key falls through to the focused widget. When a
// command has on_key, that runs in place of run.
bool App::command_key(const SDL_Keysym& k)
{
    const commands::Command* c = commands::for_key(k);
    if (!c || !c->app_key())
        return false;
    (c->on_key ? c->on_key : c->run)(*this);
    return true;
}

// Cycles to the next or previous document that is not hidden, wrapping at the ends. If every
// document is hidden, nothing changes.
void App::next_doc(bool back)
{
    const int n = int(m_docs.size());
    if (n == 0)
        return;
    const Doc* cur = shown_doc();
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (m_docs[size_t(i)].get() == cur)
            at = i;
    for (int step = 1; step <= n; ++step) {
        // When the shown document is not in the list (at is -1), the search starts at the first
        // document, or at the last one going back. The double modulo keeps negatives in range: n
        // 3, at 0, back gives ((0 - 1) % 3 + 3) % 3 = 2.
        int i = at < 0 ? (back ? n - step : step - 1) : ((at + (back ? -step : step)) % n + n) % n;
        Doc* d = m_docs[size_t(i)].get();
        if (!d->hidden) {
            activate(d);
            return;
        }
    }
}

void App::close_current()
{
    // The binary document is closed only while its tab is shown and it is not hidden. A
    // placeholder is never closed.
    Doc* d = m_settings.main_tab == MainTab::Binary && !m_binary->hidden ? m_binary : m_source;
    if (!is_placeholder(d))
        close_doc(d, false);
}

void App::focus_main_view()
{
    m_focus = m_settings.main_tab == MainTab::Binary ? Focus::Bin : Focus::Editor;
}

void App::focus_key(const SDL_Keysym& k)
{
    const bool enter = is_enter(k.sym);
    const bool esc = k.sym == SDLK_ESCAPE;
    switch (m_focus) {
    // The completion list gets the first chance at Tab, Escape, Up and Down.
    case Focus::Editor: {
        if (ac_key(k))
            return;
        if (esc) {
            if (m_findbar.open)
                cmd_find(false);
            return;
        }
        Editor* ed = typing_target();
        if (!ed)
            return;
        // Paste goes through paste_into so that a clipboard failure is logged and shown. Every
        // other key goes to the editor.
        if (const commands::Command* c = commands::for_key(k); c && c->id == commands::Id::Paste)
            paste_into(*ed);
        else
            ed->key(k);
        // Backspace with the list open refreshes it for the shorter prefix, and any other key
        // closes it.
        if (k.sym == SDLK_BACKSPACE && !m_complete.rows.empty())
            ac_update();
        else
            m_complete.rows.clear();
        return;
    }
    case Focus::Bin:
        bin_key(k);
        return;
    case Focus::ProgIn:
        if (enter)
            prog_in_enter();
        else if (ctrl_held(k) && k.sym == SDLK_d) {
            m_proc.close_input();
            m_bottom.prog.emplace_back("^D", 6);
        } else if (esc)
            focus_main_view();
        else
            m_bottom.prog_in.key(k, true);
        return;
    case Focus::ConIn:
        if (enter)
            con_in_enter();
        else if (esc)
            focus_main_view();
        else
            m_bottom.con_in.key(k, true);
        return;
    case Focus::Find:
        // While the binary view is shown it takes every key of the find field.
        if (bin_shown())
            bin_key(k); // the binary view searches its bytes in slices
        else if (k.sym == SDLK_TAB && m_findbar.replace_open)
            m_focus = Focus::Replace;
        else if (enter)
            find_step(shift_held(k) ? Seek::Backward : Seek::Forward, SeekFrom::Next);
        else if (esc)
            cmd_find(false);
        else if (m_findbar.text.key(k, false))
            find_typed();
        return;
    case Focus::Replace:
        if (k.sym == SDLK_TAB)
            m_focus = Focus::Find;
        else if (enter)
            cmd_replace(ctrl_held(k));
        else if (esc)
            cmd_find(false);
        else
            m_findbar.replace.key(k, false);
        return;
    }
}

void App::prog_in_enter()
{
    dbg::State st = m_proc.state();
    // Only a running or stopped program gets the line. Otherwise the line still goes to the
    // history and the field is cleared, so it is dropped.
    if (st == dbg::State::Running || st == dbg::State::Stopped) {
        // Queued when the program does not read: the window never waits.
        m_proc.send_input(m_bottom.prog_in.text + "\n");
        m_bottom.prog.emplace_back(m_bottom.prog_in.text, 6);
    }
    m_bottom.prog_in.push_history();
    m_bottom.prog_in.set("");
    m_bottom.prog_follow = true;
}

void App::con_in_enter()
{
    // The line is copied first because the field is emptied before exec runs.
    std::string line = m_bottom.con_in.text;
    m_bottom.con_in.push_history();
    m_bottom.con_in.set("");
    m_bottom.con_follow = true;
    m_con.exec(line);
}

void App::text_input(const char* utf8)
{
    // In a dialog, typed text goes only to the Reference search or to the dialog's own field.
    // Message, Confirm, About, Crash and License drop it.
    if (m_modal != Modal::None) {
        switch (m_modal) {
        case Modal::Message:
        case Modal::Confirm:
        case Modal::About:
        case Modal::Crash:
        case Modal::License:
            return;
        case Modal::Reference:
            ref_text(utf8);
            m_dirty = true;
            return;
        default:
            dialog_text(utf8);
            m_dirty = true;
            return;
        }
    }
    // A Ctrl shortcut never types.
    if (m_menus.open >= 0 || (SDL_GetModState() & KMOD_CTRL))
        return;
    // An open question under the binary bar takes typed text just as it takes keys.
    if (bin_shown() && m_bin.ask != BinAsk::None) {
        bin_text(utf8);
        return;
    }
    switch (m_focus) {
    case Focus::Editor: {
        Editor* ed = typing_target();
        if (!ed)
            return;
        ed->text_input(utf8);
        // Each typed character recomputes the completion list from the new prefix.
        ac_update();
        break;
    }
    case Focus::Bin: bin_text(utf8); break;
    case Focus::ProgIn: m_bottom.prog_in.input(utf8); break;
    case Focus::ConIn: m_bottom.con_in.input(utf8); break;
    case Focus::Replace: m_findbar.replace.input(utf8); break;
    case Focus::Find:
        if (bin_shown()) {
            bin_text(utf8);
            break;
        }
        m_findbar.text.input(utf8);
        find_typed();
        break;
    }
    // The caret and repaint are reset only when some target took the text; the early returns above
    // skip this.
    m_caret.on = true;
    m_caret.t = SDL_GetTicks();
    m_dirty = true;
}

void App::find_typed()
{
    // Keys that move the caret in the field change no text: searching the
    // whole document again for them would only cost time.
    if (m_findbar.text.text == m_findbar.searched)
        return;
    // searched holds the text last searched for, which the comparison above checks.
    m_findbar.searched = m_findbar.text.text;
    find_step(Seek::Forward, SeekFrom::Anew);
}

void App::paste_into(Editor& ed)
{
    std::string why;
    // paste fills why when it fails. The log gets that reason and the status line gets a
    // translated message.
    if (!ed.paste(&why)) {
        logger::warn("clipboard: " + why);
        status_tr(true, "ed.paste_failed");
    }
    m_dirty = true;
}

// Returns true only when the open list used the key; otherwise the editor gets it.
bool App::ac_key(const SDL_Keysym& k)
{
    const int n = int(m_complete.rows.size());
    if (n == 0)
        return false;
    // The selection is clamped because the list may have shrunk since it was set.
    m_complete.sel = std::clamp(m_complete.sel, 0, n - 1);
    switch (k.sym) {
    case SDLK_TAB:
        // Shift+Tab and Ctrl+Tab are left to the editor even while the list is open.
        if (shift_held(k) || ctrl_held(k))
            return false;
        if (Editor* ed = typing_target())
            ed->complete(m_complete.rows[size_t(m_complete.sel)]);
        m_complete.rows.clear();
        break;
    case SDLK_ESCAPE: m_complete.rows.clear(); break;
    case SDLK_DOWN: m_complete.sel = (m_complete.sel + 1) % n; break;
    // Up and Down wrap around: with 3 rows, Up from 0 gives (0 + 3 - 1) % 3 = 2.
    case SDLK_UP: m_complete.sel = (m_complete.sel + n - 1) % n; break;
    default: return false;
    }
    m_dirty = true;
    return true;
}

void App::ac_update()
{
    // The list is cleared first, so every early return below leaves no list shown.
    m_complete.rows.clear();
    m_complete.sel = 0;
    if (m_focus != Focus::Editor || is_placeholder(m_source) || m_source->kind == DocKind::Binary)
        return;
    const Editor& ed = m_source->ed;
    if (ed.has_selection())
        return;
    const std::string prefix = ed.prefix_at_caret();
    // A prefix shorter than two characters, or one starting with a digit, gets no candidates.
    if (prefix.size() < 2 || std::isdigit(static_cast<unsigned char>(prefix[0])))
        return;
    // Words in comments and strings are prose; after '%' only the
    // preprocessor's own words make sense.
    const Editor::Pos c = ed.caret();
    const std::string& line = ed.line(c.line);
    if (syntax::in_comment_or_string(line, c.col))
        return;
    // at is the column where the prefix starts: caret column 7 with the prefix "mov" gives 4.
    const size_t at = size_t(c.col) - prefix.size();
    const std::string low = lower(prefix);
    const bool local = prefix[0] == '.';
    // A candidate is taken only if it extends the prefix and is not listed yet, and only while the
    // list has room.
    auto offer = [&](const std::string& w) {
        std::vector<std::string>& rows = m_complete.rows;
        if (rows.size() < kMaxCandidates && extends(w, low) && std::find(rows.begin(), rows.end(), w) == rows.end())
            m_complete.rows.push_back(w);
    };
    // A prefix right after '%' is offered preprocessor names only.
    if (at > 0 && line[at - 1] == '%') {
        for (const std::string& w : syntax::preprocessor_names())
            offer(w);
        return;
    }
    // The labels are kept by the editor until the text changes, so a key
    // costs one pass over them, not a scan of the text.
    for (const auto& [name, label_line] : ed.labels()) {
        if (m_complete.rows.size() >= kMaxCandidates)
            return;
        // A prefix starting with '.' is offered each label from its second dot on, so "main.loop"
        // offers ".loop". A name with no dot after index 0 is offered whole.
        size_t dot = local ? name.find('.', 1) : std::string::npos;
        offer(dot != std::string::npos ? name.substr(dot) : name);
    }
    // Fixed words come after labels, so labels fill the list first.
    for (const std::string& w : fixed_words()) {
        if (m_complete.rows.size() >= kMaxCandidates)
            return;
        offer(w);
    }
}
