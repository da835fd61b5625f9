#include "base/files.h"
#include "base/textutil.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace files {

namespace {

// Read, not set: umask() would change it for every thread meanwhile.
mode_t process_umask()
{
    mode_t mask = 022;
    if (FILE* f = fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned value = 0;
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value);
                break;
            }
        fclose(f);
    }
    return mask;
}

std::string temp_name()
{
    unsigned char raw[8] = {};
    if (getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) {
        // No entropy yet: the time and the process still make it unlikely
        // to meet a name; the exclusive create or link decides anyway.
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 20) ^ (uint64_t(getpid()) << 40);
        memcpy(raw, &mix, sizeof raw);
    }
    std::string name = kTempPrefix;
    for (unsigned char c : raw) {
        name += "0123456789abcdef"[c >> 4];
        name += "0123456789abcdef"[c & 15];
    }
    return name;
}

// A file in `dir` with a fresh name of ours, for file systems without
// O_TMPFILE.
int open_named_temp(int dir, std::string* name)
{
    for (int tries = 0; tries < 16; ++tries) {
        std::string candidate = temp_name();
        int fd = openat(dir, candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Gives a finished O_TMPFILE file the name `name` in `dir`; 0 or errno.
int link_as(int fd, int dir, const char* name)
{
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    int err = errno;
    // Without /proc only the empty path names the file (which needs a
    // capability most users lack).
    if (err == ENOENT && linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0)
        return 0;
    return err;
}

// Names the finished file: directly at `base` when nothing is there (the
// link refuses to replace anything), else under a fresh name of ours that
// the rename then moves over `base`. 0 or errno.
int name_file(int fd, int dir, const std::string& base, bool existed, std::string* temp)
{
    if (!existed) {
        int err = link_as(fd, dir, base.c_str());
        if (err != EEXIST)
            return err;
    }
    for (int tries = 0; tries < 16; ++tries) {
        std::string candidate = temp_name();
        int err = link_as(fd, dir, candidate.c_str());
        if (err == 0)
            *temp = candidate;
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

// How a file's mode is chosen: by `make` (see Make), or for a new file
// from `like`, or (a move) exactly `like` whatever was there.
struct ModeRule {
    Make make = Make::Shared;
    mode_t like = 0;
    bool exact = false;
    Sync sync = Sync::Durable;
};

// Copies the whole of `from` (read from its start) over `to` from its
// start and cuts `to` to that length; 0 or errno.
int copy_over(int from, int to)
{
    char block[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(from, block, sizeof block, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(to, block + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? errno : EIO;
            done += w;
        }
        at += n;
    }
    return ftruncate(to, at) == 0 ? 0 : errno;
}

// A file with more than one name is written in place, so every name keeps
// seeing it and its mode, owner and links stay. The whole new text goes
// into a file of ours beside it first, made durable; only then is the file
// itself overwritten. If that fails, the copy beside stays and its name is
// told, so the text is never lost.
Written write_in_place(int dir, const std::string& target, const struct stat& was, Sync sync,
                       const std::function<int(int)>& fill)
{
    int out = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (out < 0)
        return { errno };
    struct stat now {};
    if (fstat(out, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != was.st_dev || now.st_ino != was.st_ino) {
        ::close(out);
        return { kNotRegularError };
    }
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
    std::string temp;
    int copy = open_named_temp(dir, &temp);
    if (copy < 0) {
        int err = errno;
        ::close(out);
        return { err };
    }
    int err = fill(copy);
    if (!err && fsync(copy) != 0)
        err = errno;
    if (!err && fsync(dir) != 0 && errno != EINVAL)
        err = errno;
    ::close(copy);
    if (err) {
        unlinkat(dir, temp.c_str(), 0);
        ::close(out);
        return { err };
    }
    // The room the new text needs is taken before a byte is overwritten: on
    // a full disk the file stays as it was.
    struct stat copied {};
    if (fstatat(dir, temp.c_str(), &copied, AT_SYMLINK_NOFOLLOW) != 0)
        err = errno;
    else if (copied.st_size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, copied.st_size) != 0
             && errno != EOPNOTSUPP && errno != ENOSYS)
        err = errno;
    if (err) {
        unlinkat(dir, temp.c_str(), 0);
        ::close(out);
        return { err };
    }
    int in = openat(dir, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    err = in < 0 ? errno : copy_over(in, out);
    if (in >= 0)
        ::close(in);
    if (!err && sync == Sync::Durable && fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    Written w { err };
    if (err)
        w.kept = textutil::folder_name(target, textutil::BareName::Dot) + "/" + temp;
    else
        unlinkat(dir, temp.c_str(), 0);
    return w;
}

Written write_with(const std::string& path, Link link, ModeRule rule, const std::function<int(int)>& fill)
{
    const Make make = rule.make;
    const mode_t like = rule.like;
    std::string target = link == Link::Follow ? link_target(path) : path;
    std::string base = textutil::base_name(target);
    if (base.empty() || base == "." || base == "..")
        return { EISDIR };
    struct stat st {};
    bool existed = lstat(target.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return { kNotRegularError };
    bool keep = existed && S_ISREG(st.st_mode);
    mode_t mask = process_umask();
    mode_t mode = rule.exact                ? like & 07777
                  : keep                    ? st.st_mode & 07777
                  : like != 0               ? like & 0777 & ~mask
                  : make == Make::Private   ? 0600
                                            : 0666 & ~mask;

    int dir = ::open(textutil::folder_name(target, textutil::BareName::Dot).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return { errno };
    if (keep && link == Link::Follow && st.st_nlink > 1 && !rule.exact) {
        Written w = write_in_place(dir, target, st, rule.sync, fill);
        ::close(dir);
        return w;
    }
    std::string temp; // the name the file carries before it takes `base`
    bool named = false;
    int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        fd = open_named_temp(dir, &temp);
        named = true;
    }
    if (fd < 0) {
        int err = errno;
        ::close(dir);
        return { err };
    }
    int err = fill(fd);
    // The owner first: a change of owner clears the set-id bits.
    if (!err && keep && (st.st_uid != geteuid() || st.st_gid != getegid()))
        (void)!fchown(fd, st.st_uid, st.st_gid); // only root may; the mode still holds
    if (!err && fchmod(fd, mode) != 0)
        err = errno;
    if (!err && rule.sync == Sync::Durable && fsync(fd) != 0)
        err = errno;
    if (!err && !named)
        err = name_file(fd, dir, base, existed, &temp);
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && !temp.empty()) {
        // Looked at again: a device or FIFO may have been put there meanwhile.
        struct stat now {};
        if (fstatat(dir, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(now.st_mode)
            && !S_ISLNK(now.st_mode))
            err = kNotRegularError;
        else if (renameat(dir, temp.c_str(), dir, base.c_str()) != 0)
            err = errno;
    }
    if (err && !temp.empty())
        unlinkat(dir, temp.c_str(), 0);
    if (!err && rule.sync == Sync::Durable)
        fsync(dir); // the rename itself made durable; the data is safe either way
    ::close(dir);
    return { err };
}

} // namespace

bool may_replace(const char* path)
{
    // Nothing found: the create itself then says why it fails, if it does.
    struct stat st {};
    if (lstat(path, &st) != 0)
        return true;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

bool remove(const char* path)
{
    struct stat st {};
    if (lstat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    return unlink(path) == 0;
}

int open_regular(const char* path, int flags, mode_t mode)
{
    // Whatever is there is looked at before it is opened: opening a FIFO or
    // a device can block or act on the device.
    struct stat st {};
    if (lstat(path, &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (unlink(path) != 0)
                return -1;
        } else if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return -1;
        }
    }
    int base = flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path, base, mode);
    if (fd < 0 && errno == ELOOP) {
        // A link planted since the look: replace it.
        if (unlink(path) != 0)
            return -1;
        fd = ::open(path, base | O_EXCL, mode);
    }
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int open_read(const std::string& path, uint64_t* size, int* why)
{
    int ignored = 0;
    int& err = why ? *why : ignored;
    // Non-blocking, so a FIFO without a writer opens at once and is refused
    // by its type; a terminal never becomes ours.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO): its type is the reason.
        err = errno;
        if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            err = kNotRegularError;
        return -1;
    }
    err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : kNotRegularError;
    if (err != 0) {
        ::close(fd);
        errno = EINVAL; // as open_regular: not a regular file
        return -1;
    }
    *size = uint64_t(st.st_size);
    return fd;
}

std::string reason(int err)
{
    if (err == 0)
        return "";
    return err == kNotRegularError ? kNotRegular : strerror(err);
}

namespace {

// The one read loop: hands every block read from `fd` to `take` until the
// end; 0 at the end, errno when a read fails, or what `take` returned
// when it was not 0.
int each_block(int fd, char* block, size_t size, const std::function<int(std::string_view)>& take)
{
    for (;;) {
        ssize_t n = ::read(fd, block, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno ? errno : EIO;
        if (n == 0)
            return 0;
        if (int err = take(std::string_view(block, size_t(n))))
            return err;
    }
}

} // namespace

bool read_all(int fd, std::string* out)
{
    char buf[65536];
    return each_block(fd, buf, sizeof buf, [out](std::string_view b) {
        out->append(b);
        return 0;
    }) == 0;
}

bool read_blocks(const std::string& path, const std::function<void(std::string_view)>& fn, uint64_t* size)
{
    uint64_t ignored = 0;
    int fd = open_read(path, size ? size : &ignored);
    if (fd < 0)
        return false;
    // Not cleared first: a short file touches only the pages it fills.
    const size_t block_size = size_t(1) << 20;
    std::unique_ptr<char[]> block(new char[block_size]);
    const bool ok = each_block(fd, block.get(), block_size, [&fn](std::string_view b) {
        fn(b);
        return 0;
    }) == 0;
    close(fd);
    return ok;
}

bool write_all(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string Written::reason() const
{
    return files::reason(err);
}

namespace {

int fill_with(int fd, std::string_view data)
{
    return write_all(fd, data.data(), data.size()) ? 0 : errno ? errno : EIO;
}

} // namespace

Written write_file(const std::string& path, std::string_view data, Link link, Make make, Sync sync)
{
    return write_with(path, link, { make, 0, false, sync }, [data](int fd) { return fill_with(fd, data); });
}

Written write_copy(const std::string& path, std::string_view data, Link link, mode_t like)
{
    return write_with(path, link, { Make::Shared, like }, [data](int fd) { return fill_with(fd, data); });
}

namespace {

int copy_from(int fd, int in)
{
    // Block by block: a program may be far larger than the memory a copy
    // should take.
    char block[65536];
    return each_block(in, block, sizeof block, [fd](std::string_view b) {
        return write_all(fd, b.data(), b.size()) ? 0 : errno ? errno : EIO;
    });
}

} // namespace

Written write_from(const std::string& path, int in, Link link, Make make)
{
    return write_with(path, link, { make }, [in](int fd) { return copy_from(fd, in); });
}

std::string link_target(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        std::string out = real;
        free(real);
        return out;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return path;
    std::string to(buf, size_t(n));
    if (to[0] != '/')
        to = textutil::folder_name(path, textutil::BareName::Dot) + "/" + to;
    return to;
}

namespace {

// A file moved in by rename keeps the group it was made with; one made in
// a folder whose set-group-id bit is set would get the folder's group, and
// so the moved one gets it too (a change of group clears the set-id bits,
// which are put back as they were where we may).
void take_folder_group(const std::string& to)
{
    struct stat folder {};
    struct stat st {};
    if (stat(textutil::folder_name(to, textutil::BareName::Dot).c_str(), &folder) != 0 || !(folder.st_mode & S_ISGID))
        return;
    int fd = ::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_gid != folder.st_gid
        && fchown(fd, uid_t(-1), folder.st_gid) == 0)
        (void)!fchmod(fd, st.st_mode & 07777);
    ::close(fd);
}

} // namespace

Written replace(const std::string& from, const std::string& to)
{
    if (!may_replace(to))
        return { kNotRegularError };
    if (rename(from.c_str(), to.c_str()) == 0) {
        take_folder_group(to);
        return {};
    }
    if (errno != EXDEV)
        return { errno };
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return { errno };
    // As a rename would: the file keeps its own mode.
    struct stat st {};
    Written w = fstat(in, &st) != 0 ? Written { errno }
                : !S_ISREG(st.st_mode)
                    ? Written { kNotRegularError }
                    : write_with(to, Link::Replace, { Make::Shared, st.st_mode, true },
                                 [in](int fd) { return copy_from(fd, in); });
    ::close(in);
    if (w)
        unlink(from.c_str());
    return w;
}

Stamp stamp_of(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return {};
    return { true,
             st.st_dev,
             st.st_ino,
             st.st_size,
             int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
             int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec };
}

bool move_new(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a hard link cannot replace anything
    // either.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    unlink(from.c_str());
    return true;
}

} // namespace files
