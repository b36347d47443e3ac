#pragma once
// Who may ask the askpass broker for a password: the process on the other end
// of the socket must run as the broker's user, be the broker's own program,
// and have been started by an ssh that the broker's process started itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace askpass {

// What /proc tells about a connecting process and its ancestors; parts that
// cannot be read stay absent.
struct PeerInfo {
    std::uint32_t uid = 0;  // from the socket's peer credentials
    std::int32_t pid = 0;   // from the socket's peer credentials
    std::optional<std::filesystem::path> exe;
    std::optional<std::filesystem::path> parent_exe;
    std::optional<std::filesystem::path> grandparent_exe;
    std::optional<std::uint32_t> parent_uid;       // effective user id
    std::optional<std::uint32_t> grandparent_uid;  // effective user id
    std::optional<std::int32_t> parent_pid;
    std::optional<std::int32_t> grandparent_pid;
    std::optional<std::int32_t> great_grandparent_pid;
};

// Never fails: every entry that cannot be read leaves its fields absent.
PeerInfo gather_peer_info(std::uint32_t uid, std::int32_t pid);

std::optional<std::int32_t> read_parent_pid(std::int32_t pid);
// The effective user id of a process.
std::optional<std::uint32_t> read_process_uid(std::int32_t pid);

// The parsing steps of the two readers above, on the text of
// /proc/<pid>/stat and /proc/<pid>/status.
std::optional<std::int32_t> parse_stat_parent_pid(std::string_view stat);
std::optional<std::uint32_t> parse_status_uid(std::string_view status);

// The facts of the broker's own process that every decision is measured
// against; fixed when the broker starts.
struct OwnProcess {
    std::uint32_t uid = 0;                // effective user id
    std::int32_t pid = 0;
    std::filesystem::path exe;            // the running executable
    std::optional<std::string> appimage;  // the honoured APPIMAGE value, if any
};

// Accepts the askpass program when its parent is ssh and that ssh is a direct
// child of the broker's process; from an AppImage, when its parent is the
// AppImage runtime, the runtime's parent is ssh and that ssh is a direct child
// of the broker's process. A ProxyJump or any other ssh one level further
// down never qualifies, since it would send the password to another host.
bool authorize_peer(const OwnProcess& own, const PeerInfo& peer);

// The cheap first step of authorize_peer, from the socket's credentials and
// the parent chain in /proc alone: false when the process cannot be in either
// chain that authorize_peer accepts. It reads no executable, so a broker can
// afford it for every connection before giving one a thread.
bool may_be_authorized(const OwnProcess& own, std::uint32_t uid, std::int32_t pid);

// Equal paths, or two files with the same size and the same bytes.
bool same_executable(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path is present and its last component is exactly "ssh".
bool is_ssh_executable(const std::optional<std::filesystem::path>& path);

}  // namespace askpass
