#include "proc/beside.h"

#include "proc/run.h"
#include "proc/tools.h"
#include "proc/workdir.h"

#include <string>
#include <system_error>
#include <utility>

namespace tc {

Beside::Beside(std::function<void()> work)
{
    try {
        m_thread = std::thread([this, work, dir = job_dir(), paths = tool_paths_in_use(), cancel = cancel_flag()] {
            use_job_dir(dir);
            use_tool_paths(paths);
            set_cancel_flag(cancel);
            try {
                work();
            } catch (...) {
                m_error = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the work runs here and
        // now, one after the other instead of side by side.
        try {
            work();
        } catch (...) {
            m_error = std::current_exception();
        }
    }
}

Beside::~Beside()
{
    if (m_thread.joinable())
        m_thread.join();
}

void Beside::wait()
{
    if (m_thread.joinable())
        m_thread.join();
    if (m_error)
        std::rethrow_exception(std::exchange(m_error, nullptr));
}

} // namespace tc
