// Disassembly to source: the name rules, discovery, emission, the rebuild
// check and the whole conversion, on programs that nasm, ld and gcc build
// at test time.
#include "elf/binimage.h"
#include "x86/image_load.h"
#include "base/l10n.h"
#include "proc/tools.h"
#include "proc/workdir.h"
#include "reasm/reasm.h"
#include "reasm/reasm_impl.h"
#include "x86/refdata.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace testutil;
using reasm::LineMap;
using reasm::Why;
using namespace std::string_literals; // byte strings may hold zeros

namespace reasm {
// A failed comparison names the reason by its number and printed word.
void PrintTo(Why why, std::ostream* os)
{
    *os << int(why) << " \"" << why_word(why) << "\"";
}
} // namespace reasm

namespace {

// Rebuilds write fixed file names into the work directory, which is shared
// by every process of the user: each run of these tests gets its own.
struct PrivateWorkDir {
    TempDir dir;
    PrivateWorkDir() { setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
} g_work_dir;

bool have_tool(const char* name)
{
    return sh(std::string("command -v ") + name + " >/dev/null").code == 0;
}

// Runs a build command in dir that needs the tool `needs`; false, and says
// why, when that tool is not installed or the build failed.
bool built_with(const TempDir& dir, const char* build, const char* needs)
{
    if (!have_tool(needs)) {
        std::printf("[ skipped ] %s: %s is not installed\n", build, needs);
        return false;
    }
    auto b = sh("cd " + dir.path() + " && env -u RUST_BACKTRACE " + build + " 2>&1");
    EXPECT_EQ(b.code, 0) << b.out;
    return b.code == 0;
}

#define REQUIRE_TOOLS()                                                                                                \
    if (!have_tool("nasm") || !have_tool("ld"))                                                                        \
        GTEST_SKIP() << "nasm and ld are needed"
#define REQUIRE_GCC()                                                                                                  \
    if (!have_tool("nasm") || !have_tool("ld") || !have_tool("gcc"))                                                   \
        GTEST_SKIP() << "nasm, ld and gcc are needed"

std::string data(const std::string& name)
{
    return read_file(tests_dir() + "/data/reasm/" + name);
}

BinImage load(const std::string& path)
{
    BinImage img;
    std::string err;
    EXPECT_TRUE(dis::load_image(img, path, &err)) << path << ": " << err;
    return img;
}

// Builds NASM source into a program (or a flat file) in the directory.
BinImage build_asm(const TempDir& dir, const std::string& name, const std::string& source, const std::string& format)
{
    EXPECT_EQ(nasm_build(source, dir.file(name), format), "") << source;
    return load(dir.file(name));
}

BinImage raw_image(const TempDir& dir, const std::string& bytes, int bits, uint64_t base,
                   const std::string& name = "p.bin")
{
    write_file(dir.file(name), bytes);
    BinImage img = load(dir.file(name));
    if (bits)
        img.set_raw_view(bits, base);
    return img;
}

// Compiles prog.c with the flags; false when this system cannot.
bool gcc(const TempDir& dir, const std::string& name, const std::string& flags)
{
    write_file(dir.file("prog.c"), data("prog.c"));
    return sh("gcc " + flags + " -o " + dir.file(name) + " " + dir.file("prog.c") + " 2>&1").code == 0;
}

bool has_line(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The instruction line of an address, without its padding.
std::string line_of(const std::string& text, uint64_t addr)
{
    std::istringstream in(text);
    std::string tag = "; " + reasm::hex(addr);
    for (std::string l; std::getline(in, l);) {
        size_t p = l.find(tag);
        if (p != std::string::npos && (p + tag.size() == l.size() || l[p + tag.size()] == ' ')) {
            std::string code = l.substr(0, p);
            return code.substr(0, code.find_last_not_of(' ') + 1) + l.substr(p + tag.size());
        }
    }
    return {};
}

uint64_t symbol(const BinImage& img, const std::string& name)
{
    uint64_t a = 0;
    EXPECT_TRUE(img.find_symbol(name, &a)) << name;
    return a;
}

// Builds the source by hand, as a user would, and returns what the program prints.
std::string rebuilt_output(const TempDir& dir, const std::string& source)
{
    write_file(dir.file("r.asm"), source);
    auto b = sh("cd " + dir.path() + " && nasm -f elf64 r.asm -o r.o && gcc -no-pie -o r r.o 2>&1");
    EXPECT_EQ(b.code, 0) << b.out;
    return run({ dir.file("r") }).out;
}

} // namespace

// ---- names -------------------------------------------------------------------

TEST(ReasmNames, RulesAndFixedLists)
{
    const std::pair<std::string, bool> usable[] = { { "main", true }, { "_start", true }, { "?x.y$z#w@v~u", true },
        { std::string(reasm::kMaxNameLength, 'a'), true }, { std::string(reasm::kMaxNameLength + 1, 'a'), false }, { "", false }, { "1abc", false },
        { ".hidden", false }, { "bad-name", false }, { "two words", false }, { "memcpy@GLIBC_2.14x-", false } };
    for (const auto& [name, want] : usable)
        EXPECT_EQ(reasm::usable_name(name), want) << name;

    for (const char* w : { "rax", "Rax", "RAX", "section", "wrt", "static", "r8", "r8d", "r15w", "r15b", "xmm15",
                           "xmm31", "zmm0", "mm7", "st0", "cr4", "dr7", "k31", "loop", "Loop", "cmovnae", "movsd",
                           "pshufd", "jrcxz", "repnz", "wait", "fwait", "rest", "do", "sete", "jnae", "cmovpo",
                           "xacquire", "ud2b", "vpternlogd", "sha256rnds2" })
        EXPECT_TRUE(reasm::reserved(w)) << w;
    for (const char* w : { "main", "r16", "r7", "xmm32", "k32", "hello", "loops", "rax2", "" })
        EXPECT_FALSE(reasm::reserved(w)) << w;
    for (const auto& row : refdata::kInsns) {
        std::istringstream in(row.names);
        for (std::string n; std::getline(in, n, ',');)
            EXPECT_TRUE(reasm::reserved(n)) << n;
    }
    // Escaping keeps the letters.
    for (const char* w : { "rax", "Rax", "Loop", "xmm15" })
        EXPECT_EQ(reasm::nasm_name(w), std::string("$") + w);
    EXPECT_EQ(reasm::nasm_name("printf"), "printf");

    EXPECT_TRUE(reasm::no_return("exit") && reasm::no_return("__stack_chk_fail"));
    EXPECT_FALSE(reasm::no_return("Exit") || reasm::no_return("printf"));
    EXPECT_TRUE(reasm::c_runtime_name("_start") && reasm::c_runtime_name("__x86.get_pc_thunk.bx")
                && reasm::c_runtime_name("completed.0"));
    EXPECT_FALSE(reasm::c_runtime_name("main"));
    EXPECT_TRUE(reasm::made_by_linker(".plt.sec") && reasm::c_start(".init_array"));
    EXPECT_FALSE(reasm::made_by_linker(".text"));
    EXPECT_EQ(reasm::hex(0) + " " + reasm::hex(0x401a0f), "0 401A0F");
    EXPECT_EQ(reasm::pad("ret"), "ret" + std::string(37, ' '));
    EXPECT_EQ(reasm::pad(std::string(45, 'x')), std::string(45, 'x') + " ");
}

// ---- labels and discovery --------------------------------------------------------

TEST(ReasmLabels, SymbolsBecomeLabelsByTheRules)
{
    REQUIRE_TOOLS();
    TempDir dir;
    std::string n65(reasm::kMaxNameLength + 1, 'n');
    BinImage img = build_asm(dir, "p", "bits 64\nglobal _start, $loop, $Rax, first, second, data_end, " + n65 + "\n"
                                       "section .text\n_start:\n$loop:\n    mov eax, [rel first]\n"
                                       "    mov ebx, [rel " + n65 + "]\n$Rax:\n    jmp $Rax\nsection .data\n"
                                       "first:\nsecond:\n    dd 1\n" + n65 + ":\n    dd 2\ndata_end:\n",
                             "elf64");
    reasm::Writer w(img);
    ASSERT_TRUE(w.setup());
    uint64_t start = symbol(img, "_start"), rax = symbol(img, "Rax"), first = symbol(img, "first");
    // _start and loop share an address; whichever the symbol order gives
    // first names it, and _start is always among its names.
    auto names = w.m_names[start];
    EXPECT_NE(std::find(names.begin(), names.end(), "_start"), names.end());
    EXPECT_EQ(w.label(rax), "$Rax");
    EXPECT_EQ(w.m_names[first].size(), 1u);
    EXPECT_TRUE(w.label(first) == "first" || w.label(first) == "second");
    EXPECT_EQ(w.label(first + 4), "d_" + reasm::hex(first + 4)) << "the name over the length limit is not used";
    // ld puts its own __bss_start and _edata there too; one of them wins.
    std::string end_label = w.label(symbol(img, "data_end"));
    EXPECT_TRUE(end_label == "data_end" || end_label == "__bss_start" || end_label == "_edata") << end_label;

    LineMap lines;
    std::string text = w.emit_text({}, &lines);
    EXPECT_TRUE(has_line(text, end_label + ":")) << "a label just past the section";
    EXPECT_EQ(line_of(text, rax), "    jmp short $Rax");
    EXPECT_EQ(line_of(text, start), "    mov eax, [rel " + w.label(first) + "]");
}

TEST(ReasmLabels, ReferenceIntoAnInstructionKeepsItsNumber)
{
    TempDir dir;
    // mov si, 0x101 points at its own second byte.
    BinImage img = raw_image(dir, "\xBE\x01\x01\xC3"s, 0, 0, "p.com");
    reasm::Writer w(img);
    ASSERT_TRUE(w.setup());
    LineMap lines;
    EXPECT_EQ(w.emit_text({}, &lines), "bits 16\norg 0x100\n\n    " + reasm::pad("mov si, 0x101") + "; 100\n    "
                                      + reasm::pad("ret") + "; 103\n");
    EXPECT_EQ(lines, (LineMap { { 4, 0x100 }, { 5, 0x103 } }));
}

TEST(ReasmDiscovery, RawImageTakesItsOriginAndOverlapsKeepTheLowerInstruction)
{
    REQUIRE_TOOLS();
    TempDir dir;
    // jz to 0x7C03, the last byte of "mov al, 0xC3"; then ret.
    BinImage img = raw_image(dir, "\x74\x01\xB0\xC3\xC3"s, 16, 0x7C00);
    reasm::Writer w(img);
    ASSERT_TRUE(w.setup());
    EXPECT_EQ(w.m_org, 0x7C00u);
    std::vector<uint64_t> starts;
    for (const auto& [a, i] : w.m_code)
        starts.push_back(a);
    EXPECT_EQ(starts, (std::vector<uint64_t> { 0x7C00, 0x7C02, 0x7C04 }));
    auto r = reasm::disassemble(img, true);
    EXPECT_TRUE(r.verified) << r.source;
    EXPECT_NE(line_of(r.source, 0x7C00).find("jz 0x7C03"), std::string::npos) << r.source;
}

TEST(ReasmDiscovery, PrefixedJumpsEndRunsAndConditionalOnesDoNot)
{
    REQUIRE_TOOLS();
    TempDir dir;
    // bnd jmp near +2; two bytes of data; bnd jz +0; jmp with an F2 byte
    // NASM would not write; ret.
    BinImage img = raw_image(dir, "\xF2\xE9\x02\x00\x00\x00\xFF\xFF\xF2\x74\x00\xF2\xEB\x00\xC3"s, 64, 0x1000);
    reasm::Writer w(img);
    ASSERT_TRUE(w.setup());
    EXPECT_FALSE(w.m_code.count(0x1006));
    EXPECT_TRUE(w.m_code.count(0x1008));
    EXPECT_TRUE(w.m_code.count(0x100B)) << "bnd jz falls through";
    auto r = reasm::disassemble(img, true);
    EXPECT_TRUE(r.verified) << r.source;
    EXPECT_EQ(r.as_bytes, 0) << "the listing gives the bnd jmp short as bytes already";
    EXPECT_EQ(line_of(r.source, 0x1000), "    bnd jmp near L_1008");
    EXPECT_EQ(line_of(r.source, 0x1008), "    bnd jz short L_100B");
    EXPECT_EQ(line_of(r.source, 0x100B), "    db 0xF2, 0xEB, 0x00  jmp short L_100E");
    EXPECT_TRUE(has_line(r.source, "    db 0xFF, 0xFF"));
}

// ---- dynamic linking ---------------------------------------------------------------

TEST(ReasmDynamic, FactsFromGccOutput)
{
    REQUIRE_GCC();
    TempDir dir;
    ASSERT_TRUE(gcc(dir, "pie", "-O0 -Wl,-rpath,/opt/a:/opt/b"));
    BinImage img = load(dir.file("pie"));
    reasm::Writer w(img);
    ASSERT_TRUE(w.setup());
    EXPECT_TRUE(w.m_compiled && w.m_link.crt);
    EXPECT_FALSE(w.m_readonly);
    EXPECT_EQ(w.m_link.libs, "c");
    EXPECT_EQ(w.m_link.dirs, "/opt/a:/opt/b");
    EXPECT_TRUE(w.m_imports.count("__libc_start_main"));
    EXPECT_FALSE(w.m_relative.empty());
    EXPECT_EQ(w.m_main, symbol(img, "main"));
    ASSERT_EQ(w.m_jtab.size(), 1u);
    const auto& targets = w.m_jtab.begin()->second;
    EXPECT_EQ(targets.size(), 6u);
    for (uint64_t t : targets)
        EXPECT_TRUE(w.m_code.count(t)) << reasm::hex(t);
    LineMap lines;
    std::string text = w.emit_text({}, &lines);
    EXPECT_TRUE(has_line(text, "    dd " + w.label(targets[0]) + " - " + w.label(w.m_jtab.begin()->first))) << text;
}

// ---- emission and the rebuild check --------------------------------------------------

TEST(ReasmEmit, DataRunsStringsAndZeros)
{
    REQUIRE_TOOLS();
    TempDir dir;
    std::string bytes = "\xC3" "A" + std::string(15, '\0') + "\xFF" + std::string(40, '\0')
        + "say \"hi\" now, and more" + '\0' + "x~y\x01" + std::string(24, 'a') + "\n" + std::string(60, 'b')
        + std::string(16, '\0');
    auto r = reasm::disassemble(raw_image(dir, bytes, 0, 0, "p.com"), true);
    EXPECT_TRUE(r.verified) << r.source;
    std::string zeros;
    for (int i = 0; i < 15; ++i)
        zeros += ", 0x00";
    EXPECT_TRUE(has_line(r.source, "    db 0x41" + zeros)) << r.source;
    EXPECT_TRUE(has_line(r.source, "    db 0xFF"));
    EXPECT_TRUE(has_line(r.source, "    times 40 db 0"));
    EXPECT_TRUE(has_line(r.source, "    db \"say \", 0x22, 0x68, 0x69, 0x22, \" now, and more\", 0x00"));
    EXPECT_EQ(r.source.find("times 15"), std::string::npos);
    // "~" is text, three characters make a string, a line holds at most 72
    // characters of text with its line breaks, and 16 zeros at the very end
    // are a run.
    EXPECT_TRUE(has_line(r.source, "    db \"x~y\", 0x01, \"aaaaaaaaaaaa\""));
    EXPECT_TRUE(has_line(r.source, "    db \"aaaaaaaaaaaa\", 0x0A, \"" + std::string(59, 'b') + "\""));
    EXPECT_TRUE(has_line(r.source, "    db 0x62"));
    EXPECT_TRUE(has_line(r.source, "    times 16 db 0"));
}

TEST(ReasmEmit, TextGoesThroughItsFileWhole)
{
    REQUIRE_TOOLS();
    TempDir dir;
    // Enough lines for several blocks of the file writer.
    std::string bytes;
    for (int i = 0; i < 60000; ++i)
        bytes += "\x48\x01\xD8"; // add rax, rbx
    bytes += "\xC3";
    BinImage img = raw_image(dir, bytes, 64, 0x400000);
    reasm::Writer w(img);
    ASSERT_TRUE(w.setup());
    LineMap in_memory, on_disk;
    std::string text = w.emit_text({}, &in_memory);
    EXPECT_GT(text.size(), size_t(2) << 20);
    // A link planted at the name is replaced, not written through.
    write_file(dir.file("victim"), "keep");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("out.asm").c_str()), 0);
    ASSERT_TRUE(w.emit({}, &on_disk, dir.file("out.asm")));
    EXPECT_EQ(read_file(dir.file("victim")), "keep");
    EXPECT_EQ(read_file(dir.file("out.asm")), text);
    EXPECT_EQ(on_disk, in_memory);
    EXPECT_FALSE(w.emit({}, &on_disk, dir.file("no/such/folder/out.asm")));

    // Handed out in pieces or kept whole, the source is the same, and the
    // work file does not outlive the conversion.
    std::string pieces;
    int calls = 0;
    auto streamed = reasm::disassemble(img, true, [&](std::string_view t) {
        pieces += t;
        ++calls;
    });
    auto whole = reasm::disassemble(img, true);
    EXPECT_TRUE(whole.verified) << reasm::why_text(whole);
    EXPECT_TRUE(streamed.source.empty());
    EXPECT_GT(calls, 2);
    EXPECT_EQ(pieces, whole.source);
    EXPECT_FALSE(file_exists(tc::temp_dir() + "/reasm.asm"));
}

TEST(ReasmCheck, LongerFileOrAnotherEntryIsNotTheSame)
{
    REQUIRE_TOOLS();
    TempDir dir;
    // A flat file with a byte more; a program whose source lost its global,
    // so that the linker starts at the beginning of .text, at the helper.
    BinImage images[] = { raw_image(dir, "\x90\xC3"s, 0, 0, "p.com"), build_asm(dir, "p", data("hello64.s"), "elf64") };
    for (const BinImage& img : images) {
        reasm::Writer w(img);
        ASSERT_TRUE(w.setup());
        LineMap lines;
        const std::string path = dir.file("check.asm");
        ASSERT_TRUE(w.emit({}, &lines, path));
        std::string text = read_file(path);
        Why why = Why::None;
        std::set<uint64_t> differing;
        bool same = false;
        ASSERT_TRUE(reasm::check(w, img, path, lines, &differing, &same, &why));
        EXPECT_TRUE(same);
        size_t g = text.find("global _start\n");
        if (g == std::string::npos)
            text += "    db 0\n";
        else
            text.replace(g, 14, "; no global   \n");
        write_file(path, text);
        ASSERT_TRUE(reasm::check(w, img, path, lines, &differing, &same, &why));
        EXPECT_FALSE(same);
        EXPECT_TRUE(differing.empty());
        EXPECT_EQ(why, Why::Differs);
    }

    write_file(dir.file("g.asm"), "bits 64\nextern x\nsection .text\n    mov rax, [rel x wrt ..gotpcrel]\n");
    bool accepts_gotpcrel = run({ "nasm", "-f", "elf64", "-o", dir.file("g.o"), dir.file("g.asm") }).code == 0;
    EXPECT_EQ(reasm::got_wrt(), accepts_gotpcrel ? "..gotpcrel" : "..got");
}

// What NASM refuses in the side file is left to the whole build, and the
// rest of its part is assembled again: alone, and in a later part.
TEST(ReasmCheck, TheSideFileLeavesWhatNasmRefusesToTheWholeBuild)
{
    REQUIRE_TOOLS();
    for (int moves : { 0, 24000 }) {
        SCOPED_TRACE(moves);
        TempDir dir;
        std::string code;
        for (int i = 0; i < moves; ++i) {
            const uint32_t v = 0x1000000 + uint32_t(i);
            code += "\xB8"s + std::string(reinterpret_cast<const char*>(&v), 4);
        }
        // prefetchw as printed (NASM refuses its size word), add ecx, 2 with
        // a 32-bit immediate, mov eax, edi in its other form.
        code += "\x0F\x0D\x08\x81\xC1\x02\x00\x00\x00\x8B\xC7\xC3"s;
        const BinImage img = raw_image(dir, code, 64, 0x1000);
        reasm::Writer w(img);
        ASSERT_TRUE(w.setup());
        LineMap lines;
        const std::string path = dir.file("check.asm");
        ASSERT_TRUE(w.emit({}, &lines, path));
        std::set<uint64_t> differing;
        ASSERT_TRUE(reasm::check_lines(w, path, lines, &differing));
        const uint64_t at = 0x1000 + 5 * uint64_t(moves);
        EXPECT_EQ(differing, (std::set<uint64_t> { at + 3, at + 9 }));
    }
}

// ---- whole conversions ---------------------------------------------------------------------

TEST(ReasmDisassemble, NasmProgramsVerifyWithNothingAsBytes)
{
    REQUIRE_TOOLS();
    TempDir dir;
    const std::string hello = data("hello64.s");
    struct Case {
        std::string source;
        std::string build; // turns p.asm into the program p
        std::string link;  // the libraries and further arguments the conversion must find
        std::vector<std::pair<uint64_t, const char*>> code; // offset from the entry -> instruction line
        std::vector<const char*> lines;                     // beginnings of further lines of the source
    } cases[] = {
        { hello, "nasm -f elf64 p.asm -o p.o && ld -o p p.o", "|", { { 24, "    call helper" } },
          { "helper:", "global _start" } },
        // A program laid out by another script gets its section addresses.
        { hello, "nasm -f elf64 p.asm -o p.o && ld -Ttext=0x500000 -Tdata=0x700123 -o p p.o",
          "|--section-start=.text=0x500000 --section-start=.data=0x700123", {}, {} },
        // Library calls through the PLT; the call to exit ends the run, so the
        // two bytes after it stay data.
        { "bits 64\nglobal _start\nextern printf, exit\nsection .text\n_start:\n    lea rdi, [rel fmt]\n"
          "    mov esi, 42\n    xor eax, eax\n    call printf wrt ..plt\n    xor edi, edi\n    call exit wrt ..plt\n"
          "    db 0x0F, 0x0B\nsection .data\nfmt: db \"%d\", 10, 0\n",
          "nasm -f elf64 p.asm -o p.o && ld -o p p.o -lc -dynamic-linker /lib64/ld-linux-x86-64.so.2", "c|", {},
          { "; Libraries: libc.so.6", "extern printf\nextern exit\n", "    call printf wrt ..plt",
            "    call exit wrt ..plt", "    db 0x0F, 0x0B\n" } },
        // Two names at the entry, which is not where the code starts.
        { "bits 32\nglobal _start\nsection .text\nhelper:\n    ret\nbegin:\n_start:\n    call helper\n    mov eax, 4\n"
          "    mov ebx, 1\n    mov ecx, msg\n    mov edx, 6\n    int 0x80\n    mov eax, 1\n    int 0x80\nsection .data\n"
          "msg: db \"hello\", 10\n",
          "nasm -f elf32 p.asm -o p.o && ld -m elf_i386 -o p p.o", "|", { { 15, "    mov ecx, msg" } },
          { "begin:\n", "_start:\n" } },
        // Jump keywords, a full 64-bit immediate, an address as 32 bits
        // sign-extended, and a section of its own whose alignment puts it
        // back at its address.
        { "bits 64\nglobal _start\nsection .text\n_start:\n    jmp short a\na:  jmp near b\nb:  mov ecx, 2\n"
          "c:  loop c\n    mov rax, 0x1122334455667788\n    mov rdx, dword dat\n    mov eax, 60\n    syscall\n"
          "section .data\ndat: db 1, 2, 3\n"
          "section .mydata progbits alloc noexec write align=64\n    dq 7\n",
          "nasm -f elf64 p.asm -o p.o && ld -o p p.o", "|",
          { { 0, "    jmp short a" }, { 2, "    jmp near b" }, { 12, "    loop c" },
            { 14, "    mov rax, qword 0x1122334455667788" }, { 24, "    mov rdx, dword dat" } },
          { "section .mydata progbits alloc noexec write align=" } },
        // Short jumps at both edges of their range are spelled, never bytes.
        { "bits 64\nglobal _start\nsection .text\n_start:\n    xor edi, edi\n    jmp short f\n    times 127 nop\n"
          "f:  test edi, edi\n    jnz near o\n    inc edi\nb:  times 126 nop\n    jnz short b\no:  mov eax, 60\n    syscall\n",
          "nasm -f elf64 p.asm -o p.o && ld -o p p.o", "|", { { 2, "    jmp short f" }, { 267, "    jnz short b" } }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        write_file(dir.file("p.asm"), c.source);
        auto b = sh("cd " + dir.path() + " && " + c.build + " 2>&1");
        ASSERT_EQ(b.code, 0) << b.out;
        BinImage img = load(dir.file("p"));
        auto r = reasm::disassemble(img, true);
        EXPECT_TRUE(r.verified && r.buildable) << r.source;
        EXPECT_EQ(r.why, Why::None);
        EXPECT_EQ(r.as_bytes, 0);
        EXPECT_EQ(r.link.libs + "|" + r.link.extra, c.link);
        for (const auto& [offset, line] : c.code)
            EXPECT_EQ(line_of(r.source, img.m_entry + offset), line);
        for (const char* line : c.lines)
            EXPECT_NE(("\n" + r.source).find(std::string("\n") + line), std::string::npos) << line << "\n" << r.source;
    }
}

TEST(ReasmDisassemble, OtherEncodingsSwitchToBytesAndForwardBranchesStay)
{
    REQUIRE_TOOLS();
    TempDir dir;
    BinImage img = build_asm(dir, "p", "bits 64\nglobal _start\nsection .text\n_start:\n    jz short over\n"
                                       "    db 0x81, 0xC0, 1, 0, 0, 0 ; add eax, 1 with a 32-bit immediate\n"
                                       "over:\n    db 0x8B, 0xC1 ; mov eax, ecx in its other form\n    jz near done\n"
                                       "    db 0x81, 0xC1, 2, 0, 0, 0 ; add ecx, 2 likewise\ndone:\n"
                                       "    mov eax, 60\n    syscall\n",
                             "elf64");
    auto r = reasm::disassemble(img, true);
    EXPECT_TRUE(r.verified) << r.source;
    // add ecx, 2 with a 32-bit immediate has a spelling; the other two none.
    EXPECT_EQ(r.as_bytes, 2);
    EXPECT_EQ(line_of(r.source, img.m_entry + 10), "    jz near done");
    EXPECT_EQ(line_of(r.source, img.m_entry + 16), "    add ecx, strict dword 0x2");
    EXPECT_NE(r.source.find("; Instructions kept as bytes (db): 2."), std::string::npos);
}

// Encodings NASM picks only when told: each spelling is checked by
// assembling it, and only what has none stays as bytes.
TEST(ReasmDisassemble, SpellingsThatPinTheEncoding)
{
    REQUIRE_TOOLS();
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        { "\x0F\x0D\x08"s, "prefetchw [rax]" }, // NASM refuses the size word Zydis prints
        { "\x8B\x44\x24\x00"s, "mov eax, [byte rsp+0]" },
        { "\x8B\x80\x08\x00\x00\x00"s, "mov eax, [dword rax+0x8]" },
        { "\x81\xC1\x02\x00\x00\x00"s, "add ecx, strict dword 0x2" },
        { "\x66\x81\xEA\x01\x00"s, "sub dx, strict word 0x1" },
        { "\xC1\xE0\x01"s, "shl eax, byte 0x1" },
        { "\x0F\x1F\x44\x00\x00"s, "nop dword [byte rax+rax+0]" },
        { "\x0F\x1F\x80\x00\x00\x00\x00"s, "nop dword [dword rax+0]" },
        { "\x66\x90"s, "o16 nop" },
        { "\xF2\x90"s, "repne nop" },
        { "\x67\x8B\x00"s, "mov eax, [eax]" },
        { "\x3E\x8B\x00"s, "ds mov eax, [rax]" },
        { "\x48\xC7\xC0\x01\x00\x00\x00"s, "mov rax, strict dword 0x1" },
        { "\x67\xAC"s, "a32 lodsb" },
        { "\x48\x90"s, "o64 nop" },
        // A 64-bit immediate for a small value: the size it is printed with
        // gives way to the strict one.
        { "\x48\xB9\xFF\x00\x00\x00\x00\x00\x00\x00"s, "mov rcx, strict qword 0xFF" },
    };
    std::string code;
    for (const auto& [bytes, text] : cases)
        code += bytes;
    auto r = reasm::disassemble(raw_image(dir, code + "\xC3"s, 64, 0x1000), true);
    EXPECT_TRUE(r.verified) << r.source;
    EXPECT_EQ(r.as_bytes, 0) << r.source;
    uint64_t at = 0x1000;
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(line_of(r.source, at), "    " + text);
        at += bytes.size();
    }
    // In 16-bit code the operand-size prefix says 32 bits.
    auto r16 = reasm::disassemble(raw_image(dir, "\x66\x90\xC3"s, 16, 0x1000), true);
    EXPECT_EQ(line_of(r16.source, 0x1000), "    o32 nop") << r16.source;
}

// A size word is dropped whole: "word " also ends "qword ".
TEST(ReasmDisassemble, SpellingsDropWholeSizeWords)
{
    const uint8_t bytes[] = { 0xFF, 0x30 };
    dis::Insn insn;
    dis::decode(bytes, sizeof bytes, 0x1000, 64, &insn);
    ASSERT_EQ(insn.text, "push qword [rax]");
    auto out = reasm::spellings(insn, 64, insn.text);
    EXPECT_NE(std::find(out.begin(), out.end(), "push [rax]"), out.end());
    for (const auto& s : out)
        EXPECT_EQ(s.find("q["), std::string::npos) << s;
}

// Spellings NASM refuses would cost a second run of every side file: an
// immediate sized wider than its operand, or one byte for "mov", and a
// "nop" without its size. Those that give the bytes stay.
TEST(ReasmDisassemble, SpellingsAreAllAssembled)
{
    REQUIRE_TOOLS();
    const std::pair<std::string, std::string> rows[] = {
        { "\x66\x83\xC0\x01"s, "add ax, byte 0x1" },
        { "\x81\xF8\x10\x00\x00\x00"s, "cmp eax, strict dword 0x10" },
        { "\x48\xC7\xC2\x05\x00\x00\x00"s, "mov rdx, strict dword 0x5" },
        { "\xB2\x05"s, "mov dl, byte 0x5" },
        { "\x66\x81\x38\x10\x00"s, "cmp word [rax], strict word 0x10" },
        { "\x83\x3C\x24\x07"s, "cmp dword [rsp], byte 0x7" },
        { "\x66\x0F\x1F\x44\x00\x00"s, "nop word [byte rax+rax+0]" },
    };
    std::string all = "bits 64\n";
    for (const auto& [bytes, wanted] : rows) {
        dis::Insn insn;
        dis::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0x1000, 64, &insn);
        auto out = reasm::spellings(insn, 64, insn.text);
        EXPECT_NE(std::find(out.begin(), out.end(), wanted), out.end()) << insn.text;
        for (const auto& text : out)
            all += text + "\n";
    }
    TempDir dir;
    write_file(dir.file("all.asm"), all);
    auto r = run({ "nasm", "-f", "bin", "-o", dir.file("all.bin"), dir.file("all.asm") });
    EXPECT_EQ(r.code, 0) << r.out << all;
}

// Converts the image with a NASM that counts its runs, by source file name.
reasm::Result counting_nasm_runs(const TempDir& dir, const BinImage& image, std::map<std::string, int>* runs)
{
    write_file(dir.file("nasm"), "#!/bin/sh\necho \"$@\" >> '" + dir.file("runs") + "'\nexec '" + tc::find_tool("nasm")
                                     + "' \"$@\"\n");
    EXPECT_EQ(chmod(dir.file("nasm").c_str(), 0755), 0);
    tc::set_tool_path("nasm", dir.file("nasm"));
    auto r = reasm::disassemble(image, true);
    tc::set_tool_path("nasm", "");
    std::istringstream log(read_file(dir.file("runs")));
    for (std::string run; std::getline(log, run);) {
        std::string name = run.substr(run.rfind('/') + 1);
        // The side file's parts count as one file.
        if (name.rfind("lines-", 0) == 0)
            name = "lines.asm";
        ++(*runs)[name];
    }
    return r;
}

// Every instruction whose bytes do not depend on where it stands, and every
// RIP-relative one, is checked once per text in a side file, the spellings
// of all that differ in another, and where the linker puts the sections in
// a build of the sections alone: the whole source is built once, to verify.
TEST(ReasmDisassemble, TheWholeSourceIsBuiltOnlyToVerify)
{
    REQUIRE_TOOLS();
    TempDir dir;
    // add ecx, strict dword 0x2 at 700 places: NASM's own choice is
    // shorter; five spellings each, more than one side file used to take.
    std::string code;
    for (int i = 0; i < 700; ++i)
        code += "\x81\xC1\x02\x00\x00\x00"s;
    // cmp word [abs last], strict word 0x3 (0x2068): a word where NASM
    // takes a byte, at an address of the program.
    code += "\x66\x81\x3C\x25\x7D\x20\x00\x00\x03\x00"s;
    code += "\x8B\xC7"s; // mov eax, edi in the form NASM never picks (0x2072)
    // cmp word [rel next], strict word 0x0 (0x2074), and the last byte.
    code += "\x66\x81\x3D\x00\x00\x00\x00\x00\x00\xC3"s;
    std::map<std::string, int> runs;
    auto r = counting_nasm_runs(dir, raw_image(dir, code, 64, 0x1000), &runs);
    EXPECT_TRUE(r.verified) << reasm::why_text(r);
    EXPECT_EQ(r.as_bytes, 1);
    EXPECT_EQ(line_of(r.source, 0x2068).substr(0, 42), "    cmp word [abs d_207D], strict word 0x3");
    EXPECT_EQ(line_of(r.source, 0x2074).substr(0, 38), "    cmp word [rel d_207D], strict word");
    // The lines the side files changed, written into the text in place.
    EXPECT_EQ(line_of(r.source, 0x1000), "    add ecx, strict dword 0x2");
    EXPECT_EQ(line_of(r.source, 0x1000 + 699 * 6), "    add ecx, strict dword 0x2");
    EXPECT_EQ(line_of(r.source, 0x2072), "    db 0x8B, 0xC7  mov eax, edi");
    // Three notes, a blank, "bits", "org", a blank, 703 instructions, a
    // label and its byte: no line lost or doubled.
    EXPECT_EQ(std::count(r.source.begin(), r.source.end(), '\n'), 3 + 1 + 2 + 1 + 703 + 2) << r.source;
    EXPECT_EQ(runs["reasm.asm"], 1);
    // Second runs where NASM refused some texts in the first.
    EXPECT_LE(runs["lines.asm"], 2);
    EXPECT_EQ(runs["spell.asm"], 1) << "every spelling was one NASM takes";

    // A side file of many different texts is assembled in parts at once:
    // what differs is found in the first text, inside, and in the last
    // text of the last part.
    code.clear();
    const std::string odd = "\x81\xC1\x02\x00\x00\x00"s;
    constexpr int kMoves = 24000; // "mov eax, 0x1234567" and a line break: about 460 KB
    for (int i = 0; i < kMoves; ++i) {
        if (i == 0 || i == kMoves / 2)
            code += odd;
        const uint32_t v = 0x1000000 + uint32_t(i);
        code += "\xB8"s + std::string(reinterpret_cast<const char*>(&v), 4);
    }
    code += odd;
    TempDir parts;
    runs.clear();
    r = counting_nasm_runs(parts, raw_image(parts, code, 64, 0x1000), &runs);
    EXPECT_TRUE(r.verified) << reasm::why_text(r);
    EXPECT_EQ(r.as_bytes, 0);
    EXPECT_EQ(line_of(r.source, 0x1000), "    add ecx, strict dword 0x2");
    EXPECT_EQ(line_of(r.source, 0x1000 + 6 + kMoves / 2 * 5), "    add ecx, strict dword 0x2");
    EXPECT_EQ(line_of(r.source, 0x1000 + 12 + kMoves * 5), "    add ecx, strict dword 0x2");
    EXPECT_EQ(runs["reasm.asm"], 1);
    EXPECT_GT(runs["lines.asm"], 1) << "one part";
    EXPECT_EQ(runs["spell.asm"], 1);

    // Data where this linker would not put it, and a changed length: the
    // sections are placed in a build of their own (assembled once, linked
    // again for the pin) beside the side file. A small program skips that
    // build and is built whole beside the side file instead: that build is
    // the verifying one when the side file changed nothing, and a pin only
    // links its object again.
    struct Row {
        int nops;
        const char* odd; // a line NASM spells otherwise
        const char* ld_option;
        int layout_runs;
        int whole_runs;
    };
    const char* add = "    db 0x81, 0xC1, 0x02, 0, 0, 0\n";
    // mov eax, v in a form NASM never writes: only the whole build sees it
    // (it names an address), and the next build assembles the new text.
    const char* named = "    db 0xC7, 0xC0\n    dd v\n";
    for (const Row& row : { Row { 3000, add, "--section-start=.data=0x500000", 1, 1 }, Row { 0, add, "", 0, 2 },
                            Row { 0, "", "", 0, 1 }, Row { 0, "", "--section-start=.data=0x500000", 0, 1 },
                            Row { 0, named, "", 0, 2 } }) {
        SCOPED_TRACE(testing::Message() << row.nops << row.odd << row.ld_option);
        TempDir other;
        ASSERT_EQ(nasm_build("bits 64\nglobal _start\nsection .text\n_start:\n" + std::string(row.odd)
                                 + "    times " + std::to_string(row.nops) + " nop\n"
                                 "    mov eax, [rel v]\n    mov eax, 60\n    syscall\nsection .data\nv: dd 7\n",
                             other.file("p.o"), "elf64"),
                  "");
        std::vector<std::string> ld { "ld", "-o", other.file("p"), other.file("p.o.o") };
        if (*row.ld_option)
            ld.push_back(row.ld_option);
        ASSERT_EQ(run(ld).code, 0);
        BinImage image;
        ASSERT_TRUE(dis::load_image(image, other.file("p")));
        runs.clear();
        r = counting_nasm_runs(other, image, &runs);
        EXPECT_TRUE(r.verified) << reasm::why_text(r);
        EXPECT_EQ(r.link.extra, row.ld_option);
        EXPECT_EQ(runs["reasm.asm"], row.whole_runs);
        EXPECT_EQ(runs["lines.asm"], 1);
        EXPECT_EQ(runs["layout.asm"], row.layout_runs);
    }
}

TEST(ReasmDisassemble, MissingNasmIsReportedInTheSummary)
{
    REQUIRE_TOOLS();
    TempDir dir;
    ASSERT_EQ(nasm_build(data("hello64.s"), dir.file("hello"), "elf64"), "");
    auto r = run_exe({ "--disasm-source", dir.file("hello") }, { "PATH=/nonexistent" });
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("; Not checked: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n; == NOT VERIFIED, 0 as db, "), std::string::npos) << r.out;
    // The summary's reason ends with what the note says is missing.
    const size_t note = r.out.find("; Not checked: ");
    ASSERT_NE(note, std::string::npos) << r.out;
    const std::string missing = r.out.substr(note + 15, r.out.find('\n', note) - note - 15);
    EXPECT_NE(r.out.find(", why: missing:" + missing + "\n"), std::string::npos) << r.out;
}

// Scripts read the word after "why: ": each reason keeps its own, and
// the system's reason is printed as it is.
TEST(ReasmDisassemble, EachReasonPrintsItsWord)
{
    const std::pair<Why, std::string_view> rows[] = { { Why::None, "" }, { Why::Format, "format" },
        { Why::Compiled, "compiled" }, { Why::Rebuilt, "rebuilt" }, { Why::Unproven, "unproven" },
        { Why::Build, "build" }, { Why::Timeout, "timeout" }, { Why::Missing, "missing:" },
        { Why::Differs, "differs" }, { Why::Truncated, "truncated" }, { Why::System, "" } };
    for (const auto& [why, word] : rows)
        EXPECT_EQ(reasm::why_word(why), word);
    reasm::Result r;
    r.why = Why::System;
    r.why_detail = "cannot write the source: No space left on device";
    EXPECT_EQ(reasm::why_text(r), r.why_detail);
    r.why = Why::Missing;
    r.why_detail = "ld";
    EXPECT_EQ(reasm::why_text(r), "missing:ld");
}

// A rebuild that a tool's time limit ended says so, with the limit: what
// the tool printed until then is not why it stopped. Both rebuilds: the
// compared one and the one through cc.
TEST(ReasmDisassemble, AToolEndedByItsTimeLimitIsNamedWithTheLimit)
{
    REQUIRE_GCC();
    TempDir dir;
    ASSERT_EQ(nasm_build(data("hello64.s"), dir.file("hello"), "elf64"), "");
    ASSERT_TRUE(gcc(dir, "c", "-O2"));
    reasm::got_wrt(); // asked once per process, of the real nasm
    write_file(dir.file("nasm"), "#!/bin/sh\necho \"x.asm:1: error: still working\"\nexec sleep 30\n");
    chmod(dir.file("nasm").c_str(), 0755);
    tc::set_tool_path("nasm", dir.file("nasm"));
    tc::set_tool_limit_ms(300);
    for (const char* name : { "hello", "c" }) {
        SCOPED_TRACE(name);
        auto r = reasm::disassemble(load(dir.file(name)), true);
        EXPECT_EQ(r.why, Why::Timeout);
        EXPECT_NE(r.source.find("\n; Not checked: nasm was stopped: time limit of 1 s reached.\n"), std::string::npos)
            << r.source.substr(0, 600);
        EXPECT_EQ(r.source.find("errors"), std::string::npos);
    }
    tc::set_tool_limit_ms(0);
    tc::set_tool_path("nasm", "");
}

// A device reads as an empty file and a pipe waits for a writer: both are
// refused, and so is a file that needs more memory than the machine has.
TEST(ReasmDisassemble, OnlyRegularFilesThatFitAreConverted)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& path : { std::string("/dev/zero"), dir.file("fifo") }) {
        auto r = run_exe({ "--disasm-source", path });
        EXPECT_EQ(r.code, 1) << path;
        EXPECT_NE(r.out.find("cannot read " + path + " (not a regular file)"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("VERIFIED"), std::string::npos) << r.out;
    }
    // Sparse: it takes no room on the disk, only its size is looked at.
    ASSERT_EQ(truncate((write_file(dir.file("huge"), ""), dir.file("huge")).c_str(), off_t(1) << 40), 0);
    auto r = run_exe({ "--disasm-source", dir.file("huge") });
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("is too large for the free memory"), std::string::npos) << r.out;
}

TEST(ReasmDisassemble, CompiledProgramsAreRebuiltAndBehaveTheSame)
{
    REQUIRE_GCC();
    TempDir dir;
    // A stripped program finds main through the start code. A static one
    // takes its C library from the system again; only the code reached from
    // main is written. 32-bit position-independent programs, which
    // compute addresses from a pc thunk, are not rebuilt; those that are
    // rebuilt run below, with the printed options.
    const std::pair<const char*, Why> cases[] = { { "-O0", Why::Rebuilt }, { "-no-pie", Why::Rebuilt },
        { "-O2", Why::Rebuilt }, { "-O0 -s", Why::Rebuilt }, { "-O2 -no-pie -s", Why::Rebuilt },
        { "-O2 -static", Why::Rebuilt }, { "-m32 -fno-pie -no-pie -s", Why::Rebuilt }, { "-m32", Why::Compiled } };
    for (const auto& [flags, why] : cases) {
        SCOPED_TRACE(flags);
        bool optional = strstr(flags, "-m32") || strstr(flags, "-static"); // needs libraries that may be absent
        if (!gcc(dir, "c", flags)) {
            ASSERT_TRUE(optional) << "gcc failed";
            continue;
        }
        BinImage img = load(dir.file("c"));
        auto r = reasm::disassemble(img, true);
        EXPECT_EQ(r.why, why) << r.source.substr(0, 3000);
        EXPECT_EQ(r.buildable, r.why == Why::Rebuilt);
        if (r.buildable) {
            EXPECT_TRUE(r.link.crt);
            EXPECT_NE(r.source.find("; Built again with the C runtime (cc)"), std::string::npos);
        } else {
            EXPECT_NE(r.source.find("; Made by a C compiler as 32-bit position-independent code"), std::string::npos);
        }
        if (r.buildable && !strstr(flags, "-m32")) {
            EXPECT_EQ(rebuilt_output(dir, r.source), run({ dir.file("c") }).out);
        }
        // The six pointers of the names table name their strings (in a
        // position-independent 32-bit program the addend is in the slot).
        if (strstr(flags, "-m32")) {
            int named = 0;
            std::istringstream in(r.source);
            for (std::string l; std::getline(in, l);)
                named += l.rfind("    dd ", 0) == 0 && l.size() > 7 && (std::isalpha(uint8_t(l[7])) || l[7] == '_');
            EXPECT_GE(named, 6);
        }
        if (strstr(flags, "-static")) {
            EXPECT_TRUE(has_line(r.source, "extern strlen") || has_line(r.source, "extern printf")
                        || has_line(r.source, "extern _IO_printf"));
            reasm::Writer w(img);
            w.read_dynamic();
            EXPECT_TRUE(w.m_needed.empty() && w.m_plt.empty() && w.m_gotsym.empty() && w.m_relative.empty());
            EXPECT_EQ(w.m_link.libs + w.m_link.dirs, "");
        }
    }
}

// A data word that only looks like an address one byte before a function
// would start decoding in the padding and swallow the function's first
// instruction; the call to it would then be left as bytes.
TEST(ReasmDisassemble, AGuessedStartNeverHidesCodeThatIsCalled)
{
    REQUIRE_TOOLS();
    TempDir dir;
    BinImage img = build_asm(dir, "p",
                             "bits 64\nglobal _start\nsection .text\n_start:\n    call f\n    mov edi, eax\n"
                             "    mov eax, 60\n    syscall\n    ret\n    db 0\nf:\n    lea rsp, [rsp-8]\n    lea rsp, [rsp+8]\n"
                             "    mov eax, 7\n    ret\nsection .data\n    dq f - 1\n",
                             "elf64");
    auto r = reasm::disassemble(img, true);
    EXPECT_TRUE(r.verified) << r.source;
    EXPECT_EQ(r.as_bytes, 0) << r.source;
    uint64_t f = img.m_entry + 5 + 2 + 5 + 2 + 1 + 1;
    EXPECT_EQ(line_of(r.source, f), "    lea rsp, [rsp-0x8]") << r.source;
    EXPECT_EQ(line_of(r.source, img.m_entry).rfind("    call ", 0), 0u) << r.source;
}

// A library function whose address the program also takes is called
// through a ".plt.got" stub (8 bytes, or 16 behind endbr64): the call names
// the function, not the old stub's address.
TEST(ReasmDisassemble, CallsThroughStubsOfFunctionsWhoseAddressIsTaken)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("f.c"), "#include <stdio.h>\n#include <stdlib.h>\nint main(void) {\n"
                                "  void (*volatile keep)(void *) = free;\n  char *a = malloc(8), *b = malloc(8);\n"
                                "  keep(a);\n  free(b);\n  puts(\"freed\");\n  return 0;\n}\n");
    for (const char* flags : { "-O0", "-O0 -fcf-protection=full -Wl,-z,ibtplt" }) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(sh("cd " + dir.path() + " && gcc " + flags + " -o f f.c 2>&1").code, 0);
        BinImage img = load(dir.file("f"));
        const BinImage::Section* stubs = nullptr;
        for (const auto& s : img.m_sections)
            if (s.name == ".plt.got")
                stubs = &s;
        ASSERT_NE(stubs, nullptr);
        reasm::Writer w(img);
        w.read_dynamic();
        auto stub = std::find_if(w.m_plt.begin(), w.m_plt.end(), [](const auto& e) { return e.second == "free"; });
        ASSERT_NE(stub, w.m_plt.end());
        EXPECT_TRUE(stub->first >= stubs->addr && stub->first < stubs->addr + stubs->size) << std::hex << stub->first;
        EXPECT_EQ((stub->first - stubs->addr) % (strstr(flags, "ibt") ? 16 : 8), 0u);

        auto r = reasm::disassemble(img, true);
        EXPECT_EQ(r.why, Why::Rebuilt);
        EXPECT_NE(r.source.find("    call free wrt ..plt"), std::string::npos) << r.source;
        EXPECT_EQ(r.source.find("    call 0x"), std::string::npos) << r.source;
        EXPECT_EQ(rebuilt_output(dir, r.source), "freed\n");
    }
}

// C++ library functions have mangled names far over 64 characters; a
// library found through a run path next to the program is not missing.
TEST(ReasmDisassemble, LongImportedNamesAndRunPathsNextToTheProgram)
{
    REQUIRE_GCC();
    if (!have_tool("g++"))
        GTEST_SKIP() << "g++ is needed";
    TempDir dir;
    write_file(dir.file("s.cpp"), "#include <string>\n#include <cstdio>\nint main(int argc, char **argv) {\n"
                                  "  std::string s(argv[0]);\n  s += \" and more text than fits inline\";\n"
                                  "  std::printf(\"%zu\\n\", s.size());\n  return 0;\n}\n");
    ASSERT_EQ(sh("cd " + dir.path() + " && g++ -O0 -o s s.cpp 2>&1").code, 0);
    auto r = reasm::disassemble(load(dir.file("s")), true);
    EXPECT_EQ(r.why, Why::Rebuilt) << r.source;
    std::istringstream in(r.source);
    size_t longest = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("extern ", 0) == 0)
            longest = std::max(longest, l.size() - 7);
        EXPECT_EQ(l.find("call 0x"), std::string::npos) << "a call to an old stub address: " << l;
    }
    EXPECT_GT(longest, 64u);

    write_file(dir.file("f.c"), "int f(int x) { return x * 3; }\n");
    write_file(dir.file("m.c"), "#include <stdio.h>\nint f(int);\nint main(void) { printf(\"%d\\n\", f(14)); return 0; }\n");
    auto b = sh("cd " + dir.path() + " && mkdir -p lib && gcc -shared -fPIC -o lib/libthrice.so f.c && "
                "gcc -o m m.c -Llib -lthrice -Wl,-rpath,'$ORIGIN/lib' 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    r = reasm::disassemble(load(dir.file("m")), true);
    EXPECT_EQ(r.why, Why::Rebuilt) << r.source;
    EXPECT_EQ(r.link.dirs, dir.path() + "/lib");
}

// The summary says how much of the code is left as data; code reached only
// through a pointer in the data is found without symbols; the notes on
// bytes tell rejected spellings from other encodings; the C++ exceptions
// note is only for programs with exception tables of their own.
TEST(ReasmDisassemble, SummaryAndNotesSayWhatWasDone)
{
    REQUIRE_TOOLS();
    TempDir dir;
    write_file(dir.file("p.asm"), "bits 64\nglobal _start\nsection .text\n_start:\n    mov rax, [rel handler]\n"
                                  "    call rax\n    mov eax, 60\n    syscall\n    ret\nworker:\n    mov edi, 7\n    ret\n"
                                  "    align 16, db 0\nlonely:\n    mov esi, 5\n    ret\n"
                                  "raw: db 1, 2, 3, 4, 5, 6, 7, 8\nsection .data\nhandler: dq worker\n");
    auto b = sh("cd " + dir.path() + " && nasm -f elf64 p.asm -o p.o && ld -s -o p p.o 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    auto cli = run_exe({ "--disasm-source", dir.file("p") });
    EXPECT_EQ(cli.code, 0) << cli.out;
    EXPECT_NE(cli.out.find("\n; == VERIFIED, 0 as db, 17 of 46 code bytes as data (37%)\n"), std::string::npos)
        << cli.out;
    EXPECT_NE(cli.out.find("mov edi, 0x7 "), std::string::npos) << "the function behind the pointer is decoded";
    EXPECT_NE(cli.out.find("mov esi, 0x5 "), std::string::npos) << "the function after the padding is decoded";

    // fstpnce (D9 DB): NASM has no spelling for it at all, so the listing
    // itself gives the bytes with their meaning and nothing is rejected.
    auto r = reasm::disassemble(raw_image(dir, "\xD9\xDB\xC3"s, 64, 0x1000), true);
    EXPECT_EQ(r.rejected, 0);
    EXPECT_NE(r.source.find("db 0xD9, 0xDB ; fstpnce st3"), std::string::npos) << r.source;
    EXPECT_EQ(r.source.find("NASM would encode them differently"), std::string::npos) << r.source;

    if (!have_tool("gcc") || !have_tool("g++"))
        return;
    // A rebuild through cc without the unwind tables of its functions is
    // said for every language whose own code catches or cleans up, and only
    // then; 64-bit programs carry their tables (see below).
    const std::string cxx = "#include <cstdio>\n#include <stdexcept>\nint main(int c, char**) { try { if (c) "
                            "throw std::runtime_error(\"x\"); } catch (...) { std::puts(\"caught\"); } }\n";
    const std::string plain_c = "#include <stdio.h>\nint main(void) { puts(\"plain\"); return 0; }\n";
    const std::string cleanup = "#include <stdio.h>\nstatic void done(int *p) { printf(\"%d\\n\", *p); }\n"
                                "int main(int c, char **v) { int x __attribute__((cleanup(done))) = c; puts(v[0]); return 0; }\n";
    const std::string d = "import std.stdio;\nvoid f(size_t n) { if (n) throw new Exception(\"boom\"); }\n"
                          "void main(string[] a) { try f(a.length); catch (Exception e) writeln(e.msg); }\n";
    struct Row {
        const char* compiler;
        const char* file;
        const std::string& source;
        const char* note; // what the heading says, "" for nothing
    } rows[] = {
        { "gcc -O2 -static", "e.c", plain_c, "" },
        { "gcc -O2", "e.c", plain_c, "" },
        { "g++ -O2", "e.cc", cxx, "" },
        { "gcc -O2 -fexceptions", "e.c", cleanup, "" },
        { "gcc -m32 -O2 -fexceptions", "e.c", cleanup, "(personality routine __gcc_personality_v0)" },
        // At a fixed address it is linked again where it was, its entries too.
        { "gcc -m32 -no-pie -O2 -fexceptions", "e.c", cleanup, "" },
        { "gdc -O1", "e.d", d, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.compiler);
        write_file(dir.file(row.file), row.source);
        auto built = sh("cd " + dir.path() + " && " + row.compiler + " -o e " + row.file + " 2>&1");
        if (built.code != 0) {
            // A static C library or gdc may be absent.
            std::printf("skipped %s: %s\n", row.compiler, built.out.substr(0, 200).c_str());
            continue;
        }
        auto e = reasm::disassemble(load(dir.file("e")), false);
        const std::string head = e.source.substr(0, e.source.find("\n\n"));
        if (*row.note) {
            EXPECT_NE(head.find(row.note), std::string::npos) << head;
        }
        EXPECT_EQ(head.find("; Note: "), *row.note ? head.rfind("; Note: ") : std::string::npos) << head;
    }

    // An address inside an instruction has no label: the rebuild at new
    // addresses keeps the number, and the heading says so with its line.
    write_file(dir.file("inner.c"), "#include <stdio.h>\nint main(void) { const unsigned char *p;\n"
                                    "  __asm__(\"lea 1+main(%%rip), %0\" : \"=r\"(p)); printf(\"%d\\n\", p[0]); return 0; }\n");
    ASSERT_EQ(sh("cd " + dir.path() + " && gcc -O2 -o inner inner.c 2>&1").code, 0);
    auto cli_c = run_exe({ "--disasm-source", dir.file("inner") });
    EXPECT_NE(cli_c.out.find("\n; == NOT VERIFIED, 0 as db, why: unproven\n"), std::string::npos) << cli_c.out;
    uint64_t inside = symbol(load(dir.file("inner")), "main") + 1;
    std::string head = "; Numbers that are addresses in the original program, with no label proven for them: 1. The "
                       "rebuild keeps them and may behave differently. First (line: address): ";
    size_t at = cli_c.out.find(head);
    ASSERT_NE(at, std::string::npos) << cli_c.out;
    int line = std::atoi(cli_c.out.c_str() + at + head.size());
    std::istringstream in(cli_c.out);
    std::string text;
    for (int i = 0; i < line && std::getline(in, text);)
        ++i;
    EXPECT_NE(text.find("[rel 0x" + reasm::hex(inside) + "]"), std::string::npos) << line << ": " << text;
    EXPECT_NE(cli_c.out.find(std::to_string(line) + ": 0x" + reasm::hex(inside) + "\n"), std::string::npos);

    // At a fixed address a data word holds such an address without a
    // relocation: the program is linked again at its own addresses, where
    // the word stays right, and nothing is left to count.
    write_file(dir.file("word.c"), "#include <stdio.h>\n__asm__(\".data\\n.globl odd\\nodd: .quad main+1\\n.text\");\n"
                                   "extern const unsigned char *odd;\nint main(void) { printf(\"%d\\n\", odd[0]); return 0; }\n");
    ASSERT_EQ(sh("cd " + dir.path() + " && gcc -O2 -no-pie -o word word.c 2>&1").code, 0);
    auto cli_w = run_exe({ "--disasm-source", dir.file("word") });
    EXPECT_EQ(cli_w.out.find("no label proven"), std::string::npos) << cli_w.out.substr(0, 1500);
    EXPECT_EQ(cli_w.out.find("--crt"), std::string::npos);

    // A RIP-relative operand is an address even where it points past every
    // section: the end the linker gives the code (etext), which no label
    // of the source can name.
    write_file(dir.file("end.c"), "#include <stdio.h>\nextern char etext[];\n"
                                  "int main(int c, char **v) { (void)v; printf(\"%d\\n\", c > 5 ? (int)(long)etext : 7); }\n");
    ASSERT_EQ(sh("cd " + dir.path() + " && gcc -O2 -o end end.c 2>&1").code, 0);
    auto e = reasm::disassemble(load(dir.file("end")), true);
    EXPECT_EQ(e.why, Why::Unproven) << e.source.substr(0, 1500);
    EXPECT_EQ(e.unproven, 1);
    EXPECT_NE(e.source.find(": 0x" + reasm::hex(symbol(load(dir.file("end")), "etext")) + "\n"), std::string::npos);
}

// Two switches whose position-independent jump tables lie next to each
// other: the second switch is reached only through the first one's cases.
TEST(ReasmDisassemble, AdjacentJumpTablesAreSplitAtEachBase)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("t.c"), data("two_switches.c"));
    for (const char* flags : { "-O2 -fno-tree-switch-conversion", "-O1 -fno-tree-switch-conversion" }) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(sh("cd " + dir.path() + " && gcc " + flags + " -o t t.c 2>&1").code, 0);
        BinImage img = load(dir.file("t"));
        auto r = reasm::disassemble(img, true);
        ASSERT_EQ(r.why, Why::Rebuilt) << r.source;
        EXPECT_EQ(r.as_bytes, 0) << r.source;
        write_file(dir.file("r.asm"), r.source);
        auto b = sh("cd " + dir.path() + " && nasm -f elf64 r.asm -o r.o && gcc -o r r.o 2>&1");
        ASSERT_EQ(b.code, 0) << b.out;
        EXPECT_EQ(run({ dir.file("r") }).out, run({ dir.file("t") }).out);
    }
}

TEST(ReasmDisassemble, NamesFromTheFileCannotBreakOutOfTheirLines)
{
    REQUIRE_TOOLS();
    TempDir dir;
    ASSERT_EQ(nasm_build(data("hello64.s"), dir.file("hello"), "elf64"), "");
    std::string bytes = read_file(dir.file("hello"));
    size_t at = bytes.rfind(std::string(".data\0", 6));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 5, ".d\na;");
    write_file(dir.file("we\nird"), bytes);
    auto r = reasm::disassemble(load(dir.file("we\nird")), true);
    EXPECT_TRUE(r.verified) << r.source;
    EXPECT_EQ(r.source.rfind("; Disassembled from we\\x0Aird (ELF64, 64 bit)\n", 0), 0u);
    EXPECT_TRUE(has_line(r.source, "section .d_a_ progbits alloc noexec write align=4096")) << r.source;
    EXPECT_EQ(r.source.find("\na;"), std::string::npos);

    // A right-to-left language's notes reach the file without the isolate
    // marks that keep their values in order on screen.
    L10n::setLanguage("he");
    std::string he = reasm::disassemble(load(dir.file("we\nird")), false).source;
    L10n::setLanguage("en");
    EXPECT_NE(he.find("we\\x0Aird (ELF64, 64 bit)\n"), std::string::npos) << he.substr(0, 200);
    EXPECT_EQ(he.find("\u2068"), std::string::npos);
}

// Without symbols, the unwind tables still name every function a compiler
// made, also those whose address the code only uses as a number.
TEST(ReasmDisassemble, FunctionsFromTheUnwindTablesAreCode)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("p.c"),
               "__attribute__((noinline)) static int twice(int x) { return x * 2 + 1; }\n"
               "__attribute__((noinline)) static int square(int x) { return x * x - 3; }\n"
               "typedef int (*fn)(int);\nvolatile unsigned long key = 0x5a5a5a5a;\nstatic unsigned long hidden[2];\n"
               "void _start(void) {\n  hidden[0] = (unsigned long)twice ^ key; hidden[1] = (unsigned long)square ^ key;\n"
               "  int s = 0;\n  for (int i = 0; i < 2; i++) s += ((fn)(hidden[i] ^ key))(i + 2);\n"
               "  __asm__ volatile(\"syscall\" :: \"a\"(60), \"D\"(s) : \"rcx\", \"r11\", \"memory\");\n}\n");
    auto b = sh("cd " + dir.path() + " && gcc -O1 -nostdlib -static -fno-pie -no-pie -s -o p p.c 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    auto r = reasm::disassemble(load(dir.file("p")), true);
    EXPECT_TRUE(r.verified) << reasm::why_text(r);
    EXPECT_EQ(r.code_as_data, 0u) << r.source;
    EXPECT_NE(r.source.find("    imul edi, edi "), std::string::npos) << r.source;
}

// ---- what the printed source and options rebuild -------------------------------------------------

namespace {

// The options the heading asks for, split as "--build" takes them.
std::vector<std::string> printed_options(const std::string& source)
{
    std::vector<std::string> out;
    const std::string head = "; Build it with these options: ";
    size_t p = source.find(head);
    if (p == std::string::npos)
        return out;
    std::string line = source.substr(p + head.size(), source.find('\n', p) - p - head.size());
    for (size_t i = 0; line.compare(i, 2, "--") == 0;) {
        size_t sp = line.find(' ', i);
        out.push_back(line.substr(i, sp - i));
        if (out.back() == "--crt") {
            i = sp + 1;
            continue;
        }
        size_t end = line.find('"', sp + 2);
        out.push_back(line.substr(sp + 2, end - sp - 2));
        i = end + 2;
    }
    return out;
}

// Builds the printed source with the printed options through "--build",
// as a user would, into dir/r.
std::string rebuild_printed(const TempDir& dir, const std::string& source)
{
    write_file(dir.file("r.asm"), source);
    std::vector<std::string> args { "--build", dir.file("r.asm") };
    for (const auto& o : printed_options(source))
        args.push_back(o);
    auto b = run_exe(args);
    EXPECT_EQ(b.code, 0) << b.out;
    return dir.file("r");
}

// Both programs give the same memory where the original loads sections.
void expect_same_when_loaded(const std::string& original, const std::string& rebuilt)
{
    std::string a = read_file(original), b = read_file(rebuilt);
    std::vector<uint8_t> da(a.begin(), a.end()), db(b.begin(), b.end());
    std::string where;
    EXPECT_TRUE(reasm::same_when_loaded(reasm::read_layout(da), da, reasm::read_layout(db), db, &where)) << where;
}

// The loaded sections as readelf shows them: name, type, address, size.
std::string loaded_sections(const std::string& program)
{
    return sh("readelf -SW " + program + " | awk '/^ *\\[ *[0-9]+\\]/ { sub(/^ *\\[ *[0-9]+\\] */, \"\"); "
              "if ($2 != \"NULL\" && $7 ~ /A/) print $1, $2, $3, $5 }'").out;
}

// The segments as readelf shows them, without file offsets, and the entry.
std::string segments(const std::string& program)
{
    return sh("readelf -lW " + program + " | awk '/^Entry/ || $1 == \"LOAD\" || $1 ~ /^GNU_/ { $2 = \"\"; print }'").out;
}

std::string output_of_args(const std::vector<std::string>& args)
{
    auto r = run(args);
    return r.out + "[exit " + std::to_string(r.code) + "]";
}

std::string output_of(const std::string& program)
{
    return output_of_args({ program });
}

} // namespace

// A program linked at a fixed address has no relocations: a number that
// happens to equal an address stays a number, while real pointers (to an
// object, a string) follow their targets into the rebuild.
TEST(ReasmDisassemble, NumbersThatLookLikeAddressesStayNumbers)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("v.c"), "#include <stdio.h>\nunsigned long v = V;\nint arr[4] = { 1, 2, 3, 4 };\n"
                                "int *p = &arr[0];\nconst char *msg = \"hello\";\n"
                                "int main(void) { printf(\"%lx %s %d\\n\", v, msg, p[2]); return 0; }\n");
    auto cc = [&](const std::string& value) {
        return sh("cd " + dir.path() + " && gcc -O0 -no-pie -DV=" + value + " -o v v.c 2>&1").code == 0;
    };
    ASSERT_TRUE(cc("1"));
    uint64_t own = symbol(load(dir.file("v")), "v");
    ASSERT_TRUE(cc("0x" + reasm::hex(own)));
    ASSERT_EQ(symbol(load(dir.file("v")), "v"), own) << "the layout must not change with the value";
    auto r = reasm::disassemble(load(dir.file("v")), true);
    // Nothing proves the word a number either, though its bytes look like
    // text (" @@"): the program stays at its own addresses, where it is
    // right whatever it is.
    EXPECT_EQ(r.unproven, 0) << r.source.substr(0, 1200);
    EXPECT_FALSE(r.link.crt);
    EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("v")));
}

TEST(ReasmRebuild, PrintedSourceAndOptionsGiveTheSameProgram)
{
    REQUIRE_TOOLS();
    TempDir dir;
    const std::string plain = "bits 64\nglobal _start\nsection .text\n_start:\n    mov eax, [rel val]\n"
                              "    add eax, [rel val2]\n    mov edi, eax\n    mov eax, 60\n    syscall\n"
                              "section .rodata\nval2: dd 3\nsection .data\nval: dd 39\n";
    // A note, thread-local data aligned 32 and 64, and data aligned above 16.
    const std::string sections = "bits 64\nglobal _start\n"
                                 "section .note.tag note alloc noexec nowrite align=4\n"
                                 "    dd 4, 4, 1\n    db \"QXT\", 0\n    dd 7\n"
                                 "section .text\n_start:\n    mov edi, [rel wide]\n    mov eax, 60\n    syscall\n"
                                 "section .tdata progbits alloc noexec write tls align=32\n    dq 5\n"
                                 "section .tbss nobits alloc noexec write tls align=64\n    resb 24\n"
                                 "section .rodata align=64\n    db 1\nalign 64\nwide: dd 9\n"
                                 "section .bss align=32\n    resb 3\nalignb 32\nbuf: resb 64\n";
    const std::string pie = "bits 64\nglobal _start\nextern printf, exit\nsection .text\n_start:\n"
                            "    lea rbx, [rel table]\n    mov rdi, [rbx + 8]\n    mov esi, 0xffff\n    xor eax, eax\n"
                            "    call printf wrt ..plt\n    mov rax, [rel table]\n    call rax\n    xor edi, edi\n"
                            "    call exit wrt ..plt\ndone:\n    ret\nsection .data\ntable: dq done, fmt\n"
                            "section .rodata\nfmt: db \"value %d\", 10, 0\n";
    const std::string copies = "bits 64\nglobal _start\nextern stdout, stderr, fputs, exit\nsection .text\n_start:\n"
                               "    lea rdi, [rel msg]\n    mov rsi, [rel stdout]\n    call fputs\n"
                               "    lea rdi, [rel msg]\n    mov rsi, [rel stderr]\n    call fputs\n"
                               "    xor edi, edi\n    call exit\nsection .data\nmsg: db \"copied\", 10, 0\n";
    struct Case {
        const char* name;
        std::string source;
        std::string link; // turns p.o into p
        const char* option; // what the heading must ask for, or ""
        bool verifies = true;
    } cases[] = {
        { "-Ttext", plain, "ld -Ttext=0x500000 -o p p.o", "--section-start=.text=0x500000" },
        { "-N", plain, "ld -N -o p p.o", "-N" },
        { "-Tdata in the code's page", plain, "ld -Tdata=0x401800 -o p p.o", "--section-start=.data=0x401800" },
        { "notes, TLS, alignment", sections, "ld -o p p.o", "" },
        // The linker drops a build-id note it is given: the note becomes the option.
        { "build-id", plain, "ld --build-id -o p p.o", "--build-id=0x" },
        // Position-independent but no C program: no C runtime, no main.
        { "PIE with the C library", pie,
          "ld -pie -z noexecstack -dynamic-linker /lib64/ld-linux-x86-64.so.2 -o p p.o -lc", "-pie" },
        // Without libraries the linker names no loader of its own accord.
        { "PIE without libraries", plain, "ld -pie -z noexecstack -dynamic-linker /lib64/ld-linux-x86-64.so.2 -o p p.o",
          "-pie -dynamic-linker /lib64/ld-linux-x86-64.so.2" },
        // Options that shape the segments, not the sections.
        { "code next to the headers", plain, "ld -z noseparate-code -o p p.o", "-z noseparate-code" },
        { "large pages", plain, "ld -z max-page-size=0x200000 -o p p.o", "-z max-page-size=0x200000" },
        { "-n", plain, "ld -n -o p p.o", "-n" },
        { "hash, relro, now", pie,
          "ld --hash-style=sysv -z relro -z now -z noexecstack -dynamic-linker /lib64/ld-linux-x86-64.so.2 -o p p.o -lc",
          "--hash-style=sysv -z now" },
        // The linker copies library objects in first, with its own padding.
        { "copy-relocated imports only", copies,
          "ld -z noexecstack -dynamic-linker /lib64/ld-linux-x86-64.so.2 -o p p.o -lc", "" },
        // Another function is called _start: the entry is an option.
        { "entry not at _start",
          "bits 64\nglobal real_start, _start\nsection .text\n_start:\n    mov edi, 1\n    mov eax, 60\n    syscall\n"
          "real_start:\n    mov edi, 3\n    mov eax, 60\n    syscall\n",
          "ld -e real_start -o p p.o", "--entry=real_start" },
        // Each section after a gap of its own: every one gets its address,
        // not only the first of those that moved.
        { "sections after gaps", [] {
              std::string src = "bits 64\nglobal _start\nsection .text\n_start:\n";
              for (int i = 1; i <= 12; ++i)
                  src += "    add eax, [rel v" + std::to_string(i) + "]\n";
              src += "    mov edi, eax\n    mov eax, 60\n    syscall\n";
              for (int i = 1; i <= 12; ++i)
                  src += "section .s" + std::to_string(i) + " progbits alloc noexec nowrite\nv" + std::to_string(i)
                      + ": dd " + std::to_string(i) + "\n";
              return src;
          }(),
          [] {
              std::string link = "ld -o p p.o";
              for (int i = 1; i <= 12; ++i)
                  link += " --section-start=.s" + std::to_string(i) + "=0x" + std::to_string(500 + 2 * i) + "000";
              return link;
          }(),
          "--section-start=.s12=0x524000" },
        // Nothing in the file tells this one: the difference is named.
        { "common page size", plain, "ld -z common-page-size=0x2000 -o p p.o", "", false },
        // A script puts sections the default one does not name after a gap
        // (as Go's linker does): ld files the later ones after .rodata,
        // over the first, unless each keeps its address, also the second,
        // which an unpinned link puts at its own address by chance.
        { "script sections after a gap",
          "bits 64\nglobal _start\nsection .text\n_start:\n    mov eax, [rel v1]\n    add eax, [rel v2]\n"
          "    add eax, [rel v3]\n    mov edi, eax\n    mov eax, 60\n    syscall\nsection .rodata\n    dd 1\n"
          "section .s1 progbits alloc noexec nowrite\nv1: dd 2\n    times 19 dd 0\n"
          "section .s2 progbits alloc noexec nowrite align=64\nv2: times 1024 dd 3\n"
          "section .s3 progbits alloc noexec nowrite\nv3: dd 4\n",
          "ld --verbose | sed -n '/^=======/,/^=======/p' | sed '1d;$d' | sed '/^  \\.rodata1 /a\\  . = ADDR(.rodata) + "
          "0x30; .s1 : { *(.s1) } .s2 : { *(.s2) } .s3 : { *(.s3) }' > s.ld && ld -T s.ld -o p p.o",
          "--section-start=.s2=0x402080", false },
        // ld.lld gives the headers a segment of their own: lld links again,
        // and the imports keep the order of its dynamic symbol table.
        { "ld.lld", plain, "ld.lld -o p p.o", "-nostdlib -fuse-ld=lld -static" },
        { "ld.lld -pie", plain, "ld.lld -pie -o p p.o", "-static -Xlinker -pie" },
        { "ld.lld -static, notes, TLS", sections, "ld.lld -static -o p p.o", "-fuse-ld=lld" },
        { "ld.lld with the C library", pie,
          "ld.lld -dynamic-linker /lib64/ld-linux-x86-64.so.2 -o p p.o -L/usr/lib/x86_64-linux-gnu -lc",
          "-Xlinker --hash-style=both" },
        { "ld.lld -pie with the C library", pie,
          "ld.lld -pie -dynamic-linker /lib64/ld-linux-x86-64.so.2 -o p p.o -L/usr/lib/x86_64-linux-gnu -lc",
          "-Xlinker -pie" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link.rfind("ld.lld", 0) == 0 && !have_tool("ld.lld")) {
            std::printf("skipped %s: ld.lld is not installed\n", c.name);
            continue;
        }
        write_file(dir.file("p.asm"), c.source);
        auto b = sh("cd " + dir.path() + " && nasm -f elf64 p.asm -o p.o && " + c.link + " 2>&1");
        ASSERT_EQ(b.code, 0) << b.out;
        auto r = reasm::disassemble(load(dir.file("p")), true);
        if (!c.verifies) {
            EXPECT_FALSE(r.verified);
            EXPECT_NE(r.source.find("\n; Not checked: The rebuilt program loads LOAD 0x"), std::string::npos)
                << r.source.substr(0, 1000);
            EXPECT_NE(r.link.extra.find(c.option), std::string::npos) << r.link.extra;
            EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
            continue;
        }
        EXPECT_TRUE(r.verified) << reasm::why_text(r) << "\n" << r.source;
        auto printed = printed_options(r.source);
        auto ldflags = std::find(printed.begin(), printed.end(), "--ldflags");
        std::string options = ldflags != printed.end() && ldflags + 1 != printed.end() ? *(ldflags + 1) : "";
        EXPECT_EQ(options, r.link.extra);
        EXPECT_NE(r.link.extra.find(c.option), std::string::npos) << r.link.extra;
        if (!*c.option) {
            EXPECT_EQ(r.link.extra, "");
        }
        std::string rebuilt = rebuild_printed(dir, r.source);
        expect_same_when_loaded(dir.file("p"), rebuilt);
        EXPECT_EQ(output_of(rebuilt), output_of(dir.file("p")));
        EXPECT_EQ(segments(rebuilt), segments(dir.file("p")));
    }
}

TEST(ReasmRebuild, MemoryIsJudgedAsTheLoaderMapsIt)
{
    using reasm::ElfLayout;
    using reasm::ElfSeg;
    // One page of code at 0x401000 from file offset 0x1000 and a page of
    // data with zero-filled memory after it; the file holds both.
    std::vector<uint8_t> file(0x3000, 0);
    for (size_t i = 0; i < 0x40; ++i)
        file[0x1000 + i] = uint8_t(0x90 + i), file[0x2000 + i] = uint8_t(i + 1);
    ElfLayout base;
    base.secs = { { ".text", 1, 0x6, 0x401000, 0x1000, 0x40, 16 }, { ".data", 1, 0x3, 0x402000, 0x2000, 0x30, 8 },
                  { ".tdata", 1, 0x403, 0x402030, 0x2030, 0x10, 8 },
                  { ".bss", reasm::kShtNobits, 0x3, 0x402040, 0x2040, 0x100, 32 } };
    base.segs = { { reasm::kPtLoad, 5, 0x1000, 0x401000, 0x40, 0x40, 0x1000 },
                  { reasm::kPtLoad, 6, 0x2000, 0x402000, 0x40, 0x140, 0x1000 },
                  { reasm::kPtGnuStack, 6, 0, 0, 0, 0, 16 } };
    struct Case {
        const char* name;
        std::function<void(ElfLayout&, std::vector<uint8_t>&)> change;
        bool same;
    } cases[] = {
        { "unchanged", [](ElfLayout&, std::vector<uint8_t>&) {}, true },
        { "bytes after the file part of a page are not memory", [](ElfLayout&, std::vector<uint8_t>& f) { f[0x2050] = 7; }, true },
        { "a later segment maps the code page from elsewhere",
          [](ElfLayout& l, std::vector<uint8_t>&) { l.segs.push_back({ reasm::kPtLoad, 4, 0x2000, 0x401800, 0x10, 0x10, 0x1000 }); },
          false },
        { "code without execute permission", [](ElfLayout& l, std::vector<uint8_t>&) { l.segs[0].flags = 4; }, false },
        { "zero-filled memory that holds file bytes",
          [](ElfLayout& l, std::vector<uint8_t>& f) { l.segs[1].filesz = 0x60; f[0x2048] = 1; }, false },
        { "another thread-local alignment",
          [](ElfLayout& l, std::vector<uint8_t>&) { l.segs.push_back({ reasm::kPtTls, 4, 0x2000, 0x402000, 8, 16, 64 }); },
          false },
        { "an executable stack", [](ElfLayout& l, std::vector<uint8_t>&) { l.segs[2].flags = 7; }, false },
        { "another initial thread-local value", [](ElfLayout&, std::vector<uint8_t>& f) { f[0x2038] = 9; }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ElfLayout other = base;
        std::vector<uint8_t> other_file = file;
        c.change(other, other_file);
        std::string where;
        EXPECT_EQ(reasm::same_when_loaded(base, file, other, other_file, &where), c.same) << where;
    }
    // The segments themselves: another alignment is another program to the loader.
    ElfLayout aligned = base;
    aligned.segs[0].align = 0x200000;
    std::string where[2];
    EXPECT_TRUE(reasm::same_segments(base, base, where));
    EXPECT_FALSE(reasm::same_segments(base, aligned, where));
    EXPECT_NE(where[0].find("align 0x200000"), std::string::npos) << where[0];
    // The last loadable segment with fewer bytes from the file, or writable code.
    ElfLayout shorter = base, writable = base;
    shorter.segs[1].filesz = 0x20;
    writable.segs[0].flags = 7;
    EXPECT_FALSE(reasm::same_segments(base, shorter, where));
    EXPECT_FALSE(reasm::same_segments(base, writable, where));
    EXPECT_EQ(where[0], "LOAD 0x401000 size 0x40 RWE align 0x1000");
    EXPECT_EQ(where[1], "LOAD 0x401000 size 0x40 RE align 0x1000");
}

TEST(ReasmRebuild, FreePascalProgramsRebuildFromThePrintedOptions)
{
    if (!have_tool("fpc") || !have_tool("nasm"))
        GTEST_SKIP() << "Free Pascal is not installed";
    struct Case {
        const char* name;
        std::string source;
        const char* options;
        int max_bytes;
    } cases[] = {
        // Only instructions without any NASM spelling stay as bytes ("66
        // 66 66 0F 1F ..": NASM writes one operand-size prefix; "movapd
        // xmm1, xmm0" in its store form).
        { "plain", "program p;\nvar i: integer;\n    s: string;\nbegin\n  s := 'line ';\n"
                   "  for i := 1 to 3 do writeln(s, i * 7);\nend.\n", "", 40 },
        // With the C library and the C runtime's start sections, at a fixed
        // address and stripped: the start code fills tables of pointers
        // that nothing in the file proves to be pointers. Moved by cc, the
        // program crashed at its start.
        { "threads, -O2", "program p;\nuses cthreads, classes, sysutils;\nvar i, s: integer;\n"
                          "function worker(p: pointer): ptrint; begin worker := 0; end;\nbegin\n  s := 0;\n"
                          "  for i := 1 to ParamCount + 3 do s := s + i * i;\n  BeginThread(@worker);\n"
                          "  writeln('s=', s);\nend.\n", "-O2", 80 },
        // The same with its symbols: they prove most pointers, but not the
        // numbers that point into the middle of code, and one proof ("NIL"
        // after "TRUE" looks like a pointer into a sized object) was wrong.
        { "classes, exceptions, threads, -O3, symbols kept",
          "program p;\n{$mode objfpc}\nuses cthreads, classes, sysutils;\n"
          "type TShape = class function Area: double; virtual; abstract; end;\n"
          "  TSquare = class(TShape) s: double; function Area: double; override; end;\n"
          "  EOops = class(Exception);\n"
          "  TWorker = class(TThread) procedure Execute; override; end;\nvar total: longint;\n"
          "function TSquare.Area: double; begin Result := s * s; end;\n"
          "procedure TWorker.Execute; begin InterlockedIncrement(total); end;\n"
          "var sh: TSquare; w: TWorker;\nbegin\n  sh := TSquare.Create; sh.s := ParamCount + 2;\n"
          "  writeln('area ', sh.Area:0:1);\n"
          "  try raise EOops.Create('boom'); except on e: EOops do writeln(e.ClassName, ' ', e.Message); end;\n"
          "  w := TWorker.Create(false); w.WaitFor; w.Free;\n  writeln('total ', total, Format(' %.3d', [7]));\n"
          "  sh.Free;\nend.\n", "-O3 -Xs-", 80 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("p.pas"), c.source);
        auto b = sh("cd " + dir.path() + " && fpc " + c.options + " -op p.pas 2>&1");
        ASSERT_EQ(b.code, 0) << b.out;
        auto r = reasm::disassemble(load(dir.file("p")), true);
        EXPECT_TRUE(r.verified) << reasm::why_text(r);
        EXPECT_EQ(r.unproven, 0);
        EXPECT_LE(r.as_bytes, c.max_bytes);
        // Nine tenths of the code is found although nothing names it:
        // functions follow each other in the gaps.
        EXPECT_LE(r.code_as_data * 10, r.code_bytes) << r.code_as_data << " of " << r.code_bytes;
        EXPECT_NE(r.source.find("section .note.ABI-tag note alloc"), std::string::npos);
        std::string rebuilt = rebuild_printed(dir, r.source);
        expect_same_when_loaded(dir.file("p"), rebuilt);
        EXPECT_EQ(output_of(rebuilt), output_of(dir.file("p")));
    }
}

// A program of another C library (musl) is rebuilt with that library: a
// dynamic one asks for its own loader and links with the library beside
// it; a static one keeps the library's code and its start code.
TEST(ReasmRebuild, ProgramsOfAnotherCLibraryKeepIt)
{
    if (!have_tool("musl-gcc") || !have_tool("nasm"))
        GTEST_SKIP() << "musl-gcc (Debian's musl-tools) is not installed";
    const std::string source = "#include <setjmp.h>\n#include <stdio.h>\nstatic sigjmp_buf jb;\n"
                               "int main(int argc, char **argv)\n{\n    if (sigsetjmp(jb, 1) == 0) {\n"
                               "        printf(\"first %d\\n\", argc);\n        siglongjmp(jb, 1);\n    }\n"
                               "    fprintf(stdout, \"back %s\\n\", argv[0] ? \"named\" : \"\");\n    return 3;\n}\n";
    struct Case {
        const char* name;
        const char* flags;
        bool dynamic;
    } cases[] = {
        { "dynamic", "-O1", true },
        { "static", "-static -O1", false },
        { "static, stripped", "-static -O2 -s", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("prog.c"), source);
        auto b = sh("cd " + dir.path() + " && musl-gcc " + c.flags + " -o p prog.c 2>&1");
        ASSERT_EQ(b.code, 0) << b.out;
        auto r = reasm::disassemble(load(dir.file("p")), true);
        const std::string interp = "readelf -lW " + dir.file("p") + " | grep 'program interpreter'";
        if (c.dynamic) {
            // Built (with the system's C library it was not: "sigsetjmp"),
            // without the library's start code (musl's _start_c), which
            // the library's start files bring again.
            EXPECT_EQ(r.why, Why::Rebuilt) << r.source.substr(0, 600);
            EXPECT_NE(r.link.extra.find("--dynamic-linker=/"), std::string::npos) << r.link.extra;
        } else {
            // Nothing of the system's C library: no import at all.
            EXPECT_TRUE(r.verified) << reasm::why_text(r) << "\n" << r.source.substr(0, 600);
            EXPECT_EQ(r.source.find("\nextern "), std::string::npos);
        }
        std::string rebuilt = rebuild_printed(dir, r.source);
        EXPECT_EQ(output_of(rebuilt), output_of(dir.file("p")));
        EXPECT_EQ(sh("readelf -lW " + rebuilt + " | grep 'program interpreter'").out, sh(interp).out);
        // Verified: every section as it was, also the offset table that
        // ld makes only for dynamic programs.
        if (!c.dynamic) {
            EXPECT_EQ(loaded_sections(rebuilt), loaded_sections(dir.file("p")));
        }
    }
}

// Go's runtime finds its functions by their addresses in tables of its own
// (pclntab, module data): a Go program that went through the C linker
// (cgo) is linked again at its own addresses, never moved by cc.
TEST(ReasmRebuild, GoProgramsWithCStayAtTheirOwnAddresses)
{
    if (!have_tool("go") || !have_tool("gcc") || !have_tool("nasm"))
        GTEST_SKIP() << "go (Debian's golang-go) and gcc are needed";
    TempDir dir;
    write_file(dir.file("go.mod"), "module p\ngo 1.19\n");
    write_file(dir.file("main.go"),
               "package main\n\n// static int twice(int x) { return 2 * x; }\nimport \"C\"\nimport (\n\t\"fmt\"\n"
               "\t\"os\"\n\t\"runtime\"\n)\n\nfunc main() {\n\tpc, _, line, _ := runtime.Caller(0)\n"
               "\tfmt.Println(C.twice(C.int(len(os.Args))), runtime.FuncForPC(pc).Name(), line)\n"
               "\tdefer func() { fmt.Println(\"recovered\", recover() != nil) }()\n\tvar m map[string]int\n"
               "\tm[\"x\"] = 1\n}\n");
    const std::string env = "cd " + dir.path() + " && GOCACHE=" + dir.file("cache") + " GOPATH=" + dir.file("gopath")
        + " CGO_ENABLED=1 go build ";
    struct Case {
        const char* name;
        const char* flags;
        bool verified;
    } cases[] = {
        { "dynamic", "", false },
        { "static", "-ldflags '-linkmode external -extldflags -static' ", true },
        // ld indexes the unwind entries only when it can read them.
        { "pie", "-buildmode=pie -ldflags '-linkmode external' ", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = sh(env + c.flags + "-o p . 2>&1");
        ASSERT_EQ(b.code, 0) << b.out;
        auto r = reasm::disassemble(load(dir.file("p")), true);
        const std::string head = r.source.substr(0, r.source.find("\n\n"));
        EXPECT_FALSE(r.link.crt) << head;
        EXPECT_TRUE(r.verified || (!c.verified && head.find("\n; Not checked: ") != std::string::npos)) << head;
        // The static one reaches strlen and its kin through the stubs and
        // the table its start code fills their slots from.
        EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
    }
}

// Without symbols nothing tells a static program's C library from its own
// code: all of it stays at its own addresses, with the table its start
// code fills the indirect functions' slots from. prog.c's C library loads
// addresses as 32 bits sign-extended (mov rax, dword label), which NASM
// must not lengthen: the sections after would not fit where they were.
TEST(ReasmRebuild, StaticProgramsWithoutSymbolsStayAtTheirOwnAddresses)
{
    REQUIRE_GCC();
    TempDir dir;
    const std::string c = "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
                          "static const char *names[] = { \"alpha\", \"beta\", \"gamma\" };\n"
                          "int main(int c, char **v) { qsort(v, c, sizeof *v, (int (*)(const void *, const void *))strcmp);\n"
                          "    for (int i = 0; i < 3; i++) printf(\"%s %zu\\n\", names[i] + 1, strlen(names[i])); return c; }\n";
    write_file(dir.file("p.c"), c);
    write_file(dir.file("prog.c"), data("prog.c"));
    write_file(dir.file("t.cc"), "#include <iostream>\n#include <stdexcept>\n#include <string>\n"
                                 "int main(int argc, char**) {\n"
                                 "    try { if (argc > 1) throw std::runtime_error(\"many \" + std::to_string(argc));"
                                 " std::cout << \"one\\n\"; }\n"
                                 "    catch (const std::exception& e) { std::cout << \"caught \" << e.what() << \"\\n\"; }\n}\n");
    // A position-independent one relocates itself: ld makes its relative
    // relocations again, and carries its indirect functions' ones, which
    // NASM cannot write, among them (ld trims its unwind entries' padding:
    // the bytes differ, the program runs the same).
    struct Case {
        const char* build;
        bool in_place;
        bool verified;
    } cases[] = {
        { "gcc -O2 -static -s -o p p.c", true, true },
        { "gcc -m32 -O2 -static -s -o p p.c", true, true },
        { "gcc -O2 -static -s -o p prog.c", true, true },
        { "gcc -O2 -static-pie -s -o p prog.c", true, false },
        // Its relative relocations packed into bitmaps, as ldconfig's are.
        { "gcc -O2 -static-pie -s -Wl,-z,pack-relative-relocs -o p prog.c", true, false },
        // Its table of those holds an entry ld emptied (R_X86_64_NONE).
        { "g++ -O2 -static-pie -s -o p t.cc", true, false },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.build);
        if (sh("cd " + dir.path() + " && " + k.build + " 2>&1").code != 0)
            continue; // no static or 32-bit C library here
        if (run({ dir.file("p") }).code >= 126) {
            std::printf("[ skipped ] %s: 32-bit programs do not run here\n", k.build);
            continue;
        }
        auto r = reasm::disassemble(load(dir.file("p")), true);
        EXPECT_EQ(r.verified, k.verified) << reasm::why_text(r) << "\n" << r.source.substr(0, 800);
        EXPECT_EQ(r.link.crt, !k.in_place);
        if (k.in_place) {
            const std::string rebuilt = rebuild_printed(dir, r.source);
            EXPECT_EQ(output_of(rebuilt), output_of(dir.file("p")));
            EXPECT_EQ(output_of_args({ rebuilt, "x" }), output_of_args({ dir.file("p"), "x" }));
            // Each table where it was: no segment of its own for a pinned
            // section, the dynamic section as long, the unwind index whole.
            EXPECT_EQ(segments(rebuilt), segments(dir.file("p")));
            // Nothing runs before it that did not, and ld files the carried
            // relocations where it puts its own, unpinned.
            auto preinit = [](const std::string& program) {
                return sh("readelf -SW " + program + " | grep -c ' .preinit_array '").out;
            };
            EXPECT_EQ(preinit(rebuilt), preinit(dir.file("p")));
            if (strstr(k.build, "-static-pie")) {
                EXPECT_EQ(r.link.extra.find("--section-start=.rela"), std::string::npos) << r.link.extra;
            }
        }
    }
}

// 32-bit code that computes its addresses from a pc thunk (gcc's default
// code) is right where it stands: a program at a fixed address, or a static
// one that relocates itself, is linked again at its own addresses, where
// through cc it could only be read.
TEST(ReasmRebuild, ThirtyTwoBitThunkCodeStaysWhereItWas)
{
    REQUIRE_GCC();
    TempDir dir;
    for (const char* flags : { "-m32 -O2 -no-pie", "-m32 -O2 -static", "-m32 -O2 -static-pie" }) {
        SCOPED_TRACE(flags);
        if (!gcc(dir, "p", flags) || run({ dir.file("p") }).code >= 126) {
            std::printf("[ skipped ] %s: no 32-bit C library, or 32-bit programs do not run here\n", flags);
            continue;
        }
        auto r = reasm::disassemble(load(dir.file("p")), true);
        const std::string head = r.source.substr(0, r.source.find("\n\n"));
        EXPECT_TRUE(r.buildable && !r.link.crt) << head;
        EXPECT_TRUE(r.verified || r.why == Why::Differs) << head;
        EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
    }
}

// A C program at a fixed address without symbols: nothing proves its
// words that hold addresses pointers. It is linked again at its own
// addresses, with its library functions' stubs and slots and its unwind
// entries where they were, so that the words stay right, exceptions too.
TEST(ReasmRebuild, FixedAddressProgramsWithUnprovenWordsStayAtTheirOwnAddresses)
{
    REQUIRE_GCC();
    TempDir dir;
    const std::string table = "static int nums[] = { 11, 22, 33 };\nstatic int *const ptrs[] = { &nums[0], &nums[2] };\n";
    write_file(dir.file("p.c"), "#include <stdio.h>\n" + table
                                    + "int main(int c, char **v) { (void)v;\n"
                                      "    printf(\"%d %d\\n\", *ptrs[c % 2] + c, *ptrs[(c + 1) % 2]); return 0; }\n");
    write_file(dir.file("p.cpp"), "#include <cstdio>\n#include <stdexcept>\n" + table
                                      + "int pick(int c) { if (c > 5) throw std::runtime_error(\"big\"); return *ptrs[c % 2]; }\n"
                                        "int main(int c, char **) { int s = 0;\n"
                                        "    for (int i = 0; i < 8; i++) { try { s += pick(c + i); } catch (const std::exception &) { s += 100; } }\n"
                                        "    std::printf(\"%d\\n\", s); }\n");
    for (const char* build : { "gcc -O2 -no-pie -s -o p p.c", "gcc -O2 -mcmodel=large -no-pie -s -o p p.c",
                               "g++ -O2 -no-pie -s -o p p.cpp", "gcc -m32 -O2 -fno-pie -no-pie -s -o p p.c" }) {
        SCOPED_TRACE(build);
        const bool m32 = std::string(build).find("-m32") != std::string::npos;
        auto b = sh("cd " + dir.path() + " && " + std::string(build) + " 2>&1");
        if (m32 && (b.code != 0 || run({ dir.file("p") }).code >= 126)) {
            std::printf("[ skipped ] %s: no 32-bit C library here, or 32-bit programs do not run\n", build);
            continue;
        }
        ASSERT_EQ(b.code, 0) << b.out;
        auto r = reasm::disassemble(load(dir.file("p")), true);
        EXPECT_EQ(r.unproven, 0) << r.source.substr(0, 1500);
        EXPECT_FALSE(r.link.crt);
        EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
    }
}

// Programs that gold laid out, kept at their own addresses by ld: its
// sections in gold's order (.fini_array before .init_array, .dynamic among
// them), the library objects it copies in at the end of the zero data, and
// stubs in an order no table size of ld gives, which the code calls by name.
// Functions padded with zeros after a call that does not return start
// where they did. Haskell's programs are all such.
TEST(ReasmRebuild, ProgramsOfOtherLinkersStayAtTheirOwnAddresses)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("p.c"),
               "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
               "static int nums[] = { 11, 22, 33 };\nstatic int *const ptrs[] = { &nums[0], &nums[2] };\n"
               "static char buf[64];\nstatic __thread int calls = 1, depth;\n"
               "__attribute__((noreturn, noinline)) static void fail(const char *m) { fprintf(stderr, \"fail %s\\n\", m); exit(3); }\n"
               "__attribute__((noinline)) static int check(int c) { if (c > 9) fail(\"big\"); return *ptrs[c % 2]; }\n"
               "__attribute__((noinline)) int twice(int c) { calls++; depth += c; snprintf(buf, sizeof buf, \"%d\", c * 2 + calls + depth); return (int)strlen(buf); }\n"
               "int main(int c, char **v) { (void)v;\n"
               "    printf(\"%d %d %d\\n\", check(c) + c, *ptrs[(c + 1) % 2], twice(c));\n"
               "    fputs(buf, stdout); putchar('\\n'); fflush(stdout); if (c > 2) fail(\"many\"); return 0; }\n");
    // Pointers compiled position-independent, to local data and to global:
    // gold keeps .data.rel.ro.local apart, with the constructors between.
    write_file(dir.file("q.c"), "#include <stdio.h>\n#include <stdlib.h>\n"
                                "static const char *const local_tab[] = { \"zero\", \"one\", \"two\" };\n"
                                "int g = 5, h = 7;\nint *const global_ptrs[] = { &g, &h };\nstatic int ctor_ran;\n"
                                "__attribute__((constructor)) static void init(void) { ctor_ran = 42; }\n"
                                "int main(int c, char **v) { (void)v;\n"
                                "    printf(\"%s %d %d\\n\", local_tab[c % 3], *global_ptrs[c % 2], ctor_ran);\n"
                                "    if (c > 2) { fprintf(stderr, \"many\\n\"); exit(3); } return 0; }\n");
    write_file(dir.file("p.hs"), "import qualified Data.Map as M\nimport System.Environment\n"
                                 "main :: IO ()\nmain = do\n  args <- getArgs\n"
                                 "  let m = M.fromList [(i, i * i) | i <- [1 .. 100 + length args]]\n"
                                 "  print (M.foldr (+) 0 m)\n  mapM_ print (take 2 (M.toList m))\n");
    struct Case {
        const char* build;
        const char* needs;
    } cases[] = {
        { "gcc -O2 -no-pie -s -ffunction-sections -fuse-ld=gold -o p p.c", "ld.gold" },
        { "g++ -x c++ -O2 -no-pie -s -fuse-ld=gold -o p p.c", "ld.gold" },
        { "gcc -O2 -fPIC -no-pie -s -fuse-ld=gold -o p q.c", "ld.gold" },
        // lld puts its data first, its copied library objects last, and
        // leaves no room in its dynamic table.
        { "clang -O2 -no-pie -fno-pic -s -fuse-ld=lld -o p p.c", "ld.lld" },
        { "ghc -O1 -outputdir o -o p p.hs", "ghc" },
        { "ghc -dynamic -O1 -outputdir o -o p p.hs", "ghc" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        if (!built_with(dir, c.build, c.needs))
            continue;
        auto r = reasm::disassemble(load(dir.file("p")), true);
        EXPECT_FALSE(r.link.crt) << r.source.substr(0, 1500);
        EXPECT_EQ(r.unproven, 0);
        const std::string rebuilt = rebuild_printed(dir, r.source);
        for (const auto& args : std::vector<std::vector<std::string>> { {}, { "a", "b" }, { "a", "b", "c" } }) {
            auto with = [&](const std::string& program) {
                std::vector<std::string> all { program };
                all.insert(all.end(), args.begin(), args.end());
                return output_of_args(all);
            };
            EXPECT_EQ(with(rebuilt), with(dir.file("p")));
        }
    }
}

// Code that reaches the linker's slots by their addresses or offsets, as
// numbers (the large model's; code not decoded, after a call to abort in
// Rust's runtime): where ld cannot give another linker's slots, or the
// library objects it copies in, their places, such a program is not kept
// at its own addresses with them elsewhere, but rebuilt through cc with
// its numbers counted.
TEST(ReasmRebuild, ProgramsOfOtherLinkersThatLdCannotLayOutBehaveTheSameOrWarn)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("p.c"), "#include <stdio.h>\n#include <stdlib.h>\n"
                                "static int nums[] = { 11, 22, 33 };\nstatic int *const ptrs[] = { &nums[0], &nums[2] };\n"
                                "int main(int c, char **v) { (void)v; printf(\"%d\\n\", *ptrs[c % 2]);\n"
                                "    if (c > 2) { fprintf(stderr, \"many\\n\"); exit(3); } return abs(c - 9); }\n");
    write_file(dir.file("t.cc"), "#include <cstdio>\n#include <stdexcept>\n"
                                 "static int nums[] = { 11, 22, 33 };\nstatic int *const ptrs[] = { &nums[0], &nums[2] };\n"
                                 "static int pick(int c) { if (c > 2) throw std::runtime_error(\"big\"); return *ptrs[c % 2]; }\n"
                                 "int main(int c, char **) { try { std::printf(\"%d\\n\", pick(c)); }\n"
                                 "    catch (const std::runtime_error &e) { std::printf(\"caught %s\\n\", e.what()); } }\n");
    write_file(dir.file("c.cc"), "#include <cstdio>\nstatic int nums[] = { 11, 22, 33 };\n"
                                 "static int *const ptrs[] = { &nums[0], &nums[2] };\n"
                                 "struct Guard { ~Guard() { std::puts(\"unwound\"); } };\n"
                                 "static int pick(int c) { Guard g; if (c > 2) throw 42; return *ptrs[c % 2]; }\n"
                                 "int main(int c, char **) { try { std::printf(\"%d\\n\", pick(c)); } catch (...) { std::puts(\"caught\"); } }\n");
    write_file(dir.file("p.rs"), "fn main() { let a: Vec<String> = std::env::args().collect();\n"
                                 "    let t = std::thread::spawn(move || a.len() * 7); println!(\"{}\", t.join().unwrap()); }\n");
    struct Case {
        const char* build;
        const char* needs;
    } cases[] = {
        { "gcc -O2 -no-pie -s -mcmodel=large -fuse-ld=gold -o p p.c", "ld.gold" },
        { "rustc -O -C relocation-model=static -o p p.rs", "rustc" },
        // gold copies a library's type information among the data it keeps
        // in the file, where ld does not: exceptions would not match.
        { "g++ -x c++ -O2 -no-pie -s -fuse-ld=gold -o p t.cc", "ld.gold" },
        // Its unwinder's pointer to the personality routine is a word of
        // the data holding the routine's stub, which ld puts elsewhere.
        { "g++ -x c++ -O2 -fPIC -no-pie -s -fuse-ld=gold -o p c.cc", "ld.gold" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        if (!built_with(dir, c.build, c.needs))
            continue;
        auto r = reasm::disassemble(load(dir.file("p")), true);
        const std::string rebuilt = rebuild_printed(dir, r.source);
        const bool same = output_of_args({ rebuilt, "a", "b" }) == output_of_args({ dir.file("p"), "a", "b" });
        EXPECT_TRUE(same || r.unproven > 0) << r.source.substr(0, 1500);
    }
}

// Go's own linker puts a position-independent program's dynamic tables
// among its sections; ld makes them anew below the first, clear of them.
TEST(ReasmRebuild, GoProgramsOfGosOwnLinkerAsPie)
{
    if (!have_tool("go") || !have_tool("nasm"))
        GTEST_SKIP() << "go (Debian's golang-go) is needed";
    TempDir dir;
    write_file(dir.file("go.mod"), "module p\ngo 1.19\n");
    write_file(dir.file("main.go"), "package main\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\n"
                                    "func main() { fmt.Println(\"args\", len(os.Args)) }\n");
    auto b = sh("cd " + dir.path() + " && GOCACHE=" + dir.file("cache") + " GOPATH=" + dir.file("gopath")
                + " CGO_ENABLED=0 go build -buildmode=pie -o p . 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    auto r = reasm::disassemble(load(dir.file("p")), true);
    EXPECT_EQ(r.source.find("Not checked: ld failed"), std::string::npos) << r.source.substr(0, 800);
    EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
}

// A program rebuilt through cc brings the unwind entries of the functions
// it writes and the areas of their catches and cleanups, every code
// address a label: its exceptions and cleanups work as in the original.
TEST(ReasmRebuild, CompiledProgramsCarryTheirUnwindTables)
{
    REQUIRE_GCC();
    const std::string cxx = "#include <cstdio>\n#include <stdexcept>\n#include <string>\n"
                            "struct Guard { const char* n; ~Guard() { std::printf(\"unwound %s\\n\", n); } };\n"
                            "static int depth(int n) { Guard g{\"depth\"}; if (n > 0) throw std::runtime_error(\"deep \" "
                            "+ std::to_string(n)); return n; }\n"
                            "int main(int argc, char**) {\n"
                            "    try { depth(argc); } catch (const std::runtime_error& e) { std::printf(\"caught %s\\n\", "
                            "e.what()); }\n    try { throw 42; } catch (int v) { std::printf(\"int %d\\n\", v); }\n"
                            "    try { depth(argc + 1); } catch (...) { std::puts(\"any\"); }\n    return 0;\n}\n";
    const std::string cleanup = "#include <pthread.h>\n#include <stdio.h>\n#include <unistd.h>\n"
                                "static void done(int *p) { printf(\"cleanup %d\\n\", *p); fflush(stdout); }\n"
                                "static void *run(void *a) { int x __attribute__((cleanup(done))) = 7; (void)a;\n"
                                "    for (;;) { pause(); } return 0; }\n"
                                "int main(void) { pthread_t t; pthread_create(&t, 0, run, 0); sleep(1);\n"
                                "    pthread_cancel(t); pthread_join(t, 0); puts(\"joined\"); return 0; }\n";
    // Rust unwinds through its drops to catch_unwind; its symbol table is
    // large enough to seem to hold the areas the unwind entries name.
    const std::string rust = "struct Guard(&'static str);\n"
                             "impl Drop for Guard { fn drop(&mut self) { println!(\"unwound {}\", self.0); } }\n"
                             "fn depth(n: usize) -> usize { let _g = Guard(\"depth\"); if n > 0 { panic!(\"deep {}\", n); } n }\n"
                             "fn main() { std::panic::set_hook(Box::new(|_| {}));\n"
                             "    let n = std::env::args().count();\n"
                             "    println!(\"caught {}\", std::panic::catch_unwind(|| depth(n)).is_err()); }\n";
    struct Case {
        const char* compiler;
        const char* file;
        const std::string& source;
    } cases[] = {
        { "g++ -O2", "p.cc", cxx },
        { "rustc -O", "p.rs", rust },
        { "g++ -O0 -fPIE -pie", "p.cc", cxx },
        { "g++ -O2 -static", "p.cc", cxx },
        // Thread cancellation unwinds the thread through its cleanups.
        { "gcc -O2 -fexceptions -pthread", "p.c", cleanup },
        { "gcc -m32 -fno-pic -no-pie -O2 -fexceptions -pthread", "p.c", cleanup },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compiler);
        TempDir dir;
        write_file(dir.file(c.file), c.source);
        auto b = sh("cd " + dir.path() + " && " + c.compiler + " -o p " + c.file + " 2>&1");
        if (b.code != 0 || run({ dir.file("p") }).code >= 126) {
            std::printf("skipped %s: %s\n", c.compiler, b.code ? b.out.substr(0, 200).c_str() : "does not run here");
            continue; // a static C++ library or 32-bit support may be absent
        }
        auto r = reasm::disassemble(load(dir.file("p")), true);
        const std::string head = r.source.substr(0, r.source.find("\n\n"));
        EXPECT_EQ(head.find("; Note: "), std::string::npos) << head;
        EXPECT_NE(r.source.find("\nsection .eh_frame "), std::string::npos);
        std::string rebuilt = rebuild_printed(dir, r.source);
        EXPECT_EQ(output_of(rebuilt), output_of(dir.file("p")));
    }
    // An entry's range ends where its last instruction ends, however long
    // NASM writes it: this jump's displacement shrinks from four bytes to
    // one, and an end counted from its start ran into the next entry (ld:
    // "overlapping FDEs"), which follows at once as the padding between
    // is not written.
    {
        TempDir dir;
        write_file(dir.file("t.s"), ".text\n.globl jump_second\njump_second:\n.cfi_startproc\n{disp32} jmp *8(%rdi)\n"
                                    ".cfi_endproc\n.p2align 4, 0xcc\n.globl plus_one\nplus_one:\n.cfi_startproc\nleal 1(%rdi), %eax\nret\n"
                                    ".cfi_endproc\n.section .note.GNU-stack,\"\",@progbits\n");
        write_file(dir.file("m.cc"), "#include <cstdio>\n#include <stdexcept>\n"
                                     "extern \"C\" int jump_second(void**); extern \"C\" int plus_one(int);\n"
                                     "static int second(void** t) { if (t[0]) throw std::runtime_error(\"many\"); return 5; }\n"
                                     "int main(int argc, char**) {\n"
                                     "    void* table[2] = { argc > 1 ? (void*)table : nullptr, (void*)&second };\n"
                                     "    try { std::printf(\"%d %d\\n\", plus_one(argc), jump_second(table)); }\n"
                                     "    catch (const std::exception& e) { std::printf(\"caught %s\\n\", e.what()); }\n}\n");
        ASSERT_EQ(sh("cd " + dir.path() + " && g++ -O1 -o p m.cc t.s 2>&1").code, 0);
        auto r = reasm::disassemble(load(dir.file("p")), true);
        EXPECT_NE(r.source.find("\nsection .eh_frame "), std::string::npos);
        const std::string rebuilt = rebuild_printed(dir, r.source);
        EXPECT_EQ(output_of(rebuilt), output_of(dir.file("p")));
        EXPECT_EQ(output_of_args({ rebuilt, "x" }), output_of_args({ dir.file("p"), "x" }));
    }
    // A program whose cold parts start with code only the unwinder enters
    // (a Debian program built with boost): every part that written code
    // runs in brings its entry. Without them a wrong option aborted it.
    const std::string debian = "/usr/bin/heaptrack_print";
    if (access(debian.c_str(), X_OK) != 0) {
        std::printf("skipped %s: not installed\n", debian.c_str());
    } else {
        TempDir dir;
        auto r = reasm::disassemble(load(debian), true);
        EXPECT_EQ(r.source.substr(0, r.source.find("\n\n")).find("; Note: "), std::string::npos);
        std::string rebuilt = rebuild_printed(dir, r.source);
        EXPECT_EQ(output_of_args({ rebuilt, "--bogus-option" }), output_of_args({ debian, "--bogus-option" }));
    }
    // gdc's programs unwind with a personality of their own.
    TempDir dir;
    write_file(dir.file("p.d"), "import std.stdio;\nvoid f(size_t n) { if (n) throw new Exception(\"boom\"); }\n"
                                "void main(string[] a) { try f(a.length); catch (Exception e) writeln(e.msg); }\n");
    if (!have_tool("gdc") || sh("cd " + dir.path() + " && gdc -O1 -o p p.d 2>&1").code != 0) {
        std::printf("skipped gdc: not installed\n");
        return;
    }
    auto r = reasm::disassemble(load(dir.file("p")), false);
    EXPECT_NE(r.source.find("\n    dq __gdc_personality_v0\n"), std::string::npos);
    EXPECT_NE(r.source.find("\nsection .gcc_except_table "), std::string::npos);
    EXPECT_EQ(r.source.substr(0, r.source.find("\n\n")).find("; Note: "), std::string::npos);
}

TEST(ReasmRebuild, TruncatedFilesAreNeverVerified)
{
    REQUIRE_TOOLS();
    TempDir dir;
    ASSERT_EQ(nasm_build(data("hello64.s"), dir.file("hello"), "elf64"), "");
    std::string bytes = read_file(dir.file("hello"));
    BinImage whole = load(dir.file("hello"));
    uint64_t data_off = 0;
    for (const auto& s : whole.m_sections)
        if (s.name == ".data")
            data_off = s.offset;
    ASSERT_NE(data_off, 0u);
    // Cut inside .data, and cut only the section headers off the end.
    for (size_t keep : { size_t(data_off + 3), bytes.size() - 20 }) {
        SCOPED_TRACE(keep);
        write_file(dir.file("cut"), bytes.substr(0, keep));
        auto r = reasm::disassemble(load(dir.file("cut")), true);
        EXPECT_FALSE(r.verified);
        EXPECT_EQ(r.why, Why::Truncated);
        EXPECT_NE(r.source.find("; Not checked: The file is cut short: "), std::string::npos) << r.source;
        auto cli = run_exe({ "--disasm-source", dir.file("cut") });
        EXPECT_EQ(cli.code, 2);
        EXPECT_NE(cli.out.find("; == NOT VERIFIED, 0 as db, 0 of 39 code bytes as data (0%), why: truncated\n"),
                  std::string::npos)
            << cli.out;
    }
}

TEST(ReasmRebuild, CompiledProgramsKeepConstructorsAndAlignment)
{
    REQUIRE_GCC();
    TempDir dir;
    const std::string c = "#include <stdio.h>\n#include <stdint.h>\n"
                          "_Alignas(64) static int in[64];\n_Alignas(32) int out[64];\n"
                          "_Alignas(32) const int k[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };\nstatic int ready;\n"
                          "__attribute__((constructor)) static void setup(void) { ready = 42; for (int i = 0; i < 64; i++) in[i] = i; }\n"
                          "__attribute__((destructor)) static void done(void) { printf(\"bye %d\\n\", ready); }\n"
                          "int main(void) {\n  for (int i = 0; i < 64; i++) out[i] = in[i] * k[i % 8] + ready;\n"
                          "  long s = 0; for (int i = 0; i < 64; i++) s += out[i];\n"
                          "  printf(\"%ld %d %d %d\\n\", s, (int)((uintptr_t)in % 64), (int)((uintptr_t)out % 32),"
                          " (int)((uintptr_t)k % 32));\n  return 0;\n}\n";
    const std::string cpp = "#include <cstdio>\nstruct Counter { int v; Counter() : v(42) {} ~Counter() { std::printf(\"end %d\\n\", v); } };\n"
                            "Counter counter;\nint main() { std::printf(\"%d\\n\", counter.v + 1); return 0; }\n";
    const std::string pie_numbers = "#include <stdio.h>\n#include <stdlib.h>\nstatic char big[70000] = { 1 };\n"
                                    "int main(int argc, char **argv) {\n  unsigned x = argc + 4200;\n"
                                    "  unsigned y = (unsigned)atoi(argc > 5 ? argv[1] : \"7\") * 0xffff;\n"
                                    "  big[argc * 100] = 3;\n"
                                    "  printf(\"%u %u %d\\n\", x * 4391, y + 0x1100, big[100] + big[0]);\n  return 0;\n}\n";
    const std::string rtti = "#include <cstdio>\nstruct Shape { virtual ~Shape() {} virtual double area() const = 0; };\n"
                             "struct Square : Shape { double s; Square(double v) : s(v) {} double area() const override { return s * s; } };\n"
                             "struct Circle : Shape { double r; Circle(double v) : r(v) {} double area() const override { return 3 * r * r; } };\n"
                             "int main(int argc, char **) {\n  Shape *shapes[3] = { new Square(2), new Circle(argc), new Square(3) };\n"
                             "  int squares = 0;\n  for (Shape *s : shapes) {\n"
                             "    if (Square *q = dynamic_cast<Square *>(s)) squares += (int)q->s;\n"
                             "    std::printf(\"%.1f\\n\", s->area());\n  }\n"
                             "  std::printf(\"squares %d\\n\", squares);\n  for (Shape *s : shapes) delete s;\n  return 0;\n}\n";
    const std::string fptab = "#include <stdio.h>\n#include <string.h>\n"
                              "static int add(int a, int b) { return a + b; }\nstatic int sub(int a, int b) { return a - b; }\n"
                              "static int mul(int a, int b) { return a * b; }\n"
                              "static int (*const ops[])(int, int) = { add, sub, mul };\n"
                              "struct cmd { const char *name; int (*fn)(int, int); };\n"
                              "static struct cmd cmds[] = { { \"add\", add }, { \"sub\", sub }, { \"mul\", mul } };\n"
                              "int main(int argc, char **argv) {\n  int s = 0;\n"
                              "  for (int i = 0; i < 3; i++) s += ops[(i + argc) % 3](7, i + 2);\n"
                              "  for (int i = 0; i < 3; i++)\n"
                              "    if (strcmp(cmds[i].name, argc > 1 ? argv[1] : \"mul\") == 0) s += cmds[i].fn(5, 6);\n"
                              "  printf(\"%d\\n\", s);\n  return 0;\n}\n";
    // Library functions taken as pointers: in a table and as an operand.
    const std::string lib_ptrs = "#include <math.h>\n#include <stdio.h>\n"
                                 "struct op { const char *name; double (*f)(double); };\n"
                                 "static const struct op ops[] = { { \"sqrt\", sqrt }, { \"sin\", sin }, { \"floor\", floor } };\n"
                                 "int main(void) {\n  int (*volatile say)(const char *) = puts;\n  say(\"table\");\n"
                                 "  for (int i = 0; i < 3; i++) printf(\"%s %.4f\\n\", ops[i].name, ops[i].f(2.5 + i));\n"
                                 "  return 0;\n}\n";
    const std::string cpp_io = "#include <iostream>\n#include <string>\n#include <vector>\nint main() {\n"
                               "  std::vector<std::string> words = { \"alpha\", \"beta\", \"gamma\" };\n"
                               "  std::string joined;\n  for (const auto& w : words) joined += w + \"-\";\n"
                               "  std::cout << joined << ' ' << joined.size() << std::endl;\n  return 0;\n}\n";
    // Thread-local data aligned to less than 16: the code's offsets from the
    // thread pointer follow from the segment's size and alignment.
    const std::string tls = "#include <stdio.h>\nstatic __thread int t = 3;\n"
                            "int main(int c, char **v) { (void)v; t += c; printf(\"t=%d\\n\", t); return 0; }\n";
    const std::string tls_asm = "default rel\nglobal main, tv\nextern printf\n"
                                "section .tdata progbits alloc noexec write tls align=4\ntv: dd 3\n"
                                "section .text\nmain:\n    sub rsp, 8\n    mov rax, [rel tv wrt ..gottpoff]\n"
                                "    mov esi, [fs:rax]\n    add esi, edi\n    mov [fs:rax], esi\n    lea rdi, [rel fmt]\n"
                                "    xor eax, eax\n    call printf wrt ..plt\n    xor eax, eax\n    add rsp, 8\n    ret\n"
                                "section .rodata\nfmt: db \"t=%d\", 10, 0\n"
                                "section .note.GNU-stack noalloc noexec nowrite progbits\n";
    // Indirect functions of the program: calls go through PLT stubs whose
    // slots the loader fills from the resolvers.
    const std::string ifunc = "#include <stdio.h>\nstatic int add2(int x) { return x + 2; }\n"
                              "static int (*resolve(void))(int) { return add2; }\n"
                              "int f(int) __attribute__((ifunc(\"resolve\")));\n"
                              "__attribute__((target_clones(\"avx2\", \"default\"))) int g(int x) { return x * 3; }\n"
                              "int main(int c, char **v) { (void)v; printf(\"%d %d\\n\", f(c), g(c)); return 0; }\n";
    // Not const: the table is in writable data, right after .fini_array,
    // whose end marker shares its address.
    const std::string ops = "#include <stdio.h>\nstatic int add(int a, int b) { return a + b; }\n"
                            "static int sub(int a, int b) { return a - b; }\nstatic int mul(int a, int b) { return a * b; }\n"
                            "static int mod(int a, int b) { return a % b; }\n"
                            "static int (*ops[])(int, int) = { add, sub, mul, mod };\n"
                            "int main(int c, char **v) { (void)v; int s = 0;\n"
                            "  for (int i = 0; i < 4; i++) s += ops[(i + c) % 4](17, i + 3);\n"
                            "  printf(\"%d\\n\", s); return 0; }\n";
    // lld puts read-only data before the code: jump-table offsets are positive.
    const std::string lld = "#include <stdio.h>\n#include <stdlib.h>\n__attribute__((noinline)) int f(int c, int x) {\n"
                            "  switch (c) { case 0: return x * 3; case 1: return abs(x - 7); case 2: return x << 2;\n"
                            "  case 3: return x / 3 + 1; case 4: return x ^ 0x55; case 5: return -x; case 6: return x % 5;\n"
                            "  default: return 0; } }\nstatic const char *msg = \"value\";\n"
                            "int main(int c, char **v) { (void)v; int s = 0;\n"
                            "  for (int i = 0; i < 8; i++) s += f((i + c) % 8, i * 11 + c);\n"
                            "  printf(\"%s %d %f\\n\", msg, s, 2.5 * c); return 0; }\n";
    // libstdc++'s thread-local __once_callable is read through a GOT slot;
    // linked statically, the library's calls to transactional-memory
    // clones are weak.
    // std::async runs a pointer to a member function, which C++ marks as
    // virtual by its lowest bit: functions keep even addresses.
    const std::string once = "#include <cstdio>\n#include <future>\n#include <mutex>\nstd::once_flag fl;\nint v;\n"
                             "int main(int c, char **) { std::call_once(fl, [&] { v = c * 7; });\n"
                             "  std::call_once(fl, [&] { v = 1; });\n"
                             "  auto f = std::async(std::launch::async, [] { return v + 1; });\n"
                             "  std::printf(\"%d %d\\n\", v, f.get()); }\n";
    // Every Rust program calls lang_start through a GOT slot that a
    // relative relocation fills, and its match tables precede the code.
    const std::string rust = "use std::collections::HashMap;\nfn main() {\n"
                             "    let v: Vec<u32> = std::env::args().skip(1).map(|a| a.len() as u32).collect();\n"
                             "    let mut m = HashMap::new();\n    for (i, x) in v.iter().enumerate() { m.insert(i, *x); }\n"
                             "    let s: u32 = m.values().sum::<u32>() + 5;\n"
                             "    let r = std::thread::spawn(move || s * 2).join().unwrap();\n"
                             "    println!(\"sum {} {}\", s, r);\n}\n";
    // Linked statically: the first relocated word after the init table
    // (the empty hash table's group), a function pointer the code reaches
    // through the linker's table (memchr's), and unwinding through the
    // carried unwinder.
    const std::string rust_static = "use std::collections::HashMap;\nfn main() {\n"
                                    "    std::panic::set_hook(Box::new(|_| {}));\n"
                                    "    let text = \"the quick brown fox jumps over the lazy dog the end\";\n"
                                    "    let mut m = HashMap::new();\n"
                                    "    for w in text.split(' ') { *m.entry(w).or_insert(0) += 1; }\n"
                                    "    let mut v: Vec<_> = m.into_iter().collect();\n    v.sort();\n"
                                    "    println!(\"{:?} {:?}\", v, text.find(\"lazy\"));\n"
                                    "    let r = std::panic::catch_unwind(|| { let x: Vec<i32> = Vec::new(); x[std::env::args().count() + 2] });\n"
                                    "    println!(\"caught {}\", r.is_err());\n}\n";
    // Static Fortran: the runtime's tables point at strings placed right
    // after a jump table and into the fields of its options; its own
    // constructor sets the units up; its switch tables are many.
    const std::string fortran = "program p\n  integer :: i, n\n  real :: s\n  n = command_argument_count()\n"
                                "  s = 0\n  do i = 1, n + 3\n    s = s + sqrt(real(i))\n  end do\n"
                                "  write(*,'(A,F8.3,I3)') 'sum ', s, n\nend program\n";
    // A table of function pointers with no symbol of its own (as Rust's
    // vtables are): it reaches up to the next symbol, and the functions its
    // relocated words name are the program's.
    const std::string anon = "#include <stdio.h>\nint add_one(int v) { return v + 1; }\n"
                             "int times_two(int v) { return v * 2; }\n"
                             "__asm__(\".section .data.rel.ro,\\\"aw\\\"\\n.p2align 3\\n.Lops: .quad add_one, times_two\\n\"\n"
                             "        \".text\\n.globl ops_table\\nops_table: leaq .Lops(%rip), %rax\\nret\\n\");\n"
                             "int (**ops_table(void))(int);\n"
                             "int main(int c, char **v) { (void)v; int (**t)(int) = ops_table();\n"
                             "    printf(\"%d %d\\n\", t[0](c), t[1](c + 20)); return 0; }\n";
    // Right after the fini table, whose entry's marker has no size, an
    // anonymous table of anonymous strings (as Rust's first relocated words);
    // statically linked, it follows the table's end marker.
    auto anon_strings = [](const std::string& section, int align) {
        return "#include <stdio.h>\n__asm__(\".section " + section + ",\\\"aw\\\"\\n.p2align " + std::to_string(align)
            + "\\n.Lnames: .quad .Lzero, .Lone\\n.section .rodata\\n.Lzero: .string \\\"zero\\\"\\n"
              ".Lone: .string \\\"one\\\"\\n.text\\n.globl names\\nnames: leaq .Lnames(%rip), %rax\\nret\\n\");\n"
              "const char **names(void);\nint main(int c, char **v) { (void)v; const char **n = names();\n"
              "    printf(\"%s %s\\n\", n[c - 1], n[c]); return 0; }\n";
    };
    // A variable that holds a function, reached through the linker's table
    // (kept by --no-relax): the function is the program's too.
    const std::string fn_var = "#include <stdio.h>\nstatic int twice(int v) { return v * 2; }\nint (*fp)(int) = twice;\n"
                               "__asm__(\".text\\n.globl call_fp\\ncall_fp: movq fp@GOTPCREL(%rip), %rax\\n"
                               "movq (%rax), %rax\\njmp *%rax\\n\");\nint call_fp(int);\n"
                               "int main(int c, char **v) { (void)v; printf(\"%d\\n\", call_fp(c + 20)); return 0; }\n";
    // Names NASM takes as instructions: the C library's wait, the
    // program's own rest (a data word) and sete.
    const std::string insn_names = "#include <stdio.h>\n#include <sys/wait.h>\n#include <unistd.h>\n"
                                   "__attribute__((noinline)) int rest(int v) { return v * 3; }\n"
                                   "__attribute__((noinline)) int sete(int v) { return v + 4; }\n"
                                   "int main(int c, char **v) { (void)v; pid_t p = fork(); if (p == 0) _exit(c + 6);\n"
                                   "    int st = 0; wait(&st); printf(\"%d %d\\n\", rest(c) + sete(c), WEXITSTATUS(st)); return 0; }\n";
    // A sized object whose last bytes, with the one-letter string after it,
    // read as a word that is an address of the code: no pointer.
    const std::string tail = "#include <stdio.h>\n__asm__(\".section .rodata\\n.p2align 3\\n.globl tag\\n.type tag, @object\\n"
                             ".size tag, 10\\ntag: .byte 1, 2, 3, 4, 5, 6, 7, 8, 0, 0\\n.Lletter: .byte 0x41, 0, 0, 0, 0, 0\\n"
                             ".text\\n.globl letter\\nletter: movzbl .Lletter(%rip), %eax\\nret\\n\");\n"
                             "extern const char tag[10];\nint letter(void);\n"
                             "int main(void) { printf(\"%c %d\\n\", letter(), tag[0] + tag[1]); return 0; }\n";
    // A table each object file adds entries to, in a section the linker
    // gives bounds: the loop ends where the section ends, whatever starts
    // there (the next section, the linker's table), and every entry is the
    // program's.
    const std::string bounded = "#include <stdio.h>\nstruct entry { const char *name; int (*fn)(int); };\n"
                                "#define REG(n, f) static const struct entry e_##f __attribute__((used, section(\"myset\"), aligned(8))) = { n, f }\n"
                                "static int a(int x) { return x + 1; } REG(\"a\", a);\nstatic int b(int x) { return x * 2; } REG(\"b\", b);\n"
                                "static int c(int x) { return x - 3; } REG(\"c\", c);\n"
                                "extern const struct entry __start_myset[], __stop_myset[];\n"
                                "int main(int argc, char **argv) { (void)argv; int s = argc;\n"
                                "    for (const struct entry *e = __start_myset; e < __stop_myset; e++) { s = e->fn(s); printf(\"%s \", e->name); }\n"
                                "    printf(\"= %d (%d entries)\\n\", s, (int)(__stop_myset - __start_myset)); return 0; }\n";
    // Constructors and a destructor with priorities come before crtbegin's
    // entries in their arrays.
    const std::string priorities = "#include <stdio.h>\nstatic int counter;\n"
                                   "__attribute__((constructor(101))) static void first(void) { counter = 10; }\n"
                                   "__attribute__((constructor(202))) static void second(void) { counter *= 3; }\n"
                                   "__attribute__((destructor(150))) static void last(void) { printf(\"dtor %d\\n\", counter); }\n"
                                   "int main(int c, char **v) { (void)v; printf(\"%d\\n\", counter + c); return 0; }\n";
    // Halfwords that, read in pairs, are offsets to code: off the alignment
    // of a jump table, they stay numbers.
    const std::string halves = "#include <stdio.h>\nint f1(int v) { return v + 1; }\nint f2(int v) { return v * 2; }\n"
                               "__asm__(\".section .rodata\\n.p2align 2\\n.byte 7, 7\\n"
                               ".Lhalf: .long f1 - .Lhalf, f2 - .Lhalf, main - .Lhalf\\n"
                               ".text\\n.globl halves\\nhalves: leaq .Lhalf(%rip), %rax\\nret\\n\");\n"
                               "const unsigned short *halves(void);\n"
                               "int main(int c, char **v) { (void)v; const unsigned short *h = halves(); unsigned s = 0;\n"
                               "    for (int i = 0; i < 6; i++) s = s * 31 + h[i];\n"
                               "    printf(\"%u %d\\n\", s, f1(c) + f2(c)); return 0; }\n";
    const std::string calls32 = "#include <stdio.h>\nint main(int c, char **v) { (void)v; puts(\"hello\");"
                                " printf(\"%d\\n\", c); return 0; }\n";
    // An indirect function whose address the code takes reads it from the
    // linker's table; one it calls goes through a stub lld files apart.
    const std::string ifunc_taken = "#include <stdio.h>\n#include <string.h>\n"
                                    "int (*volatile pick)(const char *, const char *);\n"
                                    "int main(int c, char **v) { pick = strcmp; (void)c;\n"
                                    "    printf(\"%d %d\\n\", pick(\"b\", \"a\") > 0, (int)strlen(v[0]) > 0); return 0; }\n";
    bool avx2 = read_file("/proc/cpuinfo").find(" avx2") != std::string::npos;
    struct Case {
        const char* name;
        std::string file, text, build;
        const char* line = ""; // a line the source must hold
    } cases[] = {
        { "C", "p.c", c, std::string("gcc -O3 ") + (avx2 ? "-mavx2 " : "") + "-o p p.c" },
        { "C, no PIE, stripped", "p.c", c, "gcc -O2 -no-pie -s -o p p.c" },
        { "C++", "p.cpp", cpp, "g++ -O1 -o p p.cpp" },
        { "C with thread-local data", "p.c",
          "#include <stdio.h>\n__thread int counter = 5;\n__thread _Alignas(64) char big[100];\n"
          "int main(void) { counter += 2; big[3] = 'x';\n"
          "  printf(\"%d %c %d\\n\", counter, big[3], (int)((unsigned long)big % 64)); return 0; }\n",
          "gcc -O2 -o p p.c" },
        // Numbers that fall inside a position-independent program's own
        // addresses are no addresses: only a RIP-relative use makes one.
        { "C PIE, constants in its address range", "p.c", pie_numbers, "gcc -O2 -o p p.c" },
        // Type information points 16 bytes into the library's vtable.
        { "C++ dynamic_cast, PIE", "p.cpp", rtti, "g++ -O2 -o p p.cpp" },
        { "C++ dynamic_cast, no PIE", "p.cpp", rtti, "g++ -O0 -no-pie -o p p.cpp" },
        { "C++ dynamic_cast, clang", "p.cpp", rtti, "clang++ -O2 -o p p.cpp" },
        // Code built for a fixed address: the vtable is copied in and the
        // type information points into the copy, with no relocation.
        { "C++ dynamic_cast, fixed-address code", "p.cpp", rtti, "g++ -O2 -fno-pie -no-pie -o p p.cpp" },
        { "C++ dynamic_cast, static", "p.cpp", rtti, "g++ -O2 -static -o p p.cpp" },
        // Without symbols crtbegin's code is written too, with its weak imports.
        { "C, stripped PIE", "p.c", pie_numbers, "gcc -Os -s -o p p.c" },
        // Only main's code is written: the functions its tables point at too.
        { "C static, function-pointer tables", "p.c", fptab, "gcc -O2 -static -o p p.c" },
        { "C static PIE", "p.c", fptab, "gcc -O2 -static-pie -o p p.c" },
        // The relative relocations packed into bitmaps (.relr.dyn).
        { "C PIE, packed relative relocations", "p.c", fptab, "gcc -O2 -Wl,-z,pack-relative-relocs -o p p.c" },
        { "C static PIE, packed relative relocations", "p.c", fptab, "gcc -O2 -static-pie -Wl,-z,pack-relative-relocs -o p p.c" },
        // At a fixed address such a pointer is the function's stub in the
        // program's PLT; in a static program an indirect function's slot.
        { "C, no PIE, pointers to library functions", "p.c", lib_ptrs, "gcc -O0 -fno-pie -no-pie -o p p.c -lm" },
        { "C static, pointers to indirect functions", "p.c", lib_ptrs, "gcc -O2 -static -o p p.c -lm" },
        { "C static, an indirect function's address taken", "p.c", ifunc_taken, "gcc -O2 -static -o p p.c" },
        { "C static, lld", "p.c", ifunc_taken, "gcc -O2 -static -fuse-ld=lld -o p p.c" },
        // The C++ library is linked again: its objects need its start code.
        { "C++ static", "p.cpp", cpp_io, "g++ -O2 -static -o p p.cpp" },
        { "C++ static PIE", "p.cpp", cpp_io, "g++ -O2 -static-pie -o p p.cpp" },
        { "C, thread-local int, no PIE", "p.c", tls, "gcc -O2 -no-pie -o p p.c" },
        { "C, thread-local int, PIE", "p.c", tls, "gcc -O2 -o p p.c" },
        { "C, thread-local int, 32-bit", "p.c", tls, "gcc -m32 -O2 -fno-pie -no-pie -o p p.c" },
        { "NASM, initial-exec thread-local, linked by gcc", "p.asm", tls_asm, "nasm -f elf64 p.asm -o p.o && gcc -o p p.o" },
        { "C, indirect functions", "p.c", ifunc, "gcc -O2 -o p p.c" },
        // A static program's own ones sit among the C library's, in the
        // table its start code fills: only those the system's has not
        // get the rebuild's own slots.
        { "C static, indirect functions", "p.c", ifunc, "gcc -O2 -static -o p p.c" },
        { "C static PIE, writable function-pointer table", "p.c", ops, "gcc -O2 -static-pie -o p p.c" },
        { "C static PIE, a table without a symbol", "p.c", anon, "gcc -O2 -static-pie -o p p.c" },
        { "C static, writable function-pointer table", "p.c", ops, "gcc -O2 -static -o p p.c" },
        { "C PIE, anonymous strings in a table after the fini table", "p.c", anon_strings(".data.rel.ro", 3), "gcc -O2 -o p p.c" },
        { "C static PIE, anonymous strings in a table after the fini table", "p.c", anon_strings(".data.rel.ro.local", 5),
          "gcc -O2 -static-pie -o p p.c" },
        { "C PIE, offsets to code in halfwords", "p.c", halves, "gcc -O2 -o p p.c" },
        { "C, no PIE, stripped, constructors with priorities", "p.c", priorities, "gcc -O2 -no-pie -s -o p p.c" },
        { "C, stripped, constructors with priorities", "p.c", priorities, "gcc -O2 -s -o p p.c" },
        { "C, no PIE, stripped, a table the linker bounds", "p.c", bounded, "gcc -O2 -no-pie -s -o p p.c" },
        { "C static, a table the linker bounds", "p.c", bounded, "gcc -O2 -static -o p p.c" },
        { "C, lld, a table the linker bounds", "p.c", bounded, "clang -O2 -fuse-ld=lld -o p p.c" },
        { "C static, a letter after an object's last bytes", "p.c", tail, "gcc -O2 -static -o p p.c" },
        { "C, functions named as instructions", "p.c", insn_names, "gcc -O2 -o p p.c" },
        { "C static, a function in a variable read through the linker's table", "p.c", fn_var,
          "gcc -O2 -static -Wl,--no-relax -o p p.c" },
        { "C, lld", "p.c", lld, "clang -O2 -fuse-ld=lld -o p p.c" },
        { "C++ call_once", "p.cpp", once, "g++ -O2 -pthread -o p p.cpp" },
        { "C++ with its library linked in", "p.cpp", once, "g++ -O2 -static-libstdc++ -static-libgcc -o p p.cpp" },
        { "Fortran", "p.f90", fortran, "gfortran -O2 -o p p.f90" },
        { "Fortran, static", "p.f90", fortran, "gfortran -O2 -static -o p p.f90" },
        { "Rust", "p.rs", rust, "rustc -O -o p p.rs" },
        { "Rust, stripped, without unwinding", "p.rs", rust, "rustc -O -C panic=abort -C strip=symbols -o p p.rs" },
        { "Rust, whole-program optimisation", "p.rs", rust, "rustc -O -C lto=fat -o p p.rs" },
        { "Rust, static", "p.rs", rust_static, "rustc -O -C target-feature=+crt-static -o p p.rs" },
        // A sized object whose word points past the first byte of another
        // pointer: no label can stand there, only "slot + 3".
        { "C, no PIE, pointer into a pointer", "p.c",
          "#include <stdio.h>\n__asm__(\".data\\n.globl slot, inner\\n.type slot, @object\\n.size slot, 8\\n"
          "slot: .quad main\\n.type inner, @object\\n.size inner, 8\\ninner: .quad slot+3\\n.text\");\n"
          "extern const char slot[], *inner;\nint main(void) { printf(\"%d\\n\", (int)(inner - slot)); return 0; }\n",
          "gcc -O2 -no-pie -o p p.c", "    dq slot + 3" },
        // The 32-bit PLT relocations are 8 bytes each, not 24.
        { "C 32-bit, library calls", "p.c", calls32, "gcc -m32 -O2 -fno-pie -no-pie -o p p.c", "extern puts" },
        // atexit is linked in from the C library's static part, as
        // position-independent code: cc links it again.
        { "C 32-bit, atexit", "p.c",
          "#include <stdio.h>\n#include <stdlib.h>\nstatic void bye(void) { puts(\"bye\"); }\n"
          "int main(int c, char **v) { (void)v; atexit(bye); printf(\"%d\\n\", c); return 0; }\n",
          "gcc -m32 -O2 -fno-pie -no-pie -o p p.c", "extern atexit" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(dir.file(k.file), k.text);
        auto b = sh("cd " + dir.path() + " && " + k.build + " 2>&1");
        bool m32 = k.build.find("-m32") != std::string::npos;
        if (b.code != 0
            && (k.file != "p.c" || m32 || k.build.find("-static") != std::string::npos || k.build.find("lld") != std::string::npos))
            continue; // no g++, clang, lld, rustc, 32-bit or static C library
        ASSERT_EQ(b.code, 0) << b.out;
        if (m32 && run({ dir.file("p") }).code >= 126) {
            std::printf("[ skipped ] %s: 32-bit programs do not run here\n", k.name);
            continue;
        }
        auto r = reasm::disassemble(load(dir.file("p")), true);
        // Library code the program carries may keep a few numbers that no
        // label was proven for (code not run here); the heading says so.
        EXPECT_TRUE(r.why == Why::Rebuilt || (r.why == Why::Unproven && r.unproven <= 16)) << r.source.substr(0, 2000);
        EXPECT_EQ(last_of(printed_options(r.source)), "--crt");
        if (*k.line) {
            EXPECT_TRUE(has_line(r.source, k.line)) << k.line;
        }
        std::string rebuilt = rebuild_printed(dir, r.source);
        EXPECT_EQ(output_of(rebuilt), output_of(dir.file("p")));
    }
}

// A C program's code moves when it is built again: gaps the source leaves
// to cc vanish, "align 2" before each function may add a byte, jumps
// written near grow. Left without a size, NASM picks one per pass and the
// aligns between can swing it back and forth. Each short jump of the
// original is short only where its distance, every align counted as a
// byte, still fits; else near. Never bytes: they would keep the old
// distance.
TEST(ReasmRebuild, CompiledJumpsAtTheEdgeGetASizeThatReaches)
{
    REQUIRE_GCC();
    TempDir dir;
    // Per function (each at an even address): a forward jz over 123 or 127
    // bytes, a backward jc, named labels between them (aligned in the
    // rebuild when even), and an undecodable byte before every other one.
    std::string s = "bits 64\nglobal main\nextern printf\nsection .text\nmain:\n    push rbx\n    xor ebx, ebx\n";
    const int n = 16;
    for (int k = 0; k < n; ++k)
        s += "    mov edi, " + std::to_string(k) + "\n    call f" + std::to_string(k) + "\n    add ebx, eax\n";
    s += "    lea rdi, [rel fmt]\n    mov esi, ebx\n    xor eax, eax\n    call printf wrt ..plt\n"
         "    xor eax, eax\n    pop rbx\n    ret\n";
    for (int k = 0; k < n; ++k) {
        const std::string f = "f" + std::to_string(k);
        s += k % 2 ? "    db 0xD6\n    align 2\n" : "    align 2\n";
        // A two-byte step puts the label after the jump at an even address.
        const bool odd_step = k % 4 < 2;
        s += f + ":\n    xor eax, eax\n    test edi, 1\n    jz " + f + "_even\n"
            + (odd_step ? "    add eax, 1\n" : "    add eax, eax\n") + f + "_again:\n";
        for (int left = 127 - (odd_step ? 3 : 2) - (k % 8 >= 4 ? 4 : 0), i = 0; left > 0; ++i) {
            s += left >= 3 ? "    add eax, 3\n" : "    nop\n";
            left -= left >= 3 ? 3 : 1;
            if (i == 4 + k % 5 && k % 4 != 3)
                s += f + "_mid:\n";
        }
        s += f + "_even:\n    add eax, edi\n    btr edi, 0\n    jc " + f + "_again\n    ret\n";
    }
    s += "section .rodata\nfmt: db \"%d\", 10, 0\nsection .note.GNU-stack noalloc noexec nowrite progbits\n";
    write_file(dir.file("p.asm"), s);
    auto b = sh("cd " + dir.path() + " && nasm -f elf64 p.asm -o p.o && gcc -no-pie -o p p.o 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    BinImage img = load(dir.file("p"));
    auto r = reasm::disassemble(img, true);
    EXPECT_EQ(r.why, Why::Rebuilt) << r.source.substr(0, 2000);
    EXPECT_EQ(r.as_bytes, 0);
    // Aligns that can stand between the jump's end and its target label.
    // (An align stands before its label: in [end, target] forward, in
    // (target, end) backward.)
    auto aligns = [&](uint64_t lo, uint64_t hi, const std::string& f) {
        int count = 0;
        for (const char* l : { "_again", "_mid", "_even" }) {
            uint64_t a = 0;
            count += img.find_symbol(f + l, &a) && a % 2 == 0 && a >= lo && a <= hi;
        }
        return count;
    };
    int edge_short = 0, edge_near = 0;
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(k);
        const std::string f = "f" + std::to_string(k);
        const uint64_t jz = symbol(img, f) + 8, even = symbol(img, f + "_even"), again = symbol(img, f + "_again");
        const uint64_t jc = even + 6;
        uint8_t op[2] = {};
        ASSERT_TRUE(img.read(jz, &op[0], 1) && img.read(jc, &op[1], 1));
        ASSERT_EQ(op[0], 0x74); // NASM made every jz short
        const int64_t forward = int64_t(even - (jz + 2)) + aligns(jz + 2, even, f);
        EXPECT_TRUE(line_of(r.source, jz).ends_with((forward <= 127 ? " short " : " near ") + f + "_even"))
            << line_of(r.source, jz);
        if (even - (jz + 2) == 127)
            ++(forward <= 127 ? edge_short : edge_near);
        const int64_t back = int64_t(jc + 2 - again) + aligns(again + 1, jc + 1, f);
        EXPECT_TRUE(line_of(r.source, jc).ends_with((op[1] == 0x72 && back <= 128 ? " short " : " near ") + f + "_again"))
            << line_of(r.source, jc);
    }
    // Both outcomes at the edge occur.
    EXPECT_GT(edge_short, 0);
    EXPECT_GT(edge_near, 0);
    // Should NASM still refuse a short jump, it is widened, not made bytes.
    reasm::Writer w(img);
    ASSERT_TRUE(w.setup());
    const uint64_t jz = symbol(img, "f1") + 8, other = symbol(img, "f1");
    ASSERT_TRUE(line_of(r.source, jz).ends_with(" short f1_even"));
    std::set<uint64_t> refused { jz, other };
    EXPECT_TRUE(w.widen_jumps(&refused));
    EXPECT_EQ(refused, std::set<uint64_t> { other });
    LineMap lines;
    EXPECT_TRUE(w.emit_text({}, &lines).find(" near f1_even ") != std::string::npos);
    std::string rebuilt = rebuild_printed(dir, r.source);
    EXPECT_EQ(output_of(rebuilt), output_of(dir.file("p")));
}

// Code whose address is taken keeps an even address when it had one, also
// where only a jump target's name was given to it (a stripped program): C++
// calls through a pointer to a member function as virtual when its lowest
// bit is set.
TEST(ReasmRebuild, AddressTakenCodeKeepsAnEvenAddress)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("p.cpp"),
               "#include <cstdio>\nstruct A { int v;\n  __attribute__((noinline)) int get() { return v + 1; }\n"
               "  __attribute__((noinline)) int twice() { return v * 2; } };\n"
               "int main(int argc, char **) { int (A::*pm[])() = { &A::get, &A::twice }; A a { argc + 40 };\n"
               "  std::printf(\"%d %d\\n\", (a.*pm[argc % 2])(), (a.*pm[(argc + 1) % 2])()); return 0; }\n");
    auto b = sh("cd " + dir.path() + " && g++ -O2 -s -o p p.cpp 2>&1");
    if (b.code != 0)
        GTEST_SKIP() << "no g++: " << b.out;
    auto r = reasm::disassemble(load(dir.file("p")), true);
    EXPECT_EQ(r.why, Why::Rebuilt) << r.source.substr(0, 2000);
    int taken = 0;
    for (size_t at = r.source.find("[rel L_"); at != std::string::npos; at = r.source.find("[rel L_", at + 1)) {
        std::string name = r.source.substr(at + 5, r.source.find(']', at) - at - 5);
        if (std::stoull(name.substr(2), nullptr, 16) % 2)
            continue;
        ++taken;
        EXPECT_NE(r.source.find("    align 2\n" + name + ":\n"), std::string::npos) << name;
    }
    EXPECT_GT(taken, 0);
    EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
}

// A library calls a function of its own through its PLT (it may be
// interposed); the source, where both lie in one section, calls it
// directly: NASM has no PLT relocation inside a section.
TEST(ReasmDisassemble, OwnFunctionsCalledThroughThePltAssemble)
{
    REQUIRE_TOOLS();
    TempDir dir;
    write_file(dir.file("p.asm"), "bits 64\nglobal f, g\nsection .text\nf:\n    lea eax, [rdi*2+1]\n    ret\n"
                                  "section .text.g progbits alloc exec nowrite align=16\ng:\n    call f wrt ..plt\n"
                                  "    add eax, 1\n    ret\n");
    auto b = sh("cd " + dir.path() + " && nasm -f elf64 p.asm -o p.o && ld -shared -o p.so p.o 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    auto r = reasm::disassemble(load(dir.file("p.so")), true);
    // Without the stub the bytes differ; the source must still build.
    EXPECT_EQ(r.why, Why::Differs) << r.source;
    EXPECT_EQ(r.rejected, 0) << r.source;
    auto plain = reasm::disassemble(load(dir.file("p.so")), false);
    EXPECT_NE(plain.source.find("\n    call f  "), std::string::npos) << plain.source;
}

// An x32 program (32-bit ELF, x86-64 code) is listed as 64-bit code, in
// the listing and in the source, which is for reading: its words are
// 32-bit pointers.
TEST(ReasmDisassemble, X32ProgramsAreDecodedAs64BitCode)
{
    REQUIRE_TOOLS();
    TempDir dir;
    write_file(dir.file("p.asm"), "bits 64\nglobal _start\nsection .text\n_start:\n    push r15\n"
                                  "    mov r15d, [rel val]\n    pop r15\n    mov eax, 0x4000003c\n    syscall\n"
                                  "section .data\nval: dd 5\n");
    auto b = sh("cd " + dir.path() + " && nasm -f elfx32 p.asm -o p.o && ld -m elf32_x86_64 -o p p.o 2>&1");
    if (b.code != 0)
        GTEST_SKIP() << "nasm or ld cannot make x32 programs here: " << b.out;
    BinImage img = load(dir.file("p"));
    EXPECT_EQ(img.m_kind, BinImage::Elf32);
    EXPECT_EQ(img.m_bits, 64);
    auto listing = run_exe({ "--disasm", dir.file("p") });
    EXPECT_NE(listing.out.find("4157                 push r15"), std::string::npos) << listing.out;
    auto r = reasm::disassemble(img, true);
    EXPECT_FALSE(r.buildable);
    EXPECT_EQ(r.why, Why::Format);
    EXPECT_TRUE(has_line(r.source, "bits 64")) << r.source;
    EXPECT_NE(r.source.find("\n    push r15 "), std::string::npos) << r.source;
}

// tcc files the loader's relocations under ".rela.got" and ".rela.bss"
// and aligns its PLT to 8: its imports are still read, and the tables are
// left to the linker, not copied as data it would apply again.
TEST(ReasmRebuild, TccProgramsKeepTheirImports)
{
    REQUIRE_GCC();
    if (!have_tool("tcc"))
        GTEST_SKIP() << "tcc is not installed";
    TempDir dir;
    write_file(dir.file("p.c"), "#include <stdio.h>\n#include <stdlib.h>\n"
                                "static const char *names[] = { \"one\", \"two\", \"three\" };\nint counter = 5;\n"
                                "int main(int c, char **v) { (void)v; printf(\"%s %d\\n\", names[c % 3], counter + c);\n"
                                "  fprintf(stderr, \"err %d\\n\", atoi(\"12\")); return 0; }\n");
    auto b = sh("cd " + dir.path() + " && tcc -o p p.c 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    auto r = reasm::disassemble(load(dir.file("p")), true);
    EXPECT_EQ(r.why, Why::Rebuilt) << r.source.substr(0, 2000);
    EXPECT_EQ(r.source.find("section .rela"), std::string::npos) << r.source.substr(0, 2000);
    for (const char* fn : { "printf", "fprintf", "atoi" })
        EXPECT_NE(r.source.find(std::string("    call ") + fn + " wrt ..plt "), std::string::npos) << fn;
    EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
}

// Bytes after everything the headers describe (a self-extracting
// program's payload, an OCaml program's bytecode), which the program reads
// from the end of its own file: no linker writes them, so the source ends
// with them outside the build and the heading prints the step that appends
// them. Both programs print their file's last bytes.
TEST(ReasmRebuild, BytesAfterTheImageComeBackAtTheEnd)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("tail.asm"), data("tail64.s"));
    write_file(dir.file("tail.c"), "#include <stdio.h>\nint main(void) { FILE *f = fopen(\"/proc/self/exe\", \"rb\");\n"
                                   "  char b[9] = { 0 }; if (!f || fseek(f, -8, SEEK_END) || fread(b, 1, 8, f) != 8) return 3;\n"
                                   "  printf(\"[%s]\\n\", b); return 0; }\n");
    auto b = sh("cd " + dir.path() + " && nasm -f elf64 tail.asm -o tail.o && ld -o n tail.o && gcc -O1 -o c tail.c 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    // A run of zeros (written as "times") and the last byte.
    const std::string payload = "\x7F" "ELF" + std::string(300, '\0') + "PAYLOAD-end\n";
    for (const char* name : { "n", "c" }) {
        SCOPED_TRACE(name);
        write_file(dir.file(name), read_file(dir.file(name)) + payload);
        std::vector<uint8_t> bytes = load(dir.file(name)).m_data;
        EXPECT_EQ(reasm::read_layout(bytes).trailing, payload.size());
        auto cli = run_exe({ "--disasm-source", dir.file(name) });
        const std::string& src = cli.out;
        if (*name == 'n') {
            EXPECT_EQ(cli.code, 0) << src.substr(0, 1500);
            EXPECT_NE(src.find("; == VERIFIED, "), std::string::npos) << src.substr(src.size() - 300);
        } else {
            EXPECT_NE(src.find(", why: rebuilt\n"), std::string::npos) << src.substr(src.size() - 300);
        }
        const std::string head = "They end this source, outside the build; to keep them, append them to the built program: ";
        size_t at = src.find(head);
        ASSERT_NE(at, std::string::npos) << src.substr(0, 1500);
        EXPECT_NE(src.find("; " + std::to_string(payload.size()) + " bytes follow the program's image in the file (from 0x"
                           + reasm::hex(bytes.size() - payload.size()) + "). "),
                  std::string::npos)
            << src.substr(0, 1500);
        std::string step = src.substr(at + head.size(), src.find('\n', at) - at - head.size());
        step.replace(step.find("<source>"), 8, "r.asm");
        step.replace(step.find("<program>"), 9, "r");
        rebuild_printed(dir, src);
        auto appended = sh("cd " + dir.path() + " && " + step + " 2>&1");
        ASSERT_EQ(appended.code, 0) << step << "\n" << appended.out;
        EXPECT_EQ(output_of(dir.file("r")), output_of(dir.file(name)));
        EXPECT_EQ(read_file(dir.file("r")).substr(read_file(dir.file("r")).size() - payload.size()), payload);
    }
}

// A program that exports functions and thread-local variables to the
// libraries it loads (as perl does for its modules), and reads its own
// thread-local variables through the linker's slots (initial-exec): the
// rebuild exports them again, and the slots hold their offsets again.
TEST(ReasmRebuild, ExportsAndOwnThreadLocalsComeBack)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("plugin.c"), "extern __thread long zeroed; extern __thread long five;\n"
                                     "long host_twice(long); long host_double(long);\n"
                                     "long plugin(void) { zeroed += 3; return host_twice(five + zeroed) + host_double(1); }\n");
    write_file(dir.file("p.c"), "#include <dlfcn.h>\n#include <stdio.h>\n"
                                "__thread long pad[3]; __thread long zeroed; __thread long five = 5;\n"
                                "long host_twice(long v) { return 2 * v + pad[1]; }\n"
                                // A second name at one address, as an interceptor's free is.
                                "long host_double(long) __attribute__((weak, alias(\"host_twice\")));\n"
                                "int main(int c, char **v) { (void)v; zeroed = c; five += c;\n"
                                "  void *h = dlopen(\"./plugin.so\", RTLD_NOW);\n"
                                "  if (!h) { puts(dlerror()); return 1; }\n"
                                "  long (*f)(void) = (long (*)(void))dlsym(h, \"plugin\");\n"
                                "  long x = f(); printf(\"%ld %ld %ld\\n\", x, zeroed, five); return 0; }\n");
    auto b = sh("cd " + dir.path() + " && gcc -O1 -shared -fPIC -o plugin.so plugin.c && gcc -O1 -rdynamic "
                "-ftls-model=initial-exec -fPIC -o p p.c -ldl 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    auto r = reasm::disassemble(load(dir.file("p")), true);
    EXPECT_EQ(r.why, Why::Rebuilt) << r.source.substr(0, 1500);
    EXPECT_NE(r.source.find(" wrt ..gottpoff]"), std::string::npos) << r.source;
    const std::string rebuilt = rebuild_printed(dir, r.source);
    auto in_dir = [&](const std::string& program) {
        auto run_it = sh("cd " + dir.path() + " && " + program + " 2>&1; echo \"[exit $?]\"");
        return run_it.out;
    };
    EXPECT_EQ(in_dir("./r"), in_dir("./p"));
    EXPECT_EQ(in_dir("./p"), "22 4 6\n[exit 0]\n");
}

// A static position-independent program's offset table holds zeros in the
// file; the loader writes what the relocations say. Rust's standard library
// calls most of its functions through it: each is found through its
// relocation and named, and the carried C library's start code, found
// with them, names the bounds of the constructor arrays.
TEST(ReasmRebuild, StaticPieSlotsNameWhatTheirRelocationsSay)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("p.rs"), "fn main() { let v: Vec<String> = std::env::args().collect();\n"
                                 "    let t = std::thread::spawn(move || v.len() * 2).join().unwrap(); println!(\"{}\", t); }\n");
    if (!have_tool("rustc")
        || sh("cd " + dir.path() + " && rustc -O -C target-feature=+crt-static -o p p.rs 2>&1").code != 0) {
        GTEST_SKIP() << "rustc with a static C library is needed";
    }
    auto r = reasm::disassemble(load(dir.file("p")), true);
    EXPECT_TRUE(r.why == Why::Rebuilt || r.why == Why::Unproven) << r.source.substr(0, 1500);
    std::istringstream in(r.source);
    std::string raw;
    for (std::string l, before; std::getline(in, l); before = l)
        if (before.rfind("got_", 0) == 0 && l.rfind("    dq 0x", 0) == 0)
            raw += before + " " + l + "\n";
    EXPECT_EQ(raw, "");
}

// Cleanups (a destructor run while the stack unwinds) make unwind tables
// too: only a program whose own code throws is said to throw. Where its
// tables are not carried (32-bit), the heading says which it is.
TEST(ReasmRebuild, OnlyAProgramThatThrowsIsSaidToThrow)
{
    REQUIRE_GCC();
    const std::string cleans = "#include <cstdio>\nstruct G { ~G() { std::puts(\"bye\"); } };\n"
                               "static void hello() { std::puts(\"hello\"); }\nvoid (*volatile f)() = hello;\n"
                               "int main() { G g; f(); return 0; }\n";
    const std::string throws = "#include <cstdio>\nint main(int c, char**) { try { if (c) throw c; }\n"
                               "  catch (int v) { std::printf(\"%d\\n\", v); } return 0; }\n";
    TempDir dir;
    for (const auto& [source, throwing] : { std::pair { cleans, false }, std::pair { throws, true } }) {
        SCOPED_TRACE(throwing);
        write_file(dir.file("p.cc"), source);
        auto b = sh("cd " + dir.path() + " && g++ -O1 -o p p.cc 2>&1");
        if (b.code != 0)
            GTEST_SKIP() << "g++ is needed";
        BinImage img = load(dir.file("p"));
        reasm::Writer w(img);
        ASSERT_TRUE(w.setup());
        EXPECT_EQ(w.throws(), throwing);
        if (sh("cd " + dir.path() + " && g++ -m32 -O1 -fno-pic -no-pie -o p32 p.cc 2>&1").code != 0) {
            std::printf("skipped the 32-bit program: g++ -m32 cannot link here\n");
            continue;
        }
        auto r = reasm::disassemble(load(dir.file("p32")), true);
        const std::string head = r.source.substr(0, r.source.find("\n\n"));
        if (!throwing) {
            EXPECT_EQ(head.find("throws C++ exceptions"), std::string::npos) << head;
        }
        EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p32")));
    }
}

// A word the loader fills from a symbol NASM cannot spell ("odd-name")
// keeps the link's number in the source: counted, never silent.
TEST(ReasmRebuild, RelocatedWordsWithoutANameAreCounted)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("lib.s"), ".data\n.globl \"odd-name\"\n.type \"odd-name\", @object\n.size \"odd-name\", 4\n"
                                  "\"odd-name\": .long 42\n.section .note.GNU-stack,\"\",@progbits\n");
    write_file(dir.file("p.c"), "#include <stdio.h>\nextern int odd __asm__(\"\\\"odd-name\\\"\");\nint *p = &odd;\n"
                                "int main(void) { printf(\"%d\\n\", *p); return 0; }\n");
    auto b = sh("cd " + dir.path() + " && gcc -shared -o libodd.so lib.s && gcc -O1 -o p p.c -L. -lodd -Wl,-rpath,"
                + dir.path() + " 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    ASSERT_EQ(run({ dir.file("p") }).out, "42\n");
    auto r = reasm::disassemble(load(dir.file("p")), false);
    EXPECT_EQ(r.unproven, 1) << r.source.substr(0, 1500);
    const std::string head = "First (line: address): ";
    size_t at = r.source.find(head);
    ASSERT_NE(at, std::string::npos) << r.source.substr(0, 1500);
    int line = std::atoi(r.source.c_str() + at + head.size());
    std::istringstream in(r.source);
    std::string text, before;
    for (int i = 0; i < line && std::getline(in, text);) {
        ++i;
        if (i < line)
            before = text;
    }
    EXPECT_EQ(before, "p:") << line << ": " << text;
}

// Large-model code reaches data, slots and stubs as 64-bit offsets from
// the linker's offset table, which the rebuild moves: it behaves the same,
// or the heading counts those numbers, the table's own distance first.
TEST(ReasmRebuild, LargeModelOffsetsBehaveTheSameOrAreCounted)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("p.c"), "#include <stdio.h>\nstatic const char *names[] = { \"alpha\", \"beta\" };\n"
                                "int main(int c, char **v) { (void)v; printf(\"%s %d\\n\", names[c % 2], c); return 0; }\n");
    // Debian builds position-independent code also for -no-pie.
    for (const char* build :
         { "gcc -O2 -mcmodel=large", "gcc -O2 -mcmodel=large -no-pie", "g++ -x c++ -O0 -mcmodel=large" }) {
        SCOPED_TRACE(build);
        ASSERT_EQ(sh("cd " + dir.path() + " && " + build + " -o p p.c 2>&1").code, 0);
        BinImage img = load(dir.file("p"));
        auto r = reasm::disassemble(img, true);
        if (output_of(rebuild_printed(dir, r.source)) == output_of(dir.file("p")))
            continue;
        EXPECT_EQ(r.why, Why::Unproven) << r.source.substr(0, 1500);
        const std::string first = "First (line: address): ";
        size_t at = r.source.find(first);
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(r.source.find("0x" + reasm::hex(symbol(img, "_GLOBAL_OFFSET_TABLE_")), at), std::string::npos)
            << r.source.substr(0, 1500);
    }
}

// The section whose "section" line a label of the source follows last.
std::string section_of_label(const std::string& source, const std::string& name)
{
    std::istringstream in(source);
    std::string section;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("section ", 0) == 0)
            section = l.substr(8, l.find(' ', 8) - 8);
        else if (l == name + ":")
            return section;
    }
    return "(none)";
}

// Every address a C program keeps in its data comes back pointing at the
// same thing, or is counted in the heading: pointers into the middle of
// merged strings, relocated words of a static PIE (a computed goto's
// table), the end of a section whose next one starts there, and objects
// whose fields sit at aligned addresses.
TEST(ReasmRebuild, AddressesInDataStayWithTheirObjects)
{
    REQUIRE_GCC();
    TempDir dir;
    // "beta" and "ta" end "alpha beta": the linker merges them into it.
    const std::string strings = "#include <stdio.h>\n"
                                "const char *str_table[] = { \"alpha beta\", \"beta\", \"gamma delta\", \"delta\", \"ta\" };\n"
                                "struct S { const char *a; long n; } tab[] = { { \"one two\", 1 }, { \"two\", 2 } };\n"
                                "int main(int c, char **v) { (void)v; for (int i = 0; i < 5; ++i) puts(str_table[(i + c) % 5]);\n"
                                "  printf(\"%s %ld\\n\", tab[c % 2].a, tab[c % 2].n); return 0; }\n";
    const std::string cgoto = "#include <stdio.h>\n__attribute__((noinline)) int run(const unsigned char *pc) {\n"
                              "  static const void *const ops[] = { &&inc, &&dbl, &&end }; int acc = 1;\n"
                              "  goto *ops[*pc++];\ninc: acc += 1; goto *ops[*pc++];\ndbl: acc *= 2; goto *ops[*pc++];\n"
                              "end: return acc; }\nint main(int c, char **v) { (void)v;\n"
                              "  unsigned char p[] = { 0, 1, 1, 0, (unsigned char)(c > 5 ? 0 : 2), 2 };\n"
                              "  printf(\"%d\\n\", run(p)); return 0; }\n";
    const std::string minfo = "#include <stdio.h>\nstruct mod { const char *name; int v; };\n"
                              "#define MOD(n, x) static const struct mod mod_##n __attribute__((used, section(\"minfo\"), "
                              "aligned(16))) = { #n, x };\nMOD(a, 1)\nMOD(b, 2)\nMOD(c, 3)\n"
                              "extern const struct mod __start_minfo[], __stop_minfo[];\nstatic long total;\n"
                              "int main(void) { int n = 0;\n"
                              "  for (const struct mod *m = __start_minfo; m < __stop_minfo; ++m) { printf(\"%s %d\\n\", m->name, m->v);"
                              " ++n; total += m->v; }\n  printf(\"%d %ld\\n\", n, total); return 0; }\n";
    struct Case {
        const char* name;
        std::string text, build;
        const char* line = "";  // a line the source must hold
        const char* at_end = ""; // a label that must stay in its section
    } cases[] = {
        { "pointers into merged strings, no PIE", strings, "gcc -O1 -no-pie -o p p.c", "    dq d_" },
        { "pointers into merged strings, static", strings, "gcc -O1 -static -o p p.c", "    dq d_" },
        { "computed goto, static PIE", cgoto, "gcc -O2 -static-pie -o p p.c", "    dq L_" },
        { "section end, no PIE", minfo, "gcc -O1 -no-pie -o p p.c", "", "__stop_minfo" },
        { "section end, static PIE", minfo, "gcc -O1 -static-pie -o p p.c", "", "__stop_minfo" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(dir.file("p.c"), k.text);
        auto b = sh("cd " + dir.path() + " && " + k.build + " 2>&1");
        if (b.code != 0 && k.build.find("static") != std::string::npos) {
            std::printf("[ skipped ] %s: no static C library\n", k.name);
            continue;
        }
        ASSERT_EQ(b.code, 0) << b.out;
        auto r = reasm::disassemble(load(dir.file("p")), true);
        // The carried C library may keep a few numbers in code not run here.
        EXPECT_TRUE(r.why == Why::Rebuilt || (r.why == Why::Unproven && r.unproven <= 8)) << r.source.substr(0, 2000);
        if (*k.line) {
            const std::string table = k.name[0] == 'c' ? "\nops.0:\n" : "\nstr_table:\n";
            size_t at = r.source.find(table);
            ASSERT_NE(at, std::string::npos) << table;
            std::string first = r.source.substr(at + table.size(), r.source.find('\n', at + table.size()) - at - table.size());
            std::string second = r.source.substr(at + table.size() + first.size() + 1, std::strlen(k.line));
            EXPECT_EQ(first.substr(0, std::strlen(k.line)), k.line);
            EXPECT_EQ(second, k.line) << "the second entry leads into a string or a function";
        }
        if (*k.at_end) {
            EXPECT_EQ(section_of_label(r.source, k.at_end), "minfo");
        }
        EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
    }

    // An object whose field lies at an address aligned more than the
    // object: the field is written at its offset, never aligned away from
    // the object's start. The object's place is chosen so that it is not
    // itself aligned to 16 but its fourth int is.
    const std::string fields = "#include <stdio.h>\n#define S_(x) #x\n#define S(x) S_(x)\n"
                               "__asm__(\".bss\\n.p2align 2\\n.globl pad, obj\\n.type pad, @object\\n.size pad, \" S(PAD) "
                               "\"\\npad: .zero \" S(PAD) \"\\n.type obj, @object\\n.size obj, 80\\nobj: .zero 80\\n.text\\n\");\n"
                               "extern int obj[20];\nextern char pad[];\n"
                               "int main(int c, char **v) { (void)v; int sum = 0; pad[0] = 1;\n"
                               "  for (int i = 0; i < 20; i++) obj[i] = i * 3 + c;\n  for (int i = 0; i < 20; i++) sum += obj[i];\n"
                               "  printf(\"%d %d\\n\", obj[K], sum); return 0; }\n";
    write_file(dir.file("f.c"), fields);
    uint64_t obj = 0;
    int pad = 4;
    for (; pad <= 12; pad += 4) {
        ASSERT_EQ(sh("cd " + dir.path() + " && gcc -O1 -no-pie -DPAD=" + std::to_string(pad) + " -DK=1 -o p f.c 2>&1").code, 0);
        obj = symbol(load(dir.file("p")), "obj");
        if (obj % 16 != 0)
            break;
    }
    ASSERT_NE(obj % 16, 0u);
    const uint64_t k = (16 - obj % 16) / 4;
    ASSERT_EQ(sh("cd " + dir.path() + " && gcc -O1 -no-pie -DPAD=" + std::to_string(pad) + " -DK=" + std::to_string(k)
                 + " -o p f.c 2>&1").code, 0);
    ASSERT_EQ(symbol(load(dir.file("p")), "obj"), obj);
    auto r = reasm::disassemble(load(dir.file("p")), true);
    EXPECT_EQ(r.why, Why::Rebuilt) << r.source;
    const std::string field = "d_" + reasm::hex(obj + 4 * k) + ":\n";
    size_t from = r.source.find("obj:\n"), to = r.source.find(field);
    ASSERT_NE(to, std::string::npos) << r.source;
    ASSERT_LT(from, to);
    EXPECT_EQ(r.source.substr(from, to - from).find("align"), std::string::npos) << r.source.substr(from, to - from + 20);
    EXPECT_EQ(output_of(rebuild_printed(dir, r.source)), output_of(dir.file("p")));
}

// What the loader fills in stays a symbol taken from a library, of the
// same kind, and the printed source links again (32-bit programs only
// build here).
TEST(ReasmRebuild, ImportsKeepTheirKindAndAddend)
{
    REQUIRE_GCC();
    TempDir dir;
    const std::string reader = "#include <stdio.h>\n#include <string.h>\nint main(void) {\n"
                               "  char line[256]; int n = 0; size_t total = 0;\n"
                               "  while (fgets(line, sizeof line, stdin)) { n++; total += strlen(line); }\n"
                               "  fprintf(stdout, \"%d %zu\\n\", n, total);\n  return 0;\n}\n";
    const std::string shapes = "struct Shape { virtual ~Shape() {} };\nstruct Square : Shape {};\n"
                               "int main(int argc, char **) { Shape *s = argc > 1 ? new Shape : new Square;\n"
                               "  int r = dynamic_cast<Square *>(s) != nullptr; delete s; return r; }\n";
    struct Case {
        const char* name;
        std::string file, text, build, line; // a line the source must hold
    } cases[] = {
        { "32-bit copy relocation", "p.c", reader, "gcc -m32 -O2 -fno-pie -no-pie -o p p.c", "extern stdin" },
        { "weak extern of the start code", "p.c", reader, "gcc -O2 -s -o p p.c",
          "extern _ITM_deregisterTMCloneTable:weak" },
        { "type information 16 bytes into a vtable", "p.cpp", shapes, "g++ -O0 -no-pie -o p p.cpp",
          "    dq _ZTVN10__cxxabiv117__class_type_infoE + 16" },
        { "an import less 8 bytes", "p.c", "#include <stdio.h>\nFILE **volatile p = &stdout - 1;\n"
          "int main(void) { return p[1] != stdout; }\n", "gcc -O2 -fPIE -pie -o p p.c", "    dq stdout - 8" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(dir.file(k.file), k.text);
        auto b = sh("cd " + dir.path() + " && " + k.build + " 2>&1");
        if (b.code != 0)
            continue; // no 32-bit C library or no g++
        auto r = reasm::disassemble(load(dir.file("p")), true);
        EXPECT_EQ(r.why, Why::Rebuilt) << r.source.substr(0, 2000);
        EXPECT_TRUE(has_line(r.source, k.line)) << r.source.substr(0, 2000);
        rebuild_printed(dir, r.source);
    }
}

// A failed rebuild names the tool that stopped it and its first error.
TEST(ReasmCheck, FailedBuildNamesItsToolAndFirstError)
{
    REQUIRE_GCC();
    TempDir dir;
    const std::string undefined = "bits 64\nglobal _start\nextern no_such_function\nsection .text\n"
                                  "_start:\n    call no_such_function\n    ret\n";
    tc::LinkOpts crt;
    crt.crt = true;
    struct Case {
        const char* name;
        std::string source;
        tc::LinkOpts link;
        const char *tool, *line;
    } cases[] = {
        { "assembler", "bits 64\nsection .text\n    mov eax, nosuch\n", {}, "nasm", "p.asm:3: error: symbol `nosuch' not defined" },
        { "linker", undefined, {}, "ld", "undefined reference to `no_such_function'" },
        { "linker run by cc", "bits 64\nglobal main\nextern no_such_function\nsection .text\nmain:\n    jmp no_such_function\n", crt, "ld", "undefined reference to `no_such_function'" },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(dir.file("p.asm"), k.source);
        tc::BuildResult br = tc::build(dir.file("p.asm"), tc::Format::Elf64, dir.file("p"), k.link);
        ASSERT_FALSE(br.ok);
        std::string line;
        EXPECT_EQ(reasm::failed_tool(br, &line), k.tool) << br.log;
        EXPECT_NE(line.find(k.line), std::string::npos) << line;
        EXPECT_EQ(line.find(dir.path()), std::string::npos) << line;
    }
}

// NASM's errors mark their instructions for bytes, except short jumps that
// are out of range only because another error stopped NASM's passes.
TEST(ReasmCheck, ErrorsMarkTheirInstructions)
{
    const LineMap lines { { 3, 0x1000 }, { 5, 0x1010 } };
    auto diag = [](int line, const char* msg) { return tc::Diag { line, true, "/w/reasm.asm", msg, tc::DiagKind::Message, {} }; };
    struct Case {
        const char* name;
        std::vector<tc::Diag> diags;
        std::set<uint64_t> marked;
    } cases[] = {
        { "undefined symbol and a jump it put out of range",
          { diag(3, "symbol `d_1' not defined"), diag(5, "short jump is out of range") }, { 0x1000 } },
        { "a jump out of range alone", { diag(5, "short jump is out of range") }, { 0x1010 } },
        { "a line without an instruction", { diag(4, "parser: instruction expected") }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<uint64_t> marked;
        reasm::errors_to_instructions(c.diags, "/w/reasm.asm", lines, &marked);
        EXPECT_EQ(marked, c.marked);
    }
}

// ---- hostile files ---------------------------------------------------------------------------------

TEST(ReasmHostile, LibraryNamesAndRunPathsNeverBecomeLinkerOptions)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("p.asm"), "bits 64\nglobal _start\nextern exit\nsection .text\n_start:\n    xor edi, edi\n"
                                  "    call exit wrt ..plt\n");
    auto b = sh("cd " + dir.path() + " && nasm -f elf64 p.asm -o p.o && ld -o p p.o -rpath /tmp/aaaaaaa -lc "
                "-dynamic-linker /lib64/ld-linux-x86-64.so.2 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    std::string bytes = read_file(dir.file("p"));
    for (auto [from, to] : { std::pair<std::string, std::string> { "libc.so.6"s, "-o.bashrc"s },
                             { "/tmp/aaaaaaa"s, "/t,-o,.zshrc"s } }) {
        size_t at = bytes.find(from + '\0');
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, from.size(), to);
    }
    write_file(dir.file("evil"), bytes);
    BinImage img = load(dir.file("evil"));
    reasm::Writer w(img);
    w.read_dynamic();
    EXPECT_EQ(w.m_needed, std::vector<std::string> { "-o.bashrc" });
    EXPECT_EQ(w.m_link.libs, "");
    EXPECT_EQ(w.m_link.dirs, "");
    // The whole conversion, run where the names would write their files.
    auto r = run_exe({ "--disasm-source", "evil" }, {}, dir.path());
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(file_exists(dir.file(".bashrc")));
    EXPECT_FALSE(file_exists(dir.file(".zshrc")));

    // Thousands of needed libraries are not all handed to the linker.
    write_file(dir.file("many.asm"),
               "bits 64\norg 0\n    db 0x7F, \"ELF\", 2, 1, 1, 0\n    times 8 db 0\n    dw 2, 62\n    dd 1\n"
               "    dq 0, 0, shdrs\n    dd 0\n    dw 64, 56, 0, 64, 4, 1\n"
               "shstr: db 0, \".shstrtab\", 0, \".dynstr\", 0, \".dynamic\", 0\n"
               "dynstr: db 0, \"libx.so\", 0\ndynstr_end:\nalign 8\ndynamic:\n    times 10000 dq 1, 1\n    dq 0, 0\n"
               "dynamic_end:\nshdrs:\n    times 64 db 0\n"
               "    dd 1, 3\n    dq 0, 0, shstr, dynstr - shstr\n    dd 0, 0\n    dq 1, 0\n"
               "    dd 11, 3\n    dq 2, 0x1000, dynstr, dynstr_end - dynstr\n    dd 0, 0\n    dq 1, 0\n"
               "    dd 19, 6\n    dq 3, 0x2000, dynamic, dynamic_end - dynamic\n    dd 2, 0\n    dq 8, 16\n");
    ASSERT_EQ(run({ "nasm", "-f", "bin", "-o", dir.file("many"), dir.file("many.asm") }).code, 0);
    BinImage many = load(dir.file("many"));
    reasm::Writer m(many);
    m.read_dynamic();
    EXPECT_GT(m.m_needed.size(), 100u);
    EXPECT_LE(m.m_needed.size(), 256u);
    EXPECT_EQ(m.m_link.libs, "x");
}

TEST(ReasmHostile, ControlBytesInNamesAreEscaped)
{
    REQUIRE_GCC();
    TempDir dir;
    write_file(dir.file("p.asm"), "bits 64\nglobal _start\nextern exit\nsection .text\n_start:\n    xor edi, edi\n"
                                  "    call exit wrt ..plt\n");
    auto b = sh("cd " + dir.path() + " && nasm -f elf64 p.asm -o p.o && ld -o p p.o -lc "
                "-dynamic-linker /lib64/ld-linux-x86-64.so.2 2>&1");
    ASSERT_EQ(b.code, 0) << b.out;
    std::string bytes = read_file(dir.file("p"));
    size_t at = bytes.find("libc.so.6\0"s);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 8] = '\x9B';
    write_file(dir.file("p\x9B\x1B[2J\xC3\xA9"), bytes);
    auto r = run_exe({ "--disasm-source", dir.file("p\x9B\x1B[2J\xC3\xA9") });
    EXPECT_NE(r.out.find("; Disassembled from p\\x9B\\x1B[2J\xC3\xA9 (ELF64"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; Libraries: libc.so.\\x9B"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x9B'), std::string::npos);
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
}
