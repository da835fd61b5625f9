/*
 * Exercises Editor through Ed, a subclass whose undo clock is a plain field the test advances by
 * hand, so pauses between edits are exact. The groups cover loading and writing text with its line
 * ends and byte-order mark, undo grouping and the modified flag, breakpoints following edits,
 * editing commands, clipboard and block (column) selection, search and replace, and scoped
 * assembler labels. Clipboard tests run under the DummyVideo fixture and set the clipboard with
 * SDL calls. The last test drives the editor and Model, a flat-string copy of its undo rules, with
 * the same random edits and compares them after every step.
 */
#include "dummy_video.h"
#include "editor/editor.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using Pos = Editor::Pos;

// An editor whose undo clock the test moves by hand.
struct Ed : Editor {
    // Unsigned, so adding past its maximum wraps to small values.
    uint32_t now = 100000;
    explicit Ed(const std::string& t = {})
    {
        // The lambda reads now on every call, so a test changes the time just by adding to the
        // field; no further call to set_clock is needed.
        set_clock([this] { return now; });
        // Loading through set_text is expected to leave modified() false and the undo history
        // empty.
        set_text(t);
    }
    // Each byte goes to text_input on its own, the way single keystrokes arrive. A multi-byte
    // UTF-8 character passed here would arrive split, so tests hand such characters to text_input
    // whole.
    void type(const std::string& s)
    {
        for (char c : s) {
            // The byte followed by a terminator makes a one-character C string.
            const char one[2] = { c, 0 };
            text_input(one);
        }
    }
};

// Builds n lines "l0\n", "l1\n" and so on, each ending in a line feed, so the editor sees n + 1
// lines with the last one empty. For example, lines_text(2) is "l0\nl1\n", which is 3 lines.
std::string lines_text(int n, const char* prefix = "l")
{
    std::string t;
    for (int i = 0; i < n; ++i)
        t += prefix + std::to_string(i) + "\n";
    return t;
}

// ---------------------------------------------------------------- text model

TEST(EditorText, SetTextAndTextRoundTrip)
{
    struct Case {
        const char* in;
        int lines;
        const char* out;
        const char* first = "";  // line 0, when given
    } cases[] = {
        { "", 1, "" },
        { "a\r\nb\r\n", 3, "a\nb\n" },
        { "abc", 1, "abc\n" },
        { "abc\n", 2, "abc\n" },
        { "\n\n", 3, "\n\n" },
        // The byte-order mark belongs to the file, not to the first line.
        { "\xEF\xBB\xBF" "ab\n", 2, "\xEF\xBB\xBF" "ab\n", "ab" },
        { "\xEF\xBB\xBF", 1, "\xEF\xBB\xBF" },
        { "a\xEF\xBB\xBF", 1, "a\xEF\xBB\xBF\n", "a\xEF\xBB\xBF" },
    };
    // text() adds a final line feed where the input has none, so "abc" comes back as "abc\n". The
    // empty text stays empty, and a text that already ends in a line feed gains nothing.
    for (const auto& c : cases) {
        Ed e(c.in);
        EXPECT_EQ(e.line_count(), c.lines) << c.in;
        EXPECT_EQ(e.text(), c.out) << c.in;
        if (*c.first) {
            EXPECT_EQ(e.line(0), c.first) << c.in;
        }
        // Loading is not a change.
        EXPECT_FALSE(e.modified());
    }
}

// The file's own line ends come back as they were: each style is a line
// break in the editor, the first found is the style written, and a final
// line end only where the text has one. Mixed styles are told, to be said
// when they are written as one.
TEST(EditorText, FileTextKeepsTheFilesLineEnds)
{
    using Eol = Editor::Eol;
    // For each case: the input, the expected line count, the line-end style, whether styles are
    // mixed, and file_text when it differs from the input.
    const struct {
        const char* in;
        int lines;
        Eol eol;
        bool mixed;
        const char* file; // file_text, when it differs from `in`
    } cases[] = {
        { "", 1, Eol::Lf, false, nullptr },
        { "a\nb", 2, Eol::Lf, false, nullptr },
        { "a\r\nb\r\n", 3, Eol::CrLf, false, nullptr },
        { "a\r\nb", 2, Eol::CrLf, false, nullptr },
        { "a\rb\r", 3, Eol::Cr, false, nullptr },
        { "\r\r\n", 3, Eol::Cr, true, "\r\r" },
        { "\xEF\xBB\xBF" "a\r\n", 2, Eol::CrLf, false, nullptr },
        { "a\nb\r\nc\rd", 4, Eol::Lf, true, "a\nb\nc\nd" },
    };
    // In "\r\r\n" the first line end found is a lone CR, so Cr is the style. The CR LF that
    // follows makes the text mixed, and both line ends are written back as CR.
    for (const auto& c : cases) {
        Ed e(c.in);
        EXPECT_EQ(e.line_count(), c.lines) << c.in;
        EXPECT_EQ(e.eol(), c.eol) << c.in;
        EXPECT_EQ(e.mixed_eol(), c.mixed) << c.in;
        EXPECT_EQ(e.file_text(), c.file ? c.file : c.in) << c.in;
        // Whatever the file's style, text() only ever holds line feeds.
        EXPECT_EQ(e.text().find('\r'), std::string::npos) << c.in;
    }
}

// 5000 line-feed-ended lines give 5001 lines, far more than one chunk of lines, so lookups and
// text() must join chunks correctly.
TEST(EditorText, LargeTextSplitsIntoLines)
{
    Ed e(lines_text(5000));
    ASSERT_EQ(e.line_count(), 5001);
    EXPECT_EQ(e.line(0), "l0");
    EXPECT_EQ(e.line(2777), "l2777");
    EXPECT_EQ(e.line(4999), "l4999");
    EXPECT_EQ(e.text(), lines_text(5000));
}

TEST(EditorText, SetTextKeepsDecorationsOfLinesThatStillExist)
{
    Ed e(lines_text(10));
    e.breakpoints = { 1, 5, 9, 10 };
    e.marks[2] = { true, "bad" };
    e.marks[8] = { false, "hm" };
    e.code_lines = { 0, 7 };
    e.pc_line = 3;
    const int gen = e.generation();
    e.set_text(lines_text(5));  // 6 lines: 0..5
    EXPECT_EQ(e.breakpoints, (std::set<int> { 1, 5 }));
    ASSERT_EQ(e.marks.size(), 1u);
    EXPECT_EQ(e.marks.at(2).msg, "bad");
    EXPECT_EQ(e.code_lines, (std::set<int> { 0 }));
    EXPECT_EQ(e.pc_line, -1);
    EXPECT_GT(e.generation(), gen);
}

// ---------------------------------------------------------------- undo

TEST(EditorUndo, TypingGroupsByPauses)
{
    // "a" and "b" are separated by the given pause, and "c" always follows 1199 ms after "b", so
    // it joins b's step.
    struct Case {
        uint32_t pause;
        int steps;
    } cases[] = { { 0, 1 }, { 1199, 1 }, { 1200, 2 } };
    // Pauses of 0 and 1199 keep all three keys in one step, and 1200 splits after "a". One undo
    // then leaves either the empty text or "a\n".
    for (const auto& c : cases) {
        Ed e;
        e.type("a");
        e.now += c.pause;
        e.type("b");
        e.now += 1199;
        e.type("c");
        EXPECT_EQ(e.undo_depth(), c.steps) << c.pause;
        e.undo();
        EXPECT_EQ(e.text(), c.steps == 1 ? "" : "a\n") << c.pause;
    }
}

// Starting 256 ms below the wrap, twenty keys 1000 ms apart span 20 seconds. Each gap is measured
// from the previous key, and the unsigned difference stays 1000 across the wrap, so everything
// remains a single step.
TEST(EditorUndo, GroupOutlastsAnyLengthAndSurvivesTickWrap)
{
    Ed e;
    e.now = 0xFFFFFF00u;
    for (int i = 0; i < 20; ++i) {
        e.type("x");
        e.now += 1000;  // wraps past zero half way
    }
    EXPECT_EQ(e.undo_depth(), 1);
}

// Typing, backspace and typing are different kinds, so each run is its own step even with no
// pause: "ab", the backspace and "cd" give three steps.
TEST(EditorUndo, KindsSplitSteps)
{
    Ed e;
    e.type("ab");
    e.backspace();
    e.type("cd");
    EXPECT_EQ(e.undo_depth(), 3);
    EXPECT_EQ(e.text(), "acd\n");
    e.undo();
    EXPECT_EQ(e.text(), "a\n");
    e.undo();
    EXPECT_EQ(e.text(), "ab\n");
    e.undo();
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(e.redo_depth(), 3);
    e.redo();
    EXPECT_EQ(e.text(), "ab\n");
    e.type("z");  // the first edit after undo/redo always pushes, clearing redo
    EXPECT_EQ(e.redo_depth(), 0);
    EXPECT_EQ(e.text(), "abz\n");
}

// A multi-byte character and a line feed each open a step, and the typing after them opens
// another: a, é, b, line feed and c make five steps.
TEST(EditorUndo, MultiByteCharacterAndLineFeedAreStepsOfTheirOwn)
{
    Ed e;
    e.type("a");
    e.text_input("é");
    e.type("b");
    e.text_input("\n");
    e.type("c");
    EXPECT_EQ(e.undo_depth(), 5);
}

// Each newline is its own step, so 401 of them overflow the 400-step history and the oldest step
// is dropped.
TEST(EditorUndo, HistoryIsLimitedTo400)
{
    Ed e;
    for (int i = 0; i < 401; ++i)
        e.newline();
    EXPECT_EQ(e.undo_depth(), 400);
    while (e.undo_depth() > 0)
        e.undo();
    EXPECT_EQ(e.line_count(), 2);  // the first line break is beyond the history
    EXPECT_EQ(e.redo_depth(), 400);
}

// Undo after marking the text saved makes it modified again. Undo restores the caret from before
// the edit, (0,3), and redo restores the caret after it, (0,4).
TEST(EditorUndo, UndoAndRedoCountAsChanges)
{
    Ed e("abc");
    e.move_caret({ 0, 3 }, false);
    e.type("d");
    e.set_modified(false);
    int gen = e.generation();
    e.undo();
    EXPECT_TRUE(e.modified());
    EXPECT_GT(e.generation(), gen);
    EXPECT_EQ(e.caret(), (Pos { 0, 3 }));
    gen = e.generation();
    e.redo();
    EXPECT_GT(e.generation(), gen);
    EXPECT_EQ(e.caret(), (Pos { 0, 4 }));
    EXPECT_FALSE(e.modified()) << "redo returned to the saved text";
}

// modified() compares the current text with the saved one rather than counting edits. Typing "x"
// and deleting it again returns to the unmodified state, and so does undoing back to the loaded
// text.
TEST(EditorUndo, ModifiedFollowsTheSavedText)
{
    Ed e(lines_text(600));  // more than one chunk of lines
    e.move_caret({ 300, 0 }, false);
    e.type("x");
    EXPECT_TRUE(e.modified());
    e.undo();
    EXPECT_FALSE(e.modified()) << "undo back to the loaded text";
    e.redo();
    EXPECT_TRUE(e.modified());
    e.backspace();
    EXPECT_FALSE(e.modified()) << "typed and deleted again";
    e.move_caret({ 599, 0 }, false);
    e.newline();
    e.set_modified(false);
    EXPECT_FALSE(e.modified());
    e.undo();
    EXPECT_TRUE(e.modified()) << "undo past the save";
    e.redo();
    EXPECT_FALSE(e.modified());
    e.set_modified(true);
    EXPECT_TRUE(e.modified()) << "a text no file holds stays marked";
    // One line like all the others more in the first chunk: the later
    // chunks are still shared with the saved text, one line further on.
    std::string same_lines;
    // 600 identical "x" lines make the later chunks look alike even after lines shift by one.
    for (int i = 0; i < 600; ++i)
        same_lines += "x\n";
    // After the newline and the typed x, the text is 601 "x" lines, differing from the saved text
    // only by one extra line.
    Ed twins(same_lines);
    twins.move_caret({ 0, 1 }, false);
    twins.newline();
    twins.type("x");
    EXPECT_TRUE(twins.modified()) << "a line more";
}

// With nothing to undo, undo only leaves block mode. Neither the text nor the generation changes.
TEST(EditorUndo, UndoOnEmptyHistoryOnlyLeavesBlockMode)
{
    Ed e("ab\ncd\n");
    e.select_block(0, 0, 1, 0);
    ASSERT_TRUE(e.has_block());
    const int gen = e.generation();
    e.undo();
    EXPECT_FALSE(e.has_block());
    EXPECT_EQ(e.generation(), gen);
    EXPECT_EQ(e.text(), "ab\ncd\n");
}

TEST(EditorUndo, RedoIntoShorterTextClampsBlockRows)
{
    Ed e(lines_text(3));                // 4 lines
    e.move_caret({ 1, 0 }, false);
    e.delete_lines();                   // 3 lines
    e.undo();                           // 4 lines, redo holds the 3-line text
    // The block asks for rows 0..3, which exist now but not after redo brings back the 3-line
    // text.
    e.select_block(0, 0, 3, 20);        // rows 0..3
    e.redo();
    ASSERT_EQ(e.line_count(), 3);
    ASSERT_TRUE(e.has_block());
    // The caret is clamped to the last row, 2.
    EXPECT_EQ(e.caret().line, 2);
    EXPECT_EQ(e.block_text(), "l0\nl2\n");  // rows stay inside the text
    e.text_input("#");                       // must not index past the end
    EXPECT_EQ(e.line_count(), 3);
}

// ---------------------------------------------------------------- breakpoints

TEST(EditorBreakpoints, FollowEveryEditKind)
{
    // For each case: a description, the edit applied, and the breakpoint set expected afterwards.
    struct Case {
        const char* name;
        std::function<void(Ed&)> edit;
        std::set<int> expect;
    };
    // Lines l0..l7 and an empty line 8; breakpoints on 2, 4 and 6.
    const Case cases[] = {
        { "line feed at column 0 keeps the breakpoint", [](Ed& e) { e.move_caret({ 2, 0 }, false); e.insert("\n"); }, { 2, 5, 7 } },
        { "paste of two line feeds", [](Ed& e) { e.move_caret({ 3, 1 }, false); e.insert("a\nb\nc"); }, { 2, 6, 8 } },
        { "newline at end of line", [](Ed& e) { e.move_caret({ 4, 2 }, false); e.newline(); }, { 2, 4, 7 } },
        { "completion stays on its line", [](Ed& e) { e.move_caret({ 4, 2 }, false); e.complete("l4x"); }, { 2, 4, 6 } },
        { "erase selection inside lines", [](Ed& e) { e.move_caret({ 2, 1 }, false); e.move_caret({ 4, 1 }, true); e.erase(); }, { 2, 4 } },
        { "erase from a line start into the next line", [](Ed& e) { e.move_caret({ 2, 0 }, false); e.move_caret({ 3, 1 }, true); e.erase(); }, { 2, 3, 5 } },
        { "cut of a whole line deletes that line", [](Ed& e) { e.move_caret({ 4, 0 }, false); e.move_caret({ 5, 0 }, true); e.cut(); }, { 2, 5 } },
        { "cut without selection", [](Ed& e) { e.move_caret({ 4, 1 }, false); e.cut(); }, { 2, 5 } },
        { "typing over whole lines", [](Ed& e) { e.move_caret({ 2, 0 }, false); e.move_caret({ 4, 0 }, true); e.type("x"); }, { 2, 4 } },
        { "backspace joins to the previous line", [](Ed& e) { e.move_caret({ 4, 0 }, false); e.backspace(); }, { 2, 3, 5 } },
        { "backspace inside a line", [](Ed& e) { e.move_caret({ 4, 1 }, false); e.backspace(); }, { 2, 4, 6 } },
        { "delete joins the next line", [](Ed& e) { e.move_caret({ 3, 2 }, false); e.del(); }, { 2, 3, 5 } },
        { "delete lines", [](Ed& e) { e.move_caret({ 3, 0 }, false); e.move_caret({ 4, 1 }, true); e.delete_lines(); }, { 2, 4 } },
        { "duplicate lines", [](Ed& e) { e.move_caret({ 2, 0 }, false); e.move_caret({ 4, 0 }, true); e.duplicate_lines(); }, { 2, 6, 8 } },
        { "move lines up", [](Ed& e) { e.move_caret({ 3, 0 }, false); e.move_caret({ 4, 1 }, true); e.move_lines(-1); }, { 3, 4, 6 } },
        { "move lines down", [](Ed& e) { e.move_caret({ 3, 0 }, false); e.move_caret({ 4, 1 }, true); e.move_lines(1); }, { 2, 5, 6 } },
        { "move up at line 0 does nothing", [](Ed& e) { e.move_lines(-1); }, { 2, 4, 6 } },
        { "replace all", [](Ed& e) { e.replace_all("l", "\n"); }, { 2, 4, 6 } },
        { "indent and comment", [](Ed& e) { e.select_all(); e.indent(false); e.toggle_comment(); }, { 2, 4, 6 } },
        { "rename", [](Ed& e) { e.rename_label("l4", "q", 0); }, { 2, 4, 6 } },
        { "block insert", [](Ed& e) { e.select_block(1, 0, 5, 0); e.type("x"); }, { 2, 4, 6 } },
        { "undo and redo", [](Ed& e) { e.move_caret({ 0, 0 }, false); e.insert("\n\n"); e.undo(); e.redo(); }, { 4, 6, 8 } },
    };
    for (const auto& c : cases) {
        Ed e(lines_text(8));
        e.breakpoints = { 2, 4, 6 };
        c.edit(e);
        EXPECT_EQ(e.breakpoints, c.expect) << c.name;
    }
}

// ---------------------------------------------------------------- editing

TEST(EditorEdit, Commands)
{
    // For each case: a description, the starting text, the edit, the expected text() and the
    // number of undo steps the edit should leave.
    struct Case {
        const char* name;
        const char* text;
        std::function<void(Ed&)> edit;
        const char* expect;
        int undo_steps;
    };
    // Worked outdent: "      x" (six spaces) loses four and keeps two. "  \tx" loses the two
    // spaces before the tab. An edit that changes nothing, such as backspace at the start, must
    // push no step.
    const Case cases[] = {
        { "backspace at start", "ab", [](Ed& e) { e.backspace(); }, "ab\n", 0 },
        { "delete at end of last line", "ab", [](Ed& e) { e.move_caret({ 0, 2 }, false); e.del(); }, "ab\n", 0 },
        { "backspace over a two-byte character", "aéb", [](Ed& e) { e.move_caret({ 0, 3 }, false); e.backspace(); }, "ab\n", 1 },
        { "delete a two-byte character", "aéb", [](Ed& e) { e.move_caret({ 0, 1 }, false); e.del(); }, "ab\n", 1 },
        { "newline copies the blanks left of the caret", "  \t x", [](Ed& e) { e.move_caret({ 0, 2 }, false); e.newline(); }, "  \n  \t x\n", 1 },
        { "outdent removes one tab", "\t  x", [](Ed& e) { e.indent(true); }, "  x\n", 1 },
        { "outdent removes two spaces before a tab", "  \tx", [](Ed& e) { e.indent(true); }, "\tx\n", 1 },
        { "outdent removes four spaces of six", "      x", [](Ed& e) { e.indent(true); }, "  x\n", 1 },
        { "indent skips the line the selection ends at column 0", "a\nb\nc",
          [](Ed& e) { e.move_caret({ 2, 0 }, true); e.indent(false); }, "    a\n    b\nc\n", 1 },
        { "comment adds to mixed lines", "; a\nb\n", [](Ed& e) { e.move_caret({ 1, 0 }, true); e.toggle_comment(); }, "; ; a\n; b\n", 1 },
        { "comment removes from commented lines", ";a\n  ; b\n\n", [](Ed& e) { e.move_caret({ 2, 0 }, true); e.toggle_comment(); }, "a\n  b\n\n", 1 },
        { "duplicate last line selects the copy", "a\nb", [](Ed& e) { e.move_caret({ 1, 0 }, false); e.duplicate_lines(); e.type("X"); }, "a\nb\nX\n", 2 },
        { "move down at last line does nothing", "a\nb", [](Ed& e) { e.move_caret({ 1, 0 }, false); e.move_lines(1); }, "a\nb\n", 0 },
        { "move up takes the line above below the block", "a\nb\nc", [](Ed& e) { e.move_caret({ 1, 0 }, false); e.move_caret({ 2, 1 }, true); e.move_lines(-1); }, "b\nc\na\n", 1 },
        { "delete all lines leaves one", "a\nb", [](Ed& e) { e.select_all(); e.delete_lines(); }, "", 1 },
        { "erase a selection across lines", "abc\ndef\nghi", [](Ed& e) { e.move_caret({ 0, 1 }, false); e.move_caret({ 2, 2 }, true); e.erase(); }, "ai\n", 1 },
        { "typing replaces the selection", "abc", [](Ed& e) { e.move_caret({ 0, 1 }, false); e.move_caret({ 0, 3 }, true); e.type("Z"); }, "aZ\n", 1 },
        { "carriage returns are dropped", "", [](Ed& e) { e.insert("a\r\nb"); }, "a\nb\n", 1 },
        { "outdent and indent keep tab indentation", "x\n\t\ta\n\t\tb\n",
          [](Ed& e) { e.move_caret({ 1, 0 }, false); e.move_caret({ 2, 3 }, true); e.indent(true); e.indent(false); },
          "x\n\t\ta\n\t\tb\n", 2 },
        { "an unindented line indents like the first indented one", "a\n\tb\n    c",
          [](Ed& e) { e.indent(false); e.move_caret({ 2, 0 }, false); e.indent(false); }, "\ta\n\tb\n        c\n", 2 },
        { "typing at the start stays behind the byte-order mark", "\xEF\xBB\xBF" "ab",
          [](Ed& e) { e.type("Z"); }, "\xEF\xBB\xBF" "Zab\n", 1 },
        { "delete at the start takes the first character", "\xEF\xBB\xBF" "ab",
          [](Ed& e) { e.del(); e.select_all(); e.erase(); }, "\xEF\xBB\xBF", 2 },
    };
    // Each case is applied to a fresh editor, then undone step by step. It must return to the text
    // a fresh load of the same input gives, which carries the added final line feed.
    for (const auto& c : cases) {
        Ed e(c.text);
        c.edit(e);
        EXPECT_EQ(e.text(), c.expect) << c.name;
        EXPECT_EQ(e.undo_depth(), c.undo_steps) << c.name;
        while (e.undo_depth() > 0)
            e.undo();
        EXPECT_EQ(e.text(), Ed(c.text).text()) << c.name << " (undone)";
    }
}

// The selection from (0,1) to (2,1) gives "bc\ndef\ng". select_all returns the text without adding
// a final line feed.
TEST(EditorEdit, SelectedTextAndSelectAll)
{
    Ed e("abc\ndef\nghi");
    e.move_caret({ 0, 1 }, false);
    e.move_caret({ 2, 1 }, true);
    EXPECT_EQ(e.selected_text(), "bc\ndef\ng");
    e.select_all();
    EXPECT_EQ(e.selected_text(), "abc\ndef\nghi");
    // A fresh editor's generation is the reference, so moving the caret and selecting must not
    // raise it.
    EXPECT_EQ(e.generation(), Ed("x").generation());  // selecting is not a change
}

// ---------------------------------------------------------------- clipboard

using EditorClipboard = testutil::DummyVideo;

// Without a selection, copy and cut take the caret's whole line with its line feed. The last line
// has no line feed, so cutting it puts just "two" on the clipboard and leaves one empty line.
TEST_F(EditorClipboard, CopyAndCutWithoutSelectionTakeTheLine)
{
    Ed e("one\ntwo");
    e.move_caret({ 0, 1 }, false);
    e.copy();
    EXPECT_EQ(clip(), "one\n");
    e.cut();
    EXPECT_EQ(clip(), "one\n");
    EXPECT_EQ(e.text(), "two\n");
    e.cut();  // the last line is emptied, not removed
    EXPECT_EQ(clip(), "two");
    EXPECT_EQ(e.line_count(), 1);
    EXPECT_EQ(e.text(), "");
}

// A paste never joins a typing step, even a one-byte paste with no pause, so c, X and d make three
// steps. The pasted "\r\n" becomes a single line break. The caret ends after the pasted text at
// (2,0), and one undo removes the whole paste.
TEST_F(EditorClipboard, PasteIsAStepOfItsOwn)
{
    Ed e("ab");
    e.move_caret({ 0, 2 }, false);
    e.type("c");
    SDL_SetClipboardText("X");
    e.paste();  // one byte, but not grouped with the typing before it
    e.type("d");  // nor with the typing after it
    EXPECT_EQ(e.text(), "abcXd\n");
    EXPECT_EQ(e.undo_depth(), 3);
    SDL_SetClipboardText("1\r\n2\n");
    e.paste();
    EXPECT_EQ(e.text(), "abcXd1\n2\n");
    EXPECT_EQ(e.caret(), (Pos { 2, 0 }));
    e.undo();
    EXPECT_EQ(e.text(), "abcXd\n");
}

// Copying (0,2)..(1,1) gives "c\nd". Pasting an empty clipboard is no change at all, and the
// generation stays the same.
TEST_F(EditorClipboard, SelectionCopyAndEmptyClipboard)
{
    Ed e("abc\ndef");
    e.move_caret({ 0, 2 }, false);
    e.move_caret({ 1, 1 }, true);
    e.copy();
    EXPECT_EQ(clip(), "c\nd");
    SDL_SetClipboardText("");
    const int gen = e.generation();
    e.paste();
    EXPECT_EQ(e.generation(), gen);
}

// cell is the width of one column in select_block's x units, so x values of cell*1 and cell*3
// select columns 1..3.
TEST_F(EditorClipboard, BlockCopyCutAndPaste)
{
    Ed e("abcd\nefgh\nij");
    const double cell = 14 * 0.6;
    e.select_block(0, cell * 1, 2, cell * 3);  // columns 1..3 of rows 0..2
    e.copy();
    // The short row "ij" only reaches column 2, so it gives just "j".
    EXPECT_EQ(clip(), "bc\nfg\nj");
    e.cut();
    // Cutting a block keeps block mode, and the next paste fills the same rows.
    EXPECT_TRUE(e.has_block());
    EXPECT_EQ(e.text(), "ad\neh\ni\n");
    SDL_SetClipboardText("XY");
    e.paste();  // one piece goes into every row
    EXPECT_EQ(e.text(), "aXYd\neXYh\niXY\n");
    e.undo();
    EXPECT_EQ(e.text(), "ad\neh\ni\n");
}

// ---------------------------------------------------------------- block

TEST(EditorBlock, Editing)
{
    // cell converts a column number into select_block's x units. Every case starts from "abcdef",
    // "xy" and "uvwxyz" and must stay in block mode.
    const double cell = 14 * 0.6;
    struct Case {
        const char* name;
        std::function<void(Ed&)> edit;
        const char* expect;
    };
    // Worked erase: a block dragged from row 2 x cell*4 to row 0 x cell covers columns 1..3 of
    // each row. "abcdef" becomes "aef", "xy" loses "y", and "uvwxyz" becomes "uyz". Backspacing
    // twice at column 2 removes columns 0..1 from each row.
    const Case cases[] = {
        { "typing into a zero-width column, short rows get it at their end",
          [&](Ed& e) { e.select_block(0, cell * 3, 2, cell * 3); e.type("#"); }, "abc#def\nxy#\nuvw#xyz\n" },
        { "typing replaces a wide block", [&](Ed& e) { e.select_block(0, cell, 2, cell * 3); e.type("-"); }, "a-def\nx-\nu-xyz\n" },
        { "three lines into two rows", [&](Ed& e) { e.select_block(0, 0, 1, 0); e.text_input("1\n2\n3"); }, "1abcdef\n2xy\nuvwxyz\n" },
        { "one line into two rows", [&](Ed& e) { e.select_block(0, 0, 1, 0); e.text_input("Q"); }, "Qabcdef\nQxy\nuvwxyz\n" },
        { "backspace in a column", [&](Ed& e) { e.select_block(0, cell * 2, 2, cell * 2); e.backspace(); e.backspace(); }, "cdef\n\nwxyz\n" },
        { "backspace at column 0 changes nothing", [&](Ed& e) { e.select_block(0, 0, 2, 0); e.backspace(); }, "abcdef\nxy\nuvwxyz\n" },
        { "delete in a column", [&](Ed& e) { e.select_block(0, cell * 2, 2, cell * 2); e.del(); }, "abdef\nxy\nuvxyz\n" },
        { "erase a wide block", [&](Ed& e) { e.select_block(2, cell * 4, 0, cell); e.erase(); }, "aef\nx\nuyz\n" },
    };
    // Each case checks both the resulting text and that block mode survives the edit.
    for (const auto& c : cases) {
        Ed e("abcdef\nxy\nuvwxyz");
        c.edit(e);
        EXPECT_EQ(e.text(), c.expect) << c.name;
        EXPECT_TRUE(e.has_block()) << c.name;
    }
}

// The three keys come with no pause, so they form one undo step across all rows. The caret ends on
// the last row after the insert, at column 1 + 3 = 4.
TEST(EditorBlock, TypedCharactersGroupAndCaretFollows)
{
    const double cell = 14 * 0.6;
    Ed e("abc\nabc\nabc");
    e.select_block(0, cell, 2, cell);
    e.type("xyz");
    EXPECT_EQ(e.text(), "axyzbc\naxyzbc\naxyzbc\n");
    EXPECT_EQ(e.caret(), (Pos { 2, 4 }));
    EXPECT_EQ(e.undo_depth(), 1);
    // Undoing a block edit also leaves block mode.
    e.undo();
    EXPECT_FALSE(e.has_block());
    EXPECT_EQ(e.text(), "abc\nabc\nabc\n");

    // Erasing a block dragged upwards leaves the caret on the row the drag
    // ended on, at the block's left edge.
    e.select_block(2, cell * 3, 0, cell);
    // Columns 1..3 go from every row, leaving "a" on each. The caret lands on row 0 at column 1,
    // the left edge.
    e.erase();
    EXPECT_EQ(e.text(), "a\na\na\n");
    EXPECT_EQ(e.caret(), (Pos { 0, 1 }));
}

// ---------------------------------------------------------------- search

TEST(EditorSearch, FindWrapsAndFoldsCase)
{
    // An empty needle finds nothing. Anew searches from the start, selects the hit and puts the
    // caret at its end. Matching folds case, so "ABC" at (0,4) is the first hit and the caret goes
    // to (0,7).
    Ed e("one ABC\ntwo\nthree aBc abc");
    EXPECT_FALSE(e.find("", Seek::Forward, SeekFrom::Next));
    ASSERT_TRUE(e.find("abc", Seek::Forward, SeekFrom::Anew));
    EXPECT_EQ(e.selected_text(), "ABC");
    EXPECT_EQ(e.caret(), (Pos { 0, 7 }));
    ASSERT_TRUE(e.find("abc", Seek::Forward, SeekFrom::Next));
    EXPECT_EQ(e.caret(), (Pos { 2, 9 }));
    ASSERT_TRUE(e.find("abc", Seek::Forward, SeekFrom::Next));
    EXPECT_EQ(e.caret(), (Pos { 2, 13 }));
    ASSERT_TRUE(e.find("abc", Seek::Forward, SeekFrom::Next));  // wraps
    EXPECT_EQ(e.caret(), (Pos { 0, 7 }));
    ASSERT_TRUE(e.find("abc", Seek::Backward, SeekFrom::Next));  // backwards from the hit's start wraps to the end
    EXPECT_EQ(e.caret(), (Pos { 2, 13 }));
    ASSERT_TRUE(e.find("abc", Seek::Backward, SeekFrom::Next));
    EXPECT_EQ(e.caret(), (Pos { 2, 9 }));
    EXPECT_FALSE(e.find("zzz", Seek::Forward, SeekFrom::Next));
    EXPECT_EQ(e.caret(), (Pos { 2, 9 }));
    // Backwards from inside a hit: only one that ends before the caret counts.
    Ed b("bar foo bar");
    // The caret at column 10 is inside the second "bar" (columns 8..11), which ends after it, so
    // the search goes back to the first.
    b.move_caret({ 0, 10 }, false);
    ASSERT_TRUE(b.find("bar", Seek::Backward, SeekFrom::Next));
    EXPECT_EQ(b.anchor(), (Pos { 0, 0 }));
    // A hit that ends exactly at the caret counts too.
    b.move_caret({ 0, 3 }, false);
    ASSERT_TRUE(b.find("bar", Seek::Backward, SeekFrom::Next));
    EXPECT_EQ(b.anchor(), (Pos { 0, 0 }));
}

// With a single match, Next from its end wraps around and finds the same match again.
TEST(EditorSearch, SingleHitIsFoundAgainFromItsEnd)
{
    Ed e("xx needle yy");
    ASSERT_TRUE(e.find("needle", Seek::Forward, SeekFrom::Next));
    ASSERT_TRUE(e.find("needle", Seek::Forward, SeekFrom::Next));
    EXPECT_EQ(e.anchor(), (Pos { 0, 3 }));
    // É and é differ outside ASCII, so they do not match each other.
    Ed u("é");
    EXPECT_FALSE(u.find("É", Seek::Forward, SeekFrom::Anew));  // only ASCII folds
    EXPECT_TRUE(u.find("é", Seek::Forward, SeekFrom::Anew));
    Ed z("az");
    EXPECT_TRUE(z.find("AZ", Seek::Forward, SeekFrom::Anew));  // both ends of the alphabet fold
}

// Replacements are not searched again, so "a" to "aa" over "aaa" makes exactly 3 replacements and
// "aaaaaa". The whole replace is one undo step, and a replace that matches nothing pushes no step.
TEST(EditorSearch, Replace)
{
    Ed e("aaa\nb");
    EXPECT_EQ(e.replace_all("a", "aa"), 3);
    EXPECT_EQ(e.text(), "aaaaaa\nb\n");
    EXPECT_EQ(e.undo_depth(), 1);
    EXPECT_EQ(e.replace_all("q", "x"), 0);
    EXPECT_EQ(e.undo_depth(), 1);

    // The selection (0,0)..(1,1) is not a match, so the first replace_next only searches forward
    // from the caret. Case folding makes "FOO" at (2,0) the next hit. The second call replaces
    // that selected hit and wraps to (0,0).
    Ed r("foo x\nfoo\nFOO");
    r.move_caret({ 0, 0 }, false);
    r.move_caret({ 1, 1 }, true);
    EXPECT_EQ(r.replace_next("foo", "bar"), 0);  // spans lines: only searches
    EXPECT_EQ(r.text(), "foo x\nfoo\nFOO\n");
    EXPECT_EQ(r.anchor(), (Pos { 2, 0 }));
    EXPECT_EQ(r.replace_next("foo", "bar"), 1);
    EXPECT_EQ(r.text(), "foo x\nfoo\nbar\n");
    EXPECT_EQ(r.anchor(), (Pos { 0, 0 }));  // and moved on, wrapping
}

TEST(EditorSearch, GotoWordAndPrefix)
{
    Ed e("  mov eax\n   \njmp .lo");
    e.goto_line(-5, true);
    EXPECT_EQ(e.caret(), (Pos { 0, 2 }));
    e.goto_line(1, false);
    EXPECT_EQ(e.caret(), (Pos { 1, 3 }));
    e.goto_line(99, true);
    e.move_caret({ 2, 7 }, false);
    // The prefix is the part of the word left of the caret, including the leading dot.
    EXPECT_EQ(e.prefix_at_caret(), ".lo");
    e.move_caret({ 0, 9 }, false);
    EXPECT_EQ(e.prefix_at_caret(), "eax");
    e.move_caret({ 0, 4 }, false);
    // The caret sits inside "mov", and the whole word is returned.
    EXPECT_EQ(e.word_at_caret(), "mov");
    e.move_caret({ 2, 7 }, false);
    // complete replaces the prefix ".lo" with ".loop" and puts the caret at its end, column 4 + 5
    // = 9.
    e.complete(".loop");
    EXPECT_EQ(e.line(2), "jmp .loop");
    EXPECT_EQ(e.caret(), (Pos { 2, 9 }));
    // The arguments are line, column and length: 3 bytes from (0,2) is "mov".
    e.select_range(0, 2, 3);
    EXPECT_EQ(e.selected_text(), "mov");
}

// ---------------------------------------------------------------- labels

const char* kLabelSrc = "main:\n    .loop:\n    jmp .loop\n    other:\n    .loop:\n    jmp main.loop\n";

// A name starting with a dot is local to the last global label above it, so the two ".loop"
// definitions are main.loop and other.loop. label_refs resolves a name in the scope of the given
// line and lists the definition and all uses in text order. The written-out use "main.loop" starts
// at column 8 and is 9 bytes long.
TEST(EditorLabels, LocalScopes)
{
    Ed e(kLabelSrc);
    using L = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(e.labels(), (L { { "main", 0 }, { "main.loop", 1 }, { "other", 3 }, { "other.loop", 4 } }));

    auto refs = e.label_refs(".loop", 2);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].line, 1);
    EXPECT_EQ(refs[0].col, 4);
    EXPECT_TRUE(refs[0].def);
    EXPECT_EQ(refs[1].line, 2);
    EXPECT_FALSE(refs[1].def);
    EXPECT_EQ(refs[2].line, 5);
    EXPECT_EQ(refs[2].col, 8);
    EXPECT_EQ(refs[2].len, 9);

    auto main_refs = e.label_refs("main", 0);
    ASSERT_EQ(main_refs.size(), 2u);
    EXPECT_TRUE(main_refs[0].def);
    EXPECT_EQ(main_refs[1].line, 5);
    EXPECT_EQ(main_refs[1].len, 4);

    EXPECT_EQ(e.label_refs("main.loop", 0).size(), 3u);  // written out: searched as a local of main
    auto other_refs = e.label_refs(".loop", 3);  // on the line that opens other's scope
    ASSERT_EQ(other_refs.size(), 1u);
    EXPECT_EQ(other_refs[0].line, 4);
    EXPECT_EQ(e.label_refs(".loop", 0).size(), 3u);  // the first line opens main's scope

    EXPECT_TRUE(e.is_label("main.loop", 0));
    // A leading $ is accepted before a label name. A global name with an empty local part,
    // "main.", is not a label, nor is an instruction word.
    EXPECT_TRUE(e.is_label("$other", 0));
    EXPECT_FALSE(e.is_label("main.", 0));
    EXPECT_FALSE(e.is_label("jmp", 0));

    // Renaming from inside main's scope changes main's definition, its plain use and the
    // written-out "main.loop", 3 places in one undo step. other's .loop is left alone.
    EXPECT_EQ(e.rename_label(".loop", ".again", 2), 3);
    EXPECT_EQ(e.text(), "main:\n    .again:\n    jmp .again\n    other:\n    .loop:\n    jmp main.again\n");
    EXPECT_EQ(e.undo_depth(), 1);
}

// Words inside a comment or a quoted string are not references. "$start" counts, with its column,
// 17, pointing past the $. Renaming keeps the $ and leaves the comment and the string unchanged.
TEST(EditorLabels, CommentsStringsAndDollar)
{
    Ed e("start: mov eax, $start ; start\ndb 'start', 0\njmp start");
    auto refs = e.label_refs("start", 0);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[1].line, 0);
    EXPECT_EQ(refs[1].col, 17);
    EXPECT_EQ(refs[2].line, 2);
    EXPECT_EQ(e.rename_label("start", "go", 0), 3);
    EXPECT_EQ(e.text(), "go: mov eax, $go ; start\ndb 'start', 0\njmp go\n");
}

TEST(EditorLabels, OperandSizeWordsKeepTheScope)
{
    Ed e("main:\n    jz short .done\n    call near f\n    push strict dword 5\n.done:\n    ret\n$face: nop\n");
    using L = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(e.labels(), (L { { "main", 0 }, { "main.done", 4 }, { "face", 6 } }));
    auto refs = e.label_refs(".done", 1);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].line, 1);
    EXPECT_TRUE(refs[1].def);
    EXPECT_EQ(e.rename_label(".done", ".out", 4), 2);
}

TEST(EditorLabels, CacheFollowsTheText)
{
    Ed e;
    e.set_text("a:\n" + lines_text(2000, "    nop ; ") + "b:\n");
    const auto* first = &e.labels();
    EXPECT_EQ(first->size(), 2u);
    EXPECT_EQ(&e.labels(), first);
    e.move_caret({ 1000, 0 }, false);
    e.insert("mid:\n");
    EXPECT_EQ(e.labels().size(), 3u);
    EXPECT_EQ(e.labels()[1], (std::pair<std::string, int> { "mid", 1000 }));
    EXPECT_EQ(e.labels()[2].second, 2002);
    e.undo();
    EXPECT_EQ(e.labels().size(), 2u);
    EXPECT_EQ(e.labels()[1].second, 2001);
}

// ---------------------------------------------------------------- random

// The text as one flat string with positions as byte offsets: a model too
// plain to share the editor's mistakes.
struct Model {
    // The whole text as one string. caret and anchor are byte offsets into it, and they are equal
    // when nothing is selected.
    std::string text;
    size_t caret = 0, anchor = 0;
    // The text and positions saved on the undo or redo stack for one step.
    struct Snap {
        std::string text;
        size_t caret, anchor;
    };
    std::vector<Snap> undo, redo;
    // Kind of the open step: 1 single-byte typing, 2 backspace, 3 delete. Kind 0 never joins a
    // step, and restore sets it so the next edit always opens one.
    int last_kind = 0;
    // Time of the last edit, not of the step's start, so a group lasts as long as every gap stays
    // within 1199 ms.
    uint32_t last_time = 0;

    size_t off(Pos p) const
    {
        size_t o = 0;
        for (int l = 0; l < p.line; ++l)
            o = text.find('\n', o) + 1;
        return o + size_t(p.col);
    }
    Pos pos(size_t o) const
    {
        Pos p;
        p.line = int(std::count(text.begin(), text.begin() + long(o), '\n'));
        const size_t lf = o == 0 ? std::string::npos : text.rfind('\n', o - 1);
        p.col = int(lf == std::string::npos ? o : o - lf - 1);
        return p;
    }
    // A step opens for kind 0, for a change of kind, for a pause over 1199 ms, or when the history
    // is empty. The unsigned subtraction keeps the pause right across a tick wrap. Opening a step
    // clears redo and drops the oldest step past 400.
    void push(int kind, uint32_t now)
    {
        if (kind == 0 || kind != last_kind || now - last_time > 1199 || undo.empty()) {
            undo.push_back({ text, caret, anchor });
            if (undo.size() > 400)
                undo.erase(undo.begin());
            redo.clear();
            last_kind = kind;
        }
        last_time = now;
    }
    void erase_sel()
    {
        size_t a = std::min(caret, anchor), b = std::max(caret, anchor);
        text.erase(a, b - a);
        caret = anchor = a;
    }
    // Only a single byte other than a line feed counts as typing. Longer strings, like pastes,
    // always open a step of their own.
    void insert(const std::string& s, uint32_t now)
    {
        push(s.size() == 1 && s != "\n" ? 1 : 0, now);
        erase_sel();
        text.insert(caret, s);
        caret = anchor = caret + s.size();
    }
    // Erasing a selection is its own step. At offset 0 with no selection nothing happens and no
    // step is pushed.
    void backspace(uint32_t now)
    {
        if (caret != anchor) {
            push(0, now);
            erase_sel();
        } else if (caret > 0) {
            push(2, now);
            text.erase(caret - 1, 1);
            anchor = --caret;
        }
    }
    // Delete at the end of the text does nothing. Otherwise the caret stays where it is while the
    // byte after it goes.
    void del(uint32_t now)
    {
        if (caret != anchor) {
            push(0, now);
            erase_sel();
        } else if (caret < text.size()) {
            push(3, now);
            text.erase(caret, 1);
        }
    }
    // The current state goes onto the opposite stack before the saved one is restored. An empty
    // source leaves everything unchanged, like the editor's undo and redo.
    void restore(std::vector<Snap>& from, std::vector<Snap>& to)
    {
        if (from.empty())
            return;
        to.push_back({ text, caret, anchor });
        Snap s = from.back();
        from.pop_back();
        text = s.text;
        caret = s.caret;
        anchor = s.anchor;
        last_kind = 0;
    }
};

// Three fixed seeds make any failure repeatable. The 700-line start spans several chunks, and 4000
// random steps mix caret moves, typing, pastes, line feeds, backspace, delete, big erases, undo
// and redo.
TEST(EditorRandom, EditsUndoAndRedoMatchAPlainModel)
{
    for (unsigned seed : { 1u, 2u, 3u }) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        std::string start;
        for (int i = 0; i < 700; ++i)
            start += "line " + std::to_string(i) + (i % 3 ? " mov eax, 1" : "") + "\n";
        Ed e(start);
        Model m;
        m.text = start;
        for (int step = 0; step < 4000; ++step) {
            // Two out of three steps come 300 ms after the previous one and join a group. The rest
            // come 1500 ms later and split it.
            e.now += pick(3) ? 300 : 1500;
            const int op = pick(100);
            if (op < 15) {  // place the caret, sometimes selecting
                // Any offset from 0 to the text's length, the end included.
                const size_t o = size_t(pick(int(m.text.size()) + 1));
                const bool sel = pick(3) == 0;
                m.caret = o;
                if (!sel)
                    m.anchor = o;
                e.move_caret(m.pos(o), sel);
            } else if (op < 40) {
                const std::string s(1, char('a' + pick(26)));
                m.insert(s, e.now);
                e.text_input(s.c_str());
            } else if (op < 45) {
                std::string s;
                // One paste in four is 300..699 lines long and so crosses chunk boundaries. "tail"
                // makes every paste end inside a line.
                const int lines = pick(4) == 0 ? 300 + pick(400) : pick(3);
                for (int i = 0; i < lines; ++i)
                    s += "p" + std::to_string(i) + "\n";
                s += "tail";
                m.insert(s, e.now);
                e.insert(s);
            } else if (op < 52) {
                m.insert("\n", e.now);
                e.insert("\n");
            } else if (op < 62) {
                m.backspace(e.now);
                e.backspace();
            } else if (op < 70) {
                m.del(e.now);
                e.del();
            } else if (op < 74) {  // a big selection erased
                // Anchor at a, caret up to 20000 bytes further, clamped to the end. Backspace then
                // erases that whole selection as one kind-0 step.
                const size_t a = size_t(pick(int(m.text.size()) + 1));
                const size_t b = std::min(m.text.size(), a + size_t(pick(20000)));
                m.anchor = a;
                m.caret = b;
                e.move_caret(m.pos(a), false);
                e.move_caret(m.pos(b), true);
                m.backspace(e.now);
                e.backspace();
            } else if (op < 87) {
                m.restore(m.undo, m.redo);
                e.undo();
            } else {
                m.restore(m.redo, m.undo);
                e.redo();
            }
            // Depths, caret and anchor are compared after every step.
            ASSERT_EQ(e.undo_depth(), int(m.undo.size())) << "seed " << seed << " step " << step;
            ASSERT_EQ(e.redo_depth(), int(m.redo.size())) << "seed " << seed << " step " << step;
            ASSERT_EQ(e.caret(), m.pos(m.caret)) << "seed " << seed << " step " << step;
            ASSERT_EQ(e.anchor(), m.pos(m.anchor)) << "seed " << seed << " step " << step;
            // The full text is compared every 16th step and after every big erase, undo or redo,
            // where mistakes in shared chunks would show.
            if (step % 16 == 0 || op >= 74) {
                std::string want = m.text;
                // text() ends a non-empty text with a line feed, so the model's text gets one too
                // before the comparison.
                if (!want.empty() && want.back() != '\n')
                    want += '\n';
                ASSERT_EQ(e.text(), want) << "seed " << seed << " step " << step;
            }
        }
        std::string want = m.text;
        if (!want.empty() && want.back() != '\n')
            want += '\n';
        EXPECT_EQ(e.text(), want);
    }
}

} // namespace
