#include "base/sealed_file.h"

#include "base/files.h"
#include "base/logger.h"
#include "base/save_crypt.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sealed {

namespace {

// Every broken file is kept: the first under the plain ".manipuliert" name,
// later ones numbered, so a second break never overwrites the first copy.
std::string move_aside(const std::string& path)
{
    constexpr int kMaxCopies = 100;
    std::string base = path + ".manipuliert";
    for (int n = 1; n < kMaxCopies; ++n) {
        std::string aside = n == 1 ? base : base + "." + std::to_string(n);
        if (files::move_new(path, aside))
            return aside;
        if (errno != EEXIST)
            break;
    }
    // Out of numbers (or a file system that cannot say): the last one goes.
    std::string last = base + "." + std::to_string(kMaxCopies);
    files::replace(path, last);
    return last;
}

} // namespace

bool write(const std::string& path, const std::string& plain, std::string* why)
{
    std::string data = crypto::encrypt(plain);
    files::Written w = data.empty() ? files::Written { ENOMEM }
                                    : files::write_file(path, data, files::Link::Replace, files::Make::Private);
    if (!w && why)
        *why = w.reason();
    return bool(w);
}

Result read(const std::string& path, std::string* plain, std::string* note)
{
    plain->clear();
    // Only a regular file is read: a FIFO planted at the name would block.
    uint64_t size = 0;
    int fd = files::open_read(path, &size);
    if (fd < 0) {
        if (errno == ENOENT)
            return Result::Missing;
        // A file we may not read (another user's, no descriptor left) is
        // not proven broken: whatever it holds stays where it is.
        if (note)
            *note = errno == EINVAL ? files::kNotRegular : strerror(errno);
        return Result::Unreadable;
    }
    std::string data;
    bool ok = files::read_all(fd, &data);
    int err = errno;
    ::close(fd);
    if (!ok) {
        if (note)
            *note = strerror(err);
        return Result::Unreadable;
    }
    if (data.empty())
        return Result::Missing;

    if (crypto::decrypt(data, plain) == crypto::ReadResult::Ok)
        return Result::Ok;

    std::string aside = move_aside(path);
    logger::warn("seal broken, moved aside: " + aside);
    if (note)
        *note = aside;
    plain->clear();
    return Result::Tampered;
}

} // namespace sealed
