// The seven menus of the menu bar, built afresh each time one opens, so
// that labels, checks and disabled rows show the state of that moment.
#include "app/app.h"

#include "app/app_menu_rows.h"
#include "base/l10n.h"

#include <algorithm>
#include <cstdlib>

using namespace menu_rows;
using commands::Id;

namespace {

// Builds a recent-file row's label from the file's base name, three spaces, then what short_dir
// makes of the same path.
std::string recent_label(const std::string& path)
{
    return base_name(path) + "   " + short_dir(path);
}

} // namespace

// A negative n closes the menu with no rows. Any other n has its rows built now by menu_items, so
// checks and disabled rows match this moment. Hover and scroll go back to the top because the new
// rows may differ in count from the old.
void App::open_menu(int n)
{
    m_menus.open = n;
    m_menus.rows = n >= 0 ? menu_items(n) : std::vector<MenuItem>();
    m_menus.hover = -1;
    m_menus.scroll = 0;
    m_dirty = true;
}

void App::cmd_help()
{
    // Opens the reference with an empty first argument and the "console" page.
    cmd_reference("", "console");
}

// Captures the document's id rather than the pointer. When the row runs, the id is looked up
// again, so a document closed or no longer a source in the meantime makes the action do nothing.
std::function<void()> App::editor_act(const Doc* d, void (*fn)(Editor&))
{
    uint64_t id = d->id;
    return [this, id, fn] {
        Doc* x = doc_by_id(id);
        if (x && x->kind == DocKind::Source) {
            fn(x->ed);
            m_dirty = true;
        }
    };
}

// Undo, redo and the clipboard rows act on the view the user sees: in the
// binary view its own undo history; the source's editor is not touched
// while it is hidden.
std::vector<App::MenuItem> App::edit_rows(bool context)
{
    std::vector<MenuItem> rows;
    const bool bin_view = m_settings.main_tab == MainTab::Binary;
    // The clipboard and editing rows work only when the source tab is shown and m_source is a real
    // source document. In the binary view they are all disabled.
    const bool src_ok = !bin_view && !is_placeholder(m_source) && m_source->kind == DocKind::Source;
    const bool bin_ok = bin_view && !is_placeholder(m_binary) && m_binary->kind == DocKind::Binary;
    // The binary document's id is taken for the same reason as in editor_act: its undo or redo
    // looks the document up again when the row runs.
    const uint64_t bin_id = m_binary->id;
    auto on_bin = [this, bin_id](bool undo) {
        return [this, bin_id, undo] {
            Doc* x = doc_by_id(bin_id);
            if (x && x->kind == DocKind::Binary) {
                if (undo)
                    x->bv.undo();
                else
                    x->bv.redo();
                m_dirty = true;
            }
        };
    };
    // Yields an empty action when the source is unusable. Such rows are disabled through src_ok
    // anyway.
    auto on_src = [&](void (*fn)(Editor&)) { return src_ok ? editor_act(m_source, fn) : std::function<void()>(); };

    // Undo and redo follow the view. In the binary view they use that view's own history, enabled
    // by bin_ok. Otherwise they use the editor, enabled by src_ok.
    rows.push_back(command(Id::Undo, bin_view ? on_bin(true) : on_src([](Editor& e) { e.undo(); }),
                       bin_view ? bin_ok : src_ok));
    rows.push_back(command(Id::Redo, bin_view ? on_bin(false) : on_src([](Editor& e) { e.redo(); }),
                       bin_view ? bin_ok : src_ok));
    rows.push_back(separator());
    rows.push_back(command(Id::Cut, on_src([](Editor& e) { e.cut(); }), src_ok));
    rows.push_back(command(Id::Copy, on_src([](Editor& e) { e.copy(); }), src_ok));
    std::function<void()> paste;
    // Paste is built by hand because paste_into is a member of App, not a plain function on Editor
    // that on_src could take.
    if (src_ok)
        paste = [this, id = m_source->id] {
            if (Doc* x = doc_by_id(id); x && x->kind == DocKind::Source)
                paste_into(x->ed);
        };
    rows.push_back(command(Id::Paste, paste, src_ok));
    // Only the context menu has Delete, and it is enabled only while the editor has a selection or
    // a block.
    if (context) {
        bool sel = src_ok && (m_source->ed.has_selection() || m_source->ed.has_block());
        rows.push_back(row("ed.delete", "", on_src([](Editor& e) { e.erase(); }), sel));
    }
    rows.push_back(command(Id::SelectAll, on_src([](Editor& e) { e.select_all(); }), src_ok));
    // Comment is offered in the menu bar's Edit menu only, not in the context menu.
    if (!context)
        rows.push_back(command(Id::Comment, on_src(&comment_lines), src_ok));
    return rows;
}

std::vector<App::MenuItem> App::menu_items(int n)
{
    std::vector<MenuItem> rows;
    const dbg::State st = m_proc.state();
    // A program counts as live while it runs or is stopped. It counts as paused only when it is
    // also traced.
    const bool live = st == dbg::State::Running || st == dbg::State::Stopped;
    const bool paused = m_proc.traced() && st == dbg::State::Stopped;
    // Shared by every settings toggle below: it queues a save of the settings and asks for a
    // repaint.
    auto settings_saved = [this] {
        queue_save();
        m_dirty = true;
    };
    // n is the index of a menu-bar menu, 0 to 6. Any other value, such as 100 for a context menu,
    // falls to default and gives no rows.
    switch (n) {
    case 0: {
        rows.push_back(command(*this, Id::New));
        rows.push_back(command(*this, Id::Open));
        rows.push_back(row("menu.example", "", [this] { cmd_open_example(); }));
        rows.push_back(command(*this, Id::Save));
        rows.push_back(command(*this, Id::SaveAs));
        // Close acts on the document in front: the binary when the binary tab is chosen and that
        // document is not hidden, otherwise the source.
        Doc* shown = m_settings.main_tab == MainTab::Binary && !m_binary->hidden ? m_binary : m_source;
        const uint64_t shown_id = shown->id;
        rows.push_back(command(
            Id::Close,
            [this, shown_id] {
                if (Doc* d = doc_by_id(shown_id))
                    close_doc(d, false);
            },
            !is_placeholder(shown_doc())));
        rows.push_back(separator());
        rows.push_back(command(*this, Id::OpenBinary));
        // Saving and disassembling need a loaded image with bytes. Disassemble is also disabled
        // while m_dis is set.
        const bool bytes = !m_binary->img.m_data.empty();
        rows.push_back(row("menu.save_binary", "", [this] { cmd_save_binary(SaveTo::Same, Overwrite::Ask); }, bytes));
        rows.push_back(row("menu.save_binary_as", "", [this] { cmd_save_binary(SaveTo::Named, Overwrite::Ask); }, bytes));
        rows.push_back(row("menu.disassemble", "", [this] { cmd_disassemble(); }, bytes && !m_dis));
        // Work files of an earlier run are not offered (none is added now).
        std::vector<std::string> rs, rb;
        // Paths inside the work folder are filtered out of both recent lists before counting.
        for (const std::string& p : m_settings.recent)
            if (!is_work_file(p))
                rs.push_back(p);
        for (const std::string& p : m_settings.recent_bin)
            if (!is_work_file(p))
                rb.push_back(p);
        // The separator appears only when at least one recent path is left to show.
        if (!rs.empty() || !rb.empty())
            rows.push_back(separator());
        // At most five sources and three binaries are listed. For example, seven sources and one
        // binary give six rows. Source rows go through open_any, which may still open the file as
        // a binary by its content; binary rows load directly.
        for (size_t i = 0; i < std::min<size_t>(5, rs.size()); ++i)
            rows.push_back(item(recent_label(rs[i]), "", [this, p = rs[i]] { open_any(p); }));
        for (size_t i = 0; i < std::min<size_t>(3, rb.size()); ++i)
            rows.push_back(item(recent_label(rb[i]), "", [this, p = rb[i]] { load_binary(p, Report::ToUser, Show::Tab); }));
        rows.push_back(separator());
        rows.push_back(command(*this, Id::Quit));
        break;
    }
    case 1: {
        // The Edit menu begins with the menu-bar form of edit_rows, so it has Comment and no
        // Delete.
        rows = edit_rows(false);
        rows.push_back(separator());
        rows.push_back(command(*this, Id::Find));
        rows.push_back(command(*this, Id::Replace));
        rows.push_back(command(*this, Id::Goto));
        rows.push_back(separator());
        rows.push_back(command(*this, Id::Settings));
        break;
    }
    case 2: {
        rows.push_back(command(*this, Id::Build));
        rows.push_back(command(*this, Id::Run));
        rows.push_back(row("menu.args", "", [this] { cmd_args(); }));
        rows.push_back(row("menu.link", "", [this] { cmd_link(); }, !is_placeholder(m_source)));
        rows.push_back(separator());
        static const std::pair<const char*, tc::Format> formats[] = {
            { "menu.fmt_auto", tc::Format::Auto },
            { "menu.fmt_elf64", tc::Format::Elf64 },
            { "menu.fmt_elf32", tc::Format::Elf32 },
            { "menu.fmt_bin", tc::Format::Bin },
        };
        // The stored format key is parsed once, so exactly the row equal to it gets the dot.
        const tc::Format now = tc::format_from_key(m_settings.format);
        for (const auto& [key, fmt] : formats)
            rows.push_back(choice(key, now == fmt, Mark::Dot, [this, fmt = fmt, settings_saved] {
                m_settings.format = tc::format_key(fmt);
                m_source->have_build = false;
                settings_saved();
            }));
        break;
    }
    case 3: {
        // Paused, the first row continues and is always enabled.
        if (paused)
            rows.push_back(command(Id::Debug, [this] { cmd_debug(); }, true, commands::Label::Other));
        else
            rows.push_back(command(*this, Id::Debug));
        rows.push_back(command(*this, Id::StepInto));
        rows.push_back(command(*this, Id::StepOver));
        rows.push_back(command(*this, Id::StepOut));
        rows.push_back(command(*this, Id::RunToCursor));
        rows.push_back(command(*this, Id::Stop));
        rows.push_back(separator());
        // Attaching is offered only when no program is running or stopped.
        rows.push_back(row("menu.attach", "", [this] { cmd_attach(); }, !live));
        rows.push_back(separator());
        rows.push_back(command(*this, Id::ToggleBp));
        rows.push_back(row("menu.clear_bps", "", [this] {
            clear_bps();
            m_dirty = true;
        }));
        break;
    }
    case 4: {
        rows.push_back(command(*this, Id::ViewSource));
        rows.push_back(command(*this, Id::ViewBinary));
        rows.push_back(command(*this, Id::ViewConsole));
        rows.push_back(separator());
        // The side-panel, side and bottom-pane rows flip one setting each and save.
        rows.push_back(choice("menu.show_side", m_settings.show_side, Mark::Check, [this, settings_saved] {
            m_settings.show_side = !m_settings.show_side;
            settings_saved();
        }));
        rows.push_back(choice("menu.side_left", m_settings.side_left, Mark::Check, [this, settings_saved] {
            m_settings.side_left = !m_settings.side_left;
            // Moving the panel to the other side also shows it, so the change can be seen.
            m_settings.show_side = true;
            settings_saved();
        }));
        rows.push_back(choice("menu.show_bottom", m_settings.show_bottom, Mark::Check, [this, settings_saved] {
            m_settings.show_bottom = !m_settings.show_bottom;
            settings_saved();
        }));
        rows.push_back(separator());
        rows.push_back(command(*this, Id::FontBigger));
        rows.push_back(command(*this, Id::FontSmaller));
        rows.push_back(command(*this, Id::FontReset));
        rows.push_back(separator());
        // Radio rows for the three themes, with keys such as "menu.theme_dark". The checked row is
        // the one equal to the stored theme name.
        for (const char* name : { "auto", "light", "dark" }) {
            std::string key = std::string("menu.theme_") + name;
            rows.push_back(choice(key.c_str(), m_settings.theme == name, Mark::Dot, [this, name, settings_saved] {
                choose_theme(name);
                settings_saved();
            }));
        }
        rows.push_back(separator());
        rows.push_back(row("menu.language", "", [this] { cmd_language(); }));
        break;
    }
    case 5:
        rows.push_back(command(*this, Id::Converter));
        break;
    case 6:
        rows.push_back(command(*this, Id::Reference));
        rows.push_back(row("ref.first_steps", "", [this] { cmd_reference("", "intro"); }));
        rows.push_back(row("menu.help_console", "", [this] { cmd_help(); }));
        rows.push_back(row("menu.about", "", [this] { cmd_about(); }));
        break;
    // Unknown menu numbers get an empty row list.
    default:
        break;
    }
    return rows;
}
