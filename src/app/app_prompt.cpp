// The generic dialogs (message, prompt, confirmation) with their queue,
// their keys and clicks, the messages pane's list and the clipboard copy.
#include "app/app.h"

#include "base/l10n.h"
#include "base/logger.h"
#include "qxcrash.h"

#include <algorithm>
#include <utility>

// A single OK button with no action, marked primary, so both Enter and a click only close the
// dialog.
void App::show_message(const std::string& title, const std::string& text)
{
    PendingDlg p;
    p.kind = Modal::Message;
    p.title = title;
    p.text = text;
    p.buttons.push_back(DlgButton{ L10n::tr("btn.ok"), nullptr, true });
    open_dialog(std::move(p));
}

// ok receives the field's text. check returns an error message, and an empty message accepts the
// text (see prompt_ok).
void App::show_prompt(const std::string& title, const std::string& label, const std::string& initial,
                      std::function<void(const std::string&)> ok,
                      std::function<std::string(const std::string&)> check)
{
    PendingDlg p;
    p.kind = Modal::Prompt;
    p.title = title;
    p.label = label;
    p.initial = initial;
    p.ok = std::move(ok);
    p.check = std::move(check);
    open_dialog(std::move(p));
}

void App::show_confirm(const std::string& title, const std::string& text, std::vector<DlgButton> buttons)
{
    PendingDlg p;
    p.kind = Modal::Confirm;
    p.title = title;
    p.text = text;
    p.buttons = std::move(buttons);
    open_dialog(std::move(p));
}

// A dialog opens at once if no modal is shown. Its pending data is moved into m_dlg for its kind,
// or the kind's own opening hook runs.
void App::open_dialog(PendingDlg p)
{
    // Replacing an open dialog would drop its answer: the new one waits.
    if (m_modal != Modal::None) {
        m_dlg.queue.push_back(std::move(p));
        return;
    }
    m_modal = p.kind;
    switch (p.kind) {
    case Modal::Message:
    case Modal::Confirm:
        m_dlg.title = std::move(p.title);
        m_dlg.text = std::move(p.text);
        m_dlg.buttons = std::move(p.buttons);
        break;
    case Modal::Prompt:
        m_dlg.title = std::move(p.title);
        m_dlg.label = std::move(p.label);
        m_dlg.field.set(p.initial);
        m_dlg.field.anchor = 0;
        m_dlg.ok = std::move(p.ok);
        m_dlg.check = std::move(p.check);
        m_dlg.error.clear();
        m_dlg.path_prompt = p.path;
        break;
    case Modal::Crash:
        // Crash text is fetched only when none is held; the send and discard buttons clear it.
        if (m_dlg.crash_text.empty())
            qxcrash::pending(&m_dlg.crash_text);
        break;
    case Modal::About:
        m_about.scroll = 0;
        break;
    case Modal::Settings:
        settings_opened();
        break;
    case Modal::Language:
        lang_opened();
        break;
    default:
        break;
    }
    m_dirty = true;
}

// Queued dialogs open in arrival order, and only once no modal is showing. run_button and
// prompt_ok call this after their callbacks.
void App::next_dialog()
{
    if (m_modal != Modal::None || m_dlg.queue.empty())
        return;
    PendingDlg p = std::move(m_dlg.queue.front());
    m_dlg.queue.erase(m_dlg.queue.begin());
    open_dialog(std::move(p));
}

// Clicks or keys aimed at a button index that doesn't exist, or that arrive outside a message or
// confirmation, do nothing.
void App::run_button(size_t n)
{
    if (m_modal != Modal::Message && m_modal != Modal::Confirm)
        return;
    if (n >= m_dlg.buttons.size())
        return;
    // The action is taken out first: it runs after the dialog has closed
    // and may open the next one, which replaces the buttons.
    std::function<void()> act = std::move(m_dlg.buttons[n].act);
    m_lang.back = false;
    m_modal = Modal::None;
    m_dlg.ok = nullptr;
    m_dirty = true;
    if (act)
        act();
    next_dialog();
}

// If the check rejects the text, its message is shown and the prompt stays open. On success the
// callback and the text are taken out and the modal is cleared first, so the callback may open
// another dialog.
void App::prompt_ok()
{
    if (m_modal != Modal::Prompt)
        return;
    if (m_dlg.check) {
        m_dlg.error = m_dlg.check(m_dlg.field.text);
        if (!m_dlg.error.empty()) {
            m_dirty = true;
            return;
        }
    }
    m_dlg.check = nullptr;
    std::function<void(const std::string&)> ok = std::move(m_dlg.ok);
    m_dlg.ok = nullptr;
    std::string text = m_dlg.field.text;
    m_lang.back = false;
    m_modal = Modal::None;
    m_dirty = true;
    if (ok)
        ok(text);
    next_dialog();
}

// Returns true whenever any modal is open, so the key never reaches the panes; only Settings and
// Language pass back their handlers' results. Escape closes any modal.
bool App::dialog_key(const SDL_Keysym& k)
{
    if (m_modal == Modal::None)
        return false;
    bool enter = k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER;
    if (k.sym == SDLK_ESCAPE) {
        close_modal();
        return true;
    }
    switch (m_modal) {
    case Modal::Message:
    case Modal::Confirm:
        // Enter runs the first button marked primary; if no button is marked, Enter does nothing.
        if (enter)
            for (size_t i = 0; i < m_dlg.buttons.size(); ++i)
                if (m_dlg.buttons[i].primary) {
                    run_button(i);
                    break;
                }
        break;
    case Modal::Settings:
        return settings_key(k);
    case Modal::Language:
        return lang_key(k);
    case Modal::Prompt:
        if (enter)
            prompt_ok();
        else if (m_dlg.field.key(k, false)) {
            // The caret is made visible and its blink timer restarted, so it shows while the user
            // types.
            m_caret.on = true;
            m_caret.t = SDL_GetTicks();
            // A paste that failed is said where the prompt says what is wrong.
            if (!m_dlg.field.problem.empty())
                m_dlg.error = std::exchange(m_dlg.field.problem, {});
        }
        break;
    case Modal::Convert: conv_key(k); break;
    case Modal::Link: link_key(k); break;
    case Modal::License: license_key(k); break;
    default:
        break;
    }
    m_dirty = true;
    return true;
}

bool App::dialog_text(const char* utf8)
{
    if (m_modal == Modal::Settings)
        return settings_text(utf8);
    if (m_modal == Modal::Language)
        return lang_text(utf8);
    // Typed text goes to the open dialog's field. The link dialog's focus is clamped to fields 0
    // to 4, and a modal with no field swallows the text.
    TextField* field = m_modal == Modal::Prompt    ? &m_dlg.field
                       : m_modal == Modal::Convert ? &m_converter.field
                       : m_modal == Modal::Link    ? &m_link.field[std::clamp(m_link.focus, 0, 4)]
                                                   : nullptr;
    if (!field)
        return m_modal != Modal::None;
    field->input(utf8);
    m_caret.on = true;
    m_caret.t = SDL_GetTicks();
    m_dirty = true;
    return true;
}

// Returns false for a hit it doesn't handle, so the caller can pass it on.
bool App::dialog_click(const Hit& h, double x)
{
    const std::string& id = h.id;
    if (m_modal == Modal::None) {
        // The welcome page's buttons; the first three share the toolbar's ids.
        if (press_button(id))
            return true;
        if (id == "welcome_example")
            cmd_open_example();
        else
            return false;
        return true;
    }
    if (m_modal == Modal::Settings && settings_click(h, x))
        return true;
    if (m_modal == Modal::Language && lang_click(h)) {
        m_dirty = true;
        return true;
    }
    if (id == "dlg_button" && h.n >= 0) {
        run_button(size_t(h.n));
    } else if (id == "dlg_ok") {
        prompt_ok();
    } else if (id == "dlg_cancel") {
        close_modal();
    } else if (id == "dlg_field" && m_modal == Modal::Prompt) {
        m_dlg.field.click(x, "");
    } else if (id == "crash_send" && m_modal == Modal::Crash) {
        // Composes a mail in the user's mail program; nothing is sent from here.
        qxcrash::send(logger::file_path());
        m_dlg.crash_text.clear();
        close_modal();
    } else if (id == "crash_discard" && m_modal == Modal::Crash) {
        qxcrash::discard();
        m_dlg.crash_text.clear();
        close_modal();
    } else if (about_click(h) || conv_click(h) || link_click(h, x)) {
        // The About, licence, converter and link dialogs' own hits.
    } else if (id == "modal_bg" || id == "dlg_box") {
        // Nothing beneath a dialog reacts.
    } else {
        return false;
    }
    m_dirty = true;
    return true;
}

// Each newline-separated piece becomes its own entry with the same kind and source line. "a\n"
// adds one entry because the loop stops at the end; "a\n\nb" adds an empty middle entry. Empty
// text adds nothing.
void App::msg(const std::string& text, int kind, int line)
{
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl;
        m_bottom.msgs.emplace_back(text.substr(at, end - at), kind);
        // Lines added without a source line keep the two lists parallel.
        m_bottom.msg_line_of.resize(m_bottom.msgs.size() - 1, 0);
        m_bottom.msg_line_of.push_back(line);
        at = end + 1;
    }
    // Above 5000 entries, the oldest 1000 are dropped from both lists together; for example, 5001
    // entries become 4001.
    if (m_bottom.msgs.size() > 5000) {
        m_bottom.msgs.erase(m_bottom.msgs.begin(), m_bottom.msgs.begin() + 1000);
        m_bottom.msg_line_of.erase(m_bottom.msg_line_of.begin(), m_bottom.msg_line_of.begin() + 1000);
    }
    m_bottom.msgs_follow = true;
    m_dirty = true;
}

// The clipboard receives L10n::plain of the text. The status message is built by a lambda that
// holds its own copy of the text.
void App::copy(const std::string& text)
{
    SDL_SetClipboardText(L10n::plain(text).c_str());
    status([text] { return L10n::tr("conv.copied") + ": " + L10n::isolate(text); }, false);
}
