// Binary documents in the window: each document's view wired to the
// application, the binary bar, the strip that asks for a yes, and the
// view painted in the document area with its hits.
#include "app/app.h"

#include "base/l10n.h"

#include <algorithm>

namespace {

// The font of the binary bar and of the ask strip.
const gfx::Font kBar{ 12, false, false };

} // namespace

// Hooks the view's callbacks to the application; each captures d, so they belong to that
// document's view. The view starts as no live target until set_live_target chooses it.
void App::wire_binary(Doc* d)
{
    BinView& v = d->bv;
    v.m_target = false;
    v.m_img = &d->img;
    v.m_proc = &m_proc;
    // erase returns 0 when the address had no breakpoint, so one call flips it either way;
    // sync_bps then passes the set on.
    v.on_toggle_bp = [this, d](uint64_t a) {
        if (!d->bps.erase(a))
            d->bps.insert(a);
        sync_bps();
        m_dirty = true;
    };
    // While this document is the one being debugged and the program runs or is stopped, the
    // engine's breakpoints answer; otherwise the document's own set does.
    v.has_bp = [this, d](uint64_t a) {
        dbg::State st = m_proc.state();
        if (d == m_debug_binary && (st == dbg::State::Running || st == dbg::State::Stopped))
            return m_proc.has_bp(a);
        return d->bps.count(a) != 0;
    };
    v.on_status = [this](std::function<std::string()> make, bool error) { status(std::move(make), error); };
    // Only the debugged document resolves through the application's symbols; others ask their own
    // image.
    v.symbol_at = [this, d](uint64_t a) { return d == m_debug_binary ? symbol_at(a) : d->img.symbol_at(a, false); };
    v.on_edited = [this] { m_dirty = true; };
    v.live_changed = [this](uint64_t a) { return m_run.snap.mem_changed.count(a) != 0; };
    // Notes appear only while live(): the pc's line gets kind 1 with its operand values, a line
    // with recorded effects kind 2; otherwise kind is left untouched and the note is empty.
    v.note = [this](uint64_t a, int* kind) {
        if (!live())
            return std::string();
        if (a == m_proc.pc()) {
            *kind = 1;
            return operand_values(a);
        }
        auto it = m_run.fx.effects.find(a);
        if (it == m_run.fx.effects.end())
            return std::string();
        *kind = 2;
        return it->second;
    };
    // The asking document is brought to the front first, because bin_ask ties the question to
    // whatever m_binary is at that moment.
    v.ask_overwrite = [this, d](int extra, const std::string&) {
        if (d != m_binary || m_settings.main_tab != MainTab::Binary)
            activate(d);
        bin_ask(BinAsk::Overwrite, L10n::tr("bin.overwrite_ask", extra));
    };
}

// Line notes for a source come only when it is the debugged source and the program runs or is
// stopped; the pc's line also needs live().
void App::wire_source(Doc* d)
{
    d->ed.note = [this, d](int line, int* kind) {
        dbg::State st = m_proc.state();
        if (d != m_debug_source || (st != dbg::State::Running && st != dbg::State::Stopped))
            return std::string();
        if (line == d->ed.pc_line && live()) {
            *kind = 1;
            return operand_values(m_proc.pc());
        }
        auto it = m_run.fx.line_effects.find(line);
        if (it == m_run.fx.line_effects.end())
            return std::string();
        *kind = 2;
        return it->second;
    };
}

// At most one document is marked as the live target; the blank binary is cleared as well.
void App::set_live_target(Doc* d)
{
    for (auto& doc : m_docs)
        doc->bv.m_target = doc.get() == d;
    m_blank_binary->bv.m_target = false;
}

void App::bin_ask(BinAsk kind, const std::string& text)
{
    m_bin.ask = kind;
    m_bin.ask_text = text;
    m_bin.ask_doc = m_binary->id;
    m_dirty = true;
}

// The question is cleared and focus given back before the document is looked up, so a closed asker
// still ends the question.
void App::bin_answer(bool ok)
{
    BinAsk kind = m_bin.ask;
    m_bin.ask = BinAsk::None;
    m_focus = Focus::Bin;
    m_dirty = true;
    // The answer belongs to the document that asked, wherever the tabs went.
    Doc* d = doc_by_id(m_bin.ask_doc);
    if (!d)
        return;
    switch (kind) {
    case BinAsk::Overwrite:
        d->bv.confirm_overwrite(ok);
        break;
    // A yes to Save writes in place, asking first if the file changed on disk, with nothing to run
    // afterwards.
    case BinAsk::Save:
        if (ok)
            save_binary_in_place(d, nullptr, OnDisk::Ask);
        break;
    case BinAsk::None:
        break;
    }
}

// Returns false for a placeholder, a source, an empty image or one without a path, when the disk
// changed and a question was put instead, or when writing failed. On success the disk stamp is
// renewed and the edit marks cleared; then runs even when nothing needed writing.
bool App::save_binary_in_place(Doc* d, const Then& then, OnDisk on_disk)
{
    if (!d || is_placeholder(d) || d->kind == DocKind::Source || d->img.m_data.empty() || d->img.m_path.empty())
        return false;
    const std::string path = d->img.m_path;
    // Without edits nothing is written: the file may hold someone else's
    // newer bytes.
    if (d->img.m_dirty) {
        if (on_disk == OnDisk::Ask && changed_on_disk(d)) {
            ask_changed(d, then);
            return false;
        }
        std::string why;
        if (!d->img.save(path, &why)) {
            if (!snap_file_hint(path))
                show_message(L10n::tr("dlg.error"), save_failed_text(path, why));
            return false;
        }
        d->disk = files::stamp_of(path);
        d->bv.m_changed.clear();
        saved(path);
    }
    if (then)
        then();
    return true;
}

void App::paint_bin_bar(cairo_t* cr, double x, double y, double w)
{
    gfx::fill_rect(cr, x, y, w, 32, m_pal.panel);
    gfx::hline(cr, x, y + 31, w, m_pal.border);
    // The band is always painted; its contents only on the binary tab when the view wants its bar.
    if (m_settings.main_tab != MainTab::Binary || !m_binary->bv.bar_shown())
        return;
    // A press on the bar acts on the image it was painted for.
    m_bin.doc = m_binary->id;
    const BinView& v = m_binary->bv;
    struct Button {
        const char* id;
        std::string label, tip;
    };
    std::vector<Button> buttons = {
        { "bin_save", L10n::tr("bin.save"), L10n::tr("menu.save_binary") },
        { "bin_goto", L10n::tr("bin.goto"), L10n::tr("dlg.goto_addr") + "  (Ctrl+G)" },
        { "bin_find", L10n::tr("menu.find"), L10n::tr("dlg.find_bin") + "  (Ctrl+F)" },
    };
    if (v.bar_base())
        buttons.push_back({ "raw_base", L10n::tr("bin.base"), L10n::tr("bin.base_title") });
    // Buttons, then the bit chips, are laid right to left from the right edge, so 64 ends up
    // rightmost of the chips and the info text gets whatever remains.
    double right = x + w - 8;
    for (const Button& b : buttons) {
        double bw = gfx::text_width(cr, b.label, kBar) + 18;
        button(cr, right - bw, y + 4, bw, 24, b.label, b.id, gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, b.tip);
        right -= bw + 4;
    }
    if (v.bar_bits()) {
        for (int bits : { 64, 32, 16 }) {
            bool on = v.image_bits() == bits;
            std::string label = L10n::tr("conv.bit", bits);
            // The chosen chip is measured in the bold font it is drawn in.
            double cw = gfx::text_width(cr, label, gfx::Font{ 12, on, false }) + 18;
            chip(cr, right - cw, y + 5, label, gfx::chosen_if(on), "bits", bits, gfx::Changed::No, "");
            right -= cw + 4;
        }
        right -= 8;
    }
    double space = right - (x + 10);
    // The info text is left out when less than 80 px remains.
    if (space > 80)
        gfx::text(cr, v.info_text(), x + 10, y + (32 - gfx::line_height(cr, kBar)) / 2, m_pal.dim, kBar,
                  gfx::Align::Left, space - 20);
}

// A fixed 34 px strip: Cancel sits at the right edge and the primary button left of it; the
// question's text may use the room up to the buttons.
double App::paint_bin_ask(cairo_t* cr, double x, double y, double w)
{
    const double h = 34;
    gfx::fill_rect(cr, x, y, w, h, m_pal.panel2);
    gfx::hline(cr, x, y + h - 1, w, m_pal.border);
    std::string ok = L10n::tr("btn.overwrite"), cancel = L10n::tr("btn.cancel");
    double okw = gfx::text_width(cr, ok, kBar) + 20, cw = gfx::text_width(cr, cancel, kBar) + 20;
    double bx = x + w - 8 - cw;
    button(cr, bx, y + 5, cw, 24, cancel, "bin_ask_cancel", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, cancel + "  (Esc)");
    bx -= okw + 6;
    button(cr, bx, y + 5, okw, 24, ok, "bin_ask_ok", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, ok + "  (Enter)");
    gfx::Font f{ 13, false, false };
    double ty = y + (h - gfx::line_height(cr, f)) / 2;
    double room = bx - 8 - (x + 12);
    gfx::text(cr, m_bin.ask_text, x + 12, ty, m_pal.warn, f, gfx::Align::Left, std::max(0.0, room));
    return h;
}

// Stacks the 32 px bar, the question strip and the find bar, then gives the view the rest, clamped
// at 0.
void App::paint_binary(cairo_t* cr, Doc* d, double x, double y, double w, double h)
{
    paint_bin_bar(cr, x, y, w);
    y += 32;
    h -= 32;
    if (m_bin.ask != BinAsk::None) {
        double ah = paint_bin_ask(cr, x, y, w);
        y += ah;
        h -= ah;
    }
    if (m_findbar.open) {
        double fh = paint_find(cr, x, y, w);
        y += fh;
        h -= fh;
    }
    h = std::max(0.0, h);
    BinView& v = d->bv;
    // During a split drag the view keeps its own fractions; bin_mouse_up stores them into the
    // settings.
    if (m_drag != Drag::Bin) {
        v.split_frac = m_settings.bin_split;
        v.split1_frac = m_settings.bin_split1;
    }
    v.m_split_hover = m_pointer.hover == "binsplit#0";
    v.m_split1_hover = m_pointer.hover == "binsplit1#0";
    // The view shows focus only when no modal and no question holds the keys.
    bool focus = m_focus == Focus::Bin && m_modal == Modal::None && m_bin.ask == BinAsk::None;
    v.paint(cr, x, y, w, h, m_pal, m_settings.font, gfx::focus_if(focus), gfx::caret_if(m_caret.on));
    hit(x, y, w, h, "binview", 0, "");
    // The split handles are 10 px hits centred on the view's split positions; the second starts 30
    // px below the top.
    hit(v.m_split - 5, y, 10, h, "binsplit", 0, "");
    hit(v.m_s1 - 5, y + 30, 10, std::max(0.0, h - 30), "binsplit1", 0, "");
}
