#pragma once
// The side panel's state (app_panel.cpp, app_panel_paint.cpp,
// app_panel_edit.cpp, app_watch.cpp): the values taken at the last stop,
// the hits of the last paint and its scroll.
#include "elf/binimage.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct PanelState {
    std::vector<uint64_t> watch_prev, watch_now;
    std::vector<bool> watch_ok_prev, watch_ok_now;
    std::vector<int> watch_size; // bytes of each watched memory place now, 0 for a plain value
    std::set<std::string> used_regs;  // registers the instruction at the pc uses
    std::vector<uint64_t> sym_starts; // run-time symbol addresses, sorted, for pointee
    double scroll = 0;
    double content = 0;
    std::vector<std::string> reg_hit_names; // n-th "reg" hit
    std::vector<uint64_t> var_addrs;        // n-th "var" hit
    std::vector<std::string> var_tips;      // by variable, taken at the stop
    std::vector<uint64_t> bp_addrs;         // n-th "bp_go" / "bp_del" hit
    struct StackSlot {
        uint64_t v = 0;
        std::string sym;
        bool changed = false;
    };
    std::vector<StackSlot> stack_slots; // from the stack pointer, taken at the stop
    uint64_t stack_lo = 0, stack_hi = 0;
    const BinImage* sym_img = nullptr; // what sym_starts was built from
    size_t sym_count = 0;
    uint64_t sym_bias = 0;

    // The values of the last run's stops.
    void forget_values();
    // Watch i's value as the panel shows it: every byte of a memory place.
    std::string watch_value_text(size_t i) const;
};
