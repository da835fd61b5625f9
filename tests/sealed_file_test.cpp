// Sealed blobs (known answers, tampering) and sealed files on disk
// (atomic replacement, failed writes, broken seals moved aside).
#include "base/logger.h"
#include "base/save_crypt.h"
#include "base/sealed_file.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstring>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <tuple>

using namespace testutil;
using crypto::ReadResult;

namespace {

// Turns pairs of hex digits into raw bytes, e.g. "1a90" gives 0x1a and 0x90; the loop needs both
// digits of a pair, so a trailing odd digit is dropped, and std::stoi throws on a pair that is not
// hex.
std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Five bytes that open every sealed blob: four magic bytes, then the version byte at index 4,
// which the tests change to 2 or 7 to see how decrypt and looks_sealed treat it.
const std::string kHeader("QXFA\x01", 5);

// "font=100\n" sealed with an all-zero nonce: header, nonce, tag, ciphertext.
std::string known_blob()
{
    // 5 header bytes, 24 nonce bytes, a 16-byte tag and 9 ciphertext bytes (one per character of
    // the text) make 54 bytes, so the fixed part before the ciphertext is 45 bytes, the size the
    // round-trip test expects as kHeaderSize.
    return kHeader + std::string(24, '\0') + unhex("1a90ae07985c9da2dfb8cc27c12a547d") + unhex("32cbda022dadcdeae6");
}

using Names = std::vector<std::string>;

} // namespace

TEST(Crypt, KnownKeyKnownSealAndTampering)
{
    uint8_t key[crypto::kKeySize];
    // derive_key gets no input here, so the key is fixed; pinning its bytes catches any change to
    // the derivation, which would also change every blob it seals.
    crypto::derive_key(key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), sizeof key),
        unhex("f125182000fa8aa01af4c61b856057ab6c50cf8f7f8073ee4015c75179bdf9be"));
    const std::string blob = known_blob();
    EXPECT_EQ(crypto::decrypt(blob, nullptr), ReadResult::Ok);
    std::string version2 = blob;
    // Only the version byte changes, and the blob must then count as tampered, so the version
    // takes part in the check.
    version2[4] = 2;
    // Each row holds input, expected result and expected output; only the empty input is NotFound,
    // while a truncated blob, one with a byte appended and a 44-byte blob one short of the 45-byte
    // minimum are all Tampered.
    const std::tuple<std::string, ReadResult, std::string> cases[] = {
        { blob, ReadResult::Ok, "font=100\n" },
        { version2, ReadResult::Tampered, "" },
        { blob.substr(0, blob.size() - 1), ReadResult::Tampered, "" },
        { blob + "x", ReadResult::Tampered, "" },
        { kHeader + std::string(39, '\0'), ReadResult::Tampered, "" }, // one byte short of a header
        { "", ReadResult::NotFound, "" },
    };
    for (const auto& [input, want, text] : cases) {
        // Starting from "stale" shows that decrypt overwrites the output on success and empties it
        // on every failure.
        std::string plain = "stale";
        EXPECT_EQ(crypto::decrypt(input, &plain), want) << input.size();
        EXPECT_EQ(plain, text);
    }
    // Flips each of the 54 × 8 = 432 bits in turn, magic and nonce included; every single-bit
    // change must be rejected with an emptied output.
    for (size_t byte = 0; byte < blob.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bad = blob, plain = "stale";
            bad[byte] = char(bad[byte] ^ (1 << bit));
            // ASSERT stops at the first bit that gets through instead of reporting hundreds of
            // follow-on failures.
            ASSERT_EQ(crypto::decrypt(bad, &plain), ReadResult::Tampered) << "byte " << byte << " bit " << bit;
            ASSERT_EQ(plain, "");
        }
    }
    // Only the magic and the length make a blob look sealed; the version is not examined.
    EXPECT_TRUE(crypto::looks_sealed(std::string("QXFA\x07", 5) + std::string(40, 'z')));
    EXPECT_FALSE(crypto::looks_sealed(kHeader + std::string(39, '\0')));
    EXPECT_FALSE(crypto::looks_sealed("QXFB" + std::string(41, 'z')));
}

TEST(SealedFile, RoundTripsWithFreshNoncesAndAtomicReplace)
{
    TempDir dir;
    std::string path = dir.file("settings.dat");
    // A short text, one holding a \x1f and a trailing NUL (the explicit length 26 keeps the NUL
    // the literal alone would cut off), and an empty text, which still yields a 45-byte file.
    const std::string texts[] = { "first", std::string("language=de\nrecent=/a\x1f/b\n\0", 26), "" };
    for (const std::string& text : texts) {
        ASSERT_TRUE(sealed::write(path, text));
        // After each write only the target is in the directory, so the temporary file used for the
        // replacement is gone.
        EXPECT_EQ(names_in(dir.path()), Names{ "settings.dat" });
        // b seals the same text in memory, to compare its nonce with the file's and to show both
        // sealing paths produce blobs decrypt accepts.
        std::string a = read_file(path), b = crypto::encrypt(text), plain = "stale";
        // The ciphertext is exactly as long as the text, so "first" gives 45 + 5 = 50 bytes.
        ASSERT_EQ(a.size(), crypto::kHeaderSize + text.size());
        EXPECT_EQ(a.substr(0, 5), kHeader);
        // Bytes 5 to 28 are the nonce; two seals of the same text must differ there, so every seal
        // draws a fresh nonce.
        EXPECT_NE(a.substr(5, 24), b.substr(5, 24));
        // The empty text is exempt because an empty substring is found everywhere.
        EXPECT_TRUE(text.empty() || a.find(text.substr(0, 4)) == std::string::npos); // not stored in the clear
        EXPECT_EQ(sealed::read(path, &plain), sealed::Result::Ok);
        EXPECT_EQ(plain, text);
        EXPECT_EQ(crypto::decrypt(b, &plain), ReadResult::Ok);
        EXPECT_EQ(plain, text);
    }
}


TEST(SealedFile, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    std::string path = dir.file("state.dat");
    ASSERT_TRUE(sealed::write(path, "good"));
    std::string before = read_file(path);

    // A full disk: the file size limit makes every longer write fail.
    {
        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignored,
        // the overflow becomes a failed write call that sealed::write must report.
        auto old_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit old {};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit tiny = old;
        // 10 bytes is below the 48 a sealed "new" needs (45 + 3), so the write cannot complete.
        tiny.rlim_cur = 10;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        bool wrote = sealed::write(path, "new");
        // Limit and handler are restored before any check, so the expectations and later writes
        // run under normal limits.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(wrote);
    }
    // The file is byte for byte what it was, nonce included, so the failed write never touched the
    // target in place.
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(names_in(dir.path()), Names{ "state.dat" }) << "temporary file left behind";

    // The rename fails: the target is a directory that is not empty.
    std::string target = dir.file("busy");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_TRUE(write_file(target + "/inside", "x"));
    EXPECT_FALSE(sealed::write(target, "new"));
    // The failed rename must leave no temporary file beside busy either.
    EXPECT_EQ(names_in(dir.path()), (Names{ "busy", "state.dat" }));
    // write reports false when the parent directories do not exist.
    EXPECT_FALSE(sealed::write(dir.file("no/such/dir/file.dat"), "x"));

    std::string plain;
    EXPECT_EQ(sealed::read(path, &plain), sealed::Result::Ok);
    EXPECT_EQ(plain, "good");
}

// Links planted at the temporary name of old and at the target itself are
// replaced, never written through, and writers side by side never share a
// temporary file.
TEST(SealedFile, PlantedLinksAndConcurrentWriters)
{
    TempDir dir;
    std::string precious = dir.file("precious"), path = dir.file("settings.dat");
    ASSERT_TRUE(write_file(precious, "keep me"));
    // A symlink at the target's name plus ".tmp" leads to precious; writing through that name
    // would overwrite precious.
    ASSERT_EQ(symlink(precious.c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_EQ(symlink(precious.c_str(), path.c_str()), 0);
    ASSERT_TRUE(sealed::write(path, "mine"));
    EXPECT_EQ(read_file(precious), "keep me");
    struct stat st {};
    // lstat examines the name itself instead of following a link, so a regular file here shows the
    // link was swapped for a new file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by the file";
    // No permission bits for group or others may remain.
    EXPECT_EQ(st.st_mode & 077, 0u) << "sealed files are private";

    // Four writers, each many times: every read sees one writer's whole text.
    std::vector<std::thread> writers;
    std::atomic<int> failed { 0 };
    // Writer w writes "writer ", its digit and 1000·w x's: 8, 1008, 2008 and 3008 bytes, a
    // distinct length per writer.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 50; ++i)
                if (!sealed::write(path, "writer " + std::to_string(w) + std::string(1000 * w, 'x')))
                    ++failed;
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    std::string plain;
    ASSERT_EQ(sealed::read(path, &plain), sealed::Result::Ok);
    EXPECT_EQ(plain.rfind("writer ", 0), 0u);
    // plain[7] is the writer digit; a '3' requires 8 + 3000 = 3008 bytes, so a file mixing two
    // writers' texts fails here.
    EXPECT_EQ(plain.size(), 8 + 1000 * size_t(plain[7] - '0'));
    // The ".tmp" name planted earlier is still listed; the concurrent writers left no other names
    // behind.
    EXPECT_EQ(names_in(dir.path()), (Names{ "precious", "settings.dat", "settings.dat.tmp" }));
}

TEST(SealedFile, ReadOutcomes)
{
    TempDir dir;
    std::string flipped = known_blob();
    // Byte 50 lies among the 9 ciphertext bytes after the 45-byte prefix; XOR 0x10 flips its bit
    // 4.
    flipped[50] ^= 0x10;
    struct Case {
        std::string name, content; // no content: no file is written
        sealed::Result want;
    } cases[] = {
        { "absent", "", sealed::Result::Missing },
        { "empty", "", sealed::Result::Missing },
        { "", "", sealed::Result::Unreadable }, // the directory itself: not a file, left alone
        { "short", kHeader + std::string(39, 'a'), sealed::Result::Tampered },
        { "plain", "language=de\nfont=20\n", sealed::Result::Tampered },
        { "flipped", flipped, sealed::Result::Tampered },
    };
    ASSERT_TRUE(write_file(dir.file("empty"), ""));
    for (const auto& c : cases) {
        // An empty name stands for the test directory itself.
        std::string path = c.name.empty() ? dir.path() : dir.file(c.name), plain = "stale";
        if (!c.content.empty()) {
            ASSERT_TRUE(write_file(path, c.content));
        }
        EXPECT_EQ(sealed::read(path, &plain), c.want) << c.name;
        EXPECT_EQ(plain, "");
        // Only a Tampered read moves the file away; "absent" never existed, and every other case
        // stays in place.
        bool moved = c.want == sealed::Result::Tampered;
        EXPECT_EQ(file_exists(path), !moved && c.name != "absent") << c.name;
        // The moved copy keeps the exact bytes that were read.
        EXPECT_EQ(read_file(path + ".manipuliert"), moved ? c.content : "") << c.name;
        // The last 500 log lines must name the moved copy exactly when a file was moved.
        auto log = logger::tail(500);
        std::string note = "seal broken, moved aside: " + path + ".manipuliert";
        auto noted = [&](const std::string& l) { return l.find(note) != std::string::npos; };
        EXPECT_EQ(std::any_of(log.begin(), log.end(), noted), moved) << c.name;
    }
    std::string kept, why;
    // The three-argument read also fills in why the path could not be read.
    EXPECT_EQ(sealed::read(dir.path(), &kept, &why), sealed::Result::Unreadable);
    EXPECT_EQ(why, "not a regular file");

    // Fault mended: a file this user may not read counted as missing, and
    // its caller deleted it unread. It is unreadable, says why, and stays.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to read as nobody";
    // Written as root, and sealed files give others no permission bits, so the unprivileged child
    // cannot open it.
    std::string theirs = dir.file("theirs.rec");
    ASSERT_TRUE(sealed::write(theirs, "their text"));
    // Dropping identity in a child keeps the test process root; the group goes first because once
    // the root user is given up the process may no longer change its groups.
    std::string got = run_in_child({}, [&] {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            return std::string("no nobody");
        std::string plain, note;
        sealed::Result r = sealed::read(theirs, &plain, &note);
        return std::to_string(int(r)) + " " + note + " [" + plain + "]";
    });
    // Unreadable, the text strerror gives for EACCES, and an empty output.
    EXPECT_EQ(got, std::to_string(int(sealed::Result::Unreadable)) + " " + strerror(EACCES) + " []");
    std::string plain;
    // As root the same file still opens, so the failed read left it in place.
    EXPECT_EQ(sealed::read(theirs, &plain), sealed::Result::Ok);
    EXPECT_EQ(plain, "their text");
}

// Each broken file is kept: later ones get numbers, and a link planted at
// a name aside is skipped, not written through.
TEST(SealedFile, EveryBrokenCopyIsKept)
{
    TempDir dir;
    // Moved copies take the target's name plus ".manipuliert", then numbered suffixes.
    std::string path = dir.file("settings.dat"), aside = path + ".manipuliert";
    ASSERT_TRUE(write_file(dir.file("precious"), "keep me"));
    std::string plain;
    for (const char* text : { "first", "second", "third" }) {
        // Plain text is never a valid seal, so each read reports Tampered and moves the file
        // aside.
        ASSERT_TRUE(write_file(path, text));
        EXPECT_EQ(sealed::read(path, &plain), sealed::Result::Tampered);
        // After "second" has gone to ".2", a link at ".3" to precious makes the next move skip
        // that name.
        if (std::string(text) == "second") {
            ASSERT_EQ(symlink(dir.file("precious").c_str(), (aside + ".3").c_str()), 0);
        }
    }
    EXPECT_EQ(read_file(aside), "first");
    EXPECT_EQ(read_file(aside + ".2"), "second");
    // The third copy goes to ".4" because ".3" is occupied.
    EXPECT_EQ(read_file(aside + ".4"), "third");
    EXPECT_EQ(read_file(dir.file("precious")), "keep me");
    // The log names ".4", where the third file really went.
    auto log = logger::tail(500);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [&](const std::string& l) { return l.ends_with("moved aside: " + aside + ".4"); }),
              log.end());
}
