#include "base/files.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> temp_leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".travena-")) out.push_back(e.path().filename().string());
    return out;
}

class CurrentDir {
public:
    explicit CurrentDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~CurrentDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Catches a read of an import or configuration file that hangs on a FIFO, reads a link to /dev/zero without
// end, loads a file far above the cap, or gives no clear error for them; a symlinked regular file still reads.
TEST(ReadFile, OnlyRegularFilesWithinTheCap) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", tmp / "zero.json");
    spit(tmp / "huge.json", "{}");
    ASSERT_EQ(::truncate((tmp / "huge.json").c_str(), 300LL << 20), 0);
    spit(tmp / "small.json", "{\"a\": 1}");
    fs::create_symlink(tmp / "small.json", tmp / "link.json");

    const std::tuple<const char*, int, std::string> refused[] = {
        {"fifo.json", 0, "keine reguläre Datei: \"" + (tmp / "fifo.json").string() + "\""},
        {"zero.json", 0, "keine reguläre Datei: \"" + (tmp / "zero.json").string() + "\""},
        {"huge.json", EFBIG, "Datei größer als 64 MiB: \"" + (tmp / "huge.json").string() + "\""},
    };
    for (const auto& [name, code, text] : refused) {
        auto read = read_file(tmp / name);
        ASSERT_FALSE(read) << name;
        EXPECT_EQ(read.error().code, code) << name;
        EXPECT_EQ(read.error().description, text);
    }
    EXPECT_EQ(read_file(tmp / "link.json"), std::string("{\"a\": 1}"));
    auto over = read_file(tmp / "small.json", 7);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, EFBIG);
    EXPECT_EQ(read_file(tmp / "small.json", 8), std::string("{\"a\": 1}"));
}

// Catches missing parent directories, wrong modes and temporary files left behind.
TEST(AtomicWrite, CreatesMissingDirectoriesPrivately) {
    TempDir tmp;
    ::umask(022);
    fs::path target = tmp / "a/b/file.json";
    ASSERT_TRUE(atomic_write(target, "hello"));
    EXPECT_EQ(slurp(target), "hello");
    EXPECT_EQ(file_mode(tmp / "a"), 0700u);
    EXPECT_EQ(file_mode(tmp / "a/b"), 0700u);
    EXPECT_EQ(file_mode(target), 0600u);
    EXPECT_TRUE(temp_leftovers(tmp / "a/b").empty());

    ASSERT_TRUE(atomic_write(target, ""));
    EXPECT_EQ(slurp(target), "");
}

// Catches a bare file name resolved against anything but the working directory.
TEST(AtomicWrite, BareNameUsesTheWorkingDirectory) {
    TempDir tmp;
    CurrentDir cd(tmp.path());
    ASSERT_TRUE(atomic_write("plain.txt", "x"));
    EXPECT_EQ(slurp(tmp / "plain.txt"), "x");
}

// Catches writing through a link instead of replacing it.
TEST(AtomicWrite, ReplacesASymlinkAndLeavesItsTarget) {
    TempDir tmp;
    spit(tmp / "real", "old");
    fs::create_symlink(tmp / "real", tmp / "link");
    ASSERT_TRUE(atomic_write(tmp / "link", "new"));
    EXPECT_FALSE(fs::is_symlink(tmp / "link"));
    EXPECT_EQ(slurp(tmp / "link"), "new");
    EXPECT_EQ(slurp(tmp / "real"), "old");
}

// Catches a failed write that damages the target, leaves its temporary file,
// or names the temporary file (gone by then, and never chosen by the user)
// instead of the target in its error.
TEST(AtomicWrite, FailureLeavesTargetAndNoTemporaryFile) {
    TempDir tmp;
    fs::path target = tmp / "settings.json";
    spit(target, "old content");
    {
        FileSizeLimit limit(4);
        auto result = atomic_write(target, std::string(100, 'x'));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, EFBIG);
        EXPECT_EQ(result.error().description, os_error_text(EFBIG) + " at path \"" + target.string() + "\"");
    }
    EXPECT_EQ(slurp(target), "old content");
    EXPECT_TRUE(temp_leftovers(tmp.path()).empty());

    // A directory where the file should be: the rename fails.
    fs::create_directory(tmp / "dir.json");
    spit(tmp / "dir.json/inner", "keep");
    auto onto_dir = atomic_write(tmp / "dir.json", "x");
    ASSERT_FALSE(onto_dir);
    EXPECT_EQ(onto_dir.error().description,
              os_error_text(EISDIR) + " at path \"" + (tmp / "dir.json").string() + "\"");
    EXPECT_TRUE(temp_leftovers(tmp.path()).empty());
    EXPECT_EQ(slurp(tmp / "dir.json/inner"), "keep");

    // A regular file where the directory should be.
    spit(tmp / "notadir", "");
    EXPECT_FALSE(atomic_write(tmp / "notadir/x.json", "x"));
}

// Catches a backup name that reuses a taken name or skips the numbering.
TEST(Backup, NumbersTakenNamesAndCopiesBytes) {
    TempDir tmp;
    fs::path damaged = tmp / "settings.json";
    spit(damaged, "{broken");
    // Occupy the names of this second and the next, so whichever second the
    // backup takes, its plain and "-1" names are taken.
    long long now = std::time(nullptr);
    for (long long s : {now, now + 1}) {
        spit(damaged.string() + ".bak-" + timestamp_suffix_at(s), "a");
        spit(damaged.string() + ".bak-" + timestamp_suffix_at(s) + "-1", "b");
    }
    auto backup = backup_damaged_file(damaged);
    ASSERT_TRUE(backup);
    EXPECT_TRUE(backup->string().ends_with("-2")) << backup->string();
    EXPECT_EQ(slurp(*backup), "{broken");
    EXPECT_EQ(slurp(damaged), "{broken");
}

// Catches a partial backup left on disk looking like a valid one.
TEST(Backup, FailedWriteRemovesThePartialCopy) {
    TempDir tmp;
    fs::path damaged = tmp / "connections.json";
    spit(damaged, std::string(1000, 'z'));
    {
        FileSizeLimit limit(10);
        EXPECT_FALSE(backup_damaged_file(damaged));
    }
    int files = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) files += e.path() != damaged;
    EXPECT_EQ(files, 0);
    EXPECT_FALSE(backup_damaged_file(tmp / "missing.json"));
}

// Catches wrong calendar arithmetic or padding in backup names.
TEST(Backup, TimestampSuffix) {
    EXPECT_EQ(timestamp_suffix_at(0), "19700101-000000");
    EXPECT_EQ(timestamp_suffix_at(-100), "19700101-000000");
    EXPECT_EQ(timestamp_suffix_at(951782400), "20000229-000000");
    EXPECT_EQ(timestamp_suffix_at(1798761599), "20261231-235959");
    EXPECT_EQ(timestamp_suffix().size(), 15u);
}

// Catches a mode repair that follows links, compares special bits, or complains.
TEST(FileMode, RepairsOnlyWhatDiffers) {
    TempDir tmp;
    ensure_file_mode(tmp / "missing", 0600);
    spit(tmp / "f", "");
    fs::permissions(tmp / "f", fs::perms(0644));
    ensure_file_mode(tmp / "f", 0600);
    EXPECT_EQ(file_mode(tmp / "f"), 0600u);

    spit(tmp / "target", "");
    fs::permissions(tmp / "target", fs::perms(0644));
    fs::create_symlink(tmp / "target", tmp / "link");
    ensure_file_mode(tmp / "link", 0600);
    EXPECT_EQ(file_mode(tmp / "target"), 0644u);

    spit(tmp / "suid", "");
    ::chmod((tmp / "suid").c_str(), 04600);
    ensure_file_mode(tmp / "suid", 0600);
    EXPECT_EQ(file_mode(tmp / "suid"), 04600u);

    fs::create_directory(tmp / "d");
    fs::permissions(tmp / "d", fs::perms(0755));
    ensure_file_mode(tmp / "d", 0700);
    EXPECT_EQ(file_mode(tmp / "d"), 0700u);
}

// Catches a torn or mixed file after a crash in the middle of a save.
TEST(AtomicWrite, KilledWriterLeavesOldOrNewContent) {
    TempDir tmp;
    fs::path target = tmp / "connections.json";
    const std::string a = nlohmann::json{{"content", std::string(200000, 'a')}}.dump();
    const std::string b = nlohmann::json{{"content", std::string(300000, 'b')}}.dump();
    ASSERT_TRUE(atomic_write(target, a));
    for (int round = 0; round < 40; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)atomic_write(target, i % 2 ? a : b);
        }
        ::usleep(static_cast<useconds_t>(2000 + (round * 977) % 15000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string now = slurp(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        EXPECT_TRUE(nlohmann::json::accept(now));
    }
    // Killed writers may leave their temporary file behind, never the target torn.
}

}  // namespace
