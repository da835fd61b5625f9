// The two right-click menus: the source editor's and the binary view's.
// Their rows hold the document by id and copies of what was under the
// pointer, so a row acts on the state of the moment the menu opened and
// does nothing once its document has gone.
#include "app/app.h"

#include "app/app_menu_rows.h"
#include "base/l10n.h"
#include "base/numfmt.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

using namespace menu_rows;
using commands::Id;

void App::open_context(std::vector<MenuItem> rows, double x, double y)
{
    // Any earlier menu's hover, scroll and tooltip are reset, so the new rows start unhovered and
    // at the top.
    m_menus.open = 100;
    m_menus.rows = std::move(rows);
    m_menus.hover = -1;
    m_menus.scroll = 0;
    m_pointer.tip.clear();
    // The pointer position is kept as the menu's anchor point.
    m_menus.ctx_x = x;
    m_menus.ctx_y = y;
    m_dirty = true;
}

void App::ed_context(double x, double y)
{
    // Placeholder and binary documents get no editor menu.
    if (is_placeholder(m_source) || m_source->kind == DocKind::Binary)
        return;
    Doc* d = m_source;
    Editor& ed = d->ed;
    std::vector<MenuItem> rows = edit_rows(true);
    rows.push_back(separator());
    rows.push_back(command(Id::DupLine, editor_act(d, [](Editor& e) { e.duplicate_lines(); })));
    rows.push_back(command(Id::DelLine, editor_act(d, [](Editor& e) { e.delete_lines(); })));
    rows.push_back(command(Id::LineUp, editor_act(d, [](Editor& e) { e.move_lines(-1); })));
    rows.push_back(command(Id::LineDown, editor_act(d, [](Editor& e) { e.move_lines(1); })));
    rows.push_back(command(Id::Comment, editor_act(d, &comment_lines)));
    rows.push_back(command(Id::Indent, editor_act(d, [](Editor& e) { e.indent(false); })));
    rows.push_back(command(Id::Outdent, editor_act(d, [](Editor& e) { e.indent(true); })));
    rows.push_back(separator());
    // Breakpoints and running to a line go through the commands, which act
    // on the front document: the row first makes sure it is still this one.
    const uint64_t id = d->id;
    // Wraps a command that acts on the front document. At click time it finds the document again
    // by id and runs the command only if that document is still the front source and the Source
    // tab is shown, so the command never lands on another tab.
    auto in_front = [this, id](void (App::*cmd)()) {
        return [this, id, cmd] {
            Doc* doc = doc_by_id(id);
            if (doc && doc == m_source && m_settings.main_tab == MainTab::Source)
                (this->*cmd)();
        };
    };
    rows.push_back(command(Id::ToggleBp, in_front(&App::cmd_toggle_bp)));
    // Run to cursor is offered only while a debugged process is live and the shown document is the
    // one being debugged.
    if (live() && (shown_doc() == m_debug_source || shown_doc() == m_debug_binary))
        rows.push_back(command(Id::RunToCursor, in_front(&App::cmd_run_to_cursor)));

    // The word under the pointer, not the one at the caret.
    const std::string word = ed.word_at(x, y);
    // The line under the pointer goes with the word, so the label test and the label commands use
    // that line rather than the caret's.
    const int line = ed.line_at_y(y);
    // Unlike in_front, this checks only that the document still exists. The label commands take
    // the word and line captured now.
    auto with_doc = [this, id](std::function<void()> fn) {
        return [this, id, fn = std::move(fn)] {
            if (doc_by_id(id))
                fn();
        };
    };
    // Definition, references and rename appear only when the word is a label on that line.
    if (!word.empty() && ed.is_label(word, line)) {
        rows.push_back(separator());
        rows.push_back(command(Id::GotoDef, with_doc([this, word, line] { cmd_goto_definition(word, line); })));
        rows.push_back(command(Id::References, with_doc([this, word, line] { cmd_references(word, line); })));
        rows.push_back(command_on(Id::Rename, word, with_doc([this, word, line] { cmd_rename(word, line); })));
    }
    uint64_t value = 0;
    int bytes = 0;
    // A word must start with a digit before the parser is tried, so a word such as "eax" never
    // offers the converter, whatever the parser would make of it.
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) && numfmt::parse(word, &value, &bytes))
        rows.push_back(command_on(Id::Converter, word, [this, word] {
            // The converter opens first and fills its field from the selection or the old text.
            // The word then overwrites that, and selecting it all lets typing replace it.
            cmd_converter();
            m_converter.field.set(word);
            m_converter.field.select_all();
        }));
    open_context(std::move(rows), x, y);
}

void App::bin_context(double x, double y)
{
    // Source documents get no binary menu.
    if (is_placeholder(m_binary) || m_binary->kind == DocKind::Source)
        return;
    const dis::Insn* sel = m_binary->bv.selected_insn();
    // With no selected instruction there is nothing to act on, so no menu opens.
    if (!sel)
        return;
    // A copy, so each row keeps this instruction even after the view's selection changes or its
    // storage goes.
    const dis::Insn insn = *sel;
    const uint64_t id = m_binary->id;
    // Each row finds the document again; a closed one is left alone.
    auto on_view = [this, id](std::function<void(Doc&)> fn) {
        return [this, id, fn = std::move(fn)] {
            if (Doc* d = doc_by_id(id); d && d->kind == DocKind::Binary) {
                fn(*d);
                m_dirty = true;
            }
        };
    };
    std::vector<MenuItem> rows;
    if (insn.has_target || insn.has_mem) {
        // When the instruction has both a branch target and a memory operand, the target wins.
        // Show in hex then uses the target address as well.
        const uint64_t addr = insn.has_target ? insn.target : insn.mem;
        std::string name = symbol_at(addr);
        // Without a symbol, the row is labelled with the address in hex digits.
        if (name.empty())
            name = numfmt::hex_digits(addr);
        // The follow action is given no address by the row; only the label comes from the captured
        // instruction.
        rows.push_back(command_on(Id::Follow, name, on_view([](Doc& d) { d.bv.follow(); })));
        if (insn.has_mem)
            rows.push_back(row("ctx.show_hex", "", on_view([this, addr](Doc& d) {
                                   d.bv.show_in_hex(addr);
                                   m_focus = Focus::Bin;
                               })));
    }
    rows.push_back(command(Id::Back, on_view([](Doc& d) { d.bv.back(); })));
    rows.push_back(separator());
    // Captures the instruction's address, not the document, so the breakpoint lands on the right
    // row after the view scrolls. The callback may be unset, so it is checked first.
    rows.push_back(command(Id::ToggleBp, on_view([a = insn.addr](Doc& d) {
                           if (d.bv.on_toggle_bp)
                               d.bv.on_toggle_bp(a);
                       })));
    // Offered only while live and when this binary is the one being debugged.
    if (live() && m_binary == m_debug_binary)
        rows.push_back(command(Id::RunToCursor, on_view([this, a = insn.addr](Doc& d) { run_to_bin_row(d, a); }),
                               true, commands::Label::Other));
    rows.push_back(command(Id::EditInsn, on_view([this](Doc& d) {
                           d.bv.start_edit();
                           m_focus = Focus::Bin;
                       })));
    rows.push_back(separator());
    // The copy rows carry their text from menu-open time, not from the current selection.
    rows.push_back(row("ctx.copy_addr", "", on_view([this, a = insn.addr](Doc&) { copy(numfmt::hex_digits(a)); })));
    rows.push_back(row("ctx.copy_insn", "", on_view([this, t = insn.text](Doc&) { copy(t); })));
    rows.push_back(row("ctx.copy_bytes", "", on_view([this, b = dis::hex_bytes(insn, 15)](Doc&) { copy(b); })));
    open_context(std::move(rows), x, y);
}
