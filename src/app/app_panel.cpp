// The side panel's values taken once at each stop, and what its clicks and
// the wheel do. Painting reads only what is kept here.
#include "app/app.h"

#include "base/l10n.h"
#include "base/numfmt.h"

#include <algorithm>

// Keeps the side panel's data taken at each stop and answers its wheel and clicks. panel_on_stop
// rebuilds the sorted list of symbol starts only when the image, its symbol count or the load bias
// has changed. It optionally snapshots registers and memory, then reads the variables, the
// registers the current instruction uses, the stack bounds and up to ten stack slots into
// m_run.snap and m_panel for the painters. panel_reset and forget_values drop those values.
// panel_wheel and panel_click act on the hits recorded by the last paint, and the clicks that
// change settings end in queue_save.
void App::panel_reset()
{
    m_run.snap.regs_now.clear();
    m_run.snap.prev_regs.clear();
    m_run.snap.pointees.clear();
    m_run.snap.vars.clear();
    m_run.snap.mem_changed.clear();
    m_run.snap.mem_snap.clear();
    m_run.snap.mem_spare.clear();
    m_panel.forget_values();
}

void PanelState::forget_values()
{
    // scroll, the sym_* cache and the hit-indexed vectors are left alone; the next paint refills
    // the hit-indexed ones.
    used_regs.clear();
    var_tips.clear();
    stack_slots.clear();
    stack_lo = stack_hi = 0;
    watch_prev.clear();
    watch_now.clear();
    watch_ok_prev.clear();
    watch_ok_now.clear();
    watch_size.clear();
}

void App::panel_on_stop(bool take_snapshots)
{
    // Without a live process this returns at once and the earlier values stay.
    if (!panel_live())
        return;
    const Doc* d = panel_image_doc();
    uint64_t bias = m_proc.load_bias();
    const BinImage* img = d ? &d->img : nullptr;
    // The symbol starts change only with another image or load bias.
    if (img != m_panel.sym_img || !img || img->m_symbols.size() != m_panel.sym_count || bias != m_panel.sym_bias) {
        m_panel.sym_starts.clear();
        if (img) {
            m_panel.sym_starts.reserve(img->m_symbols.size());
            for (const auto& s : img->m_symbols)
                m_panel.sym_starts.push_back(s.addr + bias);
            std::sort(m_panel.sym_starts.begin(), m_panel.sym_starts.end());
            std::vector<uint64_t>& starts = m_panel.sym_starts;
            // After sorting, starts shared by several symbols collapse into one entry.
            starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        }
        m_panel.sym_img = img;
        m_panel.sym_count = img ? img->m_symbols.size() : 0;
        m_panel.sym_bias = bias;
    }

    if (take_snapshots) {
        // pointee is passed as the callback that describes what each register's value points to.
        stepfx::snapshot_regs(m_run.snap, m_proc, [this](uint64_t v) { return pointee(v); });
        stepfx::snapshot_memory(m_run.snap, m_proc);
    }
    // Variables are read at every stop, even when take_snapshots is false.
    if (img)
        stepfx::snapshot_vars(m_run.snap, m_proc, *img);
    else
        m_run.snap.vars.clear();
    m_panel.var_tips.clear();
    // var_tips is kept parallel to snap.vars by index; panel_variables looks tips up by the same
    // index.
    for (const stepfx::Variable& v : m_run.snap.vars)
        m_panel.var_tips.push_back(symbol_tip(v.name));

    // Registers the instruction at the pc reads or writes.
    m_panel.used_regs.clear();
    uint8_t b[16] = {};
    // Fewer than 16 bytes may be readable near a region's end. Only `got` bytes are handed to the
    // decoder, and the rest stay zero.
    size_t got = m_proc.read(m_proc.pc(), b, sizeof b);
    dis::Insn in;
    dis::decode(b, got, m_proc.pc(), m_proc.bits(), &in, true);
    for (const dis::Operand& op : in.ops) {
        if (op.kind == dis::Operand::Reg)
            m_panel.used_regs.insert(op.reg64.empty() ? op.reg : op.reg64);
        else if (op.kind == dis::Operand::Mem) {
            // A memory operand marks its base and index registers, not the memory itself.
            if (!op.base.empty())
                m_panel.used_regs.insert(op.base);
            if (!op.index.empty())
                m_panel.used_regs.insert(op.index);
        }
    }
    // syscall reads the call number and its argument registers implicitly under the x86-64 Linux
    // convention, so they are marked too.
    if (in.text == "syscall")
        for (const char* r : { "rax", "rdi", "rsi", "rdx", "r10", "r8", "r9" })
            m_panel.used_regs.insert(r);

    m_panel.stack_lo = m_panel.stack_hi = 0;
    // When several regions are named "[stack]", the last one wins. With none, both bounds stay 0
    // and no value falls in the range.
    for (const dbg::Region& r : m_proc.regions())
        if (r.name == "[stack]") {
            m_panel.stack_lo = r.start;
            m_panel.stack_hi = r.end;
        }
    m_panel.stack_slots.clear();
    // Each slot is 8 or 4 bytes. Reading stops at the first short read, so an unreadable stack
    // yields fewer than ten slots.
    size_t slot = m_proc.bits() == 64 ? 8 : 4;
    uint64_t sp = m_proc.sp();
    for (size_t i = 0; i < 10; ++i) {
        uint8_t s[8] = {};
        if (m_proc.read(sp + i * slot, s, slot) != slot)
            break;
        PanelState::StackSlot st;
        st.v = numfmt::le_value(s, slot);
        st.sym = symbol_at(st.v);
        for (size_t k = 0; k < slot && !st.changed; ++k)
            st.changed = m_run.snap.mem_changed.count(sp + i * slot + k) != 0;
        m_panel.stack_slots.push_back(std::move(st));
    }
    snapshot_watches();
    m_dirty = true;
}

bool App::panel_wheel(double x, double y, double dy)
{
    // The topmost scrollable area under the pointer takes the wheel.
    for (auto it = m_hits.rbegin(); it != m_hits.rend(); ++it) {
        const Hit& h = *it;
        if (x < h.x || y < h.y || x >= h.x + h.w || y >= h.y + h.h)
            continue;
        if (h.id == "editor" || h.id == "binview")
            return false;
        if (h.id == "pane_right") {
            // Each wheel step moves the panel 40 units, never above the top. The upper bound is
            // applied by paint_right's clamp.
            m_panel.scroll = std::max(0.0, m_panel.scroll - 40 * dy);
            m_dirty = true;
            return true;
        }
    }
    return false;
}

bool App::panel_click(const Hit& h)
{
    const std::string& id = h.id;
    int n = h.n;
    if (id == "fold") {
        std::string& f = m_settings.folded;
        // Folded titles are kept as indices between commas, such as ",0,3,"; an empty list starts
        // as ",".
        if (f.empty())
            f = ",";
        std::string key = "," + std::to_string(n) + ",";
        size_t at = f.find(key);
        if (at != std::string::npos)
            f.erase(at, key.size() - 1);
        else
            f += std::to_string(n) + ",";
    } else if (id == "reg_width") {
        // The chip's hit carries the width itself as n.
        m_settings.reg_width = n;
    } else if (id == "flag") {
        // Bits outside 0..63 are ignored, because shifting by them would be undefined.
        if (!panel_live() || n < 0 || n > 63)
            return true;
        m_proc.set_reg("eflags", m_proc.flags() ^ (uint64_t(1) << n));
        changed();
        return true;
    } else if (id == "bp_del") {
        // The address kept beside the hit, never read back from its text.
        if (n >= 0 && size_t(n) < m_panel.bp_addrs.size())
            toggle_bp(m_panel.bp_addrs[size_t(n)], false);
        m_dirty = true;
        return true;
    } else if (id == "watch_del") {
        // After the erase, later watches move down one index, so their values are taken again.
        if (n < 0 || size_t(n) >= m_settings.watches.size())
            return true;
        m_settings.watches.erase(m_settings.watches.begin() + n);
        if (panel_live())
            snapshot_watches();
        m_proc.set_watches(watch_points());
    } else if (id == "watch_stop") {
        // A non-empty function means the change was refused. It is passed to status as the
        // message, and the watch points are left as they were.
        if (std::function<std::string()> err = watch_cycle(n)) {
            status(std::move(err), true);
            return true;
        }
        m_proc.set_watches(watch_points());
    } else if (id == "lbl_goto") {
        if (!m_source || is_placeholder(m_source))
            return true;
        m_settings.main_tab = MainTab::Source;
        activate(m_source);
        m_focus = Focus::Editor;
        // n is the label's 0-based line, as panel_labels recorded it.
        m_source->ed.goto_line(n, true);
        m_dirty = true;
        return true;
    } else if (id == "goto_running") {
        // The debugged document that matches the current tab is preferred, falling back to the
        // other one.
        Doc* d = m_settings.main_tab == MainTab::Binary ? (m_debug_binary ? m_debug_binary : m_debug_source) : (m_debug_source ? m_debug_source : m_debug_binary);
        if (d)
            activate(d);
        m_dirty = true;
        return true;
    } else {
        return panel_value_click(h);
    }
    // fold, reg_width, watch_del and watch_stop end here, so their setting changes are saved.
    queue_save();
    m_dirty = true;
    return true;
}
