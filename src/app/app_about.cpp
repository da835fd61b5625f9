// The About dialog's table of the components from other projects (versions
// as found at run time, licences, source addresses) and the licence viewer.
#include "app/app.h"

#include "base/files.h"
#include "base/l10n.h"
#include "licenses_data.h"
#include "proc/toolprobe.h"
#include "proc/tools.h"

#include <SDL.h>
#include <Zycore/Zycore.h>
#include <Zydis/Zydis.h>
#include <glib.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

// Shown in place of a version that cannot be found, whether the tool, the library or the probe's
// version line is missing.
const char* const kEnDash = "\xE2\x80\x93";
// Shown while a tool's version probe has not answered yet; the caller learns of this through the
// waiting flag.
const char* const kEllipsis = "\xE2\x80\xA6";

// Joins three parts with dots, so 2, 80, 1 becomes "2.80.1".
std::string dotted(unsigned a, unsigned b, unsigned c)
{
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

// GLib tells its run-time version through variables only, read where the
// loaded library has them (the program loads it on first use, not at start).
std::string glib_version()
{
    // Reads an unsigned variable by symbol name from anywhere in the process, giving 0 when the
    // symbol is absent.
    auto part = [](const char* name) {
        auto* value = static_cast<const unsigned*>(dlsym(RTLD_DEFAULT, name));
        return value ? *value : 0u;
    };
    // Checking the major version first makes an unloaded GLib show a dash instead of "0.0.0".
    if (!dlsym(RTLD_DEFAULT, "glib_major_version"))
        return kEnDash;
    return dotted(part("glib_major_version"), part("glib_minor_version"), part("glib_micro_version"));
}

// The version of a called tool: the last word of its version line, a dash
// when it is missing, an ellipsis while its probe runs (*waiting set).
std::string tool_version(const char* name, bool* waiting)
{
    // An empty path means the tool was not found, so no probe is started for it.
    std::string path = tc::find_tool(name);
    if (path.empty())
        return kEnDash;
    // No value yet means the probe is still running. Setting *waiting lets the painter read the
    // versions again once toolprobe's generation moves on. An empty line means the probe finished
    // without a version.
    std::optional<std::string> line = toolprobe::version(path);
    if (!line) {
        *waiting = true;
        return kEllipsis;
    }
    if (line->empty())
        return kEnDash;
    // Keeps the text after the last space, so "cc (GCC) 13.2.0" gives "13.2.0"; a line with no
    // space is kept whole.
    size_t blank = line->rfind(' ');
    return blank == std::string::npos ? *line : line->substr(blank + 1);
}

// The text of the first readable file of a '|' list, else empty.
std::string installed_text(const char* files)
{
    // A null list has no files, so the caller falls back to the embedded text.
    if (!files)
        return {};
    std::string list = files;
    // The loop runs while at <= size so that the piece after the last bar is tried too. Setting at
    // to size + 1 then ends the loop. For "a|b" it tries "a", then "b", and stops.
    for (size_t at = 0; at <= list.size();) {
        size_t bar = list.find('|', at);
        std::string path = list.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        at = bar == std::string::npos ? list.size() + 1 : bar + 1;
        uint64_t size = 0;
        // Paths that cannot be opened are skipped, and the next one in the list is tried.
        int fd = files::open_read(path, &size);
        if (fd < 0)
            continue;
        std::string text;
        // Files of 4 MiB or more, unreadable files and empty files are all passed over, moving on
        // to the next path.
        bool ok = size < (4u << 20) && files::read_all(fd, &text);
        // The descriptor is closed whether or not the text is used.
        close(fd);
        if (ok && !text.empty())
            return text;
    }
    return {};
}

} // namespace

namespace about {

// The version a row shows, from its version field (see licenses/components.tsv).
std::string component_version(const std::string& field, bool* waiting)
{
    // Fields starting with '@' ask the loaded library or the installed tool for its version. Zydis
    // and Zycore pack it into one 64-bit value, which the macros split apart.
    if (field == "@zydis") {
        ZyanU64 v = ZydisGetVersion();
        return dotted(ZYDIS_VERSION_MAJOR(v), ZYDIS_VERSION_MINOR(v), ZYDIS_VERSION_PATCH(v));
    }
    if (field == "@zycore") {
        ZyanU64 v = ZycoreGetVersion();
        return dotted(ZYCORE_VERSION_MAJOR(v), ZYCORE_VERSION_MINOR(v), ZYCORE_VERSION_PATCH(v));
    }
    if (field == "@sodium")
        return sodium_version_string();
    if (field == "@sdl") {
        SDL_version v;
        SDL_GetVersion(&v);
        return dotted(v.major, v.minor, v.patch);
    }
    if (field == "@cairo")
        return gfx::versions().cairo;
    if (field == "@pango")
        return gfx::versions().pango;
    if (field == "@glib")
        return glib_version();
    // Only these three tool rows can set *waiting; the library rows answer at once.
    if (field == "@nasm")
        return tool_version("nasm", waiting);
    if (field == "@ld")
        return tool_version("ld", waiting);
    if (field == "@cc")
        return tool_version("cc", waiting);
    // Any other field is a fixed version from the table and is shown as it stands.
    return field;
}

// The full licence text of row k: the installed file when there is one,
// else the copy the build embedded; a second licence follows a rule.
std::string license_text(int k)
{
    // k is not checked here; show_license clamps it to the last row before calling.
    const licenses_data::Component& c = licenses_data::COMPONENTS[k];
    std::string text = installed_text(c.files);
    if (text.empty())
        text = c.text;
    // A non-null ALSO entry marks a second licence. Its installed file is preferred over the
    // embedded copy, and it is set off by blank lines and 60 dashes.
    if (licenses_data::ALSO[k]) {
        std::string also = installed_text(licenses_data::ALSO_FILES[k]);
        text += "\n\n" + std::string(60, '-') + "\n\n" + (also.empty() ? licenses_data::ALSO[k] : also);
    }
    return text;
}

} // namespace about

std::string App::snap_sources_path()
{
    // When SNAP is unset, the path is taken from the root directory.
    const char* snap = getenv("SNAP");
    return std::string(snap ? snap : "") + "/usr/share/doc/qxferndockassembleride/SOURCES.txt";
}

void App::cmd_about()
{
    // Opening the dialog resets its scroll and reads the versions fresh.
    m_modal = Modal::About;
    m_about.scroll = 0;
    m_about.read_versions();
    m_dirty = true;
}

void AboutState::read_versions()
{
    comp_ver.clear();
    comp_waiting = false;
    // The generation is taken before the rows are read. A probe that answers during the loop
    // therefore still differs from comp_gen at the next paint and causes another read.
    comp_gen = toolprobe::generation();
    for (const licenses_data::Component& c : licenses_data::COMPONENTS)
        comp_ver.push_back(about::component_version(c.version, &comp_waiting));
}

void App::show_license(int comp)
{
    // Only the upper end is clamped. A negative row, as from the sources hit, selects the SOURCES
    // page instead of a licence.
    m_about.lic_comp = std::min(comp, licenses_data::COUNT - 1);
    m_about.lic_scroll = 0;
    m_modal = Modal::License;
    if (m_about.lic_comp >= 0) {
        m_about.lic_text = about::license_text(m_about.lic_comp);
    } else {
        std::string path = snap_sources_path();
        uint64_t size = 0;
        int fd = files::open_read(path, &size);
        m_about.lic_text.clear();
        // The short-circuit reads only a file that opened and is under 16 MiB.
        bool ok = fd >= 0 && size < (16u << 20) && files::read_all(fd, &m_about.lic_text);
        if (fd >= 0)
            close(fd);
        // When the file cannot be shown, its path is shown instead, so the page is never blank.
        if (!ok)
            m_about.lic_text = path;
    }
    m_dirty = true;
}

// Returns the height used: 20 for the hint plus 22 per row, which must match the row layout below.
double App::paint_components(cairo_t* cr, double x, double y, double w)
{
    // A tool's version that was still being found is read again once an
    // answer has come in.
    if (m_about.comp_ver.size() != size_t(licenses_data::COUNT) ||
        (m_about.comp_waiting && toolprobe::generation() != m_about.comp_gen))
        m_about.read_versions();
    gfx::Font hint{ 11.5, false, false }, name_f{ 12.5, true, false }, cell{ 12.5, false, false };
    gfx::text(cr, L10n::tr("about.license_hint"), x, y, m_pal.faint, hint, gfx::Align::Left, w);
    // The columns start at 27%, 49% and 68% of the width. With w = 800 that is 216, 392 and 544
    // past x.
    const double lic_x = x + 0.27 * w, kind_x = x + 0.49 * w, link_x = x + 0.68 * w;
    for (int k = 0; k < licenses_data::COUNT; ++k) {
        const licenses_data::Component& c = licenses_data::COMPONENTS[k];
        double ry = y + 20 + k * 22;
        // The name's width is capped to leave room for the version, which starts 6 px after the
        // width actually drawn.
        double nw = gfx::text(cr, c.name, x, ry, m_pal.text, name_f, gfx::Align::Left, 0.27 * w - 70);
        const std::string& ver = m_about.comp_ver[size_t(k)];
        if (!ver.empty())
            gfx::text(cr, ver, x + nw + 6, ry, m_pal.dim, cell, gfx::Align::Left, std::max(1.0, 0.27 * w - nw - 12));

        // The underline appears only when the hovered key names this row's licence.
        std::string key = "comp_license#" + std::to_string(k);
        double lw = gfx::text(cr, c.license, lic_x, ry, m_pal.accent, cell, gfx::Align::Left, 0.22 * w - 8);
        if (m_pointer.hover == key)
            gfx::fill_rect(cr, lic_x, ry + 17, lw, 1, m_pal.accent);
        // The hit area covers the drawn licence text and the 22 px row, and carries k so a click
        // opens that row.
        hit(lic_x, ry - 1, lw, 22, "comp_license", k, "");

        gfx::text(cr, L10n::tr(std::string("about.kind_") + c.kind), kind_x, ry, m_pal.faint, cell, gfx::Align::Left,
                  0.19 * w - 8);

        std::string url = c.url;
        std::string shown = url.rfind("https://", 0) == 0 ? url.substr(8) : url;
        double uw = gfx::text(cr, shown, link_x, ry, m_pal.accent, cell, gfx::Align::Left,
                              std::max(1.0, x + w - link_x));
        if (m_pointer.hover == "comp_url#" + std::to_string(k))
            gfx::fill_rect(cr, link_x, ry + 16, uw, 1, m_pal.accent);
        hit(link_x, ry - 1, uw, 22, "comp_url", k, url);
    }
    return 20 + licenses_data::COUNT * 22;
}

void App::paint_license(cairo_t* cr, double x, double y, double w, double h)
{
    gfx::Font title{ 16, true, false }, line_f{ 12.5, false, false }, mono{ 11.5, false, true };
    if (m_about.lic_comp >= 0) {
        // lic_comp is clamped again, because it is a stored index used to reach the table.
        int k = std::min(m_about.lic_comp, licenses_data::COUNT - 1);
        const licenses_data::Component& c = licenses_data::COMPONENTS[k];
        gfx::text(cr, std::string(c.name) + "  \xE2\x80\x94  " + c.license, x + 24, y + 20, m_pal.text, title,
                  gfx::Align::Left, w - 48);
        double uw = gfx::text(cr, c.url, x + 24, y + 48, m_pal.accent, line_f, gfx::Align::Left, w - 48);
        hit(x + 24, y + 46, uw, 20, "lic_url", k, c.url);
    } else {
        gfx::text(cr, L10n::tr("about.snap_sources"), x + 24, y + 20, m_pal.text, title, gfx::Align::Left, w - 48);
        gfx::text(cr, snap_sources_path(), x + 24, y + 48, m_pal.dim, line_f, gfx::Align::Left, w - 48);
    }

    // Where each line starts; the text is split at every line break.
    std::vector<size_t> starts{ 0 };
    // Each newline starts a new line one byte later, so text ending in '\n' gets a final empty
    // line.
    for (size_t i = 0; i < m_about.lic_text.size(); ++i)
        if (m_about.lic_text[i] == '\n')
            starts.push_back(i + 1);
    const int count = int(starts.size());
    // The line height is 1.15 times the mono font's height, rounded up to whole pixels.
    const double lh = std::ceil(1.15 * gfx::line_height(cr, mono));
    // The text box starts 80 below the top and leaves 144 for the header and the Back button.
    const double ty = y + 80, ah = h - 144;
    gfx::fill_rect(cr, x + 20, ty - 4, w - 40, ah + 8, m_pal.bg);
    // For example, ah = 456 with lh = 15 fits 30 lines.
    const int vis = std::max(0, int(std::floor(ah / lh)));
    // Clamping keeps the last page full. The max(0, ...) keeps the range valid when the text is
    // shorter than the page.
    m_about.lic_scroll = std::clamp(m_about.lic_scroll, 0, std::max(0, count - vis));

    gfx::push_clip(cr, x + 20, ty - 4, w - 40, ah + 8);
    // One line more than fits is drawn, so a partly visible last line shows; the clip cuts it off.
    for (int i = 0; i <= vis && m_about.lic_scroll + i < count; ++i) {
        size_t a = starts[size_t(m_about.lic_scroll + i)];
        // A line ends one byte before the next start, dropping its newline; the last line runs to
        // the end of the text.
        size_t b = size_t(m_about.lic_scroll + i + 1) < starts.size() ? starts[size_t(m_about.lic_scroll + i + 1)] - 1
                                                                  : m_about.lic_text.size();
        std::string line = m_about.lic_text.substr(a, b - a);
        // Tabs, carriage returns and form feeds become spaces before the line is drawn.
        for (char& ch : line)
            if (ch == '\t' || ch == '\r' || ch == '\f')
                ch = ' ';
        gfx::text(cr, line, x + 30, ty + i * lh, m_pal.text, mono);
    }
    gfx::pop_clip(cr);

    // The thumb is drawn only when the text overflows, so count - vis is positive here. With vis =
    // 30, count = 300 and ah = 456, its height is 45.6.
    if (count > vis && vis > 0) {
        double thumb = std::max(24.0, vis * ah / count);
        double py = ty + double(m_about.lic_scroll) / (count - vis) * (ah - thumb);
        Rgba c = m_pal.faint;
        c.a *= 0.5;
        gfx::fill_rounded(cr, x + w - 30, py, 5, thumb, 2.5, c);
    }
    button(cr, x + w - 124, y + h - 52, 100, 32, L10n::tr("btn.back"), "lic_back", gfx::Usable::Yes, gfx::Emphasis::Primary, nullptr, "");
}

bool App::license_key(const SDL_Keysym& k)
{
    switch (k.sym) {
    // Keys not listed return false so the caller can handle them.
    case SDLK_DOWN: m_about.lic_scroll += 1; break;
    case SDLK_UP: m_about.lic_scroll -= 1; break;
    case SDLK_PAGEDOWN: m_about.lic_scroll += 20; break;
    case SDLK_PAGEUP: m_about.lic_scroll -= 20; break;
    case SDLK_HOME: m_about.lic_scroll = 0; break;
    default: return false;
    }
    // The upper end is clamped when painted, where the page height is known.
    m_about.lic_scroll = std::max(0, m_about.lic_scroll);
    m_dirty = true;
    return true;
}

void App::license_wheel(double dy)
{
    // Each wheel unit moves three lines, and a positive dy scrolls toward the start: dy = 1 takes
    // 3 from the scroll.
    m_about.lic_scroll = std::max(0, m_about.lic_scroll - int(std::lround(3 * dy)));
    m_dirty = true;
}

void App::open_link(const std::string& url)
{
    // The link is recorded before it is handed to the opener.
    m_about.opened = url;
    open_url(url.c_str());
}

bool App::about_click(const Hit& h)
{
    // Clicks reach these hits only while the About or License page is up.
    if (m_modal != Modal::About && m_modal != Modal::License)
        return false;
    if (h.id == "comp_license") {
        show_license(h.n);
    } else if (h.id == "snap_sources") {
        show_license(-1);
    } else if (h.id == "comp_url" || h.id == "lic_url") {
        open_link(h.tip);
    } else if (h.id == "lic_back") {
        // Back returns to the About page scrolled to its top.
        m_modal = Modal::About;
        m_about.scroll = 0;
    } else if (h.id == "url") {
        open_link(about_address(false));
    } else if (h.id == "mail") {
        open_link(about_address(true));
    } else {
        return false;
    }
    // Only handled hits ask for a repaint and report the click as used.
    m_dirty = true;
    return true;
}
