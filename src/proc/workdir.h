#pragma once
// The work directory: one per process inside the per-user one, and one per
// job inside that, so builds and conversions never share a file.
#include <string>

namespace tc {

// A folder of its own for one job on the calling thread, inside this
// process's work directory: while it lives, temp_dir() on this thread
// answers it, so two jobs never write one file; it goes with everything in
// it at the end. Without room the thread keeps the process's directory.
struct JobDir {
    JobDir();
    ~JobDir();
    JobDir(const JobDir&) = delete;
    JobDir& operator=(const JobDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::string m_outer; // what temp_dir() answered on this thread before
};

// The calling thread's job folder (empty outside a JobDir), and the same
// folder given to another thread of the job, which must end before it.
std::string job_dir();
void use_job_dir(const std::string& dir);

// This process's work directory, inside the per-user one; made on first use
// and removed when the process exits. When none can be made it is
// kNoWorkDir, in which nothing can be created, and work_dir_failure says
// why.
std::string temp_dir();
inline constexpr const char* kNoWorkDir = "/dev/null";
// Why this process has no work directory ("<folder>: <reason>"); empty when
// it has one.
std::string work_dir_failure();
// The per-user directory that temp_dir settles on for a given
// XDG_RUNTIME_DIR value; creates it when needed. Empty when none can be
// made (never the working folder).
std::string choose_temp_dir(const std::string& runtime_dir);
// A directory of this process inside `user_dir` ("run-<pid>-" and six random
// characters, mode 0700), locked as long as `lock_fd` (the directory opened)
// stays open, and marked as ours. Directories left by processes that have
// ended are removed first: only those that carry our mark. Empty when none
// can be made.
std::string make_process_dir(const std::string& user_dir, int* lock_fd);
// Removes a directory and everything in it, following no link.
void remove_process_dir(const std::string& dir);

} // namespace tc
