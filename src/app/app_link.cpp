// The link options dialog: libraries, library folders, further linker
// options, include folders, further sources and the C runtime of the
// active source, with the linker call they make shown live.
#include "app/app.h"

#include "base/l10n.h"
#include "base/textutil.h"
#include "proc/build.h"
#include "proc/linker.h"
#include "proc/tools.h"
#include "proc/workdir.h"


#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace {

// The painted order of the fields (index 0 libs, 1 dirs, 2 extra, 3 incs,
// 4 srcs), their labels and the hints shown while they are empty.
constexpr int kPainted[5] = { 4, 3, 0, 1, 2 };
const char* const kLabel[5] = { "link.libs", "link.dirs", "link.extra", "link.incs", "link.srcs" };
const char* const kHint[5] = { "link.libs_hint", "link.dirs_hint", "", "link.incs_hint", "link.srcs_hint" };

using textutil::trim;

// The settings file keeps each record's fields apart with these bytes, and
// a value is one line: such a value could not come back as typed.
bool storable(const std::string& s)
{
    return s.find_first_of("\x1E\x1F\n\r") == std::string::npos;
}

// The name the dialog calls the source by.
std::string source_name(const Doc* d)
{
    if (!d->path.empty())
        return base_name(d->path);
    return !d->name_hint.empty() ? d->name_hint : L10n::tr("file.untitled");
}

// What the gate refused, naming the field by its label: the dialog's
// fields are numbered as the gate's.
std::string link_refusal(const tc::LinkCheck& c)
{
    return tc::refusal_text(L10n::tr(kLabel[int(c.field)]), c.word);
}

} // namespace

// The one home of a document's link options: the settings' record for its
// path, or the document's own while it has no path. The build, the status
// bar, the dialog, Save as and a disassembly's new source reach them only
// through these two.
const tc::LinkOpts& App::link_opts(const Doc* d) const
{
    static const tc::LinkOpts none;
    if (d->path.empty())
        return d->link;
    auto it = m_settings.links.find(d->path);
    return it != m_settings.links.end() ? it->second : none;
}

void App::set_link_opts(Doc* d, const tc::LinkOpts& o)
{
    if (d->path.empty())
        d->link = o;
    else if (o.empty())
        m_settings.links.erase(d->path); // an empty record is never kept
    else
        m_settings.links[d->path] = o;
}


void App::cmd_link()
{
    if (is_placeholder(m_source))
        return;
    const tc::LinkOpts& o = link_opts(m_source);
    const std::string* values[5] = { &o.libs, &o.dirs, &o.extra, &o.incs, &o.srcs };
    for (int i = 0; i < 5; ++i) {
        m_link.field[i].set(*values[i]);
        m_link.field[i].mono = true;
    }
    m_link.crt = o.crt;
    m_link.focus = 0;
    m_link.error.clear();
    m_dirty = true;
    m_modal = Modal::Link;
}

void App::link_apply()
{
    for (int i = 0; i < 5; ++i)
        if (!storable(m_link.field[i].text)) {
            status([label = kLabel[i]] { return L10n::tr("link.bad_value", L10n::tr(label)); }, true);
            m_link.error = m_status_line.text;
            m_link.focus = i;
            return;
        }
    tc::LinkOpts o = m_link.typed();
    for (std::string* value : { &o.libs, &o.dirs, &o.extra, &o.incs, &o.srcs })
        *value = trim(*value);
    // The gate the build uses: what it would refuse is never stored.
    if (tc::LinkCheck c = tc::check_link(o); !c.ok) {
        std::string why = link_refusal(c);
        status([why] { return why; }, true);
        m_link.error = m_status_line.text;
        m_link.focus = int(c.field);
        return;
    }
    Doc* d = m_source;
    set_link_opts(d, o);
    d->have_build = false;
    queue_save();
    std::string name = source_name(d);
    close_modal();
    status_tr(false, "link.saved", name);
}

bool App::link_key(const SDL_Keysym& k)
{
    if (k.sym == SDLK_TAB) {
        m_link.focus = (k.mod & KMOD_SHIFT) ? (m_link.focus + 4) % 5 : (m_link.focus + 1) % 5;
        return true;
    }
    if (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) {
        link_apply();
        return true;
    }
    return m_link.field[std::clamp(m_link.focus, 0, 4)].key(k, false);
}

bool App::link_click(const Hit& h, double x)
{
    if (m_modal != Modal::Link)
        return false;
    if (h.id == "link_field") {
        m_link.focus = std::clamp(h.n, 0, 4);
        m_link.field[m_link.focus].click(x, "");
    } else if (h.id == "link_crt") {
        m_link.crt = !m_link.crt;
    } else if (h.id == "link_ok") {
        link_apply();
    } else {
        return false;
    }
    m_dirty = true;
    return true;
}

tc::Format App::link_format()
{
    tc::Format fmt = tc::format_from_key(m_settings.format);
    if (fmt != tc::Format::Auto)
        return fmt;
    // Detection reads the whole source: once per text generation.
    int gen = m_source->ed.generation();
    if (m_link.fmt_doc != m_source->id || m_link.fmt_gen != gen) {
        m_link.fmt_doc = m_source->id;
        m_link.fmt_gen = gen;
        m_link.fmt = tc::detect_format(m_source->ed.text());
        ++m_link.fmt_runs;
    }
    return m_link.fmt;
}

tc::LinkOpts LinkState::typed() const
{
    tc::LinkOpts o;
    o.libs = field[0].text;
    o.dirs = field[1].text;
    o.extra = field[2].text;
    o.incs = field[3].text;
    o.srcs = field[4].text;
    o.crt = crt;
    return o;
}

const std::string& LinkState::preview_for(const std::string& name, tc::Format format)
{
    const tc::LinkOpts o = typed();
    // The call looks for the libraries on disk: made again only when
    // something it depends on changed.
    std::string key;
    const std::string* parts[] = { &o.libs, &o.dirs, &o.extra, &o.incs, &o.srcs, &name };
    for (const std::string* part : parts)
        key += std::to_string(part->size()) + ":" + *part;
    key += o.crt ? "c" : "-";
    key += format == tc::Format::Elf32 ? "32" : "64";
    if (key == preview_key)
        return preview;
    preview_key = std::move(key);
    tc::LinkCheck c = tc::check_link(o);
    refused = !c.ok;
    if (!c.ok) {
        preview = link_refusal(c);
        return preview;
    }
    // The build's own command, shown as its log shows it: without the
    // work folder. The output's name only decides the work files' names.
    size_t dot = name.rfind('.');
    std::string out = dot != std::string::npos && dot != 0 ? name.substr(0, dot) : name;
    std::string tool = tc::link_tool(c.plan);
    if (tool.empty())
        tool = o.crt ? "cc" : "ld";
    preview = tc::quote_cmd(tc::link_step(tool, format, c.plan, out));
    const std::string work = tc::temp_dir() + "/";
    for (size_t at = preview.find(work); at != std::string::npos; at = preview.find(work, at))
        preview.erase(at, work.size());
    return preview;
}

void App::paint_link(cairo_t* cr, double x, double y, double w, double h)
{
    gfx::Font title{ 16, true, false }, label{ 13, false, false }, small{ 12, false, false };
    const std::string name = source_name(m_source);
    gfx::text(cr, L10n::tr("link.title", name), x + 24, y + 20, m_pal.text, title, gfx::Align::Left, w - 48);
    double ry = y + 56 + gfx::wrapped_text(cr, L10n::tr("link.hint"), x + 28, y + 56, w - 56, m_pal.dim, small);
    const tc::Format fmt = link_format();
    if (fmt == tc::Format::Bin)
        ry += 6 + gfx::wrapped_text(cr, L10n::tr("link.flat"), x + 28, ry + 6, w - 56, m_pal.warn, small);
    ry += 16;

    for (int i : kPainted) {
        const bool focus = m_link.focus == i;
        gfx::text(cr, L10n::tr(kLabel[i]), x + 28, ry, m_pal.text, label);
        gfx::framed(cr, x + 28, ry + 22, w - 56, 30, 6, m_pal.bg, focus ? m_pal.accent : m_pal.border, focus ? 1.5 : 1);
        if (m_link.field[i].text.empty() && !focus && *kHint[i])
            gfx::text(cr, L10n::tr(kHint[i]), x + 38, ry + 29, m_pal.faint, gfx::Font{ 12.5, false, false },
                      gfx::Align::Left, w - 76);
        m_link.field[i].paint(cr, x + 36, ry + 22, w - 72, 30, m_pal, 12.5, gfx::focus_if(focus), gfx::caret_if(m_caret.on), "", nullptr);
        hit(x + 28, ry + 22, w - 56, 30, "link_field", i, "");
        ry += 64;
    }

    paint_check_box(cr, x + 28, ry + 2, m_link.crt);
    double tw = gfx::text(cr, L10n::tr("link.crt"), x + 56, ry + 2, m_pal.text, label, gfx::Align::Left, w - 86);
    hit(x + 24, ry - 2, tw + 36, 26, "link_crt", 0, "");

    gfx::text(cr, L10n::tr("link.command"), x + 28, ry + 38, m_pal.dim, small);
    const std::string& call = m_link.preview_for(name, fmt == tc::Format::Elf32 ? tc::Format::Elf32 : tc::Format::Elf64);
    gfx::Font mono{ 12, false, true };
    const double ph = gfx::wrapped_height(cr, call, w - 76, mono);
    gfx::fill_rounded(cr, x + 28, ry + 58, w - 56, ph + 16, 6, m_pal.panel2);
    gfx::wrapped_text(cr, call, x + 38, ry + 66, w - 76, m_link.refused ? m_pal.err : m_pal.text, mono);

    if (!m_link.error.empty())
        gfx::wrapped_text(cr, m_link.error, x + 28, y + h - 52, w - 288, m_pal.err, small);
    button(cr, x + w - 124, y + h - 52, 100, 32, L10n::tr("btn.ok"), "link_ok", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, "");
    button(cr, x + w - 232, y + h - 52, 100, 32, L10n::tr("btn.cancel"), "dlg_cancel", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "");
}
