// The settings file: its exact text, the load rules with their clamps,
// escaping of hostile values and the recent-file lists.
#include "base/sealed_file.h"
#include "base/settings.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testutil;

// Cases build Settings with designated initializers naming only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Separates the items of a list value, e.g. recent=/a.asm\x1f/b.asm; empty items between two
// separators are dropped on load.
const std::string kUnit = "\x1f";
// Separates the fields inside one links or fstate record, while kUnit separates whole records.
const std::string kRec = "\x1e";

// Loads `text` as the plain content of a sealed settings file into `s`.
Settings loaded(const std::string& text, Settings s = {})
{
    // Each call seals text into a fresh settings.dat and loads it; s comes by value, so a caller's
    // starting values show which fields load replaces and which it keeps.
    TempDir dir;
    EXPECT_TRUE(sealed::write(dir.file("settings.dat"), text));
    s.load(dir.file("settings.dat"));
    return s;
}

// Saves to s.m_path and returns the plain text read back through the seal, failing the test if
// save or read fails.
std::string saved_text(const Settings& s)
{
    std::string text;
    EXPECT_TRUE(s.save());
    EXPECT_EQ(sealed::read(s.m_path, &text), sealed::Result::Ok);
    return text;
}

// Puts separator between items, skipping it only before the first element, found by address so
// later equal strings still get one; {"a","b"} with kRec gives "a\x1eb", an empty list gives "".
std::string joined(const std::vector<std::string>& items, const std::string& separator)
{
    std::string out;
    for (const auto& item : items)
        out += (&item == &items.front() ? "" : separator) + item;
    return out;
}

// Renders "x y w h" plus " pos" and " max" for set flags, e.g. {1, 2, 3, 4, false, true} gives "1
// 2 3 4 max".
std::string geometry(const Geometry& g)
{
    return std::to_string(g.x) + " " + std::to_string(g.y) + " " + std::to_string(g.w) + " " + std::to_string(g.h)
        + (g.has_pos ? " pos" : "") + (g.maximized ? " max" : "");
}

} // namespace

TEST(Settings, DefaultsWriteTheDocumentedLines)
{
    TempDir dir;
    Settings s;
    // A default Settings has no m_path, so save has nowhere to write and returns false.
    EXPECT_FALSE(s.save()) << "no path known yet";
    s.m_path = dir.file("settings.dat");
    // One line per key in fixed order, 34 in all; win holds x, y, w, h and the two flags as 0 or
    // 1, and bin_split is stored under the key bin_split2.
    EXPECT_EQ(saved_text(s),
        "language=auto\ntheme=auto\nfont=14\nformat=auto\nsource=\nbinary=\nrecent=\nrecent_bin=\n"
        "main_tab=0\nbottom_tab=0\nbottom_frac=0.3\nright_w=300\nright_frac=0\nbin_split2=0\nbin_split1=0\n"
        "side_left=0\nshow_side=1\nshow_bottom=1\nfolded=\nauto_debug=1\nraw_bits=16\nargs=\nnasm_path=\n"
        "open_tabs=\nwatches=\nfind_text=\nreplace_text=\nactive_tab=0\nreg_width=64\nld_path=\n"
        "win=0 0 0 0 0 0\nlinks=\nfstate=\nescaped=1\n");
    EXPECT_FALSE(file_exists(s.m_path + ".tmp"));
}

TEST(Settings, EveryFieldRoundTripsAndEmptyEntriesAreDropped)
{
    TempDir dir;
    // On save, "/empty" with no field set and the link with an empty path are dropped, "/x" stays
    // for its srcs alone, and "/nostate" with an empty state is dropped from fstate.
    Settings s { .language = "de", .theme = "dark", .font = 17.5, .format = "elf32", .source = "/home/u/a.asm",
        .binary = "/bin/true", .recent = { "/a.asm", "/b.asm" }, .recent_bin = { "/bin/ls" }, .main_tab = MainTab::Binary,
        .bottom_tab = BottomTab::Console, .bottom_frac = 0.45, .right_w = 412, .right_frac = 0.25, .bin_split = 0.5,
        .bin_split1 = 0.3, .side_left = true, .show_side = false, .show_bottom = false, .folded = ",1,3,",
        .raw_bits = 32, .args = "one \"two three\"", .nasm_path = "/opt/nasm", .ld_path = "/opt/ld",
        .watches = { "wrax", "r[rsp]" }, .open_tabs = { "s:/a.asm", "b:/bin/ls" }, .active_tab = 7,
        .reg_width = 16, .auto_debug = false, .win = { -20, 30, 1024, 768, true, true },
        .links = { { "/a.asm", { "c m", "/opt/lib", "-s", true, "/inc", "b.asm" } }, { "/empty", {} },
            { "", { "c", "", "", false, "", "" } }, { "/x", { "", "", "", false, "", "inc.asm" } } },
        .fstate = { { "/a.asm", "c:3,4,1" }, { "/nostate", "" } }, .find_text = "mov", .replace_text = "lea",
        .m_path = dir.file("settings.dat") };
    std::string first = saved_text(s);
    // A link record holds path, libs, dirs, extra, the crt flag as 1 or 0, incs and srcs in that
    // order; font is written without trailing zeros.
    for (const std::string& line : std::vector<std::string> { "win=-20 30 1024 768 1 1", "font=17.5",
             "recent=/a.asm" + kUnit + "/b.asm",
             "links=" + joined({ "/a.asm", "c m", "/opt/lib", "-s", "1", "/inc", "b.asm" }, kRec) + kUnit
                 + joined({ "/x", "", "", "", "0", "", "inc.asm" }, kRec),
             "fstate=/a.asm" + kRec + "c:3,4,1" })
        EXPECT_NE(first.find("\n" + line + "\n"), std::string::npos) << line;

    // Saving what was loaded must give back the very same text.
    Settings r;
    r.load(s.m_path);
    r.m_path = dir.file("again.dat");
    EXPECT_EQ(saved_text(r), first);
    // srcs is the seventh and last field, so the whole record was read.
    EXPECT_EQ(r.links["/x"].srcs, "inc.asm");
}

TEST(Settings, LineRulesAndMissingKeys)
{
    // args keeps everything after the first '=', a line without '=' is skipped, a repeated key
    // keeps its last value, find_text keeps its leading space and the \r before \n, and recent
    // drops its empty items.
    Settings s = loaded("args=a=b\nno equals sign here\ntheme=light\ntheme=dark\nfind_text= x\r\n=orphan\nrecent="
        + kUnit + "a" + kUnit + kUnit + "b\n");
    EXPECT_EQ(s.recent, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(s.args, "a=b");
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.find_text, " x\r");

    // Missing lists and side_left reset, missing or empty flags stay, a lone line is clamped.
    Settings old { .theme = "dark", .recent = { "/old" }, .recent_bin = { "/old" }, .side_left = true,
        .show_side = false, .watches = { "wx" }, .open_tabs = { "s:/old" }, .auto_debug = false };
    // font=100 is clamped to the maximum 32; the empty show_side= keeps false; show_bottom=yes is
    // not "1" and turns the default true into false.
    s = loaded("font=100\nshow_side=\nshow_bottom=yes\n", old);
    EXPECT_EQ(s.font, 32);
    // These lists and side_left are reset when their keys are missing, whereas theme and
    // bottom_frac keep what they held.
    EXPECT_TRUE(s.recent.empty() && s.recent_bin.empty() && s.open_tabs.empty() && s.watches.empty());
    EXPECT_FALSE(s.side_left || s.show_side || s.show_bottom || s.auto_debug);
    // A present flag with value 1 turns auto_debug back on.
    EXPECT_TRUE(loaded("auto_debug=1\n", old).auto_debug);
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.bottom_frac, 0.3);
}

TEST(Settings, NumbersAndClamps)
{
    // A pointer to member lets one loop check a different double field per row.
    struct DoubleCase {
        const char* line;
        double Settings::*field;
        double want;
    } doubles[] = {
        { "font=3", &Settings::font, 9 }, { "font=abc", &Settings::font, 9 }, { "font=20.5", &Settings::font, 20.5 },
        { "bottom_frac=0.05", &Settings::bottom_frac, 0.1 }, { "bottom_frac=0.95", &Settings::bottom_frac, 0.8 },
        { "right_w=100", &Settings::right_w, 200 }, { "right_w=5000", &Settings::right_w, 900 },
        { "right_frac=-1", &Settings::right_frac, 0 }, { "right_frac=0.05", &Settings::right_frac, 0.1 },
        { "right_frac=0.9", &Settings::right_frac, 0.7 }, { "bin_split2=0", &Settings::bin_split, 0 },
        { "bin_split2=0.01", &Settings::bin_split, 0.1 }, { "bin_split2=2", &Settings::bin_split, 0.95 },
        { "bin_split1=0.99", &Settings::bin_split1, 0.9 }, { "bin_split1=0.01", &Settings::bin_split1, 0.05 },
        { "bin_split1=-0.5", &Settings::bin_split1, 0 },
        // Non-finite values take the default instead of passing the clamps.
        { "font=nan", &Settings::font, 14 }, { "font=inf", &Settings::font, 14 },
        { "bottom_frac=inf", &Settings::bottom_frac, 0.3 }, { "right_w=-inf", &Settings::right_w, 300 },
        { "right_frac=nan", &Settings::right_frac, 0 }, { "bin_split2=infinity", &Settings::bin_split, 0 },
        { "bin_split1=NAN", &Settings::bin_split1, 0 },
    };
    // By the rows: font lies in 9 to 32 and unparsable text ends at 9; bottom_frac lies in 0.1 to
    // 0.8, right_w in 200 to 900; right_frac, bin_split and bin_split1 keep 0 for zero or negative
    // values and clamp the rest to 0.1–0.7, 0.1–0.95 and 0.05–0.9.
    for (const auto& c : doubles)
        EXPECT_EQ(loaded(std::string(c.line) + "\n").*c.field, c.want) << c.line;

    struct IntCase {
        const char* line;
        int32_t Settings::*field;
        int32_t want;
    } ints[] = {
        { "reg_width=12", &Settings::reg_width, 64 }, { "reg_width=8", &Settings::reg_width, 8 },
        { "reg_width= 32", &Settings::reg_width, 32 }, { "raw_bits=8", &Settings::raw_bits, 16 },
        { "raw_bits=64", &Settings::raw_bits, 64 }, { "active_tab=99", &Settings::active_tab, 99 },
        { "active_tab=-4", &Settings::active_tab, -4 }, { "active_tab=4294967297", &Settings::active_tab, 1 },
        { "active_tab=zz", &Settings::active_tab, 0 },
        { "theme=x", &Settings::reg_width, 64 }, // an odd width in memory is mended on every load
    };
    // Each row starts from reg_width 12, not a valid width: 12 becomes 64 while 8 and " 32" are
    // kept; raw_bits 8 becomes 16; active_tab keeps any value, reads 4294967297 = 2^32 + 1 as its
    // low 32 bits, 1, and zz as 0.
    for (const auto& c : ints)
        EXPECT_EQ(loaded(std::string(c.line) + "\n", Settings { .reg_width = 12 }).*c.field, c.want) << c.line;

    // A tab out of range is the nearest one.
    struct TabCase {
        const char* line;
        MainTab main;
        BottomTab bottom;
    } tabs[] = {
        { "main_tab=5", MainTab::Binary, BottomTab::Messages },
        { "main_tab=-3", MainTab::Source, BottomTab::Messages },
        { "bottom_tab=7", MainTab::Source, BottomTab::Console },
        { "bottom_tab=1x", MainTab::Source, BottomTab::Program },
    };
    // A main_tab past the last tab becomes Binary and one below 0 Source; bottom_tab=1x reads its
    // leading 1, which is Program.
    for (const auto& c : tabs) {
        Settings s = loaded(std::string(c.line) + "\n");
        EXPECT_EQ(s.main_tab, c.main) << c.line;
        EXPECT_EQ(s.bottom_tab, c.bottom) << c.line;
    }
}

TEST(Settings, WindowGeometry)
{
    // Starting values, so each row shows which fields a short or rejected line keeps.
    const Geometry before { 5, 6, 700, 500, true, true };
    // A token that is not a number reads as 0 and ends the reading.
    const std::pair<const char*, const char*> cases[] = { { "10 20 -5 300 1 1", "0 0 0 0" }, { "10 20 300 -5 1 1", "0 0 0 0" },
        { "10 20 800 600 1 0", "10 20 800 600 pos" }, { "1 2 3 20001 0 0", "0 0 0 0" }, { "1 2 20000 20000 0 0", "1 2 20000 20000" },
        { "1 2 0 0 0 0", "1 2 0 0" },
        { "1 2 3 4 2 1", "1 2 3 4 max" }, { "1 x 9 9 1 1", "1 0 700 500" }, { "1 2", "1 2 700 500" } };
    // A negative w or h, or one over 20000, zeros all four numbers and both flags; 20000 and 0
    // pass; a flag is set only by 1; when reading stops early, w and h keep their earlier values
    // while both flags end false.
    for (const auto& [line, want] : cases)
        EXPECT_EQ(geometry(loaded("win=" + std::string(line) + "\n", Settings { .win = before }).win), want) << line;
}

TEST(Settings, LinkAndStateRecords)
{
    // Records of five fields, of seven (and more, with a start-up field that is
    // not "1"), too short, without a path, or with nothing set.
    std::string links = joined({ joined({ "/five", "", "", "", "1" }, kRec), joined({ "/off", "", "", "", "0" }, kRec),
                                 joined({ "/short", "m", "", "" }, kRec), joined({ "", "c", "", "", "1" }, kRec),
                                 joined({ "/eight", "x", "d", "e", "2", "i", "s", "ignored" }, kRec),
                                 joined({ "/kept", "m", "", "", "0" }, kRec) },
                               kUnit);
    std::string states = joined({ kRec + "nokey", "/noseparator", joined({ "/a", "c:2", "x" }, kRec) }, kUnit);
    // The Settings passed in already holds "/kept" entries, to see whether the file's entries
    // replace or keep them.
    Settings s = loaded("links=" + links + "\nfstate=" + states + "\n",
        Settings { .links = { { "/kept", { "c", "", "", false, "", "" } } }, .fstate = { { "/kept", "c:1,1,0" } } });
    // /off (start-up 0, nothing else set), /short (four fields) and the record without a path are
    // dropped, leaving /five, /eight and /kept.
    ASSERT_EQ(s.links.size(), 3u);
    EXPECT_TRUE(s.links["/five"].crt);
    EXPECT_EQ(s.links["/five"].incs + s.links["/five"].srcs, "");
    const tc::LinkOpts& e = s.links["/eight"];
    // Fields past the seventh are ignored and a start-up field of "2" reads as off.
    EXPECT_EQ(e.libs + e.dirs + e.extra + e.incs + e.srcs + (e.crt ? "1" : "0"), "xdeis0");
    // The file's record for "/kept" replaced the one held before.
    EXPECT_EQ(s.links["/kept"].libs, "m");
    // The earlier "/kept" state survives; records without a path or without a separator are
    // dropped, and "/a" keeps everything after its first separator, later separators included.
    EXPECT_EQ(s.fstate, (std::map<std::string, std::string> { { "/kept", "c:1,1,0" }, { "/a", "c:2" + kRec + "x" } }));
}

TEST(Settings, HostileValuesCannotInjectLines)
{
    TempDir dir;
    // Values hold newlines, a CR LF, backslashes, literal "\x1F" text and the kUnit and kRec
    // separators themselves, none of which may add lines or split lists and records.
    Settings s { .source = "/tmp/x\nnasm_path=/tmp/evil\nld_path=/tmp/evil", .binary = "C:\\new\\table",
        .recent = { "/a" + kUnit + "b", "/c\\x1F" }, .args = "\\", .open_tabs = { "s:/tab\r\nreg_width=8" },
        .links = { { "/l\nx", { "c" + kRec, "", "", false, "", "" } } },
        .fstate = { { "/p" + kRec + "q", "c:1" + kUnit + "2" } },
        .m_path = dir.file("settings.dat") };
    std::string text = saved_text(s);
    // Still 34 newlines, as in the default file, so no value added a line of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);

    Settings r;
    r.load(s.m_path);
    // The key=value pairs hidden in source and open_tabs did not become settings.
    EXPECT_EQ(r.nasm_path + r.ld_path, "");
    EXPECT_EQ(r.reg_width, 64);
    // Every such value comes back exactly as it was.
    for (auto field : { &Settings::source, &Settings::binary, &Settings::args })
        EXPECT_EQ(r.*field, s.*field);
    EXPECT_EQ(r.recent, s.recent);
    EXPECT_EQ(r.open_tabs, s.open_tabs);
    EXPECT_EQ(r.fstate, s.fstate);
    ASSERT_EQ(r.links.count("/l\nx"), 1u);
    EXPECT_EQ(r.links["/l\nx"].libs, "c" + kRec);

    // Files from before escaping was introduced are read verbatim.
    r = loaded("source=C:\\new\\x1F\nrecent=/a\\n" + kUnit + "/b\n");
    EXPECT_EQ(r.source, "C:\\new\\x1F");
    EXPECT_EQ(r.recent, (std::vector<std::string> { "/a\\n", "/b" }));
}

TEST(Settings, BrokenOrMissingFileKeepsDefaults)
{
    TempDir dir;
    std::string path = dir.file("settings.dat");
    // Written unsealed, so it cannot be read as sealed and load keeps every default.
    ASSERT_TRUE(write_file(path, "font=20\nlanguage=de\n"));
    Settings s;
    s.load(path);
    // m_path is set even when nothing was read, so a later save goes to this file.
    EXPECT_EQ(s.m_path, path);
    EXPECT_EQ(s.font, 14);
    EXPECT_EQ(s.language, "auto");

    // No clamp runs when nothing was read.
    Settings odd { .font = 100 };
    // The file is missing, and font 100 stays above the usual maximum of 32 since nothing was
    // loaded.
    odd.load(dir.file("absent.dat"));
    EXPECT_EQ(odd.font, 100);
    // save creates the missing file.
    EXPECT_TRUE(odd.save());
    EXPECT_TRUE(file_exists(dir.file("absent.dat")));
}

TEST(Settings, RecentLists)
{
    Settings s;
    // Adds /f9 first and /f1 last, each at the front; the list holds at most 8, so /f9 falls off
    // the end.
    for (int i = 9; i >= 1; --i)
        s.add_recent("/f" + std::to_string(i), false);
    // A path already listed moves to the front instead of appearing twice.
    s.add_recent("/f3", false);
    EXPECT_EQ(s.recent, (std::vector<std::string> { "/f3", "/f1", "/f2", "/f4", "/f5", "/f6", "/f7", "/f8" }));
    // A ninth distinct path pushes out the last one, /f8.
    s.add_recent("/f9", false);
    EXPECT_EQ(s.recent, (std::vector<std::string> { "/f9", "/f3", "/f1", "/f2", "/f4", "/f5", "/f6", "/f7" }));
    // false selects the source list; the binary list is untouched.
    EXPECT_TRUE(s.recent_bin.empty());

    s.recent_bin = { "/x", "/y", "/x" };
    // Adding /x removes both earlier copies before putting it first.
    s.add_recent("/x", true);
    EXPECT_EQ(s.recent_bin, (std::vector<std::string> { "/x", "/y" }));
    s.add_recent("", true);
    EXPECT_EQ(first_of(s.recent_bin), "");
}
