#include "core/askpass/peer.hpp"

#include "core/askpass/wire.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace askpass {

namespace {

// /proc files report a size of 0, so they are read until the end.
std::optional<std::string> read_proc_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::string proc_path(std::int32_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

std::optional<fs::path> read_exe(std::int32_t pid) {
    std::error_code ec;
    fs::path target = fs::read_symlink(proc_path(pid, "exe"), ec);
    if (ec) return std::nullopt;
    return target;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal digits with one optional leading sign; nothing else, no overflow.
// Parses in place: the broker runs this for every connection of a flood.
template <typename T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    using Limits = std::numeric_limits<T>;
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(-static_cast<std::int64_t>(Limits::min()))) return std::nullopt;
        return static_cast<T>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > static_cast<std::uint64_t>(Limits::max())) return std::nullopt;
    return static_cast<T>(magnitude);
}

// The n-th whitespace-separated field (from 0), without splitting the rest.
std::optional<std::string_view> nth_field(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && is_space(text[i])) ++i;
        if (i == text.size()) return std::nullopt;
        std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (n-- == 0) return text.substr(start, i - start);
    }
}

// The parent pid from a single read of /proc/<pid>/stat into a buffer on the
// stack. The kernel produces the whole line for one read, and the fields up
// to the parent pid lie within its first few dozen bytes (the command name
// is at most 15 bytes), so a short buffer loses nothing that is needed.
std::optional<std::int32_t> quick_parent_pid(std::int32_t pid) {
    char path[32] = "/proc/";
    auto [end, ec] = std::to_chars(path + 6, path + sizeof path - 6, pid);
    if (ec != std::errc()) return std::nullopt;
    std::memcpy(end, "/stat", 6);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return parse_stat_parent_pid(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// Path equality by components: "a//b" and "a/./b" name the same file as
// "a/b" without asking the file system.
std::vector<std::string_view> path_components(std::string_view path, bool& absolute) {
    absolute = !path.empty() && path[0] == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t next = path.find('/', i);
        if (next == std::string_view::npos) next = path.size();
        std::string_view part = path.substr(i, next - i);
        bool leading_dot_of_relative = !absolute && parts.empty() && i == 0 && part == ".";
        if (!part.empty() && (part != "." || leading_dot_of_relative)) parts.push_back(part);
        i = next + 1;
    }
    return parts;
}

bool same_path(const fs::path& a, const fs::path& b) {
    bool absolute_a = false;
    bool absolute_b = false;
    const std::string& text_a = a.native();
    const std::string& text_b = b.native();
    auto parts_a = path_components(text_a, absolute_a);
    auto parts_b = path_components(text_b, absolute_b);
    return absolute_a == absolute_b && parts_a == parts_b;
}

// Reads until the chunk is full or the file ends; -1 on a read error.
ssize_t fill_chunk(int fd, char* chunk, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t n = ::read(fd, chunk + filled, size - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool canonical_equal(const std::string& a, const fs::path& b) {
    std::error_code ec;
    fs::path ca = fs::canonical(a, ec);
    if (ec) return false;
    fs::path cb = fs::canonical(b, ec);
    if (ec) return false;
    return ca == cb;
}

}  // namespace

std::optional<std::int32_t> parse_stat_parent_pid(std::string_view stat) {
    // The command name in parentheses may itself hold ")" and blanks; only
    // the last ")" ends it.
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    auto field = nth_field(stat.substr(close + 1), 1);
    if (!field) return std::nullopt;
    return parse_decimal<std::int32_t>(*field, true);
}

std::optional<std::uint32_t> parse_status_uid(std::string_view status) {
    std::size_t start = 0;
    while (start < status.size()) {
        std::size_t end = status.find('\n', start);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("Uid:")) {
            auto field = nth_field(line.substr(4), 1);
            if (!field) return std::nullopt;
            return parse_decimal<std::uint32_t>(*field, false);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::int32_t> read_parent_pid(std::int32_t pid) {
    auto text = read_proc_file(proc_path(pid, "stat"));
    if (!text) return std::nullopt;
    return parse_stat_parent_pid(*text);
}

std::optional<std::uint32_t> read_process_uid(std::int32_t pid) {
    auto text = read_proc_file(proc_path(pid, "status"));
    if (!text) return std::nullopt;
    return parse_status_uid(*text);
}

PeerInfo gather_peer_info(std::uint32_t uid, std::int32_t pid) {
    PeerInfo info;
    info.uid = uid;
    info.pid = pid;
    info.parent_pid = read_parent_pid(pid);
    if (info.parent_pid) info.grandparent_pid = read_parent_pid(*info.parent_pid);
    if (info.grandparent_pid) info.great_grandparent_pid = read_parent_pid(*info.grandparent_pid);
    info.exe = read_exe(pid);
    if (info.parent_pid) {
        info.parent_exe = read_exe(*info.parent_pid);
        info.parent_uid = read_process_uid(*info.parent_pid);
        if (info.grandparent_pid) {
            info.grandparent_exe = read_exe(*info.grandparent_pid);
            info.grandparent_uid = read_process_uid(*info.grandparent_pid);
        }
    }
    return info;
}

bool authorize_peer(const OwnProcess& own, const PeerInfo& peer) {
    if (peer.uid != own.uid || !peer.exe || !peer.parent_exe) return false;
    // The process relations first, then the file system, and the bytes of
    // the executable last: comparing them costs a read of two whole
    // programs, which a flood of other connections must not make us spend.
    bool chain;
    if (is_ssh_executable(peer.parent_exe)) {
        chain = peer.grandparent_pid == own.pid;
    } else {
        chain = own.appimage && !own.appimage->empty() && peer.parent_uid == own.uid &&
                peer.grandparent_uid == own.uid && is_ssh_executable(peer.grandparent_exe) &&
                peer.great_grandparent_pid == own.pid && canonical_equal(*own.appimage, *peer.parent_exe);
    }
    return chain && same_executable(own.exe, *peer.exe);
}

bool may_be_authorized(const OwnProcess& own, std::uint32_t uid, std::int32_t pid) {
    if (uid != own.uid) return false;
    // Our own ssh is the parent or the grandparent of a valid peer, so a
    // direct child of ours (or a process without a visible parent) is
    // refused before its parent's entry is read.
    auto parent = quick_parent_pid(pid);
    if (!parent || *parent <= 0 || *parent == own.pid) return false;
    auto grandparent = quick_parent_pid(*parent);
    if (!grandparent) return false;
    if (*grandparent == own.pid) return true;
    if (!own.appimage || own.appimage->empty() || *grandparent <= 0) return false;
    return quick_parent_pid(*grandparent) == own.pid;
}

bool same_executable(const fs::path& a, const fs::path& b) {
    if (same_path(a, b)) return true;
    struct stat sa{};
    struct stat sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) return false;
    Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (fa.get() < 0 || fb.get() < 0) return false;
    constexpr std::size_t chunk_size = 65536;
    std::vector<char> chunk_a(chunk_size);
    std::vector<char> chunk_b(chunk_size);
    for (;;) {
        ssize_t na = fill_chunk(fa.get(), chunk_a.data(), chunk_size);
        ssize_t nb = fill_chunk(fb.get(), chunk_b.data(), chunk_size);
        if (na < 0 || nb < 0) return false;
        if (na == 0 && nb == 0) return true;
        if (na != nb || std::memcmp(chunk_a.data(), chunk_b.data(), static_cast<std::size_t>(na)) != 0) return false;
    }
}

bool is_ssh_executable(const std::optional<fs::path>& path) {
    return path && path->filename() == "ssh";
}

}  // namespace askpass
