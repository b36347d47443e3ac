#include "base/files.hpp"

#include "base/random.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
    char buffer[256];
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

namespace {

IoError os_error(int code) { return {code, os_error_text(code)}; }

IoError os_error_at(int code, const fs::path& path) {
    return {code, os_error_text(code) + " at path \"" + path.string() + "\""};
}

// Closes the descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release_close() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

IoResult create_directories_0700(const fs::path& dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return {};
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        if (auto r = create_directories_0700(parent); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_at(errno, dir));
    return {};
}

}  // namespace

namespace {

enum class Publish { Replace, NoReplace };

bool publish(const fs::path& temp, const fs::path& path, Publish how) {
    if (how == Publish::Replace) return ::rename(temp.c_str(), path.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: link(2) refuses an existing name
    // just the same.
    if (::link(temp.c_str(), path.c_str()) != 0) return false;
    ::unlink(temp.c_str());
    return true;
}

IoResult write_and_publish(const fs::path& path, std::string_view bytes, Publish how, std::string_view temp_prefix) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    if (auto r = create_directories_0700(dir); !r) return r;

    // O_EXCL|O_NOFOLLOW: a name that appeared meanwhile, or a planted link, is
    // never opened; 0600 from the start so the content is never readable by
    // others, whatever the umask.
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 65536; ++attempt) {
        temp = dir / (std::string(temp_prefix) + random_alnum(kTempFileRandomChars));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
    }
    // Every error names the file the caller asked for: the temporary file's
    // name means nothing to the user and is gone once this returns.
    if (fd < 0) {
        if (errno == EEXIST) return std::unexpected(IoError{EEXIST, "too many temporary files exist at path \"" + dir.string() + "\""});
        return std::unexpected(os_error_at(errno, path));
    }
    Fd file(fd);
    auto fail = [&](IoError error) -> IoResult {
        file.reset();
        ::unlink(temp.c_str());
        return std::unexpected(std::move(error));
    };
    // Tells remove_stale_temporaries that this file is still being written;
    // the lock goes with the descriptor, also when the process dies.
    (void)::flock(file.get(), LOCK_EX | LOCK_NB);
    if (::fchmod(file.get(), 0600) != 0) return fail(os_error_at(errno, path));
    int error = 0;
    if (!write_all(file.get(), bytes, error)) return fail(os_error_at(error, path));
    if (::fsync(file.get()) != 0) return fail(os_error_at(errno, path));
    if (!publish(temp, path, how)) return fail(os_error_at(errno, path));
    file.release_close();

    // The rename is durable only once the directory is flushed; a failure here
    // cannot undo the replacement, so the write still counts.
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.valid()) ::fsync(dir_fd.get());
    return {};
}

}  // namespace

IoResult atomic_write(const fs::path& path, std::string_view bytes, std::string_view temp_prefix) {
    return write_and_publish(path, bytes, Publish::Replace, temp_prefix);
}

IoResult atomic_write_new(const fs::path& path, std::string_view bytes, std::string_view temp_prefix) {
    return write_and_publish(path, bytes, Publish::NoReplace, temp_prefix);
}

namespace {

bool is_temp_name(std::string_view name, std::string_view temp_prefix) {
    if (name.size() != temp_prefix.size() + kTempFileRandomChars || !name.starts_with(temp_prefix)) return false;
    for (char c : name.substr(temp_prefix.size()))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

void remove_stale_temporaries(const fs::path& dir, std::string_view temp_prefix, std::chrono::seconds min_age) {
    if (temp_prefix.empty()) return;
    Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) return;
    DIR* listing = ::fdopendir(::dup(dir_fd.get()));
    if (!listing) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name(entry->d_name);
        if (is_temp_name(name, temp_prefix)) names.emplace_back(name);
    }
    ::closedir(listing);
    const auto now = std::chrono::system_clock::now();
    for (const std::string& name : names) {
        // The type is checked before opening: merely opening a FIFO for
        // reading wakes a writer blocked on it, and opening a device node can
        // act on the device.
        struct stat seen;
        if (::fstatat(dir_fd.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            seen.st_uid != ::geteuid())
            continue;
        Fd file(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.valid()) continue;
        // Only the file that was checked: another may have taken the name in between.
        struct stat st;
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != seen.st_ino ||
            st.st_dev != seen.st_dev || st.st_uid != ::geteuid())
            continue;
        const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
        if (now - changed < min_age) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        // Only the file that was checked: the name may have been published
        // and taken by a new file meanwhile.
        struct stat now_at;
        if (::fstatat(dir_fd.get(), name.c_str(), &now_at, AT_SYMLINK_NOFOLLOW) != 0 || now_at.st_ino != st.st_ino ||
            now_at.st_dev != st.st_dev)
            continue;
        ::unlinkat(dir_fd.get(), name.c_str(), 0);
    }
}

std::string timestamp_suffix_at(long long seconds) {
    if (seconds < 0) seconds = 0;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string timestamp_suffix() { return timestamp_suffix_at(static_cast<long long>(std::time(nullptr))); }

std::expected<std::string, IoError> read_file(const fs::path& path, std::size_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(os_error(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{0, "keine reguläre Datei: \"" + path.string() + "\""});
    const auto too_large = [&] {
        return IoError{EFBIG, "Datei größer als " + std::to_string(max_bytes >> 20) + " MiB: \"" + path.string() + "\""};
    };
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) return std::unexpected(too_large());
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::unexpected(too_large());
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<fs::path, IoError> backup_damaged_file(const fs::path& path) {
    const std::string stamp = timestamp_suffix();
    fs::path candidate;
    for (unsigned long long n = 0;; ++n) {
        std::string name = path.string();
        name.append(".bak-").append(stamp);
        if (n > 0) name.append("-").append(std::to_string(n));
        candidate = name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) != 0) break;
    }
    auto content = read_file(path);
    if (!content) return std::unexpected(content.error());

    Fd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(os_error(errno));
    int error = 0;
    bool ok = write_all(fd.get(), *content, error);
    if (ok && ::fsync(fd.get()) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && fd.release_close() != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        // A partial copy must not stay behind looking like a valid backup.
        fd.reset();
        ::unlink(candidate.c_str());
        return std::unexpected(os_error(error));
    }
    return candidate;
}

void ensure_file_mode(const fs::path& path, unsigned mode) {
    // Work on the object itself through a descriptor: a link swapped in after
    // the check cannot redirect the change.
    Fd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) return;
    if ((st.st_mode & 0777) == (mode & 0777)) return;
    std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    (void)::chmod(proc.c_str(), mode);
}
