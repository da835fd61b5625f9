/*
 * Writes text to standard output with raw write calls, retrying after interrupted and partial
 * writes; printf formats into a string sized by a first measuring pass and hands it to print, and
 * print_lines makes each line printable first. Two shared atomics govern every later write:
 * g_error keeps the errno of the first failure and g_stopped is set when the reader closed the
 * pipe. After either is set, print writes nothing more, and write_error adds stdio's own flush
 * failure before it reports the kept error.
 */
#include "cli/con.h"

#include "base/l10n.h"
#include "base/textutil.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace con {

namespace {

// The first failure; headless modes end with it (see write_error). A
// reader that went away (EPIPE) wanted no more: the output only stops.
std::atomic<int> g_error { 0 };
std::atomic<bool> g_stopped { false };

} // namespace

std::string printable(std::string_view s)
{
    return textutil::printable(s, textutil::Escape::Terminal);
}

void print_lines(std::string_view text)
{
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string line = printable(text.substr(0, nl));
        if (nl != std::string_view::npos) {
            line += '\n';
            text.remove_prefix(nl + 1);
        } else {
            text = {};
        }
        print(line);
    }
}

void print(std::string_view whole)
{
    // Isolate and direction marks in translated texts are for the window,
    // not a terminal.
    std::string plain;
    if (whole.find("\xE2\x81") != std::string_view::npos || whole.find("\xE2\x80\x8F") != std::string_view::npos) {
        plain = L10n::plain(std::string(whole));
        whole = plain;
    }
    std::string_view text = whole;
    const char* p = text.data();
    size_t left = text.size();
    // Checked before each write, so one failure or a closed pipe ends this call and all later
    // ones.
    while (left > 0 && g_error.load() == 0 && !g_stopped.load()) {
        ssize_t n = write(1, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE) {
            g_stopped = true;
            return;
        }
        if (n <= 0) {
            int expected = 0;
            // Only the first error is kept; a write that returned zero bytes sets no errno and is
            // recorded as EIO.
            g_error.compare_exchange_strong(expected, n < 0 ? errno : EIO);
            return;
        }
        p += n;
        left -= size_t(n);
    }
}

int write_error()
{
    // A closed pipe is not an error here either, matching print.
    if ((fflush(stdout) != 0 || ferror(stdout)) && errno != EPIPE) {
        int expected = 0;
        g_error.compare_exchange_strong(expected, errno ? errno : EIO);
    }
    return g_error.load();
}

void printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    // Measured on a copy because vsnprintf consumes the list; a format giving no text or failing
    // prints nothing.
    int len = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (len <= 0) {
        va_end(args);
        return;
    }
    // One extra byte for the NUL vsnprintf writes: a length of 5 gets a 6-byte string, cut back to
    // 5 below.
    std::string text(size_t(len) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(size_t(len));
    print(text);
}

} // namespace con
