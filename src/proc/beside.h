#pragma once
// Work on a thread of its own beside the calling one, for two tool runs
// that need nothing of each other: it sees what the caller's thread sees
// (its job's work folder, its tool paths, its cancel flag). When no thread
// can be made, the work runs on the calling thread before the constructor
// returns.
#include <exception>
#include <functional>
#include <thread>

namespace tc {

class Beside {
public:
    explicit Beside(std::function<void()> work);
    // Waits: the work may use what the caller holds.
    ~Beside();
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    // Waits for the work, then throws what it threw (a cancel, no memory).
    void wait();

private:
    std::thread m_thread;
    std::exception_ptr m_error;
};

} // namespace tc
