#include "core/askpass/private_dir.hpp"
#include "base/files.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

std::string error_text(const CoreResult<fs::path>& result) {
    return result ? std::string("<success>") : result.error().text;
}

// A pid that certainly belonged to no running process a moment ago.
pid_t dead_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

// Catches a directory created with the umask's bits instead of exactly 0700.
TEST(PrivateDir, CreatesADirectoryOnlyTheOwnerCanEnter) {
    TempDir tmp;
    Umask mask(0);
    auto dir = askpass::create_private_dir(tmp.path(), "travena-1");
    ASSERT_TRUE(dir) << error_text(dir);
    EXPECT_EQ(*dir, tmp / "travena-1");
    EXPECT_EQ(file_mode(*dir), 0700u);
}

// Catches a leftover own directory whose old contents (an old socket) survive.
TEST(PrivateDir, ReplacesAnOwnDirectoryOfTheSameName) {
    TempDir tmp;
    fs::create_directory(tmp / "travena-1");
    fs::permissions(tmp / "travena-1", fs::perms::all);
    spit(tmp / "travena-1/askpass.sock", "old");
    auto dir = askpass::create_private_dir(tmp.path(), "travena-1");
    ASSERT_TRUE(dir) << error_text(dir);
    EXPECT_TRUE(fs::is_empty(*dir));
    EXPECT_EQ(file_mode(*dir), 0700u);
}

// Catches taking over something at the directory's place that is not our own
// directory: a file, a link to a directory, or another user's directory.
TEST(PrivateDir, RefusesAnythingButAnOwnDirectoryAtThePlace) {
    TempDir tmp;
    spit(tmp / "file", "x");
    fs::create_directory(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "link");
    fs::create_directory(tmp / "foreign");
    ASSERT_EQ(::chown((tmp / "foreign").c_str(), 65534, 65534), 0);
    for (const char* name : {"file", "link", "foreign"}) {
        auto dir = askpass::create_private_dir(tmp.path(), name);
        ASSERT_FALSE(dir) << name;
        EXPECT_EQ(dir.error(), CoreError::PasswordLoginUnavailable((tmp / name).string() + " ist kein eigenes Verzeichnis"));
    }
    EXPECT_TRUE(fs::is_regular_file(tmp / "file"));
    EXPECT_TRUE(fs::is_symlink(tmp / "link"));
    EXPECT_TRUE(fs::is_directory(tmp / "foreign"));
}

// Catches a directory without owner write permission being used (the socket
// could not be created in it) instead of being refused and removed.
TEST(PrivateDir, AUmaskThatTakesAwayOwnerBitsIsRefused) {
    TempDir tmp;
    Umask mask(0277);
    auto dir = askpass::create_private_dir(tmp.path(), "travena-1");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), CoreError::PasswordLoginUnavailable((tmp / "travena-1").string() + " hat falsche Rechte"));
    EXPECT_FALSE(fs::exists(tmp / "travena-1"));
}

// Catches a missing runtime directory reported as anything but the path and
// the system's reason.
TEST(PrivateDir, OtherCreationFailuresNameTheDirectoryAndTheReason) {
    TempDir tmp;
    auto dir = askpass::create_private_dir(tmp / "missing", "travena-1");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text, (tmp / "missing/travena-1").string() + ": " + os_error_text(ENOENT));
}

// Catches stale-directory clean-up that removes a live instance's directory,
// another user's, a link, an unrelated name, or leaves a dead instance's.
TEST(StaleDirs, RemovesOnlyOwnDirectoriesOfDeadProcesses) {
    TempDir tmp;
    const std::string dead = std::to_string(dead_pid());
    const std::string own = std::to_string(::getpid());
    struct Entry {
        std::string name;
        bool removed;
    };
    const Entry entries[] = {
        {"travena-" + dead, true},
        {"travena-" + dead + "-3", true},
        {"travena-" + dead + "-", true},
        {"travena-1", false},                // init is alive
        {"travena-" + own, false},           // this process
        {"travena-" + own + "-2", false},
        {"travena-" + dead + "x", false},    // letters after the pid
        {"travena-" + dead + "-3a", false},
        {"travena-abc", false},
        {"travena-", false},
        {"travena-99999999999", false},      // no 32-bit pid
        {"other-" + dead, false},
        {"travena-" + dead + "-7", false},   // becomes another user's below
        {"travena-" + dead + "-8", false},   // becomes a link below
        {"travena-" + dead + "-9", false},   // becomes a file below
    };
    for (const auto& e : entries) {
        if (e.name.ends_with("-8") || e.name.ends_with("-9")) continue;
        fs::create_directory(tmp / e.name);
        spit(tmp / e.name / "askpass.sock", "x");
    }
    ASSERT_EQ(::chown((tmp / ("travena-" + dead + "-7")).c_str(), 65534, 65534), 0);
    fs::create_directory(tmp / "target");
    fs::create_directory_symlink(tmp / "target", tmp / ("travena-" + dead + "-8"));
    spit(tmp / ("travena-" + dead + "-9"), "x");

    askpass::remove_stale_dirs(tmp.path());

    for (const auto& e : entries)
        EXPECT_EQ(fs::exists(fs::symlink_status(tmp / e.name)), !e.removed) << e.name;
    EXPECT_TRUE(fs::exists(tmp / "target"));
}
