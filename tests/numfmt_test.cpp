/*
 * Checks how numfmt reads number text in decimal, hex, octal, binary and quoted-character
 * notations, and how it formats hex, binary, characters, sign-extended values and tooltips. It
 * also checks textutil's path splitting, UTF-8 decoding and printable escaping. parse gives a
 * value and a byte width, and read tells why text is or is not a number. One loop runs a table of
 * parse cases; the other tests compare single calls with expected strings.
 */
#include "base/numfmt.h"
#include "base/textutil.h"

#include <gtest/gtest.h>

namespace {

// bytes is the width parse reports: 0 for decimal and suffix forms, 8 for a negative decimal, and
// otherwise the digits or characters written, rounded up to 1, 2, 4 or 8 bytes, so 0x001 gives 2
// and "abc" gives 4.
struct ParseCase {
    const char* text;
    bool ok;
    uint64_t value;
    int bytes;
};

// Underscores separate digits but are no number on their own. 0x takes at most sixteen digits,
// while the h form allows one more leading 0. Twenty decimal digits saturate, but twenty-one fail.
const ParseCase kParseCases[] = {
    { "  42  ", true, 42, 0 },
    { "- 42", false, 0, 0 },
    { "0x_ff", true, 255, 1 },
    { "1_000", true, 1000, 0 },
    { "_", false, 0, 0 },
    { "0x12345678901234567", false, 0, 0 },
    { "01234567890abcdefh", true, 0x1234567890abcdefull, 0 },
    { "012345678901234567h", false, 0, 0 },
    { "-1", true, ~0ull, 8 },
    { "-0x80", true, 0xFFFFFFFFFFFFFF80ull, 1 },
    { "'AB'", true, 0x4241, 2 },
    { "''", false, 0, 0 },
    { "'123456789'", false, 0, 0 },
    // Eight characters still fit: the full 64 bits, first character lowest.
    { "'abcdefgh'", true, 0x6867666564636261ull, 8 },
    { "'abcd'", true, 0x64636261, 4 },
    { "0b102", false, 0, 0 },
    { "101b", true, 5, 0 },
    { "0x10", true, 16, 1 },
    { "10h", true, 16, 0 },
    { "0q17", true, 15, 0 },
    { "17o", true, 15, 0 },
    { "0t99", true, 99, 0 },
    { "99d", true, 99, 0 },
    { "99999999999999999999", true, ~0ull, 0 },
    { "999999999999999999999", false, 0, 0 },
    // Order of the notations decides the ambiguous ones.
    { "0bh", true, 11, 0 },
    { "0b", true, 0, 0 },
    { "11b", true, 3, 0 },
    { "$", false, 0, 0 },
    { "$ff", true, 255, 1 },
    { "0h1234", true, 0x1234, 2 },
    { "0x001", true, 1, 2 },
    { "0x123456789", true, 0x123456789ull, 8 },
    { "0x12345678", true, 0x12345678, 4 },
    { "0b100000000", true, 256, 2 },
    { "0b11111111", true, 255, 1 },
    { "'a'", true, 0x61, 1 },
    { "ah", false, 0, 0 },
    { "+7", true, 7, 0 },
    { "-", false, 0, 0 },
    { "", false, 0, 0 },
    { "   ", false, 0, 0 },
    { "`abcde`", true, 0x6564636261ull, 8 },
    { "\"abc\"", true, 0x636261, 4 },
    { "'a\"", false, 0, 0 },
    { "0D12", true, 12, 0 },
    { "0d", true, 0, 0 },
    { "12z", false, 0, 0 },
    { "0X1F", true, 31, 1 },
};

TEST(NumfmtParse, TableOfNotations)
{
    for (const auto& c : kParseCases) {
        // value and bytes start as markers, so a failed parse that writes value is caught; bytes
        // is compared only when parse succeeds as the row expects.
        uint64_t value = 0xDEADBEEF;
        int bytes = -5;
        bool ok = numfmt::parse(c.text, &value, &bytes);
        EXPECT_EQ(ok, c.ok) << "text: [" << c.text << "]";
        if (ok && c.ok) {
            EXPECT_EQ(value, c.value) << "text: [" << c.text << "]";
            EXPECT_EQ(bytes, c.bytes) << "text: [" << c.text << "]";
        } else if (!ok) {
            EXPECT_EQ(value, 0xDEADBEEFu) << "value touched on failure: [" << c.text << "]";
        }
    }
}

// read() tells a number beyond 64 bits from no number; parse keeps taking
// the saturated ones.
TEST(NumfmtParse, ANumberBeyond64BitsIsToldApart)
{
    using numfmt::Read;
    // Seventeen digits before h or twenty decimal digits saturate. A 0x form of seventeen digits
    // is TooLarge when its first digit is nonzero and NoNumber when it starts with 0.
    const std::pair<const char*, Read> cases[] = {
        { "0xFFFFFFFFFFFFFFFF", Read::Number },        { "0x1FFFFFFFFFFFFFFFF", Read::TooLarge },
        { "0x00000000000000001", Read::NoNumber },     { "0x0FFFFFFFFFFFFFFFF", Read::NoNumber },
        { "99999999999999999999", Read::Saturated },
        { "18446744073709551615", Read::Number },      { "18446744073709551616", Read::Saturated },
        { "999999999999999999999", Read::TooLarge },   { "-0x10000000000000000", Read::TooLarge },
        { "1FFFFFFFFFFFFFFFFh", Read::Saturated },     { "'123456789'", Read::TooLarge },
        { "zz", Read::NoNumber },                      { "", Read::NoNumber },
    };
    for (const auto& [text, want] : cases) {
        uint64_t v = 0;
        int bytes = 0;
        EXPECT_EQ(int(numfmt::read(text, &v, &bytes)), int(want)) << text;
    }
    uint64_t v = 0;
    int bytes = 0;
    EXPECT_EQ(numfmt::read("0b" + std::string(65, '1'), &v, &bytes), Read::TooLarge);
}

TEST(NumfmtParse, SeventeenHexDigitsWithSuffixKeepLowBits)
{
    uint64_t v = 0;
    int bytes = -1;
    // The leading 0 makes seventeen digits, yet all sixteen significant ones come through.
    ASSERT_TRUE(numfmt::parse("0fedcba9876543210h", &v, &bytes));
    EXPECT_EQ(v, 0xfedcba9876543210ull);
}

TEST(NumfmtParse, LongBinarySuffixSaturates)
{
    uint64_t v = 0;
    int bytes = -1;
    // The b suffix saturates even at seventy digits, while the same overflow after 0b fails.
    ASSERT_TRUE(numfmt::parse(std::string(70, '1') + "b", &v, &bytes));
    EXPECT_EQ(v, ~0ull);
    ASSERT_FALSE(numfmt::parse("0b" + std::string(65, '1'), &v, &bytes));
}

TEST(NumfmtParse, NulBytesAreNoQuotes)
{
    uint64_t v = 0;
    int bytes = -1;
    EXPECT_FALSE(numfmt::parse(std::string("\0A\0", 3), &v, &bytes));
    EXPECT_EQ(v, 0u);
}

TEST(NumfmtFormat, Hex)
{
    // hex's width counts bytes, two digits each, so 20 gives forty digits; hex_digits' width
    // counts digits and only pads, never cuts.
    EXPECT_EQ(numfmt::hex(5, 2), "0x0005");
    EXPECT_EQ(numfmt::hex(0, 0), "0x0");
    EXPECT_EQ(numfmt::hex(0xABCDEF, 0), "0xABCDEF");
    EXPECT_EQ(numfmt::hex(~0ull, 8), "0xFFFFFFFFFFFFFFFF");
    EXPECT_EQ(numfmt::hex(5, 20), "0x" + std::string(39, '0') + "5");
    EXPECT_EQ(numfmt::hex_digits(0x1F), "1F");
    EXPECT_EQ(numfmt::hex_digits(0x1F, 4), "001F");
    EXPECT_EQ(numfmt::hex_digits(0), "0");
    // Notes show a single decimal digit bare, from 10 on in hex.
    EXPECT_EQ(numfmt::note_hex(9), "9");
    EXPECT_EQ(numfmt::note_hex(10), "0xA");
    EXPECT_EQ(numfmt::hex_digits(~0ull, 4), "FFFFFFFFFFFFFFFF");
}

// The parts of a path at a bare name, the root, a dot in a folder; UTF-8
// at the bounds of well-formed; each escaping rule where the two differ.
TEST(TextUtil, PathPartsUtf8AndPrintableText)
{
    using textutil::BareName;
    const size_t none = std::string::npos;
    // extension_dot is the index, in the whole path, of the last dot in the base name: a dot in a
    // folder is ignored, and .rc counts. BareName picks an empty or . folder for a bare name.
    const struct {
        const char* path;
        const char* base;
        const char* folder;
        const char* folder_or_dot;
        size_t ext;
    } paths[] = {
        { "a.asm", "a.asm", "", ".", 1 },     { "/x", "x", "/", "/", none },
        { "/d.v/prog", "prog", "/d.v", "/d.v", none }, { "d/.rc", ".rc", "d", "d", 2 },
        { "d/b.tar.gz", "b.tar.gz", "d", "d", 7 },  { "d/", "", "d", "d", none },
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(textutil::base_name(p.path), p.base);
        EXPECT_EQ(textutil::folder_name(p.path, BareName::Empty), p.folder);
        EXPECT_EQ(textutil::folder_name(p.path, BareName::Dot), p.folder_or_dot);
        EXPECT_EQ(textutil::extension_dot(p.path), p.ext);
    }

    std::string s = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\x80";
    std::vector<uint32_t> points;
    // utf8_next decodes one character and moves i past it; the trailing stray 0x80 byte comes back
    // as 0x80.
    for (size_t i = 0; i < s.size();)
        points.push_back(textutil::utf8_next(s, &i));
    EXPECT_EQ(points, (std::vector<uint32_t> { 'a', 0xE4, 0x20AC, 0x1F600, 0x80 }));

    // Terminal writes tab and backslash as \x09 and \x5C where Window keeps them; ill-formed UTF-8
    // is escaped byte by byte in both.
    const struct {
        const char* in;
        const char* window;
        const char* terminal;
    } shown[] = {
        { "a\tb\\c", "a\tb\\c", "a\\x09b\\x5Cc" },
        { "\x1B[0m\x7F\x1F ~", "\\x1B[0m\\x7F\\x1F ~", "\\x1B[0m\\x7F\\x1F ~" },
        { "\xC2\x9B\xC2\x9F \xC2\xA0\xDF\xBF", "\xC2\x9B\xC2\x9F \xC2\xA0\xDF\xBF",
          "\\xC2\\x9B\\xC2\\x9F \xC2\xA0\xDF\xBF" },
        { "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF" },
        // A surrogate, past U+10FFFF, overlong forms, a sequence cut short.
        { "\xED\xA0\x80\xF4\x90\x80\x80", "\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80",
          "\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80" },
        { "\xE0\x80\xAF\xC1\xBF\xE2\x82", "\\xE0\\x80\\xAF\\xC1\\xBF\\xE2\\x82",
          "\\xE0\\x80\\xAF\\xC1\\xBF\\xE2\\x82" },
    };
    for (const auto& t : shown) {
        SCOPED_TRACE(t.in);
        EXPECT_EQ(textutil::printable(t.in, textutil::Escape::Window), t.window);
        EXPECT_EQ(textutil::printable(t.in, textutil::Escape::Terminal), t.terminal);
    }
    EXPECT_EQ(textutil::printable(std::string("a\0b", 3), textutil::Escape::Window), "a\\x00b");
}

TEST(NumfmtFormat, BinGroupsFromTheRight)
{
    // Width counts bits, grouped in fours from the right, so 6 bits lead with a group of two; a
    // width of zero or less gives empty text.
    EXPECT_EQ(numfmt::bin(0x41, 8), "0100 0001");
    EXPECT_EQ(numfmt::bin(0x3F, 6), "11 1111");
    EXPECT_EQ(numfmt::bin(5, 0), "");
    EXPECT_EQ(numfmt::bin(5, -3), "");
    EXPECT_EQ(numfmt::bin(1, 4), "0001");
    // Wider than the value: the positions above its 64 bits are zeros.
    std::string wide;
    for (int group = 0; group < 16; ++group)
        wide += "0000 ";
    EXPECT_EQ(numfmt::bin(1, 68), wide + "0001");
}

TEST(NumfmtFormat, Chars)
{
    // The low byte is the first character, and zero bytes above it are dropped. A zero low byte, a
    // byte outside printable ASCII, or width 0 gives empty text.
    EXPECT_EQ(numfmt::chars(0x4241, 4), "AB");
    EXPECT_EQ(numfmt::chars(0x0041, 2), "A");
    EXPECT_EQ(numfmt::chars(0x4100, 2), "");
    EXPECT_EQ(numfmt::chars(0x0A41, 2), "");
    EXPECT_EQ(numfmt::chars(0x7E41, 2), "A~");
    EXPECT_EQ(numfmt::chars(0x7F41, 2), "") << "DEL is not shown as a character";
    EXPECT_EQ(numfmt::chars(0x41, 0), "");
    EXPECT_EQ(numfmt::chars(0x80, 1), "");
}

TEST(NumfmtFormat, SignExtension)
{
    // Widths 1, 2 and 4 sign-extend from their top bit; width 3 leaves 0xFF as 255.
    EXPECT_EQ(numfmt::sign(0xFF, 1), -1);
    EXPECT_EQ(numfmt::sign(0x7F, 1), 127);
    EXPECT_EQ(numfmt::sign(0x8000, 2), -32768);
    EXPECT_EQ(numfmt::sign(0xFFFFFFFE, 4), -2);
    EXPECT_EQ(numfmt::sign(0xFF, 3), 0xFF);
}

TEST(NumfmtFormat, Tooltips)
{
    // Signed values appear in brackets when the top bit is set, and binary appears only for widths
    // up to two bytes. Width 0 takes the smallest of 1, 2, 4 or 8 bytes that holds the value, so
    // 0xFF shows -1.
    EXPECT_EQ(numfmt::tip(65, 0), "0x41 = 65  \xC2\xB7  'A'  \xC2\xB7  0100 0001");
    EXPECT_EQ(numfmt::tip(0xFFFE, 2), "0xFFFE = 65534 (-2)  \xC2\xB7  1111 1111 1111 1110");
    EXPECT_EQ(numfmt::tip(0x80, 1), "0x80 = 128 (-128)  \xC2\xB7  1000 0000");
    EXPECT_EQ(numfmt::tip(0x4241, 2), "0x4241 = 16961  \xC2\xB7  'AB'  \xC2\xB7  0100 0010 0100 0001");
    // Wide values never show binary digits.
    EXPECT_EQ(numfmt::tip(0x12345678, 4), "0x12345678 = 305419896");
    EXPECT_EQ(numfmt::tip(0x8000000000000000ull, 8),
              "0x8000000000000000 = 9223372036854775808 (-9223372036854775808)");
    // The width picked for a value of width 0 changes at each power of 256.
    EXPECT_EQ(numfmt::tip(0xFF, 0), "0xFF = 255 (-1)  \xC2\xB7  1111 1111");
    EXPECT_EQ(numfmt::tip(0x100, 0), "0x100 = 256  \xC2\xB7  0000 0001 0000 0000");
    EXPECT_EQ(numfmt::tip(0xFFFF, 0), "0xFFFF = 65535 (-1)  \xC2\xB7  1111 1111 1111 1111");
    EXPECT_EQ(numfmt::tip(0x10000, 0), "0x10000 = 65536");
    EXPECT_EQ(numfmt::tip(0xFFFFFFFFull, 0), "0xFFFFFFFF = 4294967295 (-1)");
    EXPECT_EQ(numfmt::tip(0x100000000ull, 0), "0x100000000 = 4294967296");
}

} // namespace
