// Keys, typed text, clicks, drags and the wheel of the binary tab: the
// view itself, its bar, the ask strip and the find field while the binary
// view is in front. A search while typing runs in slices, one per loop turn.
#include "app/app.h"

#include "base/l10n.h"

#include <algorithm>
#include <cmath>

namespace {

// Time one loop turn may spend on a running search.
constexpr double kSearchSliceMs = 8;

} // namespace

// The view's anchor is set first so the search starts from the current place; the replace row is
// closed and the text selected so typing replaces it.
void App::bin_open_find()
{
    if (!is_placeholder(m_binary))
        m_binary->bv.find_anchor();
    m_findbar.open = true;
    m_findbar.replace_open = false;
    m_findbar.text.select_all();
    m_focus = Focus::Find;
    m_dirty = true;
}

// Any search in another document is cancelled first. Empty text cancels this one and clears its
// hit length; otherwise the search begins and its first slice runs at once through poll_binary.
void App::bin_find(Seek way, SeekFrom from)
{
    if (is_placeholder(m_binary))
        return;
    BinView& v = m_binary->bv;
    // The search under way may belong to a document closed since.
    Doc* searching = doc_by_id(m_bin.search);
    if (searching && searching != m_binary)
        searching->bv.find_cancel();
    m_bin.search = 0;
    if (m_findbar.text.text.empty()) {
        v.find_cancel();
        v.m_hit_len = 0;
        m_dirty = true;
        return;
    }
    v.find_begin(m_findbar.text.text, way, from);
    m_bin.search = m_binary->id;
    poll_binary();
}

// Gives the running search one slice of kSearchSliceMs; a closed searcher counts as Idle and just
// ends it. Found clears the status, Missing puts an error. The return tells the loop whether
// binary work is still going.
bool App::poll_binary()
{
    if (m_bin.search) {
        // The searching document may have been closed meanwhile.
        Doc* searching = doc_by_id(m_bin.search);
        BinView::Search r = searching ? searching->bv.find_poll(kSearchSliceMs) : BinView::Search::Idle;
        if (r != BinView::Search::Running) {
            m_bin.search = 0;
            if (r == BinView::Search::Found)
                status("", false);
            else if (r == BinView::Search::Missing)
                status_tr(true, "find.none");
            m_dirty = true;
        }
    }
    // A line of the assembler being assembled, in any binary document.
    for (const auto& d : m_docs)
        if (d->kind == DocKind::Binary && d->bv.edit_pending() && !d->bv.poll_edit())
            m_dirty = true;
    poll_disassemble();
    return binary_busy();
}

// Returns false so other handlers may take the key. The ask strip comes first, then the find
// field, then the view.
bool App::bin_key(const SDL_Keysym& k)
{
    if (m_modal != Modal::None || m_menus.open >= 0 || !bin_shown())
        return false;
    bool ctrl = k.mod & KMOD_CTRL, shift = k.mod & KMOD_SHIFT;
    bool enter = k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER;
    bool used = true;
    BinView& v = m_binary->bv;
    if (m_bin.ask != BinAsk::None) {
        // The question holds the keys until it is answered.
        if (enter || k.sym == SDLK_ESCAPE)
            bin_answer(enter);
    } else if (m_focus == Focus::Find && m_findbar.open) {
        if (enter || k.sym == SDLK_F3) {
            bin_find(shift ? Seek::Backward : Seek::Forward, SeekFrom::Next);
        } else if (k.sym == SDLK_ESCAPE) {
            cmd_find(false);
        } else {
            // The search restarts from scratch only when the key changed the text; keys that only
            // move the caret leave it.
            std::string before = m_findbar.text.text;
            used = m_findbar.text.key(k, false);
            if (m_findbar.text.text != before)
                bin_find(Seek::Forward, SeekFrom::Anew);
        }
    } else if (m_focus == Focus::Bin) {
        if (k.sym == SDLK_ESCAPE && !v.m_edit_active && m_findbar.open) {
            cmd_find(false);
        } else if (ctrl && k.sym == SDLK_g) {
            cmd_goto();
        } else if (ctrl && k.sym == SDLK_f) {
            cmd_find(true);
        } else if (k.sym == SDLK_F3 && !m_findbar.text.text.empty()) {
            bin_find(shift ? Seek::Backward : Seek::Forward, SeekFrom::Next);
        } else {
            used = v.key(k);
        }
    } else {
        return false;
    }
    // A used key shows the caret and restarts its blink.
    if (used) {
        m_caret.on = true;
        m_caret.t = SDL_GetTicks();
        m_dirty = true;
    }
    return used;
}

bool App::bin_text(const char* utf8)
{
    if (m_modal != Modal::None || m_menus.open >= 0 || !bin_shown())
        return false;
    if (m_bin.ask != BinAsk::None) {
        return true; // a yes or no is not typed
    } else if (m_focus == Focus::Find && m_findbar.open) {
        m_findbar.text.input(utf8);
        bin_find(Seek::Forward, SeekFrom::Anew);
    } else if (m_focus == Focus::Bin) {
        m_binary->bv.text_input(utf8);
    } else {
        return false;
    }
    m_caret.on = true;
    m_caret.t = SDL_GetTicks();
    m_dirty = true;
    return true;
}

// A right press on the view also opens the context menu; a Ctrl+left press on a row follows it
// instead of starting a drag. Other buttons only act on the bar and strips when left.
bool App::bin_mouse_down(const Hit& h, double x, double y, int button, int clicks)
{
    if (m_modal != Modal::None || !bin_shown())
        return false;
    BinView& v = m_binary->bv;
    const std::string& id = h.id;
    bool left = button == SDL_BUTTON_LEFT;
    if (id == "binview") {
        m_focus = Focus::Bin;
        v.mouse_down(x, y, clicks, button == SDL_BUTTON_RIGHT);
        if (button == SDL_BUTTON_RIGHT)
            bin_context(x, y);
        if (left && (SDL_GetModState() & KMOD_CTRL) && v.row_at(x, y) >= 0)
            v.follow();
        else if (left)
            m_drag = Drag::Bin;
    } else if ((id == "binsplit" || id == "binsplit1") && left) {
        m_focus = Focus::Bin;
        // Pressing a split handle passes the split's own x to the view, so the press lands on that
        // split.
        v.mouse_down(id == "binsplit" ? v.m_split : v.m_s1, y, 1, false);
        m_drag = Drag::Bin;
    } else if (!left) {
        return false;
    } else if (id == "bin_save") {
        if (!v.bar_shown())
            return true;
        // Without a path only an error status is shown; otherwise the question is put and the
        // writing waits for bin_answer.
        if (m_binary->img.m_path.empty())
            status_tr(true, "file.save_failed", display_name(m_binary, true));
        else
            bin_ask(BinAsk::Save, L10n::tr("dlg.overwrite_bin", m_binary->img.m_path));
    } else if (id == "bin_goto") {
        cmd_goto();
    } else if (id == "bin_find") {
        cmd_find(true);
    } else if (id == "raw_base") {
        cmd_raw_base();
    } else if (id == "bits") {
        // The bits apply to the document whose bar was painted; the hit number is the chip's bit
        // count.
        set_raw_bits(m_bin.doc, h.n);
    } else if (id == "bin_ask_ok" || id == "bin_ask_cancel") {
        bin_answer(id == "bin_ask_ok");
    } else if (id == "find_prev" || id == "find_next") {
        bin_find(id == "find_next" ? Seek::Forward : Seek::Backward, SeekFrom::Next);
    } else if (id == "find_close") {
        cmd_find(false);
    } else {
        return false;
    }
    m_dirty = true;
    return true;
}

bool App::bin_mouse_move(double x, double y)
{
    if (m_drag != Drag::Bin)
        return false;
    m_binary->bv.mouse_drag(x, y);
    m_dirty = true;
    return true;
}

bool App::bin_mouse_up()
{
    if (m_drag != Drag::Bin)
        return false;
    BinView& v = m_binary->bv;
    v.mouse_up();
    m_drag = Drag::None;
    // Settings are saved only if a fraction moved more than 1e-6, so a click on a handle without
    // moving queues no save.
    if (std::fabs(v.split_frac - m_settings.bin_split) > 1e-6 || std::fabs(v.split1_frac - m_settings.bin_split1) > 1e-6) {
        m_settings.bin_split = v.split_frac;
        m_settings.bin_split1 = v.split1_frac;
        queue_save();
    }
    m_dirty = true;
    return true;
}

bool App::bin_wheel(double x, double y, double dy)
{
    // The wheel is taken only over the view's own hit.
    const Hit* h = hit_at(x, y);
    if (!h || h->id != "binview" || !bin_shown())
        return false;
    m_binary->bv.wheel(x, y, dy);
    m_dirty = true;
    return true;
}

std::string App::bin_tip(const Hit& h, double x, double y) const
{
    // Over the view the tip depends on the position under the pointer; elsewhere it is the hit's
    // fixed tip.
    if (h.id == "binview" && bin_shown())
        return m_binary->bv.hover_tip(x, y);
    return h.tip;
}
