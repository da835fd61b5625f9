// The reference model: its tables against the system's own headers and
// C library, lookups, ranked search, detail pages, examples and the hover
// help the editor shows.
#include "base/l10n.h"
#include "x86/ref.h"
#include "x86/ref_impl.h"
#include "x86/refdata.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace testutil;
using ref::Entry;
using ref::Kind;
using L10n::tr;

namespace {

// The macros a header defines, as the C compiler sees them: name to value.
std::map<std::string, std::string> header_macros(const std::string& header)
{
    // Writes a one-line C file that includes the header and runs the compiler with -dM -E, which
    // prints every macro in effect after preprocessing. A failed run is only a non-fatal
    // expectation, so the map can come back empty; the callers' size checks catch that.
    TempDir dir;
    std::string src = dir.file("probe.c");
    write_file(src, "#include <" + header + ">\n");
    RunResult r = run({ "cc", "-dM", "-E", src });
    EXPECT_EQ(r.code, 0) << r.err;
    std::map<std::string, std::string> out;
    std::istringstream in(r.out);
    // The pattern must match a whole line and needs a blank and at least one value character.
    // Macros with no value and function-like macros such as F(x) never match, so every stored
    // value is non-empty.
    static const std::regex def(R"(#define (\w+) (.+))");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, m, def))
            out[m[1]] = m[2];
    return out;
}

// Keeps only __NR_ macros whose value starts with a digit, with the five-character prefix cut off:
// "#define __NR_write 1" becomes write -> 1. Values that refer to other macros are skipped.
std::map<std::string, int> syscall_numbers(const std::string& header)
{
    std::map<std::string, int> out;
    for (const auto& [name, value] : header_macros(header))
        if (name.rfind("__NR_", 0) == 0 && !value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
            out[name.substr(5)] = std::stoi(value);
    return out;
}

// Matches the visible title first. Rows with several spellings have joined titles such as "cbw,
// cwde, cdqe", so instruction and directive rows fall back to their table id, for example
// "cmov_e". On no match it records a non-fatal failure and returns the absent entry, so the
// calling test keeps running.
Entry row_named(Kind k, const char* name)
{
    for (const Entry& e : ref::list(k))
        if (ref::title(e) == name)
            return e;
    if (k == Kind::Insn)
        for (size_t i = 0; i < refdata::kInsnCount; ++i)
            if (strcmp(refdata::kInsns[i].id, name) == 0)
                return { Kind::Insn, int(i) };
    if (k == Kind::Directive)
        for (size_t i = 0; i < refdata::kDirectiveCount; ++i)
            if (strcmp(refdata::kDirectives[i].id, name) == 0)
                return { Kind::Directive, int(i) };
    ADD_FAILURE() << "no row " << name;
    return {};
}

Entry sys(const char* name) { return row_named(Kind::Syscall, name); }

// getline drops the empty piece after a final newline, so "a\nb\n" gives two lines; the tooltip
// line counts rely on this.
std::vector<std::string> lines_of(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// A source given as lines, read the way the editor hands them over.
std::function<std::string(int)> reader(const std::vector<std::string>& lines)
{
    // The lines are captured by value, so the reader outlives the caller's vector. at() throws for
    // an index past the end, so a function that reads beyond the lines it was given fails the test
    // instead of reading stray memory.
    return [lines](int i) { return lines.at(size_t(i)); };
}

} // namespace

// ---- tables against the system

TEST(RefTables, SyscallNumbersMatchTheKernelHeadersAndContinueBeyondThem)
{
    // The size floors show that the compiler probe really produced the kernel's tables and did not
    // return an empty map.
    auto h64 = syscall_numbers("asm/unistd_64.h");
    auto h32 = syscall_numbers("asm/unistd_32.h");
    ASSERT_GT(h64.size(), 300u);
    ASSERT_GT(h32.size(), 380u);
    std::set<std::string> names;
    // last64 and last32 hold the previous row's numbers, which enforces strict ascent. unknown64
    // counts the x86-64 rows the installed headers do not list.
    int last64 = -1, last32 = -1, unknown64 = 0;
    for (size_t i = 0; i < refdata::kSyscallCount; ++i) {
        const refdata::Syscall& row = refdata::kSyscalls[i];
        SCOPED_TRACE(row.name);
        // Names must be unique across the whole table, both the x86-64 part and the 32-bit-only
        // tail.
        EXPECT_TRUE(names.insert(row.name).second);
        // Indices 0 to 384 are the x86-64 part, ending at number 471, and index 385 onward is the
        // 32-bit-only tail. The two checks after the loop pin that boundary.
        if (i < 385) {
            // x86-64 rows ascend; a call the headers do not know yet takes
            // the number after the row before it.
            ASSERT_GT(row.nr64, last64);
            if (auto it = h64.find(row.name); it != h64.end()) {
                EXPECT_EQ(row.nr64, it->second);
            } else {
                // A row absent from the headers must follow its predecessor directly: after a row
                // numbered 470, the next unknown row must be 471. Newer headers therefore pass,
                // and the table can run ahead of older ones.
                EXPECT_EQ(row.nr64, last64 + 1);
                ++unknown64;
            }
            last64 = row.nr64;
        } else {
            // Rows in the tail have no x86-64 number and ascend by their 32-bit number alone.
            EXPECT_EQ(row.nr64, -1);
            ASSERT_GT(row.nr32, last32);
            last32 = row.nr32;
        }
        // This check runs for every row. A row the 32-bit headers lack but that has a 32-bit
        // number must carry the same number in both modes, 424 or above. Rows with nr32 of -1,
        // such as accept, are skipped.
        if (auto it = h32.find(row.name); it != h32.end()) {
            EXPECT_EQ(row.nr32, it->second);
        } else if (row.nr32 >= 0) { // newer than the headers: the numbers common to both tables
            EXPECT_TRUE(row.nr32 == row.nr64 && row.nr64 >= 424);
        }
    }
    // Headers that lack 40 or more of the table's calls fail here, so the last-plus-one rule
    // cannot mask a broken probe.
    EXPECT_LT(unknown64, 40);
    // Every row, the last included, is found by its name and its numbers.
    for (size_t i = 0; i < refdata::kSyscallCount; ++i) {
        const refdata::Syscall& row = refdata::kSyscalls[i];
        Entry e = ref::lookup(row.name); // pause and a few others are instructions first
        EXPECT_TRUE(e == (Entry { Kind::Syscall, int(i) }) || e.kind == Kind::Insn || e.kind == Kind::Directive)
            << row.name;
        // Short-circuit: a mode where the row has no number (-1) skips the reverse lookup
        // entirely.
        for (bool is64 : { true, false }) {
            ref::SyscallInfo info;
            int nr = is64 ? row.nr64 : row.nr32;
            EXPECT_TRUE(nr < 0 || (ref::syscall_by_nr(nr, is64, &info) && info.name == row.name)) << row.name;
        }
    }
    // Every call the headers define is in the table.
    for (const auto& [name, nr] : h64) {
        ref::SyscallInfo info;
        EXPECT_TRUE(ref::syscall_by_name(name, true, &info) && info.nr == nr) << name;
    }
    for (const auto& [name, nr] : h32) {
        ref::SyscallInfo info;
        EXPECT_TRUE(ref::syscall_by_name(name, false, &info) && info.nr == nr) << name;
    }
    EXPECT_EQ(refdata::kSyscalls[384].nr64, 471);
    EXPECT_STREQ(refdata::kSyscalls[385].name, "waitpid");
}

// by_name includes alias rows, so an alias row can be checked against the number of the row it
// names.
TEST(RefTables, ErrorCodesMatchTheCLibraryHeadersAndMessages)
{
    auto macros = header_macros("errno.h");
    std::map<std::string, int> by_name;
    for (size_t i = 0; i < refdata::kErrnoCount; ++i)
        by_name[refdata::kErrnos[i].name] = refdata::kErrnos[i].nr;
    std::set<int> numbers;
    int last = 0;
    for (size_t i = 0; i < refdata::kErrnoCount; ++i) {
        const refdata::Errno& row = refdata::kErrnos[i];
        SCOPED_TRACE(row.name);
        // A non-empty alias marks an alias row. Its number must equal its target's, and it is kept
        // out of both the ascending order and the number set.
        if (*row.alias) {
            EXPECT_EQ(row.nr, by_name.at(row.alias));
        } else {
            EXPECT_GT(row.nr, last);
            last = row.nr;
            numbers.insert(row.nr);
        }
        // Names the C library does not define are allowed only for these two.
        auto it = macros.find(row.name);
        if (it == macros.end()) {
            // The kernel's own names for file-system errors.
            EXPECT_TRUE(!strcmp(row.name, "EFSBADCRC") || !strcmp(row.name, "EFSCORRUPTED"));
            continue;
        }
        // The regex guarantees v is non-empty, so v[0] is in range. A value that starts with a
        // letter is another macro's name, and it must be exactly the row's alias.
        const std::string& v = it->second;
        if (std::isdigit(static_cast<unsigned char>(v[0])))
            EXPECT_EQ(row.nr, std::stoi(v));
        else
            EXPECT_EQ(v, row.alias);
    }
    // Every number from 1 to 133 has exactly one primary row, except 41 and 58. That leaves 131
    // rows, the size ref::list gives for error codes.
    for (int n = 1; n <= 133; ++n)
        EXPECT_EQ(numbers.count(n), n == 41 || n == 58 ? 0u : 1u) << n;
    // Every name, the last included, finds its row or the row it is an alias of.
    for (size_t i = 0; i < refdata::kErrnoCount; ++i) {
        const refdata::Errno& row = refdata::kErrnos[i];
        // Looking up an alias lands on its target, and errno_name of a shared number gives the
        // primary name, never the alias.
        EXPECT_EQ(ref::title(ref::lookup(row.name)), *row.alias ? row.alias : row.name);
        EXPECT_EQ(ref::errno_name(row.nr), *row.alias ? row.alias : row.name);
    }
    // Every description opens with the C library's own message.
    for (const Entry& e : ref::list(Kind::Errno)) {
        int nr = refdata::kErrnos[e.index].nr;
        EXPECT_EQ(ref::impl::first_sentence(ref::errno_text(nr)), std::string(strerror(nr)) + ".") << ref::title(e);
    }
}

// Every spelling of the directive table, in every row up to its last
// spelling, finds its row, and is a word NASM itself knows: a "%" command
// alone on a line draws its own complaint rather than the one for an
// unknown word, and any other word used as the name of an equ draws a
// complaint or expands as a macro, where an unknown word assembles quietly.
TEST(RefTables, EveryDirectiveSpellingFindsItsRowAndIsOneNasmKnows)
{
    // Each spelling maps to the id of the directive row that owns it. Comparing whole maps below
    // fails on any spelling added or dropped on either side.
    const std::map<std::string, std::string> spellings = {
        { "section", "section" }, { "segment", "section" }, { "global", "global" }, { "extern", "extern" },
        { "bits", "bits" }, { "default", "default" }, { "db", "db" }, { "dw", "db" }, { "dd", "db" },
        { "dq", "db" }, { "dt", "db" }, { "resb", "resb" }, { "resw", "resb" }, { "resd", "resb" },
        { "resq", "resb" }, { "equ", "equ" }, { "$", "dollar" }, { "$$", "dollar" }, { "times", "times" },
        { "align", "align" }, { "alignb", "align" }, { "org", "org" }, { "incbin", "incbin" },
        { "byte", "sizes" }, { "word", "sizes" }, { "dword", "sizes" }, { "qword", "sizes" },
        { "oword", "sizes" }, { "rel", "rel" }, { "%define", "define" }, { "%undef", "define" },
        { "%assign", "assign" }, { "%macro", "macro" }, { "%endmacro", "macro" }, { "%include", "include" },
        { "%if", "if" }, { "%ifdef", "if" }, { "%ifndef", "if" }, { "%else", "if" }, { "%endif", "if" },
        { "%rep", "rep" }, { "%endrep", "rep" }, { "struc", "struc" }, { "endstruc", "struc" },
        { "istruc", "struc" }, { "at", "struc" }, { "iend", "struc" }, { ".label", "local" },
    };
    std::map<std::string, std::string> listed;
    for (size_t i = 0; i < refdata::kDirectiveCount; ++i)
        for (const std::string& name : ref::impl::split(refdata::kDirectives[i].names, ',')) {
            listed[name] = refdata::kDirectives[i].id;
            // Every spelling, not only the first, must resolve to the row it is listed in.
            EXPECT_EQ(ref::lookup(name), (Entry { Kind::Directive, int(i) })) << name;
        }
    EXPECT_EQ(listed, spellings);

    TempDir dir;
    // The probe reuses one file name, so each call overwrites the previous word. For a %-word,
    // empty output counts as unknown, and so does the generic unknown-word complaint. For any
    // other word, a known word either makes nasm print something or is changed by preprocessing,
    // so "word equ 1" no longer appears verbatim.
    auto nasm_knows = [&](const std::string& word) {
        std::string src = dir.file("word.asm");
        write_file(src, word[0] == '%' ? word + "\n" : word + " equ 1\n");
        RunResult r = run({ "nasm", "-f", "bin", "-o", dir.file("word.bin"), src });
        std::string said = r.out + r.err;
        if (word[0] == '%')
            return !said.empty() && said.find("label or instruction expected") == std::string::npos;
        RunResult pre = run({ "nasm", "-E", src });
        return !said.empty() || pre.out.find(word + " equ 1") == std::string::npos;
    };
    // Two near-miss words must come out unknown, which shows the probe can answer no.
    EXPECT_FALSE(nasm_knows("resv"));
    EXPECT_FALSE(nasm_knows("%endrepp"));
    for (const auto& [name, id] : listed) {
        // "$", "$$" and ".label" are not words that can head an equ line, so they are not probed.
        if (name[0] != '.' && name[0] != '$') {
            EXPECT_TRUE(nasm_knows(name)) << name;
        }
    }
}

// Kinds 0 to 4 are all the kinds; later tests expect empty results for 5 and above. A title or
// summary containing "ref." points to text that was never resolved.
TEST(RefTables, EveryRowHasItsTextsAndEverySummaryStandsAlone)
{
    int own_syscall_texts = 0;
    for (int k = 0; k <= 4; ++k)
        for (const Entry& e : ref::list(Kind(k))) {
            std::string s = ref::summary(e), t = ref::title(e);
            SCOPED_TRACE(t);
            EXPECT_FALSE(t.empty());
            EXPECT_EQ(t.find("ref."), std::string::npos);
            // Topics are skipped because their summary is empty by design, as the list test shows
            // for intro.
            if (e.kind == Kind::Topic)
                continue;
            EXPECT_FALSE(s.empty());
            EXPECT_EQ(s.find("ref."), std::string::npos) << s;
            EXPECT_EQ(s.find("e.g. "), std::string::npos) << s;
            EXPECT_LE(s.size(), 220u) << s;
            if (e.kind == Kind::Syscall)
                own_syscall_texts += ref::impl::sys_has_text(refdata::kSyscalls[e.index]);
        }
    // These counts pin the table's contents: 77 system calls carry their own text, and 25 are
    // marked obsolete. Changing either set needs these numbers updated.
    EXPECT_EQ(own_syscall_texts, 77);
    size_t obsolete = 0; // calls the kernel answers with -ENOSYS
    for (const refdata::Syscall& row : refdata::kSyscalls)
        obsolete += row.obsolete;
    EXPECT_EQ(obsolete, 25u);
    // Topic indices 0 to 10 cover all eleven topics, and each must render a page.
    for (int i = 0; i < 11; ++i) {
        Entry t { Kind::Topic, i };
        EXPECT_FALSE(ref::detail(t, 64).empty()) << ref::title(t);
    }
    // A result equal to the key itself shows that the key has no text of its own.
    for (const char* key : { "ref.legend", "ref.sys.ret64", "ref.sys.ret32", "ref.err.explain", "help.keys",
                             "ref.first_steps", "ref.search_hint", "ref.cat.all" })
        EXPECT_NE(tr(key), key);
}

// ---- entries

TEST(RefEntries, LookupFindsTheRightRow)
{
    // For the null cases the kind field is never read, because the expected value is the absent
    // entry.
    struct Case {
        const char* word;
        Kind kind;
        const char* row; // id for instructions and directives, title otherwise; null: none
    };
    // These cases show that lookup ignores case, maps other spellings to the row that owns them
    // (cmovz, jc, movsd), sends dotted words to the local-label row unless they are section names,
    // and returns the absent entry for empty, dot-only or unknown words.
    const Case cases[] = {
        { "MOV", Kind::Insn, "mov" }, { "mov", Kind::Insn, "mov" }, { "cmovz", Kind::Insn, "cmov_e" },
        { "jc", Kind::Insn, "j_b" }, { "movsd", Kind::Insn, "movs" }, { "pause", Kind::Insn, "pause" },
        { "lock", Kind::Insn, "lock" }, { ".loop", Kind::Directive, "local" }, { "%DEFINE", Kind::Directive, "define" },
        // Section names are not local labels.
        { ".text", Kind::Directive, "section" }, { ".data", Kind::Directive, "section" },
        { ".bss", Kind::Directive, "section" }, { ".BSS", Kind::Directive, "section" },
        { "ewouldblock", Kind::Errno, "EAGAIN" }, { "EAGAIN", Kind::Errno, "EAGAIN" },
        { "waitpid", Kind::Syscall, "waitpid" }, { "write", Kind::Syscall, "write" },
        { "..x", Kind::Topic, nullptr }, { ".", Kind::Topic, nullptr }, { "", Kind::Topic, nullptr },
        { "nosuchword", Kind::Topic, nullptr },
        // The last spelling a directive's row lists.
        { "resq", Kind::Directive, "resb" }, { "dt", Kind::Directive, "db" }, { "alignb", Kind::Directive, "align" },
        { "iend", Kind::Directive, "struc" }, { "%endif", Kind::Directive, "if" }, { "oword", Kind::Directive, "sizes" },
    };
    for (const Case& c : cases) {
        Entry e = ref::lookup(c.word);
        Entry want = c.row ? row_named(c.kind, c.row) : Entry {};
        EXPECT_EQ(e, want) << c.word;
    }
    // This pins row positions that other tests rely on: mov is instruction 0, waitpid sits at 385,
    // and keys is topic 10. Topic lookup is case-sensitive, so "Keys" finds nothing.
    EXPECT_EQ(ref::lookup("mov"), (Entry { Kind::Insn, 0 }));
    EXPECT_EQ(ref::lookup("waitpid").index, 385);
    EXPECT_EQ(ref::topic("keys"), (Entry { Kind::Topic, 10 }));
    EXPECT_FALSE(ref::topic("Keys").valid());
}

TEST(RefEntries, ListsTitlesBadgesAndLabels)
{
    // These sizes are the bounds used by the out-of-range test below. The error-code list holds
    // only primary rows, which the next loop checks.
    EXPECT_EQ(ref::list(Kind::Topic).size(), 11u);
    EXPECT_EQ(ref::list(Kind::Insn).size(), 135u);
    EXPECT_EQ(ref::list(Kind::Directive).size(), 23u);
    EXPECT_EQ(ref::list(Kind::Syscall).size(), 472u);
    EXPECT_EQ(ref::list(Kind::Errno).size(), 131u);
    EXPECT_TRUE(ref::list(Kind(7)).empty());
    for (const Entry& e : ref::list(Kind::Errno))
        EXPECT_EQ(std::string(refdata::kErrnos[e.index].alias), "") << ref::title(e);

    // Instruction titles with many spellings stop after four and end with a marker. The if
    // directive's title lists all five of its spellings.
    const std::pair<Entry, std::string> titles[] = {
        { row_named(Kind::Insn, "rep"), "rep, repe, repz, repne \xe2\x80\xa6" },
        { row_named(Kind::Insn, "addps"), "addps, addpd, subps, subpd \xe2\x80\xa6" },
        { row_named(Kind::Insn, "cbw"), "cbw, cwde, cdqe" },
        { row_named(Kind::Directive, "if"), "%if, %ifdef, %ifndef, %else, %endif" },
        { row_named(Kind::Directive, "local"), ".label" },
        { ref::topic("keys"), "Keyboard shortcuts" },
    };
    for (const auto& [e, t] : titles)
        EXPECT_EQ(ref::title(e), t);

    // A system call's badge pairs its x86-64 and 32-bit numbers, with a separate mark for a mode
    // that lacks the call. An error code shows its number, and instructions show nothing.
    EXPECT_EQ(ref::badge(sys("write")), "1 \xc2\xb7 4");
    EXPECT_EQ(ref::badge(sys("read")), "0 \xc2\xb7 3");
    EXPECT_EQ(ref::badge(sys("accept")), "43 \xc2\xb7 \xe2\x80\x93");
    EXPECT_EQ(ref::badge(sys("waitpid")), "\xe2\x80\x93 \xc2\xb7 7");
    EXPECT_EQ(ref::badge(ref::lookup("ENOENT")), "2");
    EXPECT_EQ(ref::badge(ref::lookup("mov")), "");
    EXPECT_EQ(ref::group_label(ref::lookup("mov")), "Moving data");
    EXPECT_EQ(ref::group_label(sys("write")), "");
    EXPECT_EQ(ref::kind_label(Kind::Errno), "Error codes");

    // A system call without its own text gets a generic sentence, and an obsolete one gets the
    // not-implemented sentence.
    EXPECT_EQ(ref::summary(row_named(Kind::Insn, "j_e")), "equal, or a result of zero (ZF = 1)");
    EXPECT_EQ(ref::summary(sys("sync")), "A Linux system call.");
    EXPECT_EQ(ref::summary(sys("afs_syscall")),
              "Not implemented in today's kernels (an old call that only keeps its number).");
    EXPECT_EQ(ref::summary(ref::topic("intro")), "");
}

// The out-of-range indices equal each list's size, so each one is the first index past the end.
// Kind 9 is beyond every kind.
TEST(RefEntries, AbsentAndOutOfRangeEntriesGiveEmptyTexts)
{
    // The absent entry and handles no table holds must never be read.
    const Entry bad[] = { {}, { Kind::Insn, -1 }, { Kind::Errno, -1 }, { Kind::Insn, 135 },
                          { Kind::Syscall, 472 }, { Kind::Topic, 11 }, { Kind(9), 0 } };
    for (const Entry& e : bad) {
        EXPECT_EQ(ref::summary(e), "");
        EXPECT_EQ(ref::title(e), "");
        EXPECT_EQ(ref::badge(e), "");
        EXPECT_EQ(ref::group_label(e), "");
        EXPECT_TRUE(ref::detail(e, 64).empty());
        EXPECT_EQ(ref::example(e, 64), "");
    }
    // Both neighbours of the valid kind range, -1 and 5, must give empty labels.
    EXPECT_EQ(ref::kind_label(Kind(-1)), "");
    EXPECT_EQ(ref::kind_label(Kind(5)), "");
}

// exit is 60 in 64-bit mode and 1 in 32-bit mode; both lookups must yield the same name and
// argument list.
TEST(RefEntries, SystemCallsAndErrorCodesForTheDebugger)
{
    ref::SyscallInfo exit64, exit32;
    ASSERT_TRUE(ref::syscall_by_nr(60, true, &exit64));
    ASSERT_TRUE(ref::syscall_by_nr(1, false, &exit32));
    for (const auto* info : { &exit64, &exit32 }) {
        EXPECT_EQ(info->name, "exit");
        ASSERT_EQ(info->args.size(), 1u);
        EXPECT_EQ(info->args[0].type, "int");
        EXPECT_EQ(info->args[0].name, "code");
    }
    ref::SyscallInfo untouched;
    EXPECT_FALSE(ref::syscall_by_nr(9999, true, &untouched));
    // ~0ul has all bits set. The next checks show that a failed lookup leaves nr at -1 and the
    // name empty.
    EXPECT_FALSE(ref::syscall_by_nr(~0ul, true, &untouched)); // no call is numbered -1
    EXPECT_EQ(untouched.nr, -1);
    EXPECT_TRUE(untouched.name.empty());
    EXPECT_FALSE(ref::syscall_by_name("nosuchcall", true, &untouched));
    EXPECT_TRUE(untouched.name.empty());

    // accept has a row but no 32-bit number: the call fails, yet it still fills in the name and nr
    // -1.
    ref::SyscallInfo accept32;
    EXPECT_FALSE(ref::syscall_by_name("accept", false, &accept32));
    EXPECT_EQ(accept32.name, "accept");
    EXPECT_EQ(accept32.nr, -1);

    // mmap differs by mode: one struct pointer in 32-bit mode and six arguments in 64-bit mode.
    // args_known separates a call with no arguments (getpid) from one whose arguments are
    // undocumented (sync); both have an empty list.
    ref::SyscallInfo mmap32, mmap64, execve, sync, getpid;
    ASSERT_TRUE(ref::syscall_by_name("mmap", false, &mmap32));
    ASSERT_TRUE(ref::syscall_by_name("mmap", true, &mmap64));
    ASSERT_TRUE(ref::syscall_by_name("execve", true, &execve));
    ASSERT_TRUE(ref::syscall_by_name("sync", true, &sync));
    ASSERT_TRUE(ref::syscall_by_name("getpid", true, &getpid));
    ASSERT_EQ(mmap32.args.size(), 1u);
    EXPECT_EQ(mmap32.args[0].type, "struct mmap_arg_struct *");
    EXPECT_EQ(mmap32.args[0].name, "args");
    EXPECT_EQ(mmap64.args.size(), 6u);
    ASSERT_EQ(execve.args.size(), 3u);
    EXPECT_EQ(execve.args[1].type, "const char *const *");
    EXPECT_EQ(execve.args[1].name, "argv");
    EXPECT_FALSE(sync.args_known);
    EXPECT_TRUE(sync.args.empty());
    EXPECT_TRUE(getpid.args_known);
    EXPECT_TRUE(getpid.args.empty());

    // Index 3 is the fourth argument register and index 5 the sixth, which differ most between the
    // two conventions.
    EXPECT_STREQ(ref::syscall_regs(true)[3], "r10");
    EXPECT_STREQ(ref::syscall_regs(false)[5], "ebp");
    // 11 names EAGAIN, the primary, and not its alias. 41 has no row, and 0 has neither a name nor
    // a text.
    EXPECT_EQ(ref::errno_name(11), "EAGAIN");
    EXPECT_EQ(ref::errno_name(35), "EDEADLK");
    EXPECT_EQ(ref::errno_name(41), "");
    EXPECT_EQ(ref::errno_name(0), "");
    EXPECT_EQ(ref::errno_text(0), "");
    EXPECT_EQ(ref::impl::first_sentence(ref::errno_text(2)), "No such file or directory.");
}

// A period ends a sentence only when a blank follows, so "0.5" is kept whole. A newline ends it
// before any period does. The multibyte separators in these cases end the sentence and are left
// out of the result, while a Latin period is kept. Text with no separator comes back whole.
TEST(RefEntries, FirstSentence)
{
    const std::pair<const char*, const char*> cases[] = {
        { "One. Two.", "One." },
        { "\xe4\xb8\x80\xe3\x80\x82\xe4\xba\x8c", "\xe4\xb8\x80" },
        { "line one\nline two. x", "line one" },
        { "a\xe0\xa5\xa4 b", "a" },
        { "a\xd6\x89 b", "a" },
        { "a\xdb\x94 b", "a" },
        { "no separator at all.", "no separator at all." },
        { "0.5 is a number. Yes", "0.5 is a number." },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ref::impl::first_sentence(in), out) << in;
}

// ---- search

TEST(RefSearch, Ranking)
{
    // Kind filter -1 searches all kinds. The lambda keeps the first n titles in ranked order.
    auto titles = [](const std::string& q, size_t n) {
        std::vector<std::string> out;
        for (const Entry& e : ref::search(q, -1))
            if (out.size() < n)
                out.push_back(ref::title(e));
        return out;
    };
    // Blanks are trimmed and case is ignored. An exact name ranks first, then names that begin
    // with the query, and then names that merely contain it, which is why movsxd comes before
    // cmov_e.
    std::vector<std::string> mov = titles("  MOV ", 5);
    EXPECT_EQ(mov, (std::vector<std::string> { "mov", "movzx", "movsx", "movsxd", "movsb, movsw, movsd, movsq" }));
    auto found = ref::search("mov", -1);
    auto pos = [&](const Entry& e) { return std::find(found.begin(), found.end(), e) - found.begin(); };
    EXPECT_LT(pos(row_named(Kind::Insn, "movsxd")), pos(row_named(Kind::Insn, "cmov_e")));

    // A number finds the call it numbers: 60 is exit. A 0x prefix reads as hexadecimal (0x3c is
    // 60), but "x3c" without the prefix does not.
    EXPECT_EQ(titles("60", 1), std::vector<std::string> { "exit" });
    // An exact name ranks above an earlier row the name begins, and the call
    // numbered 32 above calls whose names merely contain "32".
    EXPECT_EQ(titles("umount", 1), std::vector<std::string> { "umount" });
    // This search uses kind filter 3, and its top hit must be dup, the call numbered 32.
    auto n32 = ref::search("32", 3);
    ASSERT_FALSE(n32.empty());
    EXPECT_EQ(ref::title(n32[0]), "dup");
    EXPECT_EQ(titles("0x3c", 1), std::vector<std::string> { "exit" });
    EXPECT_TRUE(ref::search("x3c", -1).empty() || ref::title(ref::search("x3c", -1)[0]) != "exit");
    // For "1" the x86-64 call (write) ranks above the 32-bit call (exit), which ranks above error
    // code 1 (EPERM). The last check shows EPERM is found at all, since find returns the size when
    // an entry is absent.
    auto one = ref::search("1", -1);
    auto at = [&](const Entry& e) { return std::find(one.begin(), one.end(), e) - one.begin(); };
    EXPECT_LT(at(sys("write")), at(sys("exit")));
    EXPECT_LT(at(sys("exit")), at(ref::lookup("EPERM")));
    EXPECT_LT(at(ref::lookup("EPERM")), ptrdiff_t(one.size()));

    // A query that is empty after trimming finds nothing.
    EXPECT_TRUE(ref::search("   ", -1).empty());
    EXPECT_TRUE(ref::search("", -1).empty());

    // Descriptions are searched from three bytes on, and only where no
    // name matched: "zer" finds instructions whose text speaks of zeros.
    EXPECT_TRUE(ref::search("ze", 1).empty());
    // Filter 0 must also find nothing for the two-byte query, which shows that the body search of
    // other kinds needs three bytes too.
    EXPECT_TRUE(ref::search("ze", 0).empty());
    auto zer = ref::search("zer", 1);
    EXPECT_NE(std::find(zer.begin(), zer.end(), ref::lookup("movzx")), zer.end());

    // A topic found by its body ranks below every name match.
    auto sc = ref::search("syscall", -1);
    ASSERT_FALSE(sc.empty());
    // The instruction named syscall comes first, and a topic whose body mentions the word comes
    // last.
    EXPECT_EQ(first_of(sc), ref::lookup("syscall"));
    EXPECT_EQ(last_of(sc).kind, Kind::Topic);

    // The kind filter keeps one kind.
    for (const Entry& e : ref::search("e", 4)) {
        EXPECT_EQ(e.kind, Kind::Errno);
        EXPECT_STREQ(refdata::kErrnos[e.index].alias, "") << ref::title(e);
    }
}

TEST(RefSearch, DialogRowsHeadingsAndStepping)
{
    // rows("", 1) lists all 135 instructions under 11 group headings, and the list starts with a
    // heading. first_entry_row skips that heading, so it gives index 1.
    auto insns = ref::rows("", 1);
    int headings = 0, entries = 0;
    for (const auto& r : insns)
        (r.header ? headings : entries)++;
    EXPECT_EQ(headings, 11);
    EXPECT_EQ(entries, 135);
    EXPECT_TRUE(insns[0].header);
    EXPECT_EQ(insns[0].text, "Moving data");
    EXPECT_EQ(ref::first_entry_row(insns), 1);

    // Ctrl+Page Down counts 12 entries, not the headings between them.
    int from = ref::row_of(insns, ref::lookup("cmpxchg"));
    // The count covers only entries strictly after the start row up to and including the target,
    // so headings crossed on the way do not use up steps.
    int to = ref::step_row(insns, from, 12);
    int counted = 0;
    for (int i = from + 1; i <= to; ++i)
        counted += !insns[i].header;
    EXPECT_EQ(counted, 12);
    EXPECT_FALSE(insns[to].header);
    int last = int(insns.size()) - 1;
    // Stepping past either end stops at the last entry or the first entry. Heading row 0 is never
    // a target, and empty rows give -1.
    EXPECT_EQ(ref::step_row(insns, last - 2, 12), last);
    EXPECT_EQ(ref::step_row(insns, last, 1), last);
    EXPECT_EQ(ref::step_row(insns, 1, -1), 1);
    EXPECT_EQ(ref::step_row(insns, 2, -1), 1);
    EXPECT_EQ(ref::step_row({}, 0, 1), -1);

    // Many results: the best 400, each kind run under its heading.
    ASSERT_GT(ref::search("e", -1).size(), size_t(ref::kMaxResults));
    // Unlike the instruction listing above, these rows span several kinds. A heading must be
    // followed by an entry and carry that entry's kind label. An entry that follows another entry
    // must share its kind, so any change of kind forces a new heading.
    auto many = ref::rows("e", 0);
    int listed = 0;
    for (size_t i = 0; i < many.size(); ++i) {
        if (many[i].header) {
            ASSERT_LT(i + 1, many.size());
            EXPECT_FALSE(many[i + 1].header);
            EXPECT_EQ(many[i].text, ref::kind_label(many[i + 1].e.kind));
        } else {
            ++listed;
            if (i > 0 && !many[i - 1].header) {
                EXPECT_EQ(many[i - 1].e.kind, many[i].e.kind);
            }
        }
    }
    // Exactly kMaxResults entries are listed although the search found more, and a query with no
    // match gives no rows, not even a heading.
    EXPECT_EQ(listed, ref::kMaxResults);
    EXPECT_TRUE(ref::rows("zzzzqq", 0).empty());
}

TEST(RefSearch, OpeningAtAWordOrATopic)
{
    struct Case {
        const char* word;
        const char* topic;
        Entry entry;
        const char* query;
    };
    // A valid topic wins over a word. An unknown topic gives nothing even when the word is valid.
    // An unknown word comes back as the search query, and empty input gives the absent entry with
    // an empty query.
    const Case cases[] = {
        { "mov", "", { Kind::Insn, 0 }, "" },        { "", "keys", { Kind::Topic, 10 }, "" },
        { "mov", "keys", { Kind::Topic, 10 }, "" },  { "", "nosuch", {}, "" },
        { "mov", "nosuch", {}, "" },                 { "frobnicate", "", {}, "frobnicate" },
        { "", "", {}, "" },
    };
    for (const Case& c : cases) {
        ref::Opening o = ref::opening(c.word, c.topic);
        EXPECT_EQ(o.entry, c.entry) << c.word << " @" << c.topic;
        EXPECT_EQ(o.query, c.query) << c.word << " @" << c.topic;
    }
}

// ---- pages and examples

TEST(RefPages, InstructionDirectiveAndTopicPages)
{
    using T = ref::Block::Type;
    auto types = [](const std::vector<ref::Block>& b) {
        std::vector<T> out;
        for (const auto& x : b)
            out.push_back(x.type);
        return out;
    };
    // rep is a prefix: its page ends with a note, a pairs block whose first value is "none", and
    // an example. It never shows the 64-bit forms heading.
    auto rep = ref::detail(ref::lookup("rep"), 64);
    ASSERT_GE(rep.size(), 5u);
    std::vector<T> rep_types = types(rep);
    EXPECT_EQ(std::vector<T>(rep_types.end() - 4, rep_types.end()),
              (std::vector<T> { T::Small, T::Pairs, T::Heading, T::Code }));
    EXPECT_EQ(rep[rep.size() - 4].text, tr("ref.prefix"));
    EXPECT_EQ(rep[rep.size() - 3].pairs.at(0).second, "none");
    for (const auto& b : rep)
        EXPECT_NE(b.text, tr("ref.forms64"));

    // movsxd at 32 bits still shows the 32-bit forms heading, followed by a sentence saying the
    // instruction is not available.
    auto sxd = ref::detail(ref::lookup("movsxd"), 32);
    bool heading = false, missing = false;
    for (const auto& b : sxd) {
        heading |= b.type == T::Heading && b.text == "Valid forms in 32-bit mode";
        missing |= b.type == T::Text && b.text == "Not available in 32-bit mode.";
    }
    EXPECT_TRUE(heading && missing);

    auto mov = ref::detail(ref::lookup("mov"), 64);
    bool forms = false;
    for (const auto& b : mov)
        forms |= b.type == T::Forms && b.text == refdata::kInsns[0].forms64;
    EXPECT_TRUE(forms);

    // A directive page ends with its example as a code block, here two lines.
    auto dir = ref::detail(ref::lookup("times"), 64);
    EXPECT_EQ(last_of(dir).type, T::Code);
    EXPECT_EQ(last_of(dir).text, "zeros times 16 db 0\ntimes 510-($-$$) db 0");

    // Topic markup: headings, paragraphs and code blocks.
    auto intro = ref::detail(ref::topic("intro"), 64);
    // The intro page opens with text and contains the smallest-program example and its heading,
    // which shows that the topic markup is split into blocks of each type.
    EXPECT_EQ(intro[0].type, T::Text);
    bool code_start = false, head = false;
    for (const auto& b : intro) {
        code_start |= b.type == T::Code && b.text.rfind("global _start\nsection .text\n_start:\n    mov rax, 60", 0) == 0;
        head |= b.type == T::Heading && b.text == "The smallest program";
    }
    EXPECT_TRUE(code_start && head);

    // The operands topic counts up to the four operands of AVX and AVX-512
    // (vpternlogd zmm0, zmm1, zmm2, 0x96).
    auto operands = ref::detail(ref::topic("operands"), 64);
    ASSERT_FALSE(operands.empty());
    EXPECT_NE(operands[0].text.find("AVX-512 instructions up to four"), std::string::npos) << operands[0].text;

    // The keyboard topic: one line of text, the rest as one block.
    auto keys = ref::detail(ref::topic("keys"), 64);
    // The keys page is exactly two blocks: the code block holds the help.keys text after its first
    // newline.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(types(keys), (std::vector<T> { T::Text, T::Code }));
    EXPECT_NE(keys[1].text.find("F7"), std::string::npos);
    EXPECT_EQ(keys[1].text, tr("help.keys").substr(tr("help.keys").find('\n') + 1));
}

// The flags line says which flags an instruction sets and which it leaves
// undefined, so nobody relies on those; the 32-bit page has no syscall.
TEST(RefPages, FlagsLineNamesUndefinedFlags)
{
    const std::pair<const char*, const char*> rows[] = {
        { "add", "OF SF ZF AF PF CF" }, { "adc", "OF SF ZF AF PF CF" }, { "sub", "OF SF ZF AF PF CF" },
        { "sbb", "OF SF ZF AF PF CF" }, { "cmp", "OF SF ZF AF PF CF" }, { "neg", "OF SF ZF AF PF CF" },
        { "xadd", "OF SF ZF AF PF CF" }, { "cmpxchg", "OF SF ZF AF PF CF" }, { "scasb", "OF SF ZF AF PF CF" },
        { "cmpsb", "OF SF ZF AF PF CF" }, { "inc", "OF SF ZF AF PF" }, { "dec", "OF SF ZF AF PF" },
        { "imul", "OF CF; undefined: SF ZF AF PF" }, { "or", "OF SF ZF PF CF; undefined: AF" },
        { "xor", "OF SF ZF PF CF; undefined: AF" }, { "not", "none" },
        { "sal", "OF SF ZF PF CF; undefined: AF; OF only for a count of 1" },
        { "sar", "OF SF ZF PF CF; undefined: AF; OF only for a count of 1" },
        { "rcr", "OF CF; OF only for a count of 1" }, { "cmc", "CF" },
        { "div", "undefined: OF SF ZF AF PF CF" },
        { "idiv", "undefined: OF SF ZF AF PF CF" },
        { "mul", "OF CF; undefined: SF ZF AF PF" },
        { "and", "OF SF ZF PF CF; undefined: AF" },
        { "test", "OF SF ZF PF CF; undefined: AF" },
        { "shr", "OF SF ZF PF CF; undefined: AF; OF only for a count of 1" },
        { "rol", "OF CF; OF only for a count of 1" },
        { "bt", "CF; undefined: OF SF AF PF" },
        { "bsf", "ZF; undefined: OF SF AF PF CF" },
        { "lzcnt", "ZF CF; undefined: OF SF AF PF" },
        { "popf", "popf: CF PF AF ZF SF TF DF OF NT AC ID RF" },
        { "lahf", "sahf: SF ZF AF PF CF" },
        { "ucomisd", "ZF PF CF OF SF AF" },
        { "cld", "DF" },
        { "jmp", "none" },
    };
    // The flags value comes from a pairs block whose first label is the flags label; if several
    // match, the last one wins. A page without one leaves got empty, which fails against every
    // expected value here.
    for (const auto& [name, flags] : rows) {
        std::string got;
        for (const auto& b : ref::detail(ref::lookup(name), 64))
            if (b.type == ref::Block::Type::Pairs && !b.pairs.empty() && b.pairs[0].first == tr("ref.flags"))
                got = b.pairs[0].second;
        EXPECT_EQ(got, flags) << name;
    }
    bool no_syscall32 = false;
    for (const auto& b : ref::detail(ref::lookup("syscall"), 32))
        no_syscall32 |= b.type == ref::Block::Type::Text && b.text == tr("ref.no_forms32");
    EXPECT_TRUE(no_syscall32);
}

// i386 calls the kernel still serves under their old layouts, and the
// 16-bit-ID calls, say so; the rest of the obsolete ones answer -ENOSYS.
TEST(RefPages, OldSystemCallsSayWhatTheyDo)
{
    // Old i386 forms describe the call they are an old form of. Calls the kernel no longer serves
    // use the not-implemented sentence.
    const std::pair<const char*, const char*> rows[] = {
        { "oldstat", "An old form of stat with an older structure layout." },
        { "oldfstat", "An old form of fstat with an older structure layout." },
        { "oldolduname", "An old form of uname with an older structure layout." },
        { "oldlstat", "An old form of lstat with an older structure layout." },
        { "readdir", "An old form of getdents64 with an older structure layout." },
        { "break", "Not implemented in today's kernels (an old call that only keeps its number)." },
    };
    for (const auto& [name, summary] : rows)
        EXPECT_EQ(ref::summary(ref::lookup(name)), summary) << name;
    const struct {
        const char* call;
        const char* full;
        int nr;
    } id16[] = { { "getuid", "getuid32", 199 }, { "geteuid", "geteuid32", 201 }, { "getgid", "getgid32", 200 } };
    // Each short-named row's description must name its full 32-bit call with the number in
    // parentheses, for example "getuid32 (199)", and that number must match the table.
    for (const auto& c : id16) {
        ref::SyscallInfo info;
        ASSERT_TRUE(ref::syscall_by_name(c.full, false, &info)) << c.full;
        EXPECT_EQ(info.nr, c.nr) << c.full;
        std::string named = std::string(c.full) + " (" + std::to_string(c.nr) + ")";
        EXPECT_NE(ref::impl::sys_desc(refdata::kSyscalls[ref::lookup(c.call).index]).find(named), std::string::npos)
            << c.call;
    }
}

TEST(RefPages, SystemCallAndErrorPages)
{
    using T = ref::Block::Type;
    // At 32 bits the 32-bit section comes first. Directly below its heading, accept says it does
    // not exist in that mode, and it gets no 32-bit example.
    auto accept = ref::detail(sys("accept"), 32);
    std::vector<std::string> headings;
    for (const auto& b : accept)
        if (b.type == T::Heading)
            headings.push_back(b.text);
    ASSERT_GE(headings.size(), 2u);
    EXPECT_EQ(headings[0], "32-bit mode: instruction int 0x80");
    EXPECT_EQ(headings[1], "64-bit mode: instruction syscall");
    bool not32 = false;
    for (size_t i = 0; i + 1 < accept.size(); ++i)
        not32 |= accept[i].text == headings[0] && accept[i + 1].text == "Does not exist in 32-bit mode.";
    EXPECT_TRUE(not32);
    EXPECT_EQ(ref::example(sys("accept"), 32), "");

    auto exit64 = ref::detail(sys("exit"), 64);
    const ref::Block* table = nullptr;
    for (const auto& b : exit64)
        if (b.type == T::Pairs && !table)
            table = &b;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->pairs.size(), 3u);
    // The number is shown in decimal, then three blanks, then hex in capitals in parentheses, for
    // example 60 as "60   (0x3C)". The first argument shows its type and name, and the table ends
    // with the result row.
    EXPECT_EQ(table->pairs[0], (std::pair<std::string, std::string> { "rax", "60   (0x3C)" }));
    EXPECT_EQ(table->pairs[1], (std::pair<std::string, std::string> { "rdi", "int code" }));
    EXPECT_EQ(table->pairs[2].first, "Result");
    bool fstat_nr = false; // a number below 16 in one hex digit
    for (const auto& b : ref::detail(sys("fstat"), 64))
        fstat_nr |= !b.pairs.empty() && b.pairs[0] == std::pair<std::string, std::string> { "rax", "5   (0x5)" };
    EXPECT_TRUE(fstat_nr);

    // Each code line is padded to column 28 before its comment: "    mov eax, 1" is 14 characters,
    // so 14 blanks follow it. The example ends with a newline, and the page's final code block is
    // the same text without it.
    std::string ex32 = ref::example(sys("exit"), 32);
    EXPECT_EQ(ex32, "    mov eax, 1              ; exit\n    mov ebx, 0              ; int code\n    int 0x80\n");
    auto exit32 = ref::detail(sys("exit"), 32);
    EXPECT_EQ(last_of(exit32).type, T::Code);
    EXPECT_EQ(last_of(exit32).text + "\n", ex32);

    // A pointer argument loads the address of a label named after the argument with lea; every
    // other argument gets 0.
    EXPECT_EQ(ref::example(sys("write"), 64),
              "    mov rax, 1              ; write\n"
              "    mov rdi, 0              ; unsigned int fd\n"
              "    lea rsi, [rel buf]      ; const char * buf\n"
              "    mov rdx, 0              ; size_t count\n"
              "    syscall\n");
    auto sync = ref::detail(sys("sync"), 64);
    bool unknown = false;
    for (const auto& b : sync)
        for (const auto& p : b.pairs)
            unknown |= p.first == "\xe2\x80\xa6" && p.second == "arguments not documented";
    EXPECT_TRUE(unknown);
    // A call with undocumented arguments gets a pairs row saying so, and its example loads only
    // the call number.
    EXPECT_EQ(ref::example(sys("sync"), 64), "    mov rax, 162            ; sync\n    syscall\n");
    // 32-bit code has no rip-relative addresses.
    EXPECT_NE(ref::example(sys("write"), 32).find("\n    lea ecx, [buf]          ; const char * buf\n"), std::string::npos)
        << ref::example(sys("write"), 32);
    // A code line of 27 characters gets one blank before its comment, one of
    // 28 characters or more keeps two.
    EXPECT_NE(ref::example(sys("select"), 64).find("\n    lea rsi, [rel readable] ; "), std::string::npos)
        << ref::example(sys("select"), 64);
    EXPECT_NE(ref::example(sys("rt_sigaction"), 64).find("\n    lea rdx, [rel old_action]  ; "), std::string::npos)
        << ref::example(sys("rt_sigaction"), 64);
    // Six arguments: the page and the example reach the sixth register.
    for (int bits : { 64, 32 }) {
        // futex has six arguments, so its widest pairs block must hold eight rows in both modes.
        // Its example must load the sixth register of each convention: r9 in 64-bit mode, ebp in
        // 32-bit mode.
        size_t regs = 0;
        for (const auto& b : ref::detail(sys("futex"), bits))
            regs = std::max(regs, b.pairs.size());
        EXPECT_EQ(regs, 8u) << bits; // the number, six arguments, the result
        EXPECT_NE(ref::example(sys("futex"), bits).find(bits == 64 ? "\n    mov r9, 0 " : "\n    mov ebp, 0 "),
            std::string::npos) << ref::example(sys("futex"), bits);
    }

    // The EAGAIN page has three blocks: the description, a pairs table ending with its alias, and
    // a small note. EPERM has no alias, so its table has two pairs. The negative return is shown
    // as 64-bit two's complement: -2 becomes 0xFFFFFFFFFFFFFFFE.
    auto eagain = ref::detail(ref::lookup("EAGAIN"), 64);
    ASSERT_EQ(eagain.size(), 3u);
    EXPECT_EQ(eagain[0].text, ref::errno_text(11));
    EXPECT_EQ(last_of(eagain[1].pairs), (std::pair<std::string, std::string> { "Same code as", "EWOULDBLOCK" }));
    EXPECT_EQ(eagain[2].type, T::Small);
    auto eperm = ref::detail(ref::lookup("EPERM"), 64);
    EXPECT_EQ(eperm[1].pairs.size(), 2u);
    auto enoent = ref::detail(ref::lookup("ENOENT"), 64);
    EXPECT_EQ(enoent[1].pairs[1].second, "-2   (0xFFFFFFFFFFFFFFFE)");
    EXPECT_EQ(ref::example(ref::lookup("ENOENT"), 64), "");
    EXPECT_EQ(ref::example(ref::topic("intro"), 64), "");
}

// ---- hover help

TEST(RefHover, InstructionTooltips)
{
    // The mov tooltip has eleven lines: a header with the summary, eight form lines, a line
    // counting the five forms left out, and the F1 hint.
    std::vector<std::string> mov = lines_of(ref::tooltip("mov", 64));
    ASSERT_EQ(mov.size(), 11u);
    EXPECT_EQ(mov[0], "mov  \xe2\x80\x94  " + ref::summary(ref::lookup("mov")));
    EXPECT_EQ(mov[1], "    mov r/m8, imm8");
    EXPECT_EQ(mov[9], "    \xe2\x80\xa6 +5");
    EXPECT_EQ(mov[10], "F1: more about it");
    std::vector<std::string> shl = lines_of(ref::tooltip("shl", 64));
    EXPECT_EQ(shl.size(), 10u);
    // cmovz's forms are shown under the spelling that was hovered, never under the row's other
    // spelling.
    for (const auto& l : lines_of(ref::tooltip("cmovz", 64)))
        EXPECT_EQ(l.find("cmove "), std::string::npos) << l;
    EXPECT_NE(ref::tooltip("cmovz", 64).find("    cmovz r16, r/m16"), std::string::npos);
    EXPECT_NE(ref::tooltip("section", 64).find("section, segment  \xe2\x80\x94  "), std::string::npos);
    // System calls and error codes have no instruction tooltip.
    EXPECT_EQ(ref::tooltip("write", 64), "");
    EXPECT_EQ(ref::tooltip("EPERM", 64), "");
}

TEST(RefHover, SyscallNumberBeforeALine)
{
    // Each case gives the source lines, the index of the calling line, the expected number (-1 for
    // none), and the expected mode.
    struct Case {
        std::vector<std::string> lines;
        int at, want;
        bool is64;
    };
    // Covered cases: a 32-bit int 0x80 call; a second syscall directly after another, which finds
    // nothing; a line with a label, capitals, blanks around the comma, hex and a comment; a
    // symbolic value; a call on the first line with nothing above it; and the largest int value.
    const Case cases[] = {
        { { "mov eax, 1", "xor ebx, ebx", "int 0x80" }, 2, 1, false },
        { { "mov rax, 60", "syscall", "syscall" }, 2, -1, true },
        { { "  start:  MOV RAX , 0x3C ; exit", "xor edi, edi", "syscall" }, 2, 60, true },
        { { "mov rax, SYS_EXIT", "syscall" }, 1, -1, true },
        { { "mov rax, 60" }, 0, -1, true },
        { { "mov eax, 0x7FFFFFFF", "int 0x80" }, 1, 0x7FFFFFFF, false },
    };
    for (const Case& c : cases) {
        // is64 starts as the wrong answer, so the check below shows that the function writes it
        // whenever it finds a number.
        bool is64 = !c.is64;
        EXPECT_EQ(ref::syscall_nr_before(reader(c.lines), c.at, &is64), c.want) << c.lines[0];
        if (c.want >= 0) {
            EXPECT_EQ(is64, c.is64);
        }
    }
    std::vector<std::string> far = { "mov rax, 1" };
    for (int i = 0; i < 41; ++i)
        far.push_back("nop");
    EXPECT_EQ(ref::syscall_nr_before(reader(far), 41, nullptr), -1); // 41 lines above
    EXPECT_EQ(ref::syscall_nr_before(reader(far), 40, nullptr), 1);
}

TEST(RefHover, VeryLongLinesAreMatchedOnlyAtTheirStart)
{
    // Without a cap the regular expressions recurse once per character
    // and overflow the stack on lines like these.
    std::string blanks(2000000, ' ');
    // The mov sits behind two million blanks, beyond the prefix that is matched, so no number is
    // found, and bits_of_source falls back to 64. Three hundred blanks before the directive still
    // fall within that prefix.
    std::vector<std::string> lines = { blanks + "mov rax, 1", "x:" + std::string(1000000, 'a'), "syscall" };
    EXPECT_EQ(ref::syscall_nr_before(reader(lines), 2, nullptr), -1);
    EXPECT_EQ(ref::bits_of_source(reader(lines), 3), 64);
    std::vector<std::string> bits = { std::string(300, ' ') + "[BITS 32]" };
    EXPECT_EQ(ref::bits_of_source(reader(bits), 1), 32);
}

TEST(RefHover, BitsOfTheSource)
{
    // BITS 16 counts as 32 and "bits 320" as 64, so the number must end after its digits. A
    // commented-out directive and an empty source give 64.
    const std::pair<std::vector<std::string>, int> cases[] = {
        { { "bits 32" }, 32 }, { { "  [ BITS 16 ]" }, 32 }, { { "bits 64" }, 64 }, { { "bits 320" }, 64 },
        { { "; bits 32" }, 64 }, { {}, 64 },
    };
    for (const auto& [lines, want] : cases)
        EXPECT_EQ(ref::bits_of_source(reader(lines), int(lines.size())), want);
    // Only the first 300 lines are read: the directive at index 300 is ignored, while at index 299
    // it is found.
    std::vector<std::string> late(301, "nop");
    late[300] = "bits 32";
    EXPECT_EQ(ref::bits_of_source(reader(late), 301), 64);
    late[299] = "bits 32";
    EXPECT_EQ(ref::bits_of_source(reader(late), 301), 32);
}

TEST(RefHover, EditorHoverFindsTheCallByItsNumber)
{
    // Call 34 is pause, whose name is also an instruction.
    std::vector<std::string> src = { "mov rax, 34", "syscall" };
    // The arguments are the hovered word, the reader, the line count, the hovered line and the
    // mode. With rax = 34 the first line is the call's signature and the second is the system
    // call's summary, not the pause instruction's. After a blank line comes the plain instruction
    // tooltip.
    std::string tip = ref::editor_hover("syscall", reader(src), 2, 1, 64);
    std::vector<std::string> l = lines_of(tip);
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "pause()");
    EXPECT_EQ(l[1], ref::summary(sys("pause")));
    EXPECT_NE(l[1], ref::summary(ref::lookup("pause")));
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(tip.substr(tip.find("\n\n") + 2), ref::tooltip("syscall", 64));

    std::vector<std::string> w = { "mov rax, 1", "syscall" };
    std::string write = ref::editor_hover("syscall", reader(w), 2, 1, 64);
    // The signature names each argument with the register that carries it in the given mode.
    EXPECT_EQ(first_of(lines_of(write)), "write(fd = rdi, buf = rsi, count = rdx)");
    EXPECT_EQ(lines_of(write)[1], ref::summary(sys("write")));
    // Six arguments: every register of each convention.
    std::vector<std::string> mmap = { "mov rax, 9", "syscall" }, futex = { "mov eax, 240", "int 0x80" };
    EXPECT_EQ(first_of(lines_of(ref::editor_hover("syscall", reader(mmap), 2, 1, 64))),
              "mmap(addr = rdi, length = rsi, prot = rdx, flags = r10, fd = r8, offset = r9)");
    EXPECT_EQ(first_of(lines_of(ref::editor_hover("int", reader(futex), 2, 1, 32))),
              "futex(address = ebx, operation = ecx, value = edx, timeout = esi, address2 = edi, value3 = ebp)");

    std::vector<std::string> i32 = { "mov eax, 4", "int 0x80" };
    EXPECT_EQ(first_of(lines_of(ref::editor_hover("int", reader(i32), 2, 1, 32))),
              "write(fd = ebx, buf = ecx, count = edx)");
    // int 21h is not the kernel's interrupt, so the eax load above it is ignored and only the
    // plain tooltip shows.
    std::vector<std::string> dos = { "mov ah, 9", "mov eax, 4", "int 21h" };
    EXPECT_EQ(ref::editor_hover("int", reader(dos), 3, 2, 32), ref::tooltip("int", 32));
    std::vector<std::string> none = { "syscall" };
    EXPECT_EQ(ref::editor_hover("syscall", reader(none), 1, 0, 64), ref::tooltip("syscall", 64));
    // A word that is neither an instruction nor a call gives no hover text.
    EXPECT_EQ(ref::editor_hover("count", reader(none), 1, 0, 64), "");
    // A line past the source's end makes no call.
    std::vector<std::string> loads_last = { "syscall", "mov rax, 60" };
    EXPECT_EQ(ref::editor_hover("syscall", reader(loads_last), 2, 2, 64), ref::tooltip("syscall", 64));
}

TEST(RefHover, WordUnderThePointer)
{
    // A column anywhere from a word's start to just past its end picks that word, so col 7 right
    // after "mov" still gives mov. A leading dot or percent sign belongs to the word, and % starts
    // a new word after a digit: in "5%3", col 9 gives "5" while cols 10 and 11 give "%3". Blank
    // lines and columns past the end give an empty string.
    const std::tuple<const char*, int, const char*> cases[] = {
        { "    mov rax, 60", 5, "mov" },  { "    mov rax, 60", 4, "mov" },   { "    mov rax, 60", 7, "mov" },
        { "section .text", 10, ".text" }, { "%define X 1", 3, "%define" },   { "a: jmp .again", 9, ".again" },
        { "    ", 2, "" },                { "x", 5, "" },                    { "mov eax, 5%3", 11, "%3" },
        { "mov eax, 5%3", 9, "5" }, { "mov eax, 5%3", 10, "%3" }, { "mov eax", 7, "eax" },
    };
    for (const auto& [line, col, want] : cases)
        EXPECT_EQ(ref::word_at(line, col), want) << line << " @" << col;
}

TEST(RefHover, MonospaceSafeTexts)
{
    // The boundary falls between the two neighbouring code points noted beside the cases. Stray
    // continuation bytes before ASCII text and the empty string are accepted.
    const std::pair<const char*, bool> cases[] = {
        { "mov rax, 60", true }, { "\xc3\xa9t\xc3\xa9", true }, { "\xd6\x8f", true },        // U+058F
        { "\xe2\x80\x94 \xe2\xaf\xbf", true }, { "\xd6\x90", false },                      // U+0590
        { "\xe4\xb8\x80", false }, { "\xe3\x80\x82", false }, { "\x80\x80" "abc", true },
        { "\xf0\x9f\x98\x80", false }, { "", true },
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(ref::mono_safe(text), want) << text;
}

// ---- inserting examples

TEST(RefInsert, ExampleTextIsIndentedLikeCode)
{
    // Inserted text is the example without a trailing newline, indented as code with labels at
    // column 0. Error codes have nothing to insert.
    EXPECT_EQ(ref::insert_text(ref::lookup("loop"), 64),
              "    mov rcx, 10\nagain:\n    ; ...\n    loop again");
    EXPECT_EQ(ref::insert_text(ref::lookup("call"), 64), "    call print\n    ; ...\nprint:\n    ; ...\n    ret");
    // section is directive row 0, so its inserted text is that row's example unchanged.
    EXPECT_EQ(ref::insert_text(ref::lookup("section"), 64), refdata::kDirectives[0].example);
    EXPECT_EQ(ref::insert_text(sys("exit"), 64),
              "    mov rax, 60             ; exit\n    mov rdi, 0              ; int code\n    syscall");
    EXPECT_EQ(ref::insert_text(ref::lookup("EPERM"), 64), "");
}

TEST(RefInsert, WhereTheTextGoes)
{
    const std::string text = "    nop\n    ret";
    // A blank line: its blanks are replaced, so the indentation is not doubled.
    ref::Insertion blank = ref::insertion(text, "        ", 3, nullptr, nullptr);
    EXPECT_EQ(blank.from.line, 3);
    EXPECT_EQ(blank.from.col, 0);
    EXPECT_EQ(blank.to.col, 8);
    EXPECT_EQ(blank.text, text);
    EXPECT_EQ(blank.caret.line, 4);
    EXPECT_EQ(blank.caret.col, 7);
    ref::Insertion empty = ref::insertion(text, "", 0, nullptr, nullptr);
    EXPECT_EQ(empty.to.col, 0);
    EXPECT_EQ(empty.text, text);
    // A line with code: a new line below it.
    ref::Insertion code = ref::insertion(text, "    xor eax, eax", 2, nullptr, nullptr);
    EXPECT_EQ(code.from.col, 16);
    EXPECT_EQ(code.to.col, 16);
    EXPECT_EQ(code.text, "\n" + text);
    EXPECT_EQ(code.caret.line, 4);
    // A selection is replaced.
    ref::Pos a { 1, 2 }, b { 3, 1 };
    // The selection's ends replace the given line, and the caret lands one line below the
    // selection's start because the text has one newline.
    ref::Insertion sel = ref::insertion(text, "xx", 3, &a, &b);
    EXPECT_EQ(sel.from.line, 1);
    EXPECT_EQ(sel.to.line, 3);
    EXPECT_EQ(sel.text, text);
    EXPECT_EQ(sel.caret.line, 2);
    // A selection inside one line too.
    ref::Pos c { 2, 4 }, d { 2, 7 };
    ref::Insertion word = ref::insertion(text, "    nop", 2, &c, &d);
    EXPECT_EQ(word.from.col, 4);
    EXPECT_EQ(word.to.col, 7);
    EXPECT_EQ(word.text, text);
    // A caret without a selection counts as none.
    ref::Insertion same = ref::insertion(text, "  ", 5, &a, &a);
    EXPECT_EQ(same.from.line, 5);
    EXPECT_EQ(same.to.col, 2);
}
