#pragma once
// Writing files without ever writing through a link someone planted at the
// name, without leaving anything beside it and without touching a file we
// cannot prove is ours; reading only regular files.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace files {

// True when a writer may put a new file at `path`: nothing is there, or a
// regular file, or a symbolic link (which is replaced, never written
// through). A device, FIFO, socket or directory is never deleted or
// replaced. Safe in a signal handler.
bool may_replace(const char* path);
inline bool may_replace(const std::string& path) { return may_replace(path.c_str()); }

// The reason writers give when may_replace refuses the name.
inline constexpr const char* kNotRegular = "not a regular file";

// Removes `path` when it is a regular file or a link; anything else stays.
// Safe in a signal handler.
bool remove(const char* path);
inline bool remove(const std::string& path) { return remove(path.c_str()); }

// Opens `path` with `flags` (O_WRONLY or O_RDWR, optionally O_TRUNC), creating
// it with `mode` when missing. A symbolic link at the name is removed and a
// new file created in its place; any other entry that is not a regular file
// (a FIFO, a device, a directory) is refused. Returns the descriptor
// (close-on-exec) or -1. For files written as they grow (the log, the
// lock); whole files go through write_file.
int open_regular(const char* path, int flags, mode_t mode);
inline int open_regular(const std::string& path, int flags, mode_t mode)
{
    return open_regular(path.c_str(), flags, mode);
}

// The one opener of a file named by the user or a file: it opens `path`
// for reading only when it is a regular file, and refuses anything else
// before a byte is read (a FIFO would block the open or the reads, a device
// such as /dev/zero never ends, a folder has no bytes). Its size goes to
// *size. Returns the descriptor (close-on-exec) or -1, and then *why (when
// given) holds the errno or kNotRegularError.
int open_read(const std::string& path, uint64_t* size, int* why = nullptr);

// The text for an error kept as a number: the system's reason, or
// kNotRegular for kNotRegularError.
std::string reason(int err);

// Appends everything up to the end of the file to `out`; false on a read
// error.
bool read_all(int fd, std::string* out);

// Hands a regular file's bytes to `fn` in order, in blocks of at most
// 1 MiB, so a large file is never held whole; its size goes to *size
// when size is given.
// False when it cannot be opened (see open_read) or a read fails.
bool read_blocks(const std::string& path, const std::function<void(std::string_view)>& fn, uint64_t* size);

// Writes every byte, retrying short writes; false on any failure, errno
// telling why.
bool write_all(int fd, const char* data, size_t size);

// Whose name a writer writes: a file the user opened is saved where its
// link points; our own outputs replace a link at the name.
enum class Link { Follow, Replace };
// The mode of a file that did not exist: the umask's choice and never
// executable (Shared), or readable by the user alone (Private). An
// existing file keeps its mode.
enum class Make { Shared, Private };

// The value kept for a name that holds a device, FIFO, socket or folder.
inline constexpr int kNotRegularError = -1;

// What a write came to: err 0, or the errno that stopped it (or
// kNotRegularError).
struct Written {
    int err = 0;
    // A file written in place that could not be finished: the name of our
    // complete copy of the new bytes beside it, which is left for the user.
    std::string kept = {};
    explicit operator bool() const { return err == 0; }
    // The system's reason ("No space left on device", "File too large") or
    // kNotRegular.
    std::string reason() const;
};

// Whether a written file must survive a crash of the system: a work file
// that only lives as long as this process need not wait for the disk.
enum class Sync { Durable, Scratch };

// The one way every whole file is written. The bytes go into a file that
// has no name until it is complete and synced (O_TMPFILE; where the file
// system lacks it, a fresh name of our own, see kTempPrefix), which then
// takes the name in one rename; the folder is synced after. A scratch file
// is not synced. A failure at any step leaves whatever was at the name as
// it was and nothing beside it; a name the file system takes is writable
// whatever its length. A file the user opened (Link::Follow) that has
// more than one name is written in place instead, once the new bytes are
// whole and durable in a file beside it, so its other names, its mode and
// its owner stay; should the write in place fail, that file stays (see
// Written::kept).
Written write_file(const std::string& path, std::string_view data, Link link, Make make,
                   Sync sync = Sync::Durable);
// The same with the bytes read from `in` up to its end.
Written write_from(const std::string& path, int in, Link link, Make make);
// A copy of another file: a new file takes the permissions of `like`
// (set-id bits dropped) under the umask.
Written write_copy(const std::string& path, std::string_view data, Link link, mode_t like);

// Names a complete file carries for the moment before its rename, and a
// file being written carries on file systems without O_TMPFILE: the
// prefix, then 16 random hexadecimal digits.
inline constexpr const char* kTempPrefix = ".qxfd-";

// The file a write to `path` with Link::Follow lands in: a link's target
// (its target's name when it dangles), else the path itself.
std::string link_target(const std::string& path);

// Moves `from` over `to`: a rename, or across file systems a copy through
// the writer that keeps `from`'s mode. In a folder with the set-group-id
// bit the file takes the folder's group, as a file made there would. Whatever was at `to` (a file or a
// link) is replaced, never written through, and stays whole until the new
// file is complete; `from` is gone afterwards. Anything else at `to` (see
// may_replace) is refused.
Written replace(const std::string& from, const std::string& to);

// What tells whether a file changed on disk: the inode it is, its size,
// and its modification and change times (an outside edit can put the
// modification time back, not the change time). `known` is false where
// nothing could be found.
struct Stamp {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
};
// The stamp of the file `path` names (through a link).
Stamp stamp_of(const std::string& path);

// Renames `from` to `to` only when nothing exists at `to`.
bool move_new(const std::string& from, const std::string& to);

} // namespace files
