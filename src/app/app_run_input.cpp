// The wheel over the bottom pane's lists and the loop's wait for the window
// or the running program.
#include "app/app.h"
#include "app/x11_title.h"

#include <poll.h>

#include <algorithm>
#include <cmath>

bool App::debug_wheel(const Hit& h, double dy)
{
    int step = int(std::lround(dy * 3));
    if (step == 0)
        step = dy > 0 ? 1 : -1;
    if (h.id == "pane_msgs" || h.id == "msg_line" || h.id == "msg_full") {
        m_bottom.msgs_top = std::max(0, m_bottom.msgs_top - step);
        m_bottom.msgs_follow = false;
    } else if (h.id == "pane_prog") {
        m_bottom.prog_top = std::max(0, m_bottom.prog_top - step);
        m_bottom.prog_follow = false;
    } else if (h.id == "pane_con" || h.id == "conflag") {
        m_bottom.con_top = std::max(0, m_bottom.con_top - step);
        m_bottom.con_follow = false;
    } else {
        return false;
    }
    m_dirty = true;
    return true;
}

App::Woke App::wait_event(SDL_Event* e, int ms)
{
    // While the program runs, its end and its output end the wait at once,
    // as a window event does; the time given stays the cap for the loop's
    // other work. Without an X connection to poll beside them, SDL waits.
    const int end = m_proc.end_fd();
    const int x = ms > 1 && end >= 0 && m_window.win ? x11_connection_fd(m_window.win) : -1;
    if (x < 0)
        return SDL_WaitEventTimeout(e, ms) ? Woke::Window : Woke::Time;
    // What SDL already read from the connection is not on it any more.
    if (SDL_PollEvent(e))
        return Woke::Window;
    // Output that keeps coming is taken at the loop's pace, the first after
    // a quiet spell at once. An end already seen whose collection waits (a
    // traced thread still to be reaped) is left to the loop's pace too.
    const bool quiet = SDL_GetTicks() - m_run.output_woke_at >= 15;
    const bool end_new = m_run.end_woke_pid != m_proc.pid();
    pollfd fds[3] = { { x, POLLIN, 0 }, { end_new ? end : -1, POLLIN, 0 }, { quiet ? m_proc.output_fd() : -1, POLLIN, 0 } };
    // An end seen but not yet collected is looked at again at the loop's
    // pace: the wait that ends for it is the program's, not the cap's.
    const bool end_pending = !end_new && end >= 0;
    const int n = ::poll(fds, 3, end_pending ? std::min(ms, 15) : ms);
    if (SDL_PollEvent(e))
        return Woke::Window;
    if (n <= 0 && end_pending)
        return Woke::Program;
    if (n <= 0 || !(fds[1].revents || fds[2].revents))
        return Woke::Time;
    if (fds[1].revents)
        m_run.end_woke_pid = m_proc.pid();
    if (fds[2].revents)
        m_run.output_woke_at = SDL_GetTicks();
    return Woke::Program;
}

int App::debug_wait_ms(int normal) const
{
    // Steps that go on and builds under way are looked at often; a long
    // step does not sleep between its batches.
    if (m_run.restep)
        return 0;
    if (stepping() || m_proc.busy())
        return 1;
    if (m_build.job || m_proc.state() == dbg::State::Running || attach_pending())
        return std::min(normal, 15);
    return normal;
}
