/*
 * Prepares the private directory a broker socket lives in, and sweeps away directories left by
 * brokers whose process is gone. create_private_dir makes runtime_dir/name with mode 0700 for the
 * effective user, replacing an existing directory of that user, and returns the path only after
 * lstat confirms its type, mode and owner. remove_stale_dirs scans runtime_dir for names of the
 * form travena-<pid> or travena-<pid>-<n> and removes those owned by this user whose pid has no
 * /proc entry.
 */
#include "core/askpass/private_dir.hpp"
#include "base/files.hpp"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace askpass {

namespace {

CoreError unavailable(std::string text) { return CoreError::PasswordLoginUnavailable(std::move(text)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The pid of a broker directory name, or none when the name is not one.
std::optional<std::uint32_t> broker_dir_pid(std::string_view name) {
    constexpr std::string_view prefix = "travena-";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    std::size_t digits = 0;
    while (digits < name.size() && is_digit(name[digits])) ++digits;
    if (digits == 0) return std::nullopt;
    std::string_view rest = name.substr(digits);
    if (!rest.empty()) {
        if (rest[0] != '-') return std::nullopt;
        for (char c : rest.substr(1))
            if (!is_digit(c)) return std::nullopt;
    }
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + digits, pid);
    if (ec != std::errc() || end != name.data() + digits) return std::nullopt;
    return pid;
}

}  // namespace

CoreResult<fs::path> create_private_dir(const fs::path& runtime_dir, const std::string& name) {
    const fs::path dir = runtime_dir / name;
    const uid_t euid = ::geteuid();
    if (::mkdir(dir.c_str(), 0700) != 0) {
        int error = errno;
        if (error != EEXIST) return std::unexpected(unavailable(dir.string() + ": " + os_error_text(error)));
        struct stat st{};
        if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(unavailable(os_error_text(errno)));
        // lstat does not follow a symlink, so a link, or another user's directory under this name,
        // is refused rather than emptied.
        if (!S_ISDIR(st.st_mode) || st.st_uid != euid)
            return std::unexpected(unavailable(dir.string() + " ist kein eigenes Verzeichnis"));
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (ec) return std::unexpected(unavailable(os_error_text(ec.value())));
        if (::mkdir(dir.c_str(), 0700) != 0)
            return std::unexpected(unavailable(dir.string() + ": " + os_error_text(errno)));
    }
    struct stat st{};
    // The mask 0xF1FF keeps the file-type bits and the nine permission bits; 0x41C0 is a directory
    // with exactly rwx for the owner.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(unavailable(os_error_text(errno)));
    // Set-id and sticky bits do not open the directory to anyone, so they
    // are not looked at.
    if ((st.st_mode & 0xF1FF) != 0x41C0 || st.st_uid != euid) {
        ::rmdir(dir.c_str());
        return std::unexpected(unavailable(dir.string() + " hat falsche Rechte"));
    }
    return dir;
}

void remove_stale_dirs(const fs::path& runtime_dir) {
    std::error_code ec;
    fs::directory_iterator it(runtime_dir, ec);
    if (ec) return;
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    const uid_t euid = ::geteuid();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& entry = it->path();
        auto pid = broker_dir_pid(entry.filename().native());
        if (!pid || *pid == own_pid) continue;
        std::error_code alive;
        // A pid that still has a /proc entry, or whose check itself fails, keeps its directory.
        if (fs::exists("/proc/" + std::to_string(*pid), alive) || alive) continue;
        struct stat st{};
        if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != euid) continue;
        std::error_code ignored;
        fs::remove_all(entry, ignored);
    }
}

}  // namespace askpass
