#pragma once
// What every process we start does between fork (or vfork) and exec, in one
// place: the tools, the debugged program and the desktop's link opener all
// begin from the same clean state, whatever this process set up for itself.
#include <signal.h>
#include <sys/types.h>

namespace child {

// Holds every signal back on the calling thread while a child is made:
// until the child has reset them, no handler of ours may run in it (after
// vfork it would run in our memory). `old` gets the mask to put back.
void hold_signals(sigset_t* old);
void release_signals(const sigset_t& old);

// What the new process is to the others.
enum class Group {
    Own,     // a process group of its own: killing the group reaches what it starts
    Session, // a session of its own, away from our terminal
};
// Whether it ends when we do.
enum class Ends {
    WithUs, // the kernel ends it when we die, even by kill -9
    Alone,  // it may outlive us (the browser the link opener starts)
};

// In the new process, once its standard descriptors are in place: the
// parent-death signal (when it ends with us), its group, every signal's
// action back to the default, the mask emptied, and every descriptor above
// the standard three closed at exec. False when `parent` (our pid, taken
// before the fork) has gone already; the caller then _exits. System calls
// only: safe between vfork and exec.
bool prepare(pid_t parent, Group group, Ends ends);

} // namespace child
