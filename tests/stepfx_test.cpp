// Step effects and snapshots against real programs built with nasm and ld at
// test time (sources in tests/data/stepfx/), stepped through real ptrace.
#include "proc/stepfx.h"
#include "x86/image_load.h"
#include "stop_reason.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

using namespace testutil;

namespace {

// Builds the three test programs once per suite into a shared TempDir; each test then drives one
// traced process in m_proc and keeps its step state in m_fx and its snapshots in m_snap.
class StepFx : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        // Writing to a pipe whose reader is gone would otherwise end the test process with
        // SIGPIPE; ignored, the write fails with EPIPE instead.
        signal(SIGPIPE, SIG_IGN);
        s_dir = new TempDir;
        // effects32 is assembled as elf32, the others as elf64; build errors are collected rather
        // than asserted, so SetUp reports them in every test.
        for (std::string name : { "effects", "bigmem", "effects32" }) {
            std::string err = nasm_build(read_file(tests_dir() + "/data/stepfx/" + name + ".s"), s_dir->file(name),
                                         name == "effects32" ? "elf32" : "elf64");
            s_error += err.empty() ? "" : name + ": " + err;
            // Symbols are read even after a failed build; SetUp stops each test before they are
            // used.
            s_syms[name] = symbols(s_dir->file(name));
        }
    }

    static void TearDownTestSuite() { delete s_dir; }

    void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

    // kill must also reap the child: waitpid with WNOHANG gives -1 only when no children are left
    // at all, and 0 while one remains.
    void TearDown() override
    {
        m_proc.kill();
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child process was left behind";
    }

    // Returns a label's address, or 0 after recording a failure when the label is missing; an
    // unknown program name inserts an empty table.
    static uint64_t sym(const std::string& prog, const std::string& name)
    {
        auto it = s_syms[prog].find(name);
        EXPECT_NE(it, s_syms[prog].end()) << name;
        return it == s_syms[prog].end() ? 0 : it->second;
    }

    // The next stop or exit, or a failure after ten seconds.
    testing::AssertionResult wait_stop(const dbg::Reason& reason = {})
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            std::vector<dbg::Event> ev;
            m_proc.poll(&ev);
            for (const auto& e : ev) {
                if (e.kind == dbg::Event::Output)
                    continue;
                if (e.kind == dbg::Event::Stopped && (reason.why == dbg::Why::None || e.reason == reason))
                    return testing::AssertionSuccess();
                return testing::AssertionFailure() << "event " << e.kind << " '" << testing::PrintToString(e.reason) << "'";
            }
            usleep(200);
        }
        return testing::AssertionFailure() << "no stop within 10 s";
    }

    // Starts the program traced and requires its first stop to be kEntry before any step.
    void start(const std::string& prog)
    {
        std::string err;
        ASSERT_TRUE(m_proc.start(s_dir->file(prog), {}, "", true, &err)) << err;
        ASSERT_TRUE(wait_stop(kEntry));
    }

    // Does nothing when already at addr; otherwise runs to it, accepts any stop, and fails unless
    // that stop is exactly at addr.
    void run_to(uint64_t addr)
    {
        if (m_proc.pc() == addr)
            return;
        ASSERT_TRUE(m_proc.run_to(addr));
        ASSERT_TRUE(wait_stop());
        ASSERT_EQ(m_proc.pc(), addr);
    }

    // One armed single step with its effect recorded under `line`.
    void step(int line, const stepfx::Pointee& pointee = nullptr)
    {
        stepfx::arm_step(m_fx, m_proc);
        ASSERT_TRUE(m_fx.armed);
        ASSERT_TRUE(m_proc.step());
        ASSERT_TRUE(wait_stop(kStep));
        stepfx::record_effect(m_fx, m_proc, line, pointee);
        EXPECT_FALSE(m_fx.armed);
    }

    // Continues to the program's exit with code 0, failing at every stop.
    void run_out()
    {
        ASSERT_TRUE(m_proc.cont());
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             m_proc.state() != dbg::State::Exited && std::chrono::steady_clock::now() < until;) {
            std::vector<dbg::Event> ev;
            m_proc.poll(&ev);
            for (const auto& e : ev) {
                if (e.kind == dbg::Event::Stopped) {
                    ADD_FAILURE() << "stopped: " << testing::PrintToString(e.reason) << " at " << upper_hex(e.addr);
                    m_proc.cont();
                }
            }
            usleep(200);
        }
        EXPECT_EQ(m_proc.state(), dbg::State::Exited);
        EXPECT_EQ(m_proc.exit_code(), 0);
    }

    // Returns 0 after recording a failure when the register name is unknown.
    uint64_t reg(const char* name)
    {
        uint64_t v = 0;
        EXPECT_TRUE(m_proc.reg(name, &v)) << name;
        return v;
    }

    // Created and deleted once per suite and shared by every test.
    static inline TempDir* s_dir = nullptr;
    static inline std::string s_error;
    // Program name, then label, then address.
    static inline std::map<std::string, std::map<std::string, uint64_t>> s_syms;

    dbg::Process m_proc;
    stepfx::StepState m_fx;
    stepfx::Snapshot m_snap;
};

// A figure as the notes write it: hexadecimal with its marker, one digit as is.
std::string hx(uint64_t v)
{
    return v < 10 ? std::to_string(v) : "0x" + upper_hex(v);
}

uint64_t fx(const std::string& name)
{
    return StepFx::sym("effects", name);
}

TEST_F(StepFx, EachInstructionKindWritesItsEffect)
{
    ASSERT_NO_FATAL_FAILURE(start("effects"));
    // Each case: the labelled instruction and the text its step must leave,
    // built from the registers seen just before the step.
    struct Case {
        const char* label;
        std::function<std::string(StepFx&)> expect;
    };
    // The old value the expected texts give for each stack slot these steps overwrite.
    const std::string A8 = "0x4141414141414141";
    const Case cases[] = {
        // The pushed slot lies below the old stack pointer, not at it.
        { "s_push",
          [&](StepFx& t) {
              return "rsp -8  [" + hx(t.reg("rsp") - 8) + "] " + A8 + "\u21920x1122334455667788";
          } },
        { "s_call",
          [&](StepFx& t) {
              // The new slot value is the address of s_back, which call pushes as its return
              // address.
              return "rsp -8  [" + hx(t.reg("rsp") - 8) + "] " + A8 + "\u2192" + hx(fx("s_back"));
          } },
        { "s_ret", [](StepFx&) { return std::string("rsp +8"); } },
        // One round of the copy: counters move and the first byte lands.
        { "s_rep",
          [](StepFx& t) {
              // rcx counts down from 5, rsi and rdi each advance one byte, and the first copied
              // byte, 0x68, is shown as 'h'.
              uint64_t si = t.reg("rsi"), di = t.reg("rdi");
              return "rcx 5\u21924  rsi " + hx(si) + "\u2192" + hx(si + 1) + "  rdi " + hx(di) + "\u2192" + hx(di + 1)
                  + "  [" + hx(fx("copy")) + "] 0\u21920x68 'h'";
          } },
        { "s_cmp", [](StepFx&) { return std::string("PF 0\u21921  ZF 0\u21921  SF 1\u21920"); } },
        { "s_jne", [](StepFx&) { return std::string("\u2193"); } },
        { "s_jz", [](StepFx&) { return "\u2192 " + hx(fx("s_taken")); } },
        { "s_enter",
          [&](StepFx& t) {
              uint64_t sp = t.reg("rsp");
              return "rbp -8  rsp -40  [" + hx(sp - 8) + "] " + A8 + "\u2192" + hx(t.reg("rbp"));
          } },
        // The flags as the program has them: without the trap flag the
        // debugger's own single step sets.
        { "s_pushf",
          [&](StepFx& t) {
              return "rsp -8  [" + hx(t.reg("rsp") - 8) + "] " + A8 + "\u2192" + hx(t.reg("eflags"));
          } },
        { "s_store_new", [](StepFx&) { return "[" + hx(fx("lower")) + "] 0x68\u21920x48 'h'\u2192'H'"; } },
        { "s_store_same", [](StepFx&) { return "[" + hx(fx("upper")) + "] =0x48"; } },
        // rcx and r11 take the return address and the flags; the flags are
        // read after the step, the rest is known.
        { "s_write",
          [](StepFx&) { return "rax 1\u21925  rcx 0\u2192" + hx(fx("s_write_done")) + "  r11 0\u2192"; } },
        { "s_close",
          [](StepFx&) {
              // close on a bad descriptor returns -9 as an unsigned 64-bit value, which the effect
              // names through errno_name.
              return "rax 3\u21920xFFFFFFFFFFFFFFF7 = -EBADF (Bad file descriptor)  rcx 0\u2192" + hx(fx("s_close_done"))
                  + "  r11 0\u2192";
          } },
        { "s_mov60", [](StepFx&) { return std::string("rax 0xFFFFFFFFFFFFFFF7\u21920x3C"); } },
    };
    // A fresh line per case keeps the line_effects entries apart.
    int line = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(run_to(fx(c.label)));
        std::string want = c.expect(*this);
        ASSERT_NO_FATAL_FAILURE(step(line));
        if (want.ends_with("r11 0\u2192"))
            want += hx(reg("r11"));
        // The effect is filed both under the instruction's address and under the line it was
        // recorded for.
        EXPECT_EQ(m_fx.effects[fx(c.label)], want);
        EXPECT_EQ(m_fx.line_effects[line], want);
        ++line;
    }
    // Exactly one effect per stepped instruction; moving between them with run_to recorded none.
    EXPECT_EQ(m_fx.effects.size(), std::size(cases));
}

TEST_F(StepFx, ThirtyTwoBitProgramPushesFourBytesAndSignsEax)
{
    std::string err;
    // Started directly so a machine that cannot run 32-bit programs skips the test instead of
    // failing it.
    if (!m_proc.start(s_dir->file("effects32"), {}, "", true, &err))
        GTEST_SKIP() << "32-bit programs cannot execute on this machine (" << err << ")";
    ASSERT_TRUE(wait_stop(kEntry));
    auto at = [](const char* label) { return StepFx::sym("effects32", label); };
    const std::pair<const char*, std::function<std::string(StepFx&)>> cases[] = {
        { "s_push", [](StepFx& t) { return "esp -4  [" + hx(t.reg("esp") - 4) + "] 0x41414141\u21920x11223388"; } },
        // Without the trap flag of the debugger's step, as in a 64-bit program.
        { "s_pushf",
          [](StepFx& t) {
              // The slot's old value is the one s_push stored.
              return "esp -4  [" + hx(t.reg("esp") - 4) + "] 0x11223388\u2192" + hx(t.reg("eflags"));
          } },
        { "s_close", [](StepFx&) { return std::string("eax 6\u21920xFFFFFFF7 = -EBADF (Bad file descriptor)"); } },
    };
    for (const auto& [label, expect] : cases) {
        SCOPED_TRACE(label);
        ASSERT_NO_FATAL_FAILURE(run_to(at(label)));
        std::string want = expect(*this);
        ASSERT_NO_FATAL_FAILURE(step(0));
        EXPECT_EQ(m_fx.effects[at(label)], want);
    }
    // The program must then run to exit code 0 without another stop.
    run_out();
}

TEST_F(StepFx, RegisterChangeCarriesThePointeeAndAnEmptyEffectClearsTheNote)
{
    ASSERT_NO_FATAL_FAILURE(start("effects"));
    // cld with the direction flag already clear changes nothing visible:
    // its step removes the notes an earlier step left there.
    uint64_t cld = fx("s_rep") - 1;
    ASSERT_NO_FATAL_FAILURE(run_to(cld));
    // Stale notes under both keys, which an empty effect must erase.
    m_fx.effects[cld] = "stale";
    m_fx.line_effects[9] = "stale";
    ASSERT_NO_FATAL_FAILURE(step(9));
    EXPECT_EQ(m_fx.effects.count(cld), 0u);
    EXPECT_EQ(m_fx.line_effects.count(9), 0u);

    // The pointee text follows the new value of a register change.
    uint64_t text = fx("text");
    // Answers only for text+1, the value rsi takes after the first copy round.
    auto pointee = [&](uint64_t v) { return v == text + 1 ? std::string("text+0x1 'ello'") : std::string(); };
    // Since cld has just executed, this step is the rep copy at s_rep.
    ASSERT_NO_FATAL_FAILURE(step(10, pointee));
    std::string want = "rcx 5\u21924  rsi " + hx(text) + "\u2192" + hx(text + 1) + " text+0x1 'ello'  rdi ";
    // rfind at 0 is a prefix test; the rdi and memory parts after it are not compared.
    EXPECT_EQ(m_fx.line_effects[10].rfind(want, 0), 0u) << m_fx.line_effects[10];
}

TEST_F(StepFx, ContinuingOffAPushfLeavesNoTrapFlagInTheProgram)
{
    // Leaving a stop at pushf takes one hidden single step; the flags it
    // pushes, popped again by popfq, must not turn on tracing in the program.
    ASSERT_NO_FATAL_FAILURE(start("effects"));
    ASSERT_NO_FATAL_FAILURE(run_to(fx("s_pushf")));
    ASSERT_NO_FATAL_FAILURE(run_to(fx("s_store_new")));
    // 0x100 is the trap flag in EFLAGS; left set, it would make the program trap after every
    // instruction.
    EXPECT_EQ(reg("eflags") & 0x100, 0u);
    // run_out also fails on any stop such a trap flag would cause.
    run_out();
}

TEST_F(StepFx, ArmingNeedsAStoppedTracedProcess)
{
    // m_proc has not been started, so there is nothing to arm.
    stepfx::arm_step(m_fx, m_proc);
    EXPECT_FALSE(m_fx.armed);
    ASSERT_NO_FATAL_FAILURE(start("effects"));
    stepfx::arm_step(m_fx, m_proc);
    EXPECT_TRUE(m_fx.armed);
    EXPECT_EQ(m_fx.arm_pc, fx("_start"));
    // That instruction takes 10 bytes: a REX prefix, the opcode and an 8-byte immediate.
    EXPECT_EQ(m_fx.arm_next, fx("_start") + 10); // mov rax, imm64
    EXPECT_FALSE(m_fx.arm_jump);
    // arm_regs holds the registers at arming, rip among them.
    EXPECT_EQ(m_fx.arm_regs.count("rip"), 1u);
    stepfx::disarm(m_fx);
    EXPECT_FALSE(m_fx.armed);
}

TEST_F(StepFx, EffectsAboveTheLimitAreEmptiedWhole)
{
    ASSERT_NO_FATAL_FAILURE(start("effects"));
    // Fills one entry past kMaxEffects, at addresses the program never steps.
    for (uint64_t i = 0; i <= stepfx::kMaxEffects; ++i)
        m_fx.effects[0x100000 + i] = "x";
    m_fx.line_effects[3] = "kept";
    // Recording over the limit empties the whole map before storing the new effect, so one entry
    // is left.
    ASSERT_NO_FATAL_FAILURE(step(0));
    ASSERT_EQ(m_fx.effects.size(), 1u);
    EXPECT_EQ(m_fx.effects.begin()->first, fx("_start"));
    EXPECT_EQ(m_fx.effects.begin()->second, "rax 0\u21920x4141414141414141");
    // line_effects is not emptied along with effects.
    EXPECT_EQ(m_fx.line_effects[3], "kept");
}

TEST(StepFxNames, ErrorNamesComeFromTheReference)
{
    // Linux error numbers with their symbolic names and strerror-style texts.
    struct {
        int err;
        const char* name;
        const char* text;
    } cases[] = { { 9, "EBADF", "Bad file descriptor" },
                  { 2, "ENOENT", "No such file or directory" },
                  { 13, "EACCES", "Permission denied" } };
    for (const auto& c : cases) {
        std::string name, text;
        ASSERT_TRUE(stepfx::errno_name(c.err, &name, &text)) << c.err;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(text, c.text);
    }
    std::string name, text;
    // 4000 has no name, so errno_name reports false.
    EXPECT_FALSE(stepfx::errno_name(4000, &name, &text));
}

// ---- memory snapshots -----------------------------------------------------------------

dbg::Region rw(uint64_t start, uint64_t size, const std::string& name = "")
{
    // A writable region [start, start+size) with an optional name; the code region in the next
    // test differs by clearing the second flag and setting the third.
    return dbg::Region { start, start + size, true, true, false, name };
}

TEST(StepFxPlan, TheStackIsKeptAndLargeRegionsAreSkippedNotTheRest)
{
    const uint64_t M = 1024 * 1024;
    std::vector<dbg::Region> regions;
    regions.push_back({ 0x400000, 0x401000, true, false, true, "/prog" }); // code: not writable
    regions.push_back(rw(0x402000, 0x1000, "/prog"));
    // Ten 4 MiB regions; the plan takes at most the first 1 MiB of each and runs short after
    // seven.
    for (int i = 0; i < 10; ++i)
        regions.push_back(rw(0x10000000 + uint64_t(i) * 2 * M, 4 * M));
    regions.push_back(rw(0x7f0000000000, 0x3000)); // small, after the budget ran short
    regions.push_back(rw(0x7ff000000000, 8 * M, "[stack]"));
    regions.push_back(rw(0x7ff100000000, 0x2000, "[vvar]"));
    regions.push_back(rw(0x7ff100002000, 0x2000, "[vdso]"));

    // The plan is a list of (start, length) pairs sorted by start.
    auto plan = stepfx::snapshot_plan(regions);
    uint64_t total = 0;
    std::map<uint64_t, uint64_t> parts;
    for (auto [start, len] : plan) {
        total += len;
        parts[start] = len;
    }
    EXPECT_LE(total, stepfx::kMemBudget);
    EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end()));
    // Only the 64 KiB just below the stack's end is taken from the 8 MiB stack.
    EXPECT_EQ(parts[0x7ff000000000 + 8 * M - 65536], 65536u) << "the stack's top 64 KiB";
    EXPECT_EQ(parts[0x402000], 0x1000u);
    EXPECT_EQ(parts[0x10000000], M) << "the first 1 MiB of a large region";
    // Parts for regions 0 to 6 fit and region 7's does not; no shortened part is taken in its
    // place.
    EXPECT_EQ(parts.count(0x10000000 + 6 * 2 * M), 1u);
    EXPECT_EQ(parts.count(0x10000000 + 7 * 2 * M), 0u) << "no room left for a full part";
    EXPECT_EQ(parts[0x7f0000000000], 0x3000u) << "a later small region still fits";
    // The code region, which is not writable, and [vvar] and [vdso] are left out.
    EXPECT_EQ(parts.count(0x400000), 0u);
    EXPECT_EQ(parts.count(0x7ff100000000), 0u);
    EXPECT_EQ(parts.count(0x7ff100002000), 0u);
}

TEST_F(StepFx, PushMarksTheStackBytesEvenBehindMuchWritableMemory)
{
    // Room for the program's 8 MiB stack; the child takes the limit along.
    struct rlimit old {};
    // The child inherits the soft stack limit, so it is raised to at least 64 MiB, bounded by the
    // hard limit, around start and restored right after.
    getrlimit(RLIMIT_STACK, &old);
    struct rlimit big = old;
    if (big.rlim_cur != RLIM_INFINITY && big.rlim_cur < (64u << 20))
        big.rlim_cur = big.rlim_max == RLIM_INFINITY ? (64u << 20) : std::min<rlim_t>(big.rlim_max, 64u << 20);
    setrlimit(RLIMIT_STACK, &big);
    start("bigmem");
    setrlimit(RLIMIT_STACK, &old);
    // start's ASSERTs return only from start, so the test returns here, once the limit is back.
    if (HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(run_to(sym("bigmem", "s_loop")));

    uint64_t writable = 0;
    for (const auto& r : m_proc.regions()) {
        // Sums what the plan could take from each writable region below the stack pointer other
        // than the stack; above the budget, the plan must leave something out.
        if (r.w && r.name != "[stack]" && r.end < m_proc.sp())
            writable += std::min<uint64_t>(r.end - r.start, stepfx::kRegionTake);
        if (r.name == "[stack]") {
            EXPECT_GE(r.end - r.start, 8u << 20) << "the program grows its stack to 8 MiB";
        }
    }
    ASSERT_GT(writable, stepfx::kMemBudget) << "the regions below the stack alone exceed the budget";

    stepfx::snapshot_regs(m_snap, m_proc);
    stepfx::snapshot_memory(m_snap, m_proc);
    // The first snapshot has nothing to compare with.
    EXPECT_TRUE(m_snap.mem_changed.empty());
    ASSERT_NO_FATAL_FAILURE(run_to(sym("bigmem", "s_push")));
    ASSERT_NO_FATAL_FAILURE(step(0));
    stepfx::snapshot_regs(m_snap, m_proc);
    stepfx::snapshot_memory(m_snap, m_proc);

    uint64_t total = 0;
    for (const auto& [start, bytes] : m_snap.mem_snap)
        total += bytes.size();
    EXPECT_LE(total, stepfx::kMemBudget);
    // r13 is 1 at the first push; the slot below the old stack pointer
    // held 0, so its lowest byte is the one change.
    uint64_t slot = m_proc.sp();
    // rsp fell by 8, and the previous snapshot kept the old value.
    EXPECT_EQ(m_snap.regs_now["rsp"] + 8, m_snap.prev_regs["rsp"]);
    EXPECT_EQ(m_snap.mem_changed, std::set<uint64_t> { slot });
}

TEST_F(StepFx, RegisterSnapshotKeepsThePreviousStopAndItsPointees)
{
    ASSERT_NO_FATAL_FAILURE(start("effects"));
    uint64_t text = fx("text");
    int calls = 0;
    auto pointee = [&](uint64_t v) {
        ++calls;
        return v == text ? std::string("'hello'") : std::string();
    };
    // pointee is called once per register in every snapshot.
    stepfx::snapshot_regs(m_snap, m_proc, pointee);
    int per_stop = calls;
    EXPECT_EQ(per_stop, int(m_proc.reg_list().size()));
    ASSERT_NO_FATAL_FAILURE(run_to(fx("s_rep")));
    stepfx::snapshot_regs(m_snap, m_proc, pointee);
    EXPECT_EQ(m_snap.regs_now["rsi"], text);
    // prev_regs holds the previous snapshot's values, taken at entry where rsi was 0.
    EXPECT_EQ(m_snap.prev_regs["rsi"], 0u);
    EXPECT_EQ(m_snap.pointees["rsi"], "'hello'");
    // Registers whose pointee text is empty get no entry.
    EXPECT_EQ(m_snap.pointees.count("rdi"), 0u);
    EXPECT_EQ(calls, 2 * per_stop);
}

} // namespace

namespace {

TEST_F(StepFx, DataLabelsAndChangedBytesAtAStop)
{
    BinImage img;
    std::string err;
    // The loaded image supplies the labels snapshot_vars turns into variables.
    ASSERT_TRUE(dis::load_image(img, s_dir->file("effects"), &err)) << err;
    ASSERT_NO_FATAL_FAILURE(start("effects"));
    stepfx::snapshot_vars(m_snap, m_proc, img);
    stepfx::snapshot_memory(m_snap, m_proc);

    auto text_of = [](const stepfx::Variable& v) { return std::string(v.bytes.begin(), v.bytes.end()); };
    auto check = [&](const std::vector<std::string>& want) {
        // Exactly four variables, in address order.
        ASSERT_EQ(m_snap.vars.size(), 4u);
        const char* names[] = { "text", "copy", "lower", "upper" };
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(m_snap.vars[i].name, names[i]);
            EXPECT_EQ(m_snap.vars[i].addr, fx(names[i]));
            EXPECT_EQ(text_of(m_snap.vars[i]), want[i]) << names[i];
        }
    };
    // Code labels are not variables; each variable is cut at the next label.
    check({ std::string("hello\0", 6), std::string(6, '\0'), "h", "H" });

    ASSERT_NO_FATAL_FAILURE(run_to(fx("s_write")));
    stepfx::snapshot_vars(m_snap, m_proc, img);
    stepfx::snapshot_memory(m_snap, m_proc);
    // By s_write the copy is done and lower holds 'H'.
    check({ std::string("hello\0", 6), std::string("hello\0", 6), "H", "H" });
    std::set<uint64_t> in_data;
    // Keeps only changes between text and upper's single byte.
    for (uint64_t a : m_snap.mem_changed) {
        if (a >= fx("text") && a < fx("upper") + 1)
            in_data.insert(a);
    }
    // The copy changed five bytes; its sixth was already 0 and upper was stored with the value it
    // held, so neither counts, leaving those five and lower.
    std::set<uint64_t> want;
    for (uint64_t i = 0; i < 5; ++i)
        want.insert(fx("copy") + i);
    want.insert(fx("lower"));
    EXPECT_EQ(in_data, want);
}

} // namespace
