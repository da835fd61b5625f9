#pragma once
// Running and stepping's state (app_run.cpp, app_console.cpp,
// app_run_input.cpp): the step under way and the effects and values taken
// at the stops.
#include "proc/stepfx.h"

#include <SDL.h>

#include <cstdint>
#include <vector>

struct RunState {
    // What one step command does; F11, F10 and Shift+F11.
    enum class Step { Into, Over, Out };
    bool overwrite_ok = false; // saving the binary's byte edits before a run was agreed to
    bool debug_src = false;
    stepfx::StepState fx;
    stepfx::Snapshot snap;
    int steps_left = 0;
    Step step_kind = Step::Into;
    uint64_t entry_sp = 0; // stack pointer at the entry stop, 0 when unknown (attached)
    int step_line = -1;
    bool stepping_line = false;
    bool restep = false; // a step was issued while a stop was handled
    std::vector<int> watch_slot;
    Uint32 output_woke_at = 0; // when the program's output last ended a wait
    int end_woke_pid = -1;     // the run whose end already ended a wait
};
