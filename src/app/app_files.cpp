// New, open and save: the commands, the file chooser exchange with its
// in-window path prompt, safe writing of sources, and the quit request that
// walks the documents with unsaved changes.
#include "app/app.h"

#include "app/filedialog_portal.h"
#include "base/files.h"
#include "base/l10n.h"
#include "base/logger.h"
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

namespace {

std::string folder_of(const std::string& path)
{
    return textutil::folder_name(path, textutil::BareName::Empty);
}

// A source goes where the user's link points, keeps its file's mode and
// owner, and replaces the old file only once it is whole and synced. It
// keeps its own line ends and has a final one only where its text does.
files::Written write_text(const std::string& path, const Editor& ed)
{
    return files::write_file(path, ed.file_text(), files::Link::Follow, files::Make::Shared);
}

// Why a save failed, with the name of the complete copy left beside a file
// that could not be written in place.
std::string why_failed(const files::Written& w)
{
    std::string why = w.reason();
    if (!w.kept.empty())
        why += ". " + L10n::tr("file.kept_beside", w.kept);
    return why;
}

std::vector<platform::FileFilter> filters(App::FileOp op)
{
    platform::FileFilter all{ L10n::tr("file.filter_all"), { "*" } };
    platform::FileFilter src{ L10n::tr("file.filter_asm"), { "*.asm", "*.s", "*.inc", "*.nasm" } };
    platform::FileFilter bin{ L10n::tr("file.filter_bin"), { "*.com", "*.bin", "*.exe", "*.o" } };
    switch (op) {
    case App::FileOp::OpenSrc: return { all, src, bin };
    case App::FileOp::OpenBin: return { all, bin };
    case App::FileOp::SaveSrcAs: return { { L10n::tr("file.filter_asm"), { "*.asm" } } };
    default: return { all };
    }
}

} // namespace

uint64_t doc_serial()
{
    static std::atomic<uint64_t> next{ 0 };
    return ++next;
}

Doc* App::doc_by_id(uint64_t id) const
{
    for (const auto& d : m_docs)
        if (d->id == id)
            return d.get();
    return nullptr;
}

bool App::file_busy()
{
    bool busy = m_files.op != FileOp::None || (m_modal == Modal::Prompt && m_dlg.path_prompt);
    for (const PendingDlg& p : m_dlg.queue)
        busy = busy || p.path;
    if (busy)
        status_tr(true, "file.dialog_busy");
    return busy;
}

bool App::refuse_open(const std::string& path)
{
    // Looked at through the one opener, which never waits on a FIFO.
    uint64_t size = 0;
    int err = 0;
    int fd = files::open_read(path, &size, &err);
    if (fd >= 0)
        close(fd);
    else if (err != files::kNotRegularError)
        return false; // the reader reports it
    std::string why;
    if (fd < 0)
        why = L10n::tr("file.not_regular", path);
    else if (size > uint64_t(kMaxOpen))
        why = L10n::tr("file.too_large", path, "256 MiB");
    if (why.empty())
        return false;
    show_message(L10n::tr("dlg.error"), why);
    return true;
}

files::Written App::write_source(Doc* d, const std::string& path)
{
    // The user's own file is saved as Save does; an untitled document's
    // copy in the work folder is ours.
    if (!d->path.empty() && path == d->path) {
        files::Written w = write_text(path, d->ed);
        if (w)
            written(d, path);
        return w;
    }
    return files::write_file(path, d->ed.text(), files::Link::Replace, files::Make::Shared);
}

std::string save_failed_text(const std::string& path, const std::string& why)
{
    std::string text = L10n::tr("file.save_failed", path);
    return why.empty() ? text : text + ": " + why;
}

void App::cmd_new()
{
    Doc* d = new_doc(DocKind::Source);
    d->ed.set_text("section .text\nglobal _start\n\n_start:\n    \n");
    d->ed.goto_line(4, true);
    activate(d);
}

void App::start_file_dialog(FileOp op, bool started)
{
    // The chooser refuses a second dialog; the one open keeps its answer.
    if (!started) {
        status_tr(true, "file.dialog_busy");
        return;
    }
    m_files.op = op;
    m_dirty = true;
}

void App::cmd_open()
{
    if (file_busy())
        return;
    bool ok = false;
    with_parent_window([&] {
        ok = platform::startOpenDialog(L10n::tr("file.open"), filters(FileOp::OpenSrc), folder_of(m_source->path), false);
    });
    start_file_dialog(FileOp::OpenSrc, ok);
}

void App::cmd_open_binary()
{
    if (file_busy())
        return;
    bool ok = false;
    with_parent_window([&] {
        ok = platform::startOpenDialog(L10n::tr("file.open_binary"), filters(FileOp::OpenBin),
                                       folder_of(m_binary->img.m_path), false);
    });
    start_file_dialog(FileOp::OpenBin, ok);
}

void App::cmd_save(Then then)
{
    Doc* d = m_source;
    if (is_placeholder(d))
        return;
    if (d->path.empty()) {
        cmd_save_as(std::move(then));
        return;
    }
    if (changed_on_disk(d)) {
        ask_changed(d, std::move(then));
        return;
    }
    save_in_place(d, then);
}

void App::written(Doc* d, const std::string& path)
{
    d->disk = files::stamp_of(path);
    // Said, never silent: the file's other line ends now match its first.
    if (d->ed.mixed_eol()) {
        d->ed.unify_eol();
        msg(L10n::tr("file.eol_unified", path), 1, 0);
        logger::info("mixed line ends written as the first one: " + path);
    }
}

void App::save_in_place(Doc* d, const Then& then)
{
    if (files::Written w = write_text(d->path, d->ed); !w) {
        if (!snap_file_hint(d->path))
            show_message(L10n::tr("dlg.error"), save_failed_text(d->path, why_failed(w)));
        return;
    }
    written(d, d->path);
    d->ed.set_modified(false);
    saved(d->path);
    if (then)
        then();
}

bool App::changed_on_disk(const Doc* d, const std::string& path) const
{
    const std::string& own = d->kind == DocKind::Binary ? d->img.m_path : d->path;
    const std::string& target = path.empty() ? own : path;
    if (target.empty())
        return false;
    // The stamp of whichever open document shows that file: a Save As or a
    // console write onto another tab's file asks as that tab's Save would.
    const Doc* known = target == own ? d : nullptr;
    for (const auto& x : m_docs)
        if (!known && x->kind == d->kind && (x->kind == DocKind::Binary ? x->img.m_path : x->path) == target)
            known = x.get();
    if (!known || !known->disk.known)
        return false;
    // A file removed meanwhile is simply written again.
    files::Stamp now = files::stamp_of(target);
    return now.known && !(now == known->disk);
}

void App::ask_changed(Doc* d, Then then, const std::string& path, Then overwrite)
{
    uint64_t id = d->id;
    const std::string own = d->kind == DocKind::Binary ? d->img.m_path : d->path;
    const std::string target = path.empty() ? own : path;
    // A binary holds bytes, not text: its question says so.
    std::string text = L10n::tr(d->kind == DocKind::Binary ? "file.changed_bin" : "file.changed_text", target);
    // Reading the file again replaces the edits for good: Undo does not
    // reach behind a reload.
    if (doc_modified(d))
        text += " " + L10n::tr("file.reload_loses");
    if (!overwrite)
        overwrite = [this, id, then] {
            Doc* x = doc_by_id(id);
            if (x && x->kind == DocKind::Binary)
                save_binary_in_place(x, then, OnDisk::Overwrite);
            else if (x)
                save_in_place(x, then);
        };
    std::vector<DlgButton> buttons { { L10n::tr("btn.overwrite"), std::move(overwrite), false } };
    // Reloading reads the document's own file; a write to another name has
    // nothing to reload.
    if (target == own)
        buttons.push_back({ L10n::tr("btn.reload"),
                            [this, id, own] {
                                Doc* x = doc_by_id(id);
                                if (!x)
                                    return;
                                if (x->kind == DocKind::Source) {
                                    reload_source(x);
                                    return;
                                }
                                // Asked already: no second question about the edits.
                                m_files.reload_ok = true;
                                load_binary(own, Report::ToUser, Show::Tab);
                                m_files.reload_ok = false;
                            },
                            false });
    // Either answer but Cancel loses someone's work, so Enter cancels.
    buttons.push_back({ L10n::tr("btn.cancel"), nullptr, true });
    show_confirm(L10n::tr("file.changed_title"), text, std::move(buttons));
}

void App::reload_source(Doc* d)
{
    files::Stamp stamp = files::stamp_of(d->path);
    std::string text;
    if (!files::read_blocks(d->path, [&](std::string_view block) { text += block; }, nullptr)) {
        show_message(L10n::tr("dlg.error"), L10n::tr("file.open_failed", d->path));
        return;
    }
    d->ed.set_text(text);
    d->disk = stamp;
    d->have_build = false;
    d->build_gen = -1;
    activate(d);
    status_tr(false, "file.opened", base_name(d->path));
}

void App::cmd_save_as(Then then)
{
    Doc* d = m_source;
    if (is_placeholder(d) || file_busy())
        return;
    std::string name = !d->path.empty() ? base_name(d->path) : !d->name_hint.empty() ? d->name_hint : "program.asm";
    bool ok = false;
    with_parent_window([&] {
        ok = platform::startSaveDialog(L10n::tr("file.save_as"), filters(FileOp::SaveSrcAs), folder_of(d->path), name);
    });
    if (ok) {
        m_files.save_doc = d->id;
        m_files.after_save = std::move(then);
    }
    start_file_dialog(FileOp::SaveSrcAs, ok);
}

void App::cmd_save_binary(SaveTo to, Overwrite overwrite)
{
    Doc* d = m_binary;
    // A binary loaded but never shown (a program built earlier) is not
    // what the user means to save.
    if (is_placeholder(d) || d->hidden || d->img.m_data.empty())
        return;
    const std::string& path = d->img.m_path;
    const bool as = to == SaveTo::Named;
    if (as || path.empty()) {
        if (file_busy())
            return;
        std::string name = as && !path.empty() ? base_name(path) : "program.bin";
        bool ok = false;
        with_parent_window([&] {
            ok = platform::startSaveDialog(L10n::tr("file.save_binary_as"), filters(FileOp::SaveBinAs),
                                           folder_of(path), name);
        });
        if (ok)
            m_files.save_doc = d->id;
        start_file_dialog(FileOp::SaveBinAs, ok);
        return;
    }
    // Nothing to write: the file on disk is what the tab shows, or newer.
    if (!d->img.m_dirty)
        return;
    if (overwrite == Overwrite::Ask) {
        uint64_t id = d->id;
        show_confirm(L10n::tr("dlg.overwrite_title"), L10n::tr("dlg.overwrite_bin", path),
                     { { L10n::tr("btn.overwrite"),
                         [this, id] {
                             if (Doc* again = doc_by_id(id)) {
                                 m_binary = again;
                                 cmd_save_binary(SaveTo::Same, Overwrite::Agreed);
                             }
                         },
                         true },
                       { L10n::tr("btn.cancel"), nullptr, false } });
        return;
    }
    save_binary_in_place(d, nullptr, OnDisk::Ask);
    m_dirty = true;
}

void App::saved(const std::string& path, Shown shown)
{
    std::string where = base_name(path);
    if (shown == Shown::Folder && path.find('/') != std::string::npos) {
        std::string dir = short_dir(path);
        where = dir + (dir == "/" ? "" : "/") + where;
    }
    status_tr(false, "file.saved", where);
    msg(L10n::tr("file.saved", path), 4, 0);
}

void App::confirm_discard(Then then)
{
    Doc* d = m_source;
    if (is_placeholder(d) || !d->ed.modified()) {
        if (then)
            then();
        return;
    }
    ask_unsaved(d, then, then);
}

std::string App::unsaved_name(const Doc* d) const
{
    if (d->kind == DocKind::Binary)
        return base_name(d->img.m_path);
    return !d->path.empty() ? base_name(d->path) : !d->name_hint.empty() ? d->name_hint : L10n::tr("file.untitled");
}

void App::ask_unsaved(Doc* d, Then next, Then discard)
{
    uint64_t id = d->id;
    // Save goes on with `next` only once the document is clean: a failed or
    // cancelled save stops there.
    auto save = [this, id, next] {
        Doc* x = doc_by_id(id);
        if (!x)
            return;
        if (x->kind == DocKind::Source) {
            m_source = x;
            cmd_save(next);
            return;
        }
        m_binary = x;
        save_binary_in_place(x, next, OnDisk::Ask);
    };
    show_confirm(L10n::tr("dlg.unsaved_title"),
                 L10n::tr(d->kind == DocKind::Binary ? "dlg.unsaved_bin" : "dlg.unsaved_text", unsaved_name(d)),
                 { { L10n::tr("btn.save"), save, true },
                   { L10n::tr("btn.discard"), std::move(discard), false },
                   { L10n::tr("btn.cancel"), nullptr, false } });
}

void App::ask_close(Doc* d)
{
    activate(d);
    uint64_t id = d->id;
    Then close = [this, id] { close_doc(doc_by_id(id), true); };
    ask_unsaved(d, close, close);
}

bool App::ask_reload(Doc* d)
{
    if (m_files.reload_ok) {
        m_files.reload_ok = false;
        return false;
    }
    std::string path = d->img.m_path;
    show_confirm(L10n::tr("file.reload_title"), L10n::tr("file.reload_bin", path),
                 { { L10n::tr("btn.reload"),
                     [this, path] {
                         m_files.reload_ok = true;
                         load_binary(path, Report::ToUser, Show::Tab);
                         m_files.reload_ok = false;
                     },
                     true },
                   { L10n::tr("btn.cancel"), nullptr, false } });
    return true;
}

void App::cmd_quit()
{
    // A picture taken on request is no reason to ask.
    if (m_files.quit_warned) {
        m_quit = true;
        return;
    }
    Doc* d = nullptr;
    for (auto& x : m_docs)
        if (doc_modified(x.get())) {
            d = x.get();
            break;
        }
    if (!d) {
        m_quit = true;
        return;
    }
    // Hidden documents are asked about too; asking brings them to front.
    d->hidden = false;
    activate(d);
    uint64_t id = d->id;
    ask_unsaved(d, [this] { cmd_quit(); },
                [this, id] {
                    if (Doc* x = doc_by_id(id)) {
                        if (x->kind == DocKind::Binary)
                            x->img.m_dirty = false;
                        else
                            x->ed.set_modified(false);
                    }
                    cmd_quit();
                });
}

void App::poll_file_dialog()
{
    if (m_files.op == FileOp::None)
        return;
    std::string path;
    platform::DialogState st = platform::pollDialog(&path);
    if (st == platform::DialogState::Idle || st == platform::DialogState::Running)
        return;
    FileOp op = m_files.op;
    m_files.op = FileOp::None;
    m_dirty = true;
    switch (st) {
    case platform::DialogState::Done:
        chosen_path(op, path);
        break;
    case platform::DialogState::Cancelled:
        if (op == FileOp::SaveSrcAs)
            m_files.after_save = nullptr;
        m_files.save_doc = 0;
        break;
    default:
        path_prompt(op);
        break;
    }
}

void App::path_prompt(FileOp op)
{
    bool save = op == FileOp::SaveSrcAs || op == FileOp::SaveBinAs;
    bool bin = op == FileOp::OpenBin || op == FileOp::SaveBinAs;
    Doc* cur = bin ? m_binary : m_source;
    if (save)
        if (Doc* d = doc_by_id(m_files.save_doc))
            cur = d;
    std::string current = bin ? cur->img.m_path : cur->path;
    std::string initial = current;
    bool tool = op == FileOp::PickNasm || op == FileOp::PickLd;
    if (tool) {
        // The prompt stands in for the chooser over the Settings dialog,
        // which comes back with the answer.
        current.clear();
        initial = "/usr/bin/";
        if (m_modal == Modal::Settings) {
            apply_tool_paths();
            m_modal = Modal::None;
        }
    }
    if (initial.empty()) {
        initial = paths::home_dir() + "/";
    }
    PendingDlg p;
    p.kind = Modal::Prompt;
    p.title = L10n::tr(op == FileOp::OpenBin     ? "file.open_binary"
                       : op == FileOp::SaveBinAs ? "file.save_binary_as"
                       : save                    ? "file.save_as"
                                                 : "file.open");
    p.label = L10n::tr("dlg.path");
    p.initial = initial;
    p.path = true;
    // The prefilled folder is selected whole, so a typed name replaces it:
    // a path without a leading '/' is taken inside that folder, not in the
    // working directory nobody sees.
    std::string folder = initial.substr(0, initial.rfind('/') + 1);
    p.ok = [this, op, save, current, folder](const std::string& entered) {
        m_dlg.path_prompt = false;
        std::string typed = entered;
        if (!typed.empty() && typed[0] != '/' && !folder.empty())
            typed = folder + typed;
        struct stat st {};
        if (save && !typed.empty() && typed != current && stat(typed.c_str(), &st) == 0) {
            show_confirm(L10n::tr("dlg.overwrite_title"), L10n::tr("dlg.overwrite_text", typed),
                         { { L10n::tr("btn.overwrite"), [this, op, typed] { chosen_path(op, typed); }, true },
                           { L10n::tr("btn.cancel"), [this] { m_files.after_save = nullptr; }, false } });
            return;
        }
        chosen_path(op, typed);
    };
    open_dialog(std::move(p));
}

void App::chosen_path(FileOp op, const std::string& path)
{
    if (path.empty())
        return;
    switch (op) {
    case FileOp::OpenSrc:
        open_any(path);
        break;
    case FileOp::OpenBin:
        load_binary(path, Report::ToUser, Show::Tab);
        break;
    case FileOp::SaveSrcAs: {
        Doc* d = m_files.save_doc ? doc_by_id(m_files.save_doc) : m_source;
        m_files.save_doc = 0;
        // The document closed while its dialog was open: nothing to save.
        if (!d || d->kind == DocKind::Binary || is_placeholder(d)) {
            m_files.after_save = nullptr;
            break;
        }
        if (changed_on_disk(d, path)) {
            // What comes after the save waits for Overwrite; Cancel drops it.
            Then after = std::move(m_files.after_save);
            m_files.after_save = nullptr;
            ask_changed(d, nullptr, path, [this, id = d->id, path, after] {
                if (Doc* x = doc_by_id(id)) {
                    m_files.after_save = after;
                    save_source_to(x, path);
                }
            });
            break;
        }
        save_source_to(d, path);
        break;
    }
    case FileOp::SaveBinAs: {
        Doc* d = m_files.save_doc ? doc_by_id(m_files.save_doc) : m_binary;
        m_files.save_doc = 0;
        if (!d || d->kind == DocKind::Source || is_placeholder(d))
            break;
        if (changed_on_disk(d, path)) {
            ask_changed(d, nullptr, path, [this, id = d->id, path] {
                if (Doc* x = doc_by_id(id))
                    save_binary_to(x, path);
            });
            break;
        }
        save_binary_to(d, path);
        break;
    }
    case FileOp::PickNasm:
    case FileOp::PickLd:
        settings_picked(op == FileOp::PickLd ? 1 : 0, path);
        break;
    default:
        break;
    }
    m_dirty = true;
}

void App::save_source_to(Doc* d, const std::string& path)
{
    if (files::Written w = write_text(path, d->ed); !w) {
        m_files.after_save = nullptr;
        if (!snap_file_hint(path))
            show_message(L10n::tr("dlg.error"), save_failed_text(path, why_failed(w)));
        return;
    }
    // The options follow the document to its new path; it keeps no copy.
    tc::LinkOpts opts = link_opts(d);
    d->link = {};
    d->path = path;
    set_link_opts(d, opts);
    written(d, path);
    d->ed.set_modified(false);
    remember_tabs();
    m_settings.source = path;
    add_recent(path, false);
    queue_save();
    saved(path, Shown::Folder);
    Then then = std::move(m_files.after_save);
    m_files.after_save = nullptr;
    if (then)
        then();
}

void App::save_binary_to(Doc* d, const std::string& path)
{
    std::string why;
    if (d->img.save(path, &why)) {
        d->disk = files::stamp_of(path);
        m_settings.binary = path;
        add_recent(path, true);
        remember_tabs();
        saved(path, Shown::Folder);
    } else if (!snap_file_hint(path)) {
        show_message(L10n::tr("dlg.error"), save_failed_text(path, why));
    }
}
