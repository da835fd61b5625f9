// The number converter dialog: one number in every form, a click on a row
// copies it.
#include "app/app.h"

#include "base/l10n.h"
#include "base/numconv.h"
#include "base/numfmt.h"

void App::cmd_converter()
{
    // Puts the dialog in front. The field's state is kept between openings.
    m_modal = Modal::Convert;
    m_converter.field.mono = true;
    std::string pick;
    // A selection is taken only from a real source document in the Source tab.
    if (m_settings.main_tab == MainTab::Source && !is_placeholder(m_source) && m_source->kind == DocKind::Source && m_source->ed.has_selection())
        pick = m_source->ed.selected_text();
    // Multi-line selections are dropped, since they cannot be one number.
    if (pick.find('\n') != std::string::npos)
        pick.clear();
    // The selection wins. Otherwise the last text stays, and only an empty field gets the default.
    if (!pick.empty())
        m_converter.field.set(pick);
    else if (m_converter.field.text.empty())
        m_converter.field.set("0x3C");
    // Anchor at 0 and caret at the end select the whole text, so typing replaces it. For example,
    // "0x3C" gives anchor 0 and caret 4.
    m_converter.field.anchor = 0;
    m_converter.field.caret = int(m_converter.field.text.size());
    m_dirty = true;
}

bool App::conv_key(const SDL_Keysym& k)
{
    bool used = m_converter.field.key(k, true);
    // Enter is offered to the field first, then records the current text in the field's history.
    if (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER)
        m_converter.field.push_history();
    m_dirty = true;
    return used;
}

// Clicks are taken only while the converter is the open modal.
bool App::conv_click(const Hit& h)
{
    if (m_modal != Modal::Convert)
        return false;
    // A row's hit carries its shown value in the tip, so copying needs no lookup by index.
    if (h.id == "conv_copy")
        copy(h.tip);
    else if (h.id != "conv_field")
        return false;
    m_dirty = true;
    return true;
}

std::string ConverterState::message() const
{
    if (field.text.empty())
        return {};
    uint64_t v = 0;
    int bytes = 0;
    // Text that parses fully gives no message.
    switch (numfmt::read(field.text, &v, &bytes)) {
    case numfmt::Read::Number: return {};
    // A number beyond 64 bits is said to be one, not shown as all ones.
    case numfmt::Read::Saturated:
    // A saturated read and an overflow both give the same message.
    case numfmt::Read::TooLarge: return L10n::tr("conv.too_large");
    case numfmt::Read::NoNumber: break;
    }
    // No number, or any other read result, is reported as invalid.
    return L10n::tr("conv.invalid");
}

void App::paint_converter(cairo_t* cr, double x, double y, double w, double h)
{
    gfx::text(cr, L10n::tr("conv.title"), x + 24, y + 20, m_pal.text, gfx::Font{ 16, true, false });
    gfx::text(cr, L10n::tr("conv.input"), x + 24, y + 54, m_pal.dim, gfx::Font{ 12, false, false },
              gfx::Align::Left, w - 48);
    gfx::framed(cr, x + 24, y + 76, w - 48, 36, 7, m_pal.bg, m_pal.accent, 1.5);
    m_converter.field.paint(cr, x + 36, y + 76, w - 72, 36, m_pal, 16, gfx::Focus::Here, gfx::caret_if(m_caret.on), "", nullptr);
    hit(x + 24, y + 76, w - 48, 36, "conv_field", 0, "");

    bool valid = false;
    // The rows are rebuilt from the field on every paint, so they follow each keystroke.
    std::vector<numconv::Row> rows = numconv::rows(m_converter.field.text, &valid);
    std::string message = m_converter.message();
    double ry = y + 128;
    // An error replaces all rows.
    if (!valid || !message.empty()) {
        gfx::text(cr, message, x + 28, ry, m_pal.err, gfx::Font{ 12.5, false, false }, gfx::Align::Left, w - 56);
    } else {
        // Rows are 30 px apart. After the loop, ry sits just below the last row, where the hint
        // goes.
        for (size_t i = 0; i < rows.size(); ++i, ry += 30) {
            const numconv::Row& r = rows[i];
            // Each row its own hover key: equal values in two rows are
            // still two rows under the pointer.
            if (m_pointer.hover == "conv_copy#" + std::to_string(i))
                gfx::fill_rounded(cr, x + 20, ry - 3, w - 40, 28, 5, m_pal.hover);
            gfx::text(cr, r.label, x + 28, ry + 2, m_pal.dim, gfx::Font{ 12.5, false, false }, gfx::Align::Left, 190);
            gfx::text(cr, r.value, x + 228, ry, m_pal.text, gfx::Font{ 14, r.strong, true }, gfx::Align::Left,
                      w - 280);
            // The row index makes each hit distinct, and the tip holds the value that conv_click
            // copies.
            hit(x + 20, ry - 3, w - 40, 28, "conv_copy", int(i), r.value);
        }
        gfx::text(cr, L10n::tr("conv.click_copies"), x + 28, ry + 4, m_pal.faint,
                  gfx::Font{ 11.5, false, false }, gfx::Align::Left, w - 56);
    }
    button(cr, x + w - 124, y + h - 52, 100, 32, L10n::tr("btn.close"), "dlg_cancel", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, "");
}
