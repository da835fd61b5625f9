// Feeds arbitrary lines to the debug console over a small stopped target,
// so the line splitter, the evaluator, ranges, lists and every command meet
// hostile input. The assembler is made to be missing, so assembly mode
// answers at once instead of starting a process per line.
#include "console/console.h"
#include "proc/tools.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The single base address that the image, the registers, the symbols and every address check below
// are built around.
constexpr uint64_t kBase = 0x401000;

// A 4 KiB image with a few registers and symbols; every run command only
// records that it was asked.
class Target : public Console::Host {
public:
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x1000, 0x90);
    std::map<std::string, uint64_t> regs { { "rax", 0 }, { "rip", kBase }, { "rsp", kBase + 0x800 },
                                           { "eflags", 0x202 }, { "cs", 0x33 } };
    std::set<uint64_t> breaks;
    bool is_live = true;
    int width = 64;

    bool has_target() override { return true; }
    bool live() override { return is_live; }
    int bits() override { return width; }
    size_t read(uint64_t addr, uint8_t* out, size_t n) override
    {
        size_t i = 0;
        // Copies until the first byte outside the image and returns how many it copied; for
        // example, 4 bytes from kBase + 0xffe yield 2.
        for (; i < n && addr + i >= kBase && addr + i - kBase < mem.size(); ++i)
            out[i] = mem[addr + i - kBase];
        return i;
    }
    bool write(uint64_t addr, const uint8_t* in, size_t n) override
    {
        // All or nothing: an offset equal to the size passes only with n of 0, and the
        // subtractions cannot wrap once addr is at or above kBase.
        if (addr < kBase || addr - kBase > mem.size() || n > mem.size() - (addr - kBase))
            return false;
        memcpy(mem.data() + (addr - kBase), in, n);
        return true;
    }
    bool reg(const std::string& name, uint64_t* out) override
    {
        auto it = regs.find(name);
        // Once stop() clears is_live, every register read and write fails, so later commands run
        // against a target without registers.
        if (!is_live || it == regs.end())
            return false;
        *out = it->second;
        return true;
    }
    bool set_reg(const std::string& name, uint64_t value) override
    {
        if (!is_live || !regs.count(name))
            return false;
        regs[name] = value;
        return true;
    }
    std::vector<std::string> reg_names() override { return { "rax", "rsp", "rip", "eflags", "cs" }; }
    bool symbol(const std::string& name, uint64_t* out) override
    {
        if (name != "_start" && name != "Main")
            return false;
        *out = name == "Main" ? kBase + 0x10 : kBase;
        return true;
    }
    std::string symbol_at(uint64_t addr) override
    {
        if (addr == kBase)
            return "_start";
        // Offsets are decimal; kBase + 0xc gives "_start+12", and any address from kBase + 0x10 on
        // gives an empty name.
        return addr > kBase && addr < kBase + 0x10 ? "_start+" + std::to_string(addr - kBase) : "";
    }
    uint64_t here() override { return regs["rip"]; }
    bool go(bool, uint64_t) override { return true; }
    // Counts outside 1 to 100000 fail, so the console's rejection path for step counts gets
    // exercised.
    bool trace(int n) override { return n >= 1 && n <= 100000; }
    bool proceed(int n) override { return n >= 1 && n <= 100000; }
    bool toggle_bp(uint64_t addr, bool on) override
    {
        // Succeeds even when removing an address that was never set.
        on ? (void)breaks.insert(addr) : (void)breaks.erase(addr);
        return true;
    }
    std::vector<uint64_t> bps() override { return { breaks.begin(), breaks.end() }; }
    void clear_bps() override { breaks.clear(); }
    bool write_file(const std::string& path, std::string* msg) override
    {
        *msg = path;
        // The message is only the path echoed back, and only an empty path fails.
        return !path.empty();
    }
    void stop() override { is_live = false; }
    void changed() override { }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser runs once per process and sets the tool path before the first Console
    // is built.
    static const bool no_nasm = (tc::set_tool_path("nasm", "/nonexistent/nasm"), true);
    (void)no_nasm;
    Target target;
    // The first byte picks the target's width.
    if (size > 0)
        target.width = data[0] % 3 == 0 ? 16 : data[0] % 3 == 1 ? 32 : 64;
    Console con(&target);
    std::string text(reinterpret_cast<const char*>(data), size);
    // Byte 0 already chose the width, so lines start after it.
    size_t from = size > 0 ? 1 : 0;
    // Using <= lets an empty line after a final newline still run; at most 32 lines are taken.
    for (int n = 0; n < 32 && from <= text.size(); ++n) {
        size_t nl = text.find('\n', from);
        std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        con.exec(line);
        uint64_t v = 0;
        // The same line is also evaluated as an expression, and its value is ignored.
        con.eval(line, &v);
        if (n % 8 == 7)
            con.show_state();
        if (nl == std::string::npos)
            break;
        from = nl + 1;
    }
    // However much was printed, the console must keep its line store within kMaxLines.
    if (con.lines().size() > Console::kMaxLines)
        __builtin_trap();
    return 0;
}
