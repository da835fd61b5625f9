/*
 * Stores Settings as a sealed text of key=value lines and reads it back. save walks kFields, lets
 * std::visit pick the encode overload that matches each member pointer, appends the escaped=1
 * marker and passes the whole text to sealed::write. load remembers the path, reads the sealed
 * file and gathers every line into a Reader. It then walks the same table through the matching
 * decode overloads and finally clamps numbers into range. Escaping keeps line breaks and the two
 * separator bytes inside a value from splitting a line or a list.
 */
#include "base/settings.h"

#include "base/numfmt.h"
#include "base/sealed_file.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <sstream>
#include <variant>

namespace {

// Separates the items of a list value; inside an item it is written as the escape \x1F.
constexpr char kUnit = 0x1F;   // between list items
// Separates the sub-fields of one links or fstate entry.
constexpr char kRecord = 0x1E; // between the sub-fields of one item
constexpr size_t kRecentMax = 8;

// Files written since values are escaped carry this line; older files hold
// every value verbatim and are read that way.
constexpr const char* kEscapedKey = "escaped";

// Escaping keeps a value on its own line and inside its own list item: a
// file name with a line break could otherwise add lines of its own (and a
// later line wins), or split into several items.
std::string escape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        // A backslash is doubled, so a name holding a backslash followed by n is written as
        // backslash, backslash, n and reads back as backslash, n rather than as a line break.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // The separators become four-character hexadecimal escapes, which unescape decodes through
        // hex_digit.
        case kUnit: out += "\\x1F"; break;
        case kRecord: out += "\\x1E"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string unescape(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A plain character, or a backslash in last position, is copied as it stands.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char next = s[i + 1];
        if (next == '\\' || next == 'n' || next == 'r') {
            out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : '\\');
            ++i;
        } else if (next == 'x' && i + 3 < s.size() && numfmt::hex_digit(s[i + 2]) >= 0 && numfmt::hex_digit(s[i + 3]) >= 0) {
            out.push_back(char(numfmt::hex_digit(s[i + 2]) * 16 + numfmt::hex_digit(s[i + 3])));
            i += 3;
        } else {
            // Any other pair keeps its backslash; the next character is handled on the next round.
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        // A separator goes only before a non-empty result, so one item gives no separator and an
        // empty list gives an empty string.
        if (!out.empty())
            out.push_back(kUnit);
        out += item;
    }
    return out;
}

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::string piece;
    for (char c : s) {
        // Empty pieces are dropped, so a doubled separator or one at either end adds no item.
        if (c != kUnit) {
            piece.push_back(c);
        } else if (!piece.empty()) {
            out.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        out.push_back(piece);
    return out;
}

// Every piece between separators, empty ones included.
std::vector<std::string> cut(const std::string& s, char sep)
{
    // Starting with one empty piece makes n separators give n + 1 pieces: "a,,b" cut at ',' gives
    // a, an empty piece and b.
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

std::string number(double v)
{
    std::ostringstream os;
    // The classic locale keeps a decimal point, and the default six significant digits apply:
    // 0.123456789 is written as 0.123457.
    os.imbue(std::locale::classic());
    os << v;
    return os.str();
}

// Numbers are always in the "C" notation, whatever the process locale.
double to_double(const std::string& s, double fallback)
{
    // One C locale, made on the first call and kept for the process. If newlocale fails, strtod
    // with the process locale is used instead. Text that is not a number gives 0, not the
    // fallback.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    double v = c_locale ? strtod_l(s.c_str(), nullptr, c_locale) : strtod(s.c_str(), nullptr);
    // "nan" and "inf" would slip through every clamp below.
    return std::isfinite(v) ? v : fallback;
}

int32_t to_int(const std::string& s)
{
    // Trailing text after the digits is ignored. The cast keeps the low 32 bits: on a 64-bit long,
    // 4294967297 becomes 1, and text that is not a number becomes 0.
    return int32_t(uint32_t(strtol(s.c_str(), nullptr, 10)));
}

double clamp(double v, double lo, double hi)
{
    // For example, clamp(40, 9, 32) gives 32 and clamp(5, 9, 32) gives 9.
    return v < lo ? lo : v > hi ? hi : v;
}

// 0 (or below) means "not set" for the split fractions.
double clamp_optional(double v, double lo, double hi)
{
    // For example, with bounds 0.1 and 0.95, -0.2 and 0 both stay 0, while 0.02 becomes 0.1.
    return v <= 0 ? 0 : clamp(v, lo, hi);
}

bool link_opts_set(const tc::LinkOpts& o)
{
    // True when crt is set or any text field is non-empty. Entries for which this is false are
    // dropped by both encode and decode.
    return o.crt || !o.libs.empty() || !o.dirs.empty() || !o.extra.empty() || !o.incs.empty() || !o.srcs.empty();
}

// Holds the raw pairs of one loaded file. escaped is set from the marker only after all lines have
// been read.
struct Reader {
    std::map<std::string, std::string> values;
    bool escaped = false;

    const std::string* find(const char* key) const
    {
        auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }
    // Files without the marker are read verbatim, so a backslash in them stays a backslash.
    std::string atom(const std::string& raw) const { return escaped ? unescape(raw) : raw; }
    // The list is split before unescaping, so an escaped \x1F inside an item cannot split it.
    std::vector<std::string> list(const std::string& raw) const
    {
        std::vector<std::string> items = split(raw);
        for (auto& item : items)
            item = atom(item);
        return items;
    }
};

} // namespace

void Settings::add_recent(const std::string& path, bool bin)
{
    std::vector<std::string>& list = bin ? recent_bin : recent;
    // Any earlier copy of the path is removed first, so it appears only once. When a full list of
    // 8 gets a new path, that path goes first and the last entry is cut off.
    std::erase(list, path);
    list.insert(list.begin(), path);
    if (list.size() > kRecentMax)
        list.resize(kRecentMax);
}

namespace {

// How one stored value is written and read back. Every field of Settings that
// is stored has one row in kFields below, in the order the file lists them.
using Member = std::variant<std::string Settings::*, double Settings::*, int32_t Settings::*, bool Settings::*,
    MainTab Settings::*, BottomTab Settings::*, std::vector<std::string> Settings::*, Geometry Settings::*,
    std::map<std::string, tc::LinkOpts> Settings::*, std::map<std::string, std::string> Settings::*>;

// What a file that lacks the key (or, for a flag, leaves it empty) does to
// the field: most keep what they held, a few go back to their default.
enum class Missing { Keep, Reset };

struct Field {
    const char* key;
    Member member;
    Missing missing = Missing::Keep;
};

// The stored keys are those files already hold (`bin_split` is "bin_split2").
const Field kFields[] = {
    { "language", &Settings::language },
    { "theme", &Settings::theme },
    { "font", &Settings::font },
    { "format", &Settings::format },
    { "source", &Settings::source },
    { "binary", &Settings::binary },
    { "recent", &Settings::recent, Missing::Reset },
    { "recent_bin", &Settings::recent_bin, Missing::Reset },
    { "main_tab", &Settings::main_tab },
    { "bottom_tab", &Settings::bottom_tab },
    { "bottom_frac", &Settings::bottom_frac },
    { "right_w", &Settings::right_w },
    { "right_frac", &Settings::right_frac },
    { "bin_split2", &Settings::bin_split },
    { "bin_split1", &Settings::bin_split1 },
    { "side_left", &Settings::side_left, Missing::Reset },
    { "show_side", &Settings::show_side },
    { "show_bottom", &Settings::show_bottom },
    { "folded", &Settings::folded },
    { "auto_debug", &Settings::auto_debug },
    { "raw_bits", &Settings::raw_bits },
    { "args", &Settings::args },
    { "nasm_path", &Settings::nasm_path },
    { "open_tabs", &Settings::open_tabs, Missing::Reset },
    { "watches", &Settings::watches, Missing::Reset },
    { "find_text", &Settings::find_text },
    { "replace_text", &Settings::replace_text },
    { "active_tab", &Settings::active_tab },
    { "reg_width", &Settings::reg_width },
    { "ld_path", &Settings::ld_path },
    { "win", &Settings::win },
    { "links", &Settings::links },
    { "fstate", &Settings::fstate },
};

std::string flag(bool b) { return b ? "1" : "0"; }

std::string encode(const std::string& v) { return escape(v); }
std::string encode(double v) { return number(v); }
std::string encode(int32_t v) { return std::to_string(v); }
std::string encode(bool v) { return flag(v); }
// A tab is stored as its number, e.g. BottomTab::Console as 2.
std::string encode(MainTab v) { return encode(int32_t(v)); }
std::string encode(BottomTab v) { return encode(int32_t(v)); }

std::string encode(const std::vector<std::string>& items)
{
    std::vector<std::string> escaped;
    for (const auto& item : items)
        escaped.push_back(escape(item));
    return join(escaped);
}

std::string encode(const Geometry& g)
{
    std::ostringstream os;
    // Six integers separated by spaces, e.g. "10 20 800 600 1 0" for x, y, w and h, then has_pos
    // and maximized.
    os << g.x << ' ' << g.y << ' ' << g.w << ' ' << g.h << ' ' << (g.has_pos ? 1 : 0) << ' ' << (g.maximized ? 1 : 0);
    return os.str();
}

std::string encode(const std::map<std::string, tc::LinkOpts>& links)
{
    std::vector<std::string> records;
    for (const auto& [path, o] : links) {
        if (path.empty() || !link_opts_set(o))
            continue;
        std::string r = escape(path);
        // Sub-field order: path, libs, dirs, extra, crt, incs, srcs; decode reads them by these
        // indexes, 0 to 6.
        for (const std::string* field : { &o.libs, &o.dirs, &o.extra })
            r += kRecord + escape(*field);
        r += kRecord + flag(o.crt);
        r += kRecord + escape(o.incs);
        r += kRecord + escape(o.srcs);
        records.push_back(r);
    }
    return join(records);
}

std::string encode(const std::map<std::string, std::string>& states)
{
    std::vector<std::string> records;
    for (const auto& [path, state] : states) {
        // Each record is the path, kRecord, then the state; a pair with an empty path or an empty
        // state is left out.
        if (!path.empty() && !state.empty())
            records.push_back(escape(path) + kRecord + escape(state));
    }
    return join(records);
}

// Each decoder gets the stored value and the field's default (a value that
// is not a finite number falls back to it).
void decode(const Reader& in, const std::string& v, std::string* out, const std::string&) { *out = in.atom(v); }
void decode(const Reader&, const std::string& v, double* out, double fallback) { *out = to_double(v, fallback); }
void decode(const Reader&, const std::string& v, int32_t* out, int32_t) { *out = to_int(v); }
// A tab out of range is the nearest one.
void decode(const Reader&, const std::string& v, MainTab* out, MainTab)
{
    *out = MainTab(int32_t(clamp(to_int(v), 0, int32_t(MainTab::Binary))));
}
// Out of range is pulled to the nearest tab: 7 becomes Console (2), -1 becomes Messages (0).
void decode(const Reader&, const std::string& v, BottomTab* out, BottomTab)
{
    *out = BottomTab(int32_t(clamp(to_int(v), 0, int32_t(BottomTab::Console))));
}
void decode(const Reader& in, const std::string& v, std::vector<std::string>* out, const std::vector<std::string>&)
{
    *out = in.list(v);
}

// An empty flag keeps the field as it was.
void decode(const Reader&, const std::string& v, bool* out, bool)
{
    // Any non-empty text other than "1" clears the flag, e.g. "true" reads as false.
    if (!v.empty())
        *out = v == "1";
}

void decode(const Reader&, const std::string& v, Geometry* out, const Geometry&)
{
    Geometry& win = *out;
    std::istringstream is(v);
    int f1 = 0, f2 = 0;
    is >> win.x >> win.y >> win.w >> win.h >> f1 >> f2;
    win.has_pos = f1 == 1;
    win.maximized = f2 == 1;
    // A width or height outside 0..20000 resets the whole geometry, position included.
    if (win.w < 0 || win.w > 20000 || win.h < 0 || win.h > 20000)
        win = Geometry {};
}

void decode(const Reader& in, const std::string& v, std::map<std::string, tc::LinkOpts>* out,
    const std::map<std::string, tc::LinkOpts>&)
{
    // cut keeps empty sub-fields in their places, so a record with empty libs still has dirs at
    // index 2. Records with fewer than five fields, or with no path, are skipped.
    for (const std::string& record : cut(v, kUnit)) {
        std::vector<std::string> f = cut(record, kRecord);
        if (f.size() < 5 || f[0].empty())
            continue;
        tc::LinkOpts o;
        o.libs = in.atom(f[1]);
        o.dirs = in.atom(f[2]);
        o.extra = in.atom(f[3]);
        o.crt = f[4] == "1";
        // Records of five or six fields leave incs and srcs empty.
        if (f.size() >= 7) {
            o.incs = in.atom(f[5]);
            o.srcs = in.atom(f[6]);
        }
        // Entries are added to what the map already holds; a path already in it is overwritten.
        if (link_opts_set(o))
            (*out)[in.atom(f[0])] = o;
    }
}

void decode(const Reader& in, const std::string& v, std::map<std::string, std::string>* out,
    const std::map<std::string, std::string>&)
{
    // Each item is divided at its first kRecord, and an item with none or with an empty path is
    // skipped. Unlike links, an empty state is kept, and the map is added to rather than replaced.
    for (const std::string& item : split(v)) {
        size_t sep = item.find(kRecord);
        if (sep == std::string::npos || sep == 0)
            continue;
        (*out)[in.atom(item.substr(0, sep))] = in.atom(item.substr(sep + 1));
    }
}

} // namespace

bool Settings::save(std::string* why) const
{
    // m_path is set by load; without it nothing is written, false is returned and why is left
    // untouched.
    if (m_path.empty())
        return false;
    std::string text;
    for (const Field& f : kFields) {
        // Each field becomes one key=value line, written in kFields order.
        std::visit([&](auto member) { text += std::string(f.key) + "=" + encode(this->*member) + "\n"; }, f.member);
    }
    // load reads every line before it looks at the marker, so the marker's place in the text does
    // not matter.
    text += std::string(kEscapedKey) + "=1\n";
    return sealed::write(m_path, text, why);
}

void Settings::load(const std::string& path)
{
    m_path = path;
    std::string text;
    // Missing, broken or unreadable all leave the fields as they were, but m_path is already set,
    // so a later save writes there.
    if (sealed::read(path, &text) != sealed::Result::Ok)
        return;

    Reader in;
    // Each line is split at its first '=', so a value may itself contain '='. A line with no '='
    // is ignored, and for a repeated key the last line wins.
    for (const std::string& line : cut(text, '\n')) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            in.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const std::string* marker = in.find(kEscapedKey);
    // Only the exact value "1" turns unescaping on.
    in.escaped = marker && *marker == "1";

    // One default Settings, built on the first load, supplies both the reset values and the
    // fallbacks.
    static const Settings defaults;
    for (const Field& f : kFields) {
        const std::string* v = in.find(f.key);
        std::visit(
            [&](auto member) {
                // A Reset field whose key is missing or empty takes its default. A Keep field with
                // no key is left untouched, but an empty value still goes through decode: a string
                // becomes empty and an integer becomes 0.
                if (f.missing == Missing::Reset && (!v || v->empty()))
                    this->*member = defaults.*member;
                else if (v)
                    decode(in, *v, &(this->*member), defaults.*member);
            },
            f.member);
    }

    // The clamps run after all fields are read, so both read values and kept values end up in
    // range: font 40 becomes 32.
    font = clamp(font, 9, 32);
    bottom_frac = clamp(bottom_frac, 0.1, 0.8);
    right_w = clamp(right_w, 200, 900);
    // Split fractions of 0 or below stay 0, which means not set.
    bin_split = clamp_optional(bin_split, 0.1, 0.95);
    bin_split1 = clamp_optional(bin_split1, 0.05, 0.9);
    right_frac = clamp_optional(right_frac, 0.1, 0.7);
    // raw_bits falls back to 16 unless it is 16, 32 or 64. reg_width falls back to 64 unless it is
    // 8, 16 or 32, so 64 itself is kept too.
    if (raw_bits != 16 && raw_bits != 32 && raw_bits != 64)
        raw_bits = 16;
    if (reg_width != 8 && reg_width != 16 && reg_width != 32)
        reg_width = 64;
}
