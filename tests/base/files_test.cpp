#include "base/files.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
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

// The names of the entries of the watched directory that were opened since the watch began.
std::set<std::string> opened_names(int inotify_fd) {
    std::set<std::string> out;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(inotify_fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if ((event->mask & IN_OPEN) && event->len > 0) out.insert(event->name);
            p += sizeof(inotify_event) + event->len;
        }
    }
    return out;
}

// Whether the thread `tid` of this process is inside openat(2) right now;
// nothing where the kernel does not tell (no /proc/<tid>/syscall, as in some
// sandboxes).
std::optional<bool> blocked_in_open(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(in >> number)) return std::nullopt;
    return number == SYS_openat;
}

// Catches a stale-temp cleanup that opens a FIFO or a device node named like a temporary file (waking a writer
// blocked on the FIFO), or removes one; an old regular leftover still goes.
TEST(StaleTemporaries, SpecialFilesAreNeitherOpenedNorRemoved) {
    using namespace std::chrono_literals;
    TempDir tmp;
    const fs::path fifo = tmp / ".travena-fifo01";
    const fs::path device = tmp / ".travena-dev001";
    const fs::path leftover = tmp / ".travena-file01";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The numbers of /dev/null; creating a device node needs root.
    const bool have_device = ::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
    spit(leftover, "{}");
    std::vector<fs::path> special{fifo};
    if (have_device) special.push_back(device);
    for (const fs::path& p : special) ASSERT_TRUE(set_age(p, 11min)) << p;
    ASSERT_TRUE(set_age(leftover, 11min));

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tmp.path().c_str(), IN_OPEN), 0);

    // open(O_WRONLY) on a FIFO blocks until some reader opens it.
    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> writer_woke{false};
    std::thread writer([&] {
        writer_tid = ::gettid();
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        writer_woke = true;
        if (fd >= 0) ::close(fd);
    });
    auto release_writer = [&] {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (reader >= 0) ::close(reader);
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (writer_tid == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::optional<bool> in_open = blocked_in_open(writer_tid);
    while (in_open == false && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        in_open = blocked_in_open(writer_tid);
    }
    // Without the kernel's word the writer gets a moment to reach open(2);
    // the inotify check below does not depend on it.
    if (!in_open) std::this_thread::sleep_for(200ms);
    if (in_open == false || writer_woke) {
        release_writer();
        FAIL() << "the writer never waited in open(2)";
    }

    remove_stale_temporaries(tmp.path(), kTempFilePrefix, kStaleTempAge);
    const std::set<std::string> opened = opened_names(watch);
    ::close(watch);
    // A reader's open wakes the writer at once; a second is ample for it to get there.
    std::this_thread::sleep_for(1s);
    const bool woke_by_cleanup = writer_woke;
    release_writer();

    EXPECT_FALSE(woke_by_cleanup);
    for (const fs::path& p : special) {
        EXPECT_FALSE(opened.contains(p.filename().string())) << p;
        std::error_code ec;
        EXPECT_TRUE(fs::exists(fs::symlink_status(p, ec))) << p;
    }
    EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
