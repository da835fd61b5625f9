// The words for the engine's stops and ends. The engine and its users pass
// reasons as values; text is made here only, where it is shown or logged.
#include "proc/debugger_linux.h"

#include "base/l10n.h"

namespace dbg {

// Only the numbers listed get a name; any other, including 0, yields the generic word "signal", so
// distinct unlisted signals read alike.
const char* signal_name(int sig)
{
    switch (sig) {
    case 2: return "SIGINT";
    case 4: return "SIGILL";
    case 5: return "SIGTRAP";
    case 6: return "SIGABRT";
    case 7: return "SIGBUS";
    case 8: return "SIGFPE";
    case 9: return "SIGKILL";
    case 10: return "SIGUSR1";
    case 11: return "SIGSEGV";
    case 12: return "SIGUSR2";
    case 13: return "SIGPIPE";
    case 14: return "SIGALRM";
    case 15: return "SIGTERM";
    case 17: return "SIGCHLD";
    case 19: return "SIGSTOP";
    default: return "signal";
    }
}

// The fixed, untranslated form used for Wording::Plain: a hit on watch slot 2 gives "watch:2", a
// SIGSEGV stop gives "signal:SIGSEGV", and Why::None falls through to an empty string.
std::string reason_text(const Reason& r)
{
    switch (r.why) {
    case Why::None: break;
    case Why::Entry: return "entry";
    case Why::Step: return "step";
    case Why::Breakpoint: return "breakpoint";
    case Why::Watch: return "watch:" + std::to_string(r.slot);
    case Why::Signal: return std::string("signal:") + signal_name(r.sig);
    }
    return {};
}

namespace {

// The translated form; an empty watched name is shown as "?", and Why::None ends in reason_text,
// which gives an empty string.
std::string shown_stop(const Reason& r, const std::string& watched)
{
    switch (r.why) {
    case Why::Entry: return L10n::tr("dbg.stop_entry");
    case Why::Breakpoint: return L10n::tr("dbg.stop_bp");
    case Why::Step: return L10n::tr("dbg.stop_step");
    case Why::Watch: return L10n::tr("dbg.stop_watch", watched.empty() ? std::string("?") : watched);
    case Why::Signal: return L10n::tr("dbg.stop_signal", signal_name(r.sig));
    case Why::None: break;
    }
    return reason_text(r);
}

} // namespace

// Output passes its text through unchanged in either wording; a plain Exited reuses reason_text
// rather than reporting the exit code.
std::string event_text(const Event& e, Wording w, const std::string& watched)
{
    switch (e.kind) {
    case Event::Output: return e.text;
    case Event::Stopped: return w == Wording::Plain ? reason_text(e.reason) : shown_stop(e.reason, watched);
    case Event::Exited:
        if (w == Wording::Plain)
            return reason_text(e.reason);
        if (e.reason.why == Why::Signal)
            return L10n::tr("run.exited_signal", signal_name(e.reason.sig));
        return L10n::tr("run.exited", e.code);
    }
    // A kind outside the switch yields an empty string.
    return {};
}

} // namespace dbg
