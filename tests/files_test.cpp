// Writing files without writing through planted links, on real files.
#include "elf/binimage.h"
#include "x86/image_load.h"
#include "base/files.h"
#include "ui/gfx.h"
#include "base/logger.h"
#include "qxcrash.h"
#include "qxcrash_detail.h"
#include "base/sealed_file.h"
#include "base/settings.h"
#include "testutil.h"
#include "proc/build.h"
#include "proc/tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

using namespace testutil;

namespace {

bool is_regular(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

TEST(Files, OpenRegularReplacesLinksAndRefusesOddFiles)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("precious"), "keep me"));
    ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("nowhere/at/all").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(dir.file("plain"), "old text"));
    struct Case {
        const char* name;
        bool opens;
    } cases[] = { { "link", true }, { "dangling", true }, { "fifo", false }, { "folder", false },
                  { "plain", true }, { "new", true } };
    for (const auto& c : cases) {
        int fd = files::open_regular(dir.file(c.name), O_WRONLY | O_TRUNC, 0600);
        EXPECT_EQ(fd >= 0, c.opens) << c.name;
        if (fd < 0)
            continue;
        EXPECT_TRUE(files::write_all(fd, "new", 3));
        close(fd);
        EXPECT_TRUE(is_regular(dir.file(c.name))) << c.name;
        EXPECT_EQ(read_file(dir.file(c.name)), "new") << c.name;
    }
    EXPECT_EQ(read_file(dir.file("precious")), "keep me");
}

// The one reader's opener refuses every node that is not a regular file by
// its type, before a byte is read and without waiting for a writer.
TEST(Files, OpenReadRefusesWhatIsNotARegularFile)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("plain"), "12345"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.file("plain").c_str(), dir.file("to-plain").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("to-fifo").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = dir.file("sock");
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    struct Case {
        std::string path;
        int why; // 0: opens
    } cases[] = {
        { dir.file("plain"), 0 },
        { dir.file("to-plain"), 0 },
        { dir.file("fifo"), files::kNotRegularError },
        { dir.file("to-fifo"), files::kNotRegularError },
        { dir.file("folder"), files::kNotRegularError },
        { sock_path, files::kNotRegularError },
        { "/dev/null", files::kNotRegularError },
        { "/dev/zero", files::kNotRegularError },
        { "/dev/full", files::kNotRegularError },
        { dir.file("missing"), ENOENT },
    };
    for (const auto& c : cases) {
        uint64_t size = 77;
        int why = 12345;
        int fd = files::open_read(c.path, &size, &why);
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(fd >= 0, c.why == 0) << c.path;
        EXPECT_EQ(size, c.why == 0 ? 5u : 77u) << c.path;
        if (fd >= 0)
            close(fd);
    }
    close(sock);
    // A regular file this user may not read says so, not that it is no regular file.
    if (getuid() == 0) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_TRUE(write_file(dir.file("secret"), "x"));
        ASSERT_EQ(chmod(dir.file("secret").c_str(), 0600), 0);
        std::string why = run_in_child({}, [&] {
            uint64_t size = 0;
            int err = 0;
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                return std::string("no change of user");
            return std::to_string(files::open_read(dir.file("secret"), &size, &err) < 0 ? err : 0);
        });
        EXPECT_EQ(why, std::to_string(EACCES));
    }
    EXPECT_EQ(files::reason(files::kNotRegularError), "not a regular file");
    EXPECT_EQ(files::reason(ENOENT), strerror(ENOENT));
}

TEST(Files, ReplaceAndMoveNew)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("precious"), "keep me"));
    ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file("out").c_str()), 0);
    ASSERT_TRUE(write_file(dir.file("made"), "result"));
    ASSERT_EQ(chmod(dir.file("made").c_str(), 0751), 0);
    EXPECT_TRUE(bool(files::replace(dir.file("made"), dir.file("out"))));
    EXPECT_EQ(read_file(dir.file("out")), "result");
    EXPECT_EQ(read_file(dir.file("precious")), "keep me");

    // Across file systems the bytes and the mode come along, and a link at
    // the target is still replaced.
    struct stat shm {}, here {};
    if (stat("/dev/shm", &shm) == 0 && stat(dir.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
        char tmpl[] = "/dev/shm/qxfiles-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(files::write_all(fd, "far away", 8));
        fchmod(fd, 0751);
        close(fd);
        ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file("far").c_str()), 0);
        EXPECT_TRUE(bool(files::replace(tmpl, dir.file("far"))));
        EXPECT_EQ(read_file(dir.file("far")), "far away");
        EXPECT_FALSE(file_exists(tmpl));
        struct stat st {};
        ASSERT_EQ(lstat(dir.file("far").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0751u);
        EXPECT_EQ(read_file(dir.file("precious")), "keep me");
    }
    EXPECT_FALSE(bool(files::replace(dir.file("absent"), dir.file("out"))));

    // move_new never replaces anything, not even a link.
    ASSERT_TRUE(write_file(dir.file("a"), "a"));
    EXPECT_FALSE(files::move_new(dir.file("a"), dir.file("out")));
    EXPECT_FALSE(files::move_new(dir.file("a"), dir.file("far").c_str()));
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    EXPECT_FALSE(files::move_new(dir.file("a"), dir.file("dangling")));
    EXPECT_TRUE(files::move_new(dir.file("a"), dir.file("b")));
    EXPECT_EQ(read_file(dir.file("b")), "a");
    EXPECT_FALSE(file_exists(dir.file("a")));
}

namespace {

// What a test needs to know that a node is still the very same one.
struct Node {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    dev_t rdev = 0;
    bool operator==(const Node&) const = default;
};

Node node_at(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return {};
    return { st.st_dev, st.st_ino, st.st_mode, st.st_rdev };
}

// Makes a FIFO, a character device (the null device's numbers: writing to
// it loses nothing), a socket or a folder at `path`. False when this
// process may not (a device needs root).
bool make_node(char kind, const std::string& path)
{
    switch (kind) {
    case 'p': return mkfifo(path.c_str(), 0600) == 0;
    case 'c': return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case 's': return mknod(path.c_str(), S_IFSOCK | 0600, 0) == 0;
    default: return mkdir(path.c_str(), 0700) == 0;
    }
}

} // namespace

// Fault mended: every writer deleted a device, FIFO or socket found at its
// output name and put a regular file there (as root, "--render-icon 64
// /dev/null" deleted the system's null device). Now the node stays as it
// was, the same inode and device numbers, and the write fails. The headless
// modes run as real processes.
TEST(Files, WritersLeaveDevicesFifosSocketsAndFoldersAlone)
{
    TempDir dir;
    const std::string bin_src = dir.file("t.asm"), elf_src = dir.file("p.asm");
    ASSERT_TRUE(write_file(bin_src, "org 0x100\nmov ax, 1\n"));
    ASSERT_TRUE(write_file(elf_src, "global _start\n_start:\n    mov eax, 60\n    xor edi, edi\n    syscall\n"));
    ASSERT_TRUE(write_file(dir.file("image"), "\x90\xC3"));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
    const bool have_nasm = !tc::find_tool("nasm").empty();
    const bool have_ld = !tc::find_tool("ld").empty();
    std::string config = dir.file("config");
    mkdir(config.c_str(), 0700);
    // Fontconfig and SDL leave blocks behind that a sanitizer build counts.
    const std::vector<std::string> env { "XDG_CONFIG_HOME=" + config, "SDL_VIDEODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0" };

    struct Case {
        const char* writer;
        const char* name; // where the node goes, in the folder
        std::function<bool(const std::string&)> write;
        bool process; // a headless mode: a FIFO and a device are enough
    };
    const Case cases[] = {
        { "file helper", "out", [](const std::string& p) { return bool(files::write_file(p, "x", files::Link::Replace, files::Make::Shared)); }, false },
        { "picture", "pic.png", [&](const std::string& p) { return gfx::write_png(surface, p, nullptr); }, false },
        { "binary save", "img", [&](const std::string& p) {
              BinImage img;
              return dis::load_image(img, dir.file("image")) && img.save(p);
          }, false },
        { "settings", "settings.dat", [](const std::string& p) {
              Settings s;
              s.m_path = p;
              return s.save();
          }, false },
        { "recovery", "x.rec", [](const std::string& p) { return sealed::write(p, "text"); }, false },
        { "log", "app.log", [](const std::string& p) {
              logger::init(p.substr(0, p.rfind('/')), "app");
              logger::info("written");
              logger::shutdown();
              struct stat st {};
              return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
          }, false },
        { "log rotation", "old.log.1", [&](const std::string& p) {
              std::string log = p.substr(0, p.size() - 2);
              return write_file(log, "log") && !qxcrash::rotate_log(log).empty();
          }, false },
        { "crash report", "crash_report.txt", [](const std::string& p) {
              int fd = qxcrash::detail::open_fresh(p.c_str());
              if (fd >= 0)
                  close(fd);
              return fd >= 0;
          }, false },
        { "crash log copy", "crash_log.txt", [&](const std::string& p) { return qxcrash::detail::file_copy(bin_src, p); }, false },
        { "build bin", "t.bin", [&](const std::string& p) {
              return have_nasm && tc::build(bin_src, tc::Format::Bin, p, {}).ok;
          }, false },
        { "--build bin", "t.bin", [&](const std::string&) { return run_exe({ "--build", bin_src, "bin" }, env).code == 0; }, true },
        { "--build elf64", "p", [&](const std::string&) { return run_exe({ "--build", elf_src, "elf64" }, env).code == 0; }, true },
        { "--render-icon", "icon.png", [&](const std::string& p) { return run_exe({ "--render-icon", "16", p }, env).code == 0; }, true },
        { "--screenshot", "shot.png", [&](const std::string& p) { return run_exe({ "--screenshot", p }, env).code == 0; }, true },
    };
    for (const Case& c : cases) {
        if ((std::string(c.writer).find("build") != std::string::npos && !have_nasm)
            || (std::string(c.writer) == "--build elf64" && !have_ld))
            continue;
        for (char kind : { 'p', 'c', 's', 'd' }) {
            if (c.process && (kind == 's' || kind == 'd'))
                continue;
            std::string path = dir.file(c.name);
            if (!make_node(kind, path)) {
                ASSERT_EQ(kind, 'c') << c.writer;
                continue; // no devices without root
            }
            Node before = node_at(path);
            EXPECT_FALSE(c.write(path)) << c.writer << " over kind " << kind;
            EXPECT_EQ(node_at(path), before) << c.writer << " replaced kind " << kind;
            if (kind == 'd')
                rmdir(path.c_str());
            else
                unlink(path.c_str());
        }
        // The same writer puts a file where nothing was: the refusal is
        // the node's, not the writer's.
        std::string path = dir.file(c.name);
        EXPECT_TRUE(c.write(path)) << c.writer;
        struct stat st {};
        EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << c.writer;
        unlink(path.c_str());
    }
    cairo_surface_destroy(surface);
}

namespace {

using Names = std::vector<std::string>;

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool is_link(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An icon or screenshot run of the program with a file size limit of
// `limit` bytes (0: none), as a shell's ulimit -f sets it.
RunResult run_limited(const std::vector<std::string>& args, rlim_t limit, const std::vector<std::string>& env)
{
    RunResult r;
    std::string text = run_in_child({}, [&] {
        if (limit) {
            rlimit small { limit, limit };
            setrlimit(RLIMIT_FSIZE, &small);
        }
        RunResult in = run_exe(args, env);
        return std::to_string(in.code) + "\n" + in.out + in.err;
    });
    size_t nl = text.find('\n');
    r.code = nl == std::string::npos ? -1 : atoi(text.substr(0, nl).c_str());
    r.out = nl == std::string::npos ? text : text.substr(nl + 1);
    return r;
}

} // namespace

// Faults mended: opening or saving any file, and every start, deleted the
// user's own files named like our old temporaries ("notes.asm.tmp-99999-
// abcdef", "thesis.tex.tmp-4000000-backup"); a killed writer left its
// temporary behind. Now a file has no name until it is complete: nothing
// is swept, and a writer killed halfway leaves nothing.
TEST(Files, NoWriterLeavesOrDeletesAnything)
{
    TempDir dir;
    const Names theirs{ ".qxfd-0123456789abcdef", "notes.asm.tmp-99999-abcdef", "prog.asm",
                        "thesis.tex.tmp-123456789-qwerty", "x.tmp-99999-zzzzzz" };
    for (const std::string& n : theirs)
        ASSERT_TRUE(write_file(dir.file(n), n == "prog.asm" ? "global _start\n_start:\n" : "not ours\n"));

    // A writer that waits for bytes that never end, killed halfway.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        files::write_from(dir.file("big.asm"), fds[0], files::Link::Replace, files::Make::Shared);
        _exit(0);
    }
    close(fds[0]);
    ASSERT_TRUE(files::write_all(fds[1], "half of it", 10));
    // Until its file exists (unnamed, open in the writer) and holds the bytes.
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    bool writing = false;
    for (int i = 0; i < 20000 && !writing; ++i) {
        for (const auto& e : std::filesystem::directory_iterator(fd_dir, std::filesystem::directory_options::skip_permission_denied)) {
            struct stat st {};
            std::error_code ec;
            std::string to = std::filesystem::read_symlink(e.path(), ec).string();
            writing = writing || (to.rfind(dir.path(), 0) == 0 && stat(e.path().c_str(), &st) == 0 && st.st_size == 10);
        }
        if (!writing)
            usleep(1000);
    }
    EXPECT_TRUE(writing);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[1]);
    EXPECT_EQ(names_in(dir.path()), theirs) << "a killed writer left something";

    // A start of the window that opens a source and writes a picture, a
    // save and a settings write leave every one of them.
    std::string config = dir.file("config");
    mkdir(config.c_str(), 0700);
    for (const std::string& n : theirs)
        ASSERT_TRUE(write_file(config + "/" + n, "not ours\n"));
    const std::vector<std::string> env{ "XDG_CONFIG_HOME=" + dir.path(), "SDL_VIDEODRIVER=dummy",
                                        "ASAN_OPTIONS=detect_leaks=0" };
    rename(config.c_str(), (dir.path() + "/qxFerndockAssemblerIDE").c_str());
    RunResult r = run_exe({ dir.file("prog.asm"), "--screenshot", dir.file("s.png") }, env);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_TRUE(bool(files::write_file(dir.file("prog.asm"), "saved\n", files::Link::Follow, files::Make::Shared)));
    for (const std::string& n : theirs)
        if (n != "prog.asm") {
            EXPECT_EQ(read_file(dir.file(n)), "not ours\n") << n;
            EXPECT_EQ(read_file(dir.path() + "/qxFerndockAssemblerIDE/" + n), "not ours\n") << n;
        }
}

// Faults mended: a file size limit killed the window and the headless
// writers with SIGXFSZ (exit 153, no message, a temporary left); a legal
// name of 237 to 255 bytes could never be written; pictures written over a
// private file left it world-readable; new files were not made under the
// umask. Now: "File too large", exit 1, the old file whole and nothing
// beside it; every name the file system takes; modes kept; created files
// follow the umask and are never executable.
TEST(Files, LimitsNamesAndModes)
{
    TempDir dir;
    const std::vector<std::string> env{ "XDG_CONFIG_HOME=" + dir.file("config"), "SDL_VIDEODRIVER=dummy",
                                        "ASAN_OPTIONS=detect_leaks=0" };
    mkdir(dir.file("config").c_str(), 0700);
    // The picture is larger than the limit; the old one is smaller.
    const std::string old_png = "old picture";
    struct Case {
        const char* writer;
        std::vector<std::string> args;
        std::string path;
        const char* expect;
    };
    const Case cases[] = {
        { "--render-icon", { "--render-icon", "64", dir.file("icon.png") }, dir.file("icon.png"), "File too large" },
        { "--screenshot", { "--screenshot", dir.file("shot.png") }, dir.file("shot.png"), "File too large" },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(write_file(c.path, old_png));
        Names before = names_in(dir.path());
        RunResult r = run_limited(c.args, 512, env);
        EXPECT_NE(r.code, 0) << c.writer;
        EXPECT_LT(r.code, 128) << c.writer << " ended by a signal";
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.writer << ": " << r.out;
        EXPECT_EQ(read_file(c.path), old_png) << c.writer;
        EXPECT_EQ(names_in(dir.path()), before) << c.writer << " left something beside the file";

        // Without the limit the picture replaces a private file and keeps
        // its mode.
        ASSERT_EQ(chmod(c.path.c_str(), 0600), 0);
        r = run_limited(c.args, 0, env);
        EXPECT_EQ(r.code, 0) << c.writer << r.out;
        EXPECT_NE(read_file(c.path), old_png) << c.writer;
        EXPECT_EQ(mode_of(c.path), 0600u) << c.writer;
        unlink(c.path.c_str());
    }

    // Names up to the file system's limit, the last one included, new and
    // replaced.
    for (size_t len : { size_t(237), size_t(255) }) {
        std::string name = dir.file(std::string(len - 4, 'n') + ".png");
        for (const char* text : { "new", "replaced" })
            EXPECT_TRUE(bool(files::write_file(name, text, files::Link::Replace, files::Make::Shared))) << len;
        EXPECT_EQ(read_file(name), "replaced");
        RunResult r = run_exe({ "--render-icon", "16", name }, env);
        EXPECT_EQ(r.code, 0) << len << r.out;
        unlink(name.c_str());
    }
    std::string too_long = dir.file(std::string(256, 'n'));
    files::Written w = files::write_file(too_long, "x", files::Link::Replace, files::Make::Shared);
    EXPECT_EQ(w.reason(), strerror(ENAMETOOLONG));

    // Created files follow the umask, never executable; a private one is
    // the user's alone; a file replaced keeps its mode; a link the user
    // opened is written through, one at our output replaced.
    mode_t old_mask = umask(027);
    struct Mode {
        const char* name;
        files::Link link;
        files::Make make;
        mode_t before; // 0: no file there
        mode_t after;
    };
    const Mode modes[] = {
        { "shared", files::Link::Replace, files::Make::Shared, 0, 0640 },
        { "private", files::Link::Replace, files::Make::Private, 0, 0600 },
        { "kept", files::Link::Replace, files::Make::Shared, 0751, 0751 },
        { "kept private", files::Link::Follow, files::Make::Shared, 0600, 0600 },
    };
    for (const Mode& m : modes) {
        std::string path = dir.file(m.name);
        if (m.before) {
            ASSERT_TRUE(write_file(path, "old"));
            ASSERT_EQ(chmod(path.c_str(), m.before), 0);
        }
        EXPECT_TRUE(bool(files::write_file(path, "new", m.link, m.make))) << m.name;
        EXPECT_EQ(mode_of(path), m.after) << m.name;
    }
    BinImage img;
    ASSERT_TRUE(write_file(dir.file("raw"), "\x90\xC3"));
    ASSERT_EQ(chmod(dir.file("raw").c_str(), 0777), 0);
    ASSERT_TRUE(dis::load_image(img, dir.file("raw")));
    // A copy under a new name takes the program's mode, less the umask.
    ASSERT_TRUE(img.save(dir.file("raw copy")));
    EXPECT_EQ(mode_of(dir.file("raw copy")), 0750u);
    umask(old_mask);

    ASSERT_TRUE(write_file(dir.file("target"), "old"));
    ASSERT_EQ(symlink("target", dir.file("opened").c_str()), 0);
    ASSERT_EQ(symlink("target", dir.file("output").c_str()), 0);
    ASSERT_TRUE(bool(files::write_file(dir.file("opened"), "through", files::Link::Follow, files::Make::Shared)));
    EXPECT_EQ(read_file(dir.file("target")), "through");
    EXPECT_TRUE(is_link(dir.file("opened")));
    ASSERT_TRUE(bool(files::write_file(dir.file("output"), "mine", files::Link::Replace, files::Make::Shared)));
    EXPECT_EQ(read_file(dir.file("target")), "through");
    EXPECT_EQ(read_file(dir.file("output")), "mine");
    // A relative link to a file not made yet makes it beside the link.
    ASSERT_EQ(symlink("later", dir.file("ahead").c_str()), 0);
    ASSERT_TRUE(bool(files::write_file(dir.file("ahead"), "made", files::Link::Follow, files::Make::Shared)));
    EXPECT_EQ(read_file(dir.file("later")), "made");
    EXPECT_TRUE(is_link(dir.file("ahead")));
    // A binary the user opened is written through the link as a source is.
    ASSERT_TRUE(img.save(dir.file("opened")));
    EXPECT_EQ(read_file(dir.file("target")), "\x90\xC3");
    EXPECT_TRUE(is_link(dir.file("opened")));
}

// Faults mended: "--disasm FILE > /dev/full" exited 0 and "--disasm-source"
// exited 2 without a word. A write to standard output that fails ends
// every headless mode with a message and exit 1.
TEST(Files, OutputThatCannotBeWrittenFails)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("code.bin"), "\x90\x90\xC3"));
    const std::string exe = "'" + exe_path() + "' ";
    for (const char* args : { "--disasm ./code.bin 64", "--disasm-source ./code.bin 64", "--version",
                                     "--build ./missing.asm" }) {
        RunResult r = sh("XDG_CONFIG_HOME=./cfg " + exe + args + " > /dev/full", dir.path());
        EXPECT_EQ(r.code, 1) << args;
        EXPECT_NE(r.err.find(strerror(ENOSPC)), std::string::npos) << args << ": " << r.err;
    }
}

// Fault mended: "--build" deleted the working program before the new one
// was written: on a full disk it was gone and the build "FAILED". The old
// output stays until the new one is whole, and the failure says why.
TEST(Files, BuildKeepsTheOldOutputUntilTheNewOneIsWhole)
{
    if (tc::find_tool("nasm").empty() || tc::find_tool("ld").empty())
        GTEST_SKIP() << "nasm and ld are needed";
    TempDir dir;
    const std::string disk = dir.file("disk"), config = dir.file("config");
    mkdir(disk.c_str(), 0700);
    mkdir(config.c_str(), 0700);
    const std::string old_program = "the program that worked";
    // A small disk of its own, filled up, in a mount namespace of its own.
    std::string report = run_in_child({}, [&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("none", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("skip: ") + strerror(errno);
        write_file(disk + "/g.asm", "global _start\n_start:\n    mov eax, 60\n    xor edi, edi\n    syscall\n");
        write_file(disk + "/g", old_program);
        int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char block[512] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        while (write(fd, block, 1) > 0) {
        }
        close(fd);
        RunResult r = run_exe({ "--build", disk + "/g.asm", "elf64" }, { "XDG_CONFIG_HOME=" + config });
        return std::to_string(r.code) + "\n" + read_file(disk + "/g") + "\n" + r.out + r.err;
    });
    if (report.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << "no private mount: " << report;
    std::istringstream in(report);
    std::string code, program;
    std::getline(in, code);
    std::getline(in, program);
    EXPECT_EQ(code, "1") << report;
    EXPECT_EQ(program, old_program) << report;
    EXPECT_NE(report.find("cannot write: " + std::string(strerror(ENOSPC))), std::string::npos) << report;
}

// Fault mended: a build into a folder with the set-group-id bit renamed
// its output in from the work folder, so it kept the user's group. It gets
// the group a file made in that folder gets, and no set-id bit.
TEST(Files, BuildOutputInASetGroupIdFolderTakesTheFolderGroup)
{
    if (tc::find_tool("nasm").empty() || tc::find_tool("ld").empty())
        GTEST_SKIP() << "nasm and ld are needed";
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to give a folder another group";
    TempDir dir;
    const std::string shared = dir.file("shared");
    const gid_t group = 65534;
    ASSERT_EQ(mkdir(shared.c_str(), 0775), 0);
    ASSERT_EQ(chown(shared.c_str(), uid_t(-1), group), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    ASSERT_TRUE(write_file(shared + "/p.asm", "global _start\n_start:\n    mov eax, 60\n    syscall\n"));
    ASSERT_TRUE(write_file(shared + "/boot.asm", "org 0x7c00\njmp $\n"));
    const mode_t mask = umask(022); // read back at once: the test runs alone
    umask(mask);
    const mode_t made = 0666 & ~mask;
    struct Case {
        const char* args[2];
        const char* output;
        mode_t mode; // what the tool's own create gives, under the umask
    } cases[] = {
        { { "shared/p.asm", "elf64" }, "shared/p", mode_t(made | (made & 0444) >> 2) },
        { { "shared/boot.asm", "bin" }, "shared/boot.bin", made },
    };
    for (const Case& c : cases) {
        RunResult r = run_exe({ "--build", c.args[0], c.args[1] }, { "XDG_CONFIG_HOME=" + dir.file("config") },
                              dir.path());
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        struct stat st {};
        ASSERT_EQ(stat(dir.file(c.output).c_str(), &st), 0) << c.output;
        EXPECT_EQ(st.st_gid, group) << c.output;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.output;
    }
}

// Fault mended: saving a file with a second name (a hard link) replaced
// it, so the other name kept the old text and the link count fell to 1.
// The writer now writes such a file in place, only once the whole new text
// is safe on disk beside it: on a full disk or under a size limit the old
// text stays under both names and nothing is left beside.
TEST(Files, FilesWithSeveralNamesAreWrittenInPlace)
{
    TempDir dir;
    const std::string disk = dir.file("disk");
    mkdir(disk.c_str(), 0700);
    std::string report = run_in_child({}, [&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("none", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("skip: ") + strerror(errno);
        signal(SIGXFSZ, SIG_IGN);
        std::string out;
        const struct {
            const char* name;
            std::string text;
            rlim_t limit;
        } cases[] = {
            { "fits", "new text\n", RLIM_INFINITY },
            { "shorter", "new\n", RLIM_INFINITY },
            { "no room for the copy", std::string(80 << 10, 'n'), RLIM_INFINITY },
            { "room for the copy alone", std::string(40 << 10, 'n'), RLIM_INFINITY },
            { "size limit", std::string(8192, 'l'), 4096 },
        };
        for (const auto& c : cases) {
            const std::string f = disk + "/f.asm", g = disk + "/g.asm";
            unlink(f.c_str());
            unlink(g.c_str());
            write_file(f, "old text\n");
            chmod(f.c_str(), 0640);
            link(f.c_str(), g.c_str());
            struct stat before {}, after {};
            stat(f.c_str(), &before);
            rlimit was {};
            getrlimit(RLIMIT_FSIZE, &was);
            rlimit lim { c.limit, was.rlim_max };
            setrlimit(RLIMIT_FSIZE, &lim);
            files::Written w = files::write_file(f, c.text, files::Link::Follow, files::Make::Shared);
            setrlimit(RLIMIT_FSIZE, &was);
            stat(f.c_str(), &after);
            bool same = after.st_ino == before.st_ino && after.st_nlink == 2 && (after.st_mode & 07777) == 0640;
            out += std::string(c.name) + ": " + (w ? "written" : w.reason()) + ", f " +
                   (read_file(f) == c.text ? "new" : read_file(f) == "old text\n" ? "old" : "broken") + ", g " +
                   (read_file(g) == read_file(f) ? "same" : "differs") + ", " + (same ? "one file" : "replaced") +
                   ", " + std::to_string(names_in(disk).size()) + " names\n";
        }
        return out;
    });
    if (report.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << "no private mount: " << report;
    EXPECT_EQ(report, "fits: written, f new, g same, one file, 2 names\n"
                      "shorter: written, f new, g same, one file, 2 names\n"
                      "no room for the copy: " + std::string(strerror(ENOSPC)) + ", f old, g same, one file, 2 names\n"
                      "room for the copy alone: " + std::string(strerror(ENOSPC)) + ", f old, g same, one file, 2 names\n"
                      "size limit: " + std::string(strerror(EFBIG)) + ", f old, g same, one file, 2 names\n");
}
