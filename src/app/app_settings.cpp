// The Settings dialog's state and input: opening, taking the typed tool
// paths over, keys, clicks and the install advice. Tool versions come from
// the background probe, so nothing here waits for a tool.
#include "app/app.h"

#include "app/filedialog_portal.h"
#include "base/l10n.h"
#include "proc/toolprobe.h"
#include "base/textutil.h"
#include "proc/distro.h"
#include "proc/tools.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Keeps the Settings dialog's three text fields and the saved settings in step, and refreshes what
// the dialog shows about the tools. Opening copies the saved nasm path, ld path and arguments into
// the fields. Every key, click or pick that leaves a field ends in apply_tool_paths. It takes the
// text back, hands the paths to the tool lookup, finds each tool and copies in whatever versions
// the probe has answered so far. kToolNames is indexed like tool_found: 0 nasm, 1 ld, 2 cc.
const char* const kToolNames[3] = { "nasm", "ld", "cc" };

using textutil::trim;

} // namespace

void App::cmd_settings()
{
    // Returns early when Settings is already the open modal, so show_modal is not called a second
    // time.
    if (m_modal == Modal::Settings)
        return;
    show_modal(Modal::Settings);
}

void App::settings_opened()
{
    m_set.scroll = 0;
    // The fields start from the saved values: field 0 nasm, field 1 ld, field 2 the build
    // arguments.
    m_set.field[0].set(m_settings.nasm_path);
    m_set.field[1].set(m_settings.ld_path);
    m_set.field[2].set(m_settings.args);
    for (TextField& f : m_set.field)
        f.mono = true;
    // With no field focused, settings_text ignores typed text until a field is clicked or Tab is
    // pressed.
    m_set.focus = -1;
    // The fields now equal the saved values, so this lookup queues no save and leaves the build as
    // it was.
    apply_tool_paths();
}

void App::apply_tool_paths()
{
    // paths_changed covers only nasm and ld; changed also covers the arguments, which matter for
    // saving but not for the build's staleness.
    bool paths_changed = false, changed = false;
    // Outside the dialog the fields are ignored and the saved paths are only applied and looked up
    // again.
    if (m_modal == Modal::Settings) {
        // Paths are trimmed before comparing, so " /usr/bin/nasm " equals a saved "/usr/bin/nasm";
        // the arguments are compared and kept untrimmed.
        std::string nasm = trim(m_set.field[0].text), ld = trim(m_set.field[1].text);
        paths_changed = nasm != m_settings.nasm_path || ld != m_settings.ld_path;
        changed = paths_changed || m_set.field[2].text != m_settings.args;
        m_settings.nasm_path = nasm;
        m_settings.ld_path = ld;
        m_settings.args = m_set.field[2].text;
    }
    // The paths are handed over before find_tool so the lookups below already use them.
    tc::set_tool_path("nasm", m_settings.nasm_path);
    tc::set_tool_path("ld", m_settings.ld_path);
    // Looking a tool up is a few file checks; asking its version runs it and
    // belongs to the probe's thread.
    for (int i = 0; i < 3; ++i)
        m_set.tool_found[i] = tc::find_tool(kToolNames[i]);
    // Only nasm and ld have a path field, so only they need the automatic result for their
    // placeholder.
    for (int i = 0; i < 2; ++i)
        m_set.tool_auto[i] = tc::find_tool_auto(kToolNames[i]);
    // Versions the probe has not answered leave tool_waiting set; paint_settings takes the answers
    // again on each frame.
    settings_take_answers();
    // Only another tool makes the last build stale, not a look at the dialog.
    if (paths_changed && !is_placeholder(m_source))
        m_source->have_build = false;
    if (changed)
        queue_save();
    // Set even when nothing changed, so the fresh lookup results are painted.
    m_dirty = true;
}

// Asks the probe without waiting: an empty optional means the answer is still pending. A missing
// tool gets an empty version that counts as answered, so it never shows as waiting.
void App::settings_take_answers()
{
    for (int i = 0; i < 3; ++i) {
        std::optional<std::string> v;
        if (!m_set.tool_found[i].empty())
            v = toolprobe::version(m_set.tool_found[i]);
        else
            v = std::string();
        m_set.tool_waiting[i] = !v;
        m_set.tool_ver[i] = v ? *v : std::string();
    }
    const std::string& cc = m_set.tool_found[2];
    // The 32-bit runtime is probed through the found C compiler; without one it counts as absent
    // and answered.
    std::optional<bool> crt = cc.empty() ? std::optional<bool>(false) : toolprobe::crt32(cc);
    m_set.crt32_waiting = !crt;
    m_set.crt32 = crt.value_or(false);
}

// Lists a package for each missing piece. For example, nasm found but no ld and no cc gives
// binutils and gcc. The result is empty when nothing is missing, and the dialog then hides the
// install advice.
std::string App::tools_install_command() const
{
    std::vector<std::string> packages;
    if (m_set.tool_found[0].empty())
        packages.push_back("nasm");
    if (m_set.tool_found[1].empty())
        packages.push_back("binutils");
    if (m_set.tool_found[2].empty())
        packages.push_back("gcc");
    // While the runtime is still being looked for, nothing is claimed missing.
    if (!m_set.crt32 && !m_set.crt32_waiting)
        for (const std::string& p : tc::packages_for("crt32"))
            packages.push_back(p);
    return packages.empty() ? std::string() : tc::install_command(packages);
}

bool App::settings_key(const SDL_Keysym& k)
{
    // Tab moves focus forward around the three fields, and Shift+Tab moves it back, since (focus +
    // 2) % 3 is focus − 1 modulo 3. From no focus (−1), Tab gives field 0 and Shift+Tab gives
    // field 1.
    if (k.sym == SDLK_TAB) {
        m_set.focus = (k.mod & KMOD_SHIFT) ? (m_set.focus + 2) % 3 : (m_set.focus + 1) % 3;
        apply_tool_paths();
        return true;
    }
    // Enter commits the fields and leaves none focused.
    if (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) {
        apply_tool_paths();
        m_set.focus = -1;
        return true;
    }
    // With no field focused the key is not consumed, so the caller can handle it.
    if (m_set.focus < 0 || m_set.focus > 2)
        return false;
    return m_set.field[m_set.focus].key(k, false);
}

bool App::settings_text(const char* utf8)
{
    if (m_set.focus < 0 || m_set.focus > 2)
        return false;
    m_set.field[m_set.focus].input(utf8);
    return true;
}

bool App::settings_click(const Hit& h, double x)
{
    const std::string& id = h.id;
    if (id == "set_field") {
        // The field is applied only when focus moves to another field, so clicks inside the
        // focused field cause no lookup.
        int n = std::clamp(h.n, 0, 2);
        if (n != m_set.focus)
            apply_tool_paths();
        m_set.focus = n;
        m_set.field[n].click(x, "");
    } else if (id == "set_browse") {
        apply_tool_paths();
        // With a file dialog already running the click is swallowed, but the typed paths have been
        // applied.
        if (file_busy())
            return true;
        // Row 0 picks for nasm, any other row for ld; the dialog starts in /usr/bin and shows all
        // files.
        FileOp op = h.n != 0 ? FileOp::PickLd : FileOp::PickNasm;
        bool ok = false;
        with_parent_window([&] {
            ok = platform::startOpenDialog(L10n::tr("settings.choose_tool"),
                                           { { L10n::tr("file.filter_all"), { "*" } } }, "/usr/bin", false);
        });
        start_file_dialog(op, ok);
    } else if (id == "set_auto") {
        // An emptied field sends that tool back to automatic search.
        m_set.field[std::clamp(h.n, 0, 1)].set("");
        apply_tool_paths();
    } else if (id == "set_copy") {
        // Fresh answers are taken first so the copied command matches what the dialog shows.
        settings_take_answers();
        std::string command = tools_install_command();
        SDL_SetClipboardText(command.c_str());
        status_tr(false, "settings.copied");
    } else if (id == "set_lang") {
        apply_tool_paths();
        // The language dialog takes the Settings dialog's place at once and
        // gives it back when it is left.
        m_modal = Modal::None;
        cmd_language();
        m_lang.back = true;
    } else {
        return false;
    }
    // Only the handled ids reach here and ask for a repaint.
    m_dirty = true;
    return true;
}

void App::settings_wheel(double dy)
{
    // Each wheel unit moves 40 pixels; positive dy scrolls toward the top. The limit is content_h
    // − view_h, or 0 when everything fits. Example: content 600, view 400, scroll 190, dy −1 gives
    // 230, clamped to 200.
    m_set.scroll = std::clamp(m_set.scroll - 40 * dy, 0.0, std::max(0.0, m_set.content_h - m_set.view_h));
}

void App::settings_picked(int field, const std::string& path)
{
    // A pick that arrives after the dialog was closed reopens it; if Settings still isn't open the
    // path is dropped.
    if (m_modal != Modal::Settings)
        cmd_settings();
    if (m_modal != Modal::Settings)
        return;
    // Picks only ever fill the nasm or ld field, never the arguments.
    m_set.field[std::clamp(field, 0, 1)].set(path);
    apply_tool_paths();
}
