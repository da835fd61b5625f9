#pragma once
// Running tools as child processes with a time limit, and making sure that
// nothing we start (a tool, the debugged program, what they start) outlives
// this process.
#include <sys/types.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace tc {

struct ProcResult {
    bool started = false;
    int status = -1;
    std::string out; // standard output and error, merged
    bool timed_out = false; // ended by its time limit (not by a cancel)
    int error = 0;  // not started: the system's reason (errno), 0 when none is known
    int signal = 0; // the signal that ended it, other than the time limit's kill
};

// Why a run failed in the system's words, empty when it ran and exited:
// "cannot start: Too many open files (EMFILE)", "ended by SIGXFSZ (File
// size limit exceeded)". A program that is not there says so too.
std::string failure_text(const ProcResult& r);
// The system's reason for an errno, with its name: "Too many open files
// (EMFILE)".
std::string errno_text(int err);
// Whether a run that did not start failed because its program is not there
// (rather than for want of processes, descriptors or memory).
bool program_absent(const ProcResult& r);

// Runs argv (argv[0] a full path) with merged output, stdin from /dev/null
// and a time limit. An empty cwd keeps the current directory. The run ends
// when the program exits: what it left running in its process group (a
// daemon holding its output) is ended then.
ProcResult run(const std::vector<std::string>& argv, const std::string& cwd, int limit_ms);

// A descriptor that polls readable once the process has ended (a pidfd),
// which no thread of ours can take away as it can a SIGCHLD; -1 when the
// system gives none. Close-on-exec.
int process_fd(pid_t pid);

// Ends the process groups of every tool running now. Async-signal-safe: the
// program's fatal-signal handling calls it, and the first tool run installs
// it for SIGINT, SIGTERM, SIGHUP and SIGQUIT, so no tool outlives the program.
void kill_running_tools();
// Makes this process the sub-reaper of everything it starts, starts the
// guard that ends what is left of ours should we be killed outright
// (kill -9), and arms the ending signals if asked: whatever a tool or the
// debugged program leaves running (a daemon in its own session too) comes
// to us and is ended by end_descendants.
enum class EndSignals : int {
    Arm,   // a headless run: SIGINT, SIGTERM, SIGHUP, SIGQUIT end everything too
    Leave, // the window: its own handling of them quits in order
};
void end_with_us(EndSignals signals);
// Ends every process of ours below this one (its environment has
// run_mark()), generation by generation; a browser or a session bus a
// library started is left. Async-signal-safe; called on the way out and
// from the ending signals.
void end_descendants();
// The same while this process goes on, after the debugged program ended:
// spares the tools running now. Never waits long.
void end_strays();
// "QXASM_STARTED_BY=qxFerndockAssemblerIDE", in the environment of every
// tool and debugged program, and its name.
const char* run_mark();
const char* run_mark_name();
// Puts a program we started on record like a running tool (the ending
// signals end its group, end_strays spares it); the slot, or -1 when all
// are taken. forget_child takes it off again before it is reaped.
int record_child(pid_t pid);
void forget_child(int slot);
// This process's environment with run_mark(), for a program to start; the
// pointers live as long as the environment.
std::vector<char*> marked_environment();

// While `*flag` is set, run on the calling thread starts no tool and ends
// a running one within about 100 ms; null removes the flag.
void set_cancel_flag(const std::atomic<bool>* flag);
// The calling thread's flag, or null.
const std::atomic<bool>* cancel_flag();
// What a long loop on a worker throws once its cancel flag is set; what()
// is "cancelled".
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};
// Throws Cancelled when the calling thread's cancel flag is set; cheap
// enough for every few thousand steps of a loop.
void check_cancel();

} // namespace tc
