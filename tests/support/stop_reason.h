#pragma once
// The debugger's stop reasons as the tests name them, and printed in
// failure messages in the engine's plain words.
#include "proc/debugger_linux.h"

#include <csignal>
#include <ostream>

namespace dbg {

inline void PrintTo(const Reason& r, std::ostream* os)
{
    *os << (r.why == Why::None ? std::string("none") : reason_text(r));
    if (r.why == Why::Signal)
        *os << " (" << r.sig << ")";
}

} // namespace dbg

namespace testutil {

inline const dbg::Reason kEntry { dbg::Why::Entry };
inline const dbg::Reason kStep { dbg::Why::Step };
inline const dbg::Reason kBreakpoint { dbg::Why::Breakpoint };
inline const dbg::Reason kTrap = dbg::Reason::signal(SIGTRAP);

} // namespace testutil
