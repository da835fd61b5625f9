// The Language dialog: the 83 languages and the system's choice in a grid,
// filtered by code, native name or English name as the user types.
#include "app/app.h"

#include "base/l10n.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Pairs a language code with its English name, which the search uses and each cell's second line
// shows.
struct English {
    const char* code;
    const char* name;
};

// Looked up one entry at a time by exact code.
const English kEnglish[] = {
    { "af", "Afrikaans" }, { "am", "Amharic" }, { "ar", "Arabic" }, { "az", "Azerbaijani" },
    { "be", "Belarusian" }, { "bg", "Bulgarian" }, { "bn", "Bengali" }, { "bs", "Bosnian" },
    { "ca", "Catalan" }, { "cs", "Czech" }, { "da", "Danish" }, { "de", "German" },
    { "el", "Greek" }, { "en", "English" }, { "es", "Spanish" }, { "et", "Estonian" },
    { "eu", "Basque" }, { "fa", "Persian Farsi" }, { "fi", "Finnish" }, { "fr", "French" },
    { "gl", "Galician" }, { "gu", "Gujarati" }, { "ha", "Hausa" }, { "he", "Hebrew" },
    { "hi", "Hindi" }, { "hr", "Croatian" }, { "hu", "Hungarian" }, { "hy", "Armenian" },
    { "id", "Indonesian" }, { "ig", "Igbo" }, { "is", "Icelandic" }, { "it", "Italian" },
    { "ja", "Japanese" }, { "ka", "Georgian" }, { "kk", "Kazakh" }, { "km", "Khmer" },
    { "kn", "Kannada" }, { "ko", "Korean" }, { "ku", "Kurdish" }, { "ky", "Kyrgyz" },
    { "lo", "Lao" }, { "lt", "Lithuanian" }, { "lv", "Latvian" }, { "mg", "Malagasy" },
    { "mk", "Macedonian" }, { "ml", "Malayalam" }, { "mn", "Mongolian" }, { "mr", "Marathi" },
    { "ms", "Malay" }, { "my", "Burmese" }, { "nb", "Norwegian Bokmal" }, { "ne", "Nepali" },
    { "nl", "Dutch" }, { "pa", "Punjabi" }, { "pl", "Polish" }, { "ps", "Pashto" },
    { "pt", "Portuguese" }, { "ro", "Romanian" }, { "ru", "Russian" }, { "rw", "Kinyarwanda" },
    { "si", "Sinhala" }, { "sk", "Slovak" }, { "sl", "Slovenian" }, { "so", "Somali" },
    { "sq", "Albanian" }, { "sr", "Serbian" }, { "sv", "Swedish" }, { "sw", "Swahili" },
    { "ta", "Tamil" }, { "te", "Telugu" }, { "tg", "Tajik" }, { "th", "Thai" },
    { "tk", "Turkmen" }, { "tl", "Tagalog Filipino" }, { "tr", "Turkish" }, { "uk", "Ukrainian" },
    { "ur", "Urdu" }, { "uz", "Uzbek" }, { "vi", "Vietnamese" }, { "yo", "Yoruba" },
    { "zh", "Chinese Simplified" }, { "zh_TW", "Chinese Traditional Taiwan" }, { "zu", "Zulu" },
};

// Unknown codes get an empty name, which matches no non-empty query.
std::string english_name(const std::string& code)
{
    for (const English& e : kEnglish)
        if (code == e.code)
            return e.name;
    return "";
}

// Case is folded for ASCII letters only: the bytes of other characters are
// compared as they are, whatever the locale thinks of them.
std::string fold(std::string s)
{
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 'A' && u <= 'Z')
            c = char(u - 'A' + 'a');
    }
    return s;
}

// When s is shorter than q, the compare covers all of s and fails.
bool begins(const std::string& s, const std::string& q)
{
    return s.compare(0, q.size(), q) == 0;
}

// The space in front makes q match only at a word after the first one: "tai" matches "chinese
// traditional taiwan" through " taiwan". The first word is covered by begins.
bool word_begins(const std::string& s, const std::string& q)
{
    return s.find(" " + q) != std::string::npos;
}

bool contains(const std::string& s, const std::string& q)
{
    return s.find(q) != std::string::npos;
}

} // namespace

// The dialog is not reopened while it is already showing, so its filter and selection are kept.
void App::cmd_language()
{
    if (m_modal == Modal::Language)
        return;
    show_modal(Modal::Language);
}

// Clears the filter and highlights the language now in use, which lies in the full, unfiltered
// list.
void App::lang_opened()
{
    m_lang.scroll = 0;
    m_lang.filter.set("");
    m_lang.filter.mono = false;
    m_lang.sel = 0;
    std::vector<int> list = m_lang.filtered();
    std::vector<L10n::LanguageInfo> langs = L10n::available();
    for (size_t k = 0; k < list.size(); ++k) {
        int i = list[k];
        // Index -1 stands for the system-choice row, which is the current one when the setting is
        // "auto".
        bool current = i < 0 ? m_settings.language == "auto" : langs[size_t(i)].code == m_settings.language;
        if (current) {
            m_lang.sel = int(k);
            break;
        }
    }
    m_lang.center = true;
    m_dirty = true;
}

// Returns indices into L10n::available(), with -1 for the system-choice row first when it matches.
// Ranks are 1 for an exact code, 2 for a prefix of the name or code, 3 for the start of a later
// word, and 4 for a match anywhere; other languages are left out. With the query "en", English
// ranks 1 and Bengali ranks 4.
std::vector<int> LanguageState::filtered() const
{
    std::string q = fold(filter.text);
    std::vector<int> out;
    if (q.empty() || contains(fold(L10n::tr("lang.auto")), q))
        out.push_back(-1);
    std::vector<L10n::LanguageInfo> langs = L10n::available();
    std::vector<std::pair<int, int>> ranked; // rank, index
    for (size_t i = 0; i < langs.size(); ++i) {
        std::string c = fold(langs[i].code), n = fold(langs[i].native_name), e = fold(english_name(langs[i].code));
        int rank = 0;
        if (q.empty())
            rank = 0;
        else if (c == q)
            rank = 1;
        else if (begins(n, q) || begins(e, q) || begins(c, q))
            rank = 2;
        else if (word_begins(e, q) || word_begins(n, q))
            rank = 3;
        else if (contains(n, q) || contains(e, q))
            rank = 4;
        else
            continue;
        ranked.emplace_back(rank, int(i));
    }
    // Within a rank, languages are ordered by the bytes of their English names. A language with no
    // English name sorts first, and stable_sort keeps ties in the order available() gives them.
    std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return strcmp(english_name(langs[size_t(a.second)].code).c_str(),
                      english_name(langs[size_t(b.second)].code).c_str()) < 0;
    });
    for (const auto& r : ranked)
        out.push_back(r.second);
    return out;
}

bool App::lang_key(const SDL_Keysym& k)
{
    // cols comes from the last paint. Moves are clamped to the ends of the list, not wrapped: with
    // 4 columns, Down from 5 gives 9, or the last index if that is smaller.
    int cols = std::max(1, m_lang.cols);
    int count = int(m_lang.filtered().size());
    int last = std::max(0, count - 1);
    bool has_text = !m_lang.filter.text.empty();
    switch (k.sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        if (m_lang.sel >= 0 && m_lang.sel < count) {
            // back is read before pick_language, which closes the dialog. When it is set, Settings
            // opens again afterwards.
            bool back = m_lang.back;
            pick_language(m_lang.filtered()[size_t(m_lang.sel)]);
            if (back)
                cmd_settings();
        }
        return true;
    case SDLK_UP: m_lang.sel = std::max(0, m_lang.sel - cols); break;
    case SDLK_DOWN: m_lang.sel = std::min(last, m_lang.sel + cols); break;
    case SDLK_LEFT:
        // Left and Right move the filter's caret while it has room in that direction, and
        // otherwise move the highlight.
        if (has_text && m_lang.filter.caret > 0)
            m_lang.filter.key(k, false);
        else
            m_lang.sel = std::max(0, m_lang.sel - 1);
        break;
    case SDLK_RIGHT:
        if (has_text && m_lang.filter.caret < int(m_lang.filter.text.size()))
            m_lang.filter.key(k, false);
        else
            m_lang.sel = std::min(last, m_lang.sel + 1);
        break;
    // Page keys move six rows.
    case SDLK_PAGEUP: m_lang.sel = std::max(0, m_lang.sel - 6 * cols); break;
    case SDLK_PAGEDOWN: m_lang.sel = std::min(last, m_lang.sel + 6 * cols); break;
    default: {
        // A key that leaves the filter as it was (Shift, Ctrl, Home) keeps
        // the highlight where it is.
        std::string before = m_lang.filter.text;
        m_lang.filter.key(k, false);
        if (m_lang.filter.text != before) {
            m_lang.sel = 0;
            m_lang.scroll = 0;
        }
        return true;
    }
    }
    m_lang.center = true;
    return true;
}

bool App::lang_text(const char* utf8)
{
    // Text that changes the filter puts the highlight and scroll back at the top, because the list
    // has changed.
    std::string before = m_lang.filter.text;
    m_lang.filter.input(utf8);
    if (m_lang.filter.text != before) {
        m_lang.sel = 0;
        m_lang.scroll = 0;
    }
    return true;
}

bool App::lang_click(const Hit& h)
{
    bool back = m_lang.back;
    // A cell's hit carries its list index in n, with -1 for the system-choice row. A click on the
    // filter field is claimed and does nothing else, and any other id is left to the caller.
    if (h.id == "lang") {
        pick_language(h.n);
    } else if (h.id == "dlg_cancel") {
        close_modal();
    } else {
        return h.id == "lang_filter";
    }
    if (back)
        cmd_settings();
    return true;
}

void App::lang_escape()
{
    // The first Escape only clears a non-empty filter. The next one closes the dialog and, if back
    // is set, returns to Settings.
    if (!m_lang.filter.text.empty()) {
        m_lang.filter.set("");
        m_dirty = true;
        return;
    }
    bool back = m_lang.back;
    close_modal();
    if (back)
        cmd_settings();
}

void App::lang_wheel(double dy)
{
    // A positive wheel delta scrolls up. The lower bound is kept here and the upper bound is kept
    // at paint time.
    m_lang.scroll = std::max(0, m_lang.scroll - int(std::lround(dy)));
}

void App::pick_language(int i)
{
    std::vector<L10n::LanguageInfo> langs = L10n::available();
    // An index past the list changes no setting, yet the steps after this still run and the dialog
    // closes.
    if (i < 0) {
        m_settings.language = "auto";
        L10n::setLanguage("auto");
    } else if (size_t(i) < langs.size()) {
        m_settings.language = langs[size_t(i)].code;
        L10n::setLanguage(m_settings.language);
    }
    L10n::clearFallback();
    // The status line is rebuilt through again so that it reads in the new language.
    if (m_status_line.again)
        m_status_line.text = m_status_line.again();
    queue_save();
    close_modal();
}

void App::paint_language(cairo_t* cr, double x, double y, double w, double h)
{
    const gfx::Font name_font{ 13.5, false, false }, detail_font{ 11, false, false };
    gfx::text(cr, L10n::tr("settings.language"), x + 24, y + 20, m_pal.text, gfx::Font{ 16, true, false },
              gfx::Align::Left, w - 48);

    double fy = y + 54;
    gfx::framed(cr, x + 24, fy, w - 48, 34, 7, m_pal.bg, m_pal.accent, 1.2);
    gfx::icon(cr, gfx::Icon::Search, x + 44, fy + 17, 7, m_pal.dim);
    if (m_lang.filter.text.empty())
        gfx::text(cr, "Deutsch, English, Français, 中文, de, en …", x + 62, fy + 8, m_pal.faint,
                  gfx::Font{ 13, false, false }, gfx::Align::Left, w - 110);
    m_lang.filter.paint(cr, x + 60, fy, w - 100, 34, m_pal, 13.5, gfx::Focus::Here, gfx::caret_if(m_caret.on), "", nullptr);
    hit(x + 24, fy, w - 48, 34, "lang_filter", 0, "");

    std::vector<int> list = m_lang.filtered();
    std::vector<L10n::LanguageInfo> langs = L10n::available();
    int count = int(list.size());
    double gx = x + 20, gy = fy + 48, gw = w - 40, gh = (y + h - 64) - gy;
    // Columns are at least 210 wide: a grid 650 wide gets 3 columns of about 216.7. rows is the
    // count divided by cols, rounded up: 84 entries give 28 rows.
    int cols = std::max(1, int(std::floor(gw / 210)));
    m_lang.cols = cols;
    double cell_w = gw / cols, cell_h = 52;
    int rows = (count + cols - 1) / cols;
    int vis = std::max(1, int(std::floor(gh / cell_h)));

    // The selection is clamped here because typing may have shortened the list.
    m_lang.sel = std::clamp(m_lang.sel, 0, std::max(0, count - 1));
    // center scrolls only as far as needed to bring the selected row into view, then clears
    // itself.
    if (m_lang.center) {
        m_lang.center = false;
        int r = m_lang.sel / cols;
        if (r < m_lang.scroll)
            m_lang.scroll = r;
        else if (r >= m_lang.scroll + vis)
            m_lang.scroll = r - vis + 1;
    }
    m_lang.scroll = std::clamp(m_lang.scroll, 0, std::max(0, rows - vis));

    gfx::push_clip(cr, gx, gy, gw, std::max(0.0, gh));
    size_t first_hit = m_hits.size();
    // Drawing goes on through row vis, one row past the last whole one, and the clip cuts that row
    // off at the grid's edge.
    for (int k = m_lang.scroll * cols; k < count; ++k) {
        int row = k / cols - m_lang.scroll;
        if (row > vis)
            break;
        int i = list[size_t(k)];
        double cx = gx + (k % cols) * cell_w, cy = gy + row * cell_h;
        bool current = i < 0 ? m_settings.language == "auto" : langs[size_t(i)].code == m_settings.language;
        bool selected = k == m_lang.sel;
        // Hover is matched on the id "lang#" followed by the language index.
        bool hovered = m_pointer.hover == "lang#" + std::to_string(i);
        if (current || selected || hovered) {
            gfx::fill_rounded(cr, cx + 3, cy + 3, cell_w - 6, 46, 7,
                              selected ? m_pal.select : hovered ? m_pal.hover : m_pal.panel2);
            if (current) {
                gfx::outline(cr, cx + 3.5, cy + 3.5, cell_w - 7, 45, 7, m_pal.accent, 1.5);
            }
        }
        std::string first = i < 0 ? L10n::tr("lang.auto") : langs[size_t(i)].native_name;
        std::string second = i < 0 ? "auto" : english_name(langs[size_t(i)].code) + " · " + langs[size_t(i)].code;
        gfx::text(cr, first, cx + 14, cy + 6, m_pal.text, name_font, gfx::Align::Left, cell_w - 24);
        gfx::text(cr, second, cx + 14, cy + 30, m_pal.faint, detail_font, gfx::Align::Left, cell_w - 24);
        hit(cx + 3, cy + 3, cell_w - 6, 46, "lang", i, "");
    }
    gfx::pop_clip(cr);
    // The partly shown row below the grid is not clickable outside it.
    auto outside = [&](const Hit& t) { return t.y >= gy + gh; };
    // Hits added by this grid whose top lies at or below the grid's bottom are dropped.
    m_hits.erase(std::remove_if(m_hits.begin() + long(first_hit), m_hits.end(), outside), m_hits.end());
    if (count == 0)
        gfx::text(cr, L10n::tr("find.none"), gx + 10, gy + 10, m_pal.faint, name_font);

    if (rows > vis) {
        // The thumb's height follows the share of rows shown and is at least 24: vis 5, rows 28
        // and gh 270 give about 48.2. Its top moves with scroll over the track that remains.
        double thumb = std::max(24.0, vis * gh / rows);
        double ty = gy + double(m_lang.scroll) / std::max(1, rows - vis) * (gh - thumb);
        Rgba c = m_pal.faint;
        c.a *= 0.5;
        gfx::fill_rounded(cr, x + w - 14, ty, 5, thumb, 2.5, c);
    }
    // The Close button's hit is "dlg_cancel", which lang_click handles.
    button(cr, x + w - 124, y + h - 52, 100, 32, L10n::tr("btn.close"), "dlg_cancel", gfx::Usable::Yes, gfx::Emphasis::Plain, nullptr, "");
}
