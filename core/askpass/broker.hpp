#pragma once
// The askpass broker: a private Unix socket on which ssh's askpass program
// (this same executable in client mode) trades a one-time ticket for a stored
// password. Passwords never appear on an ssh command line or in its
// environment; only the socket path and the ticket do.

#include "core/askpass/peer.hpp"
#include "core/error.hpp"
#include "base/secret.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace askpass {

// Decides whether a connecting process may be served; called on connection
// threads, several at a time.
using Authorizer = std::function<bool(const PeerInfo&)>;
// A cheap first decision on the listener thread, from the peer's user and
// process id, before a connection gets a thread and the authorizer's full
// look; false closes the connection at once. It keeps a flood of other
// connections from delaying a valid one.
using Prefilter = std::function<bool(std::uint32_t uid, std::int32_t pid)>;

inline constexpr std::chrono::seconds ticket_lifetime{60};

// What the caller keeps of one issued ticket; ssh gets both in its
// environment.
struct AskpassTicket {
    std::string socket_path;
    std::string ticket;  // 64 lowercase hexadecimal digits
};

struct AskpassShared;

// A running broker. Destroying it shuts the broker down: tickets are cleared,
// the listener thread ends, and the socket and its directory are removed.
// Connection threads still running finish on their own.
class AskpassServer {
public:
    AskpassServer(AskpassServer&& other) noexcept;
    AskpassServer& operator=(AskpassServer&& other) noexcept;
    AskpassServer(const AskpassServer&) = delete;
    AskpassServer& operator=(const AskpassServer&) = delete;
    ~AskpassServer();

    const std::filesystem::path& socket_path() const { return socket_path_; }
    const std::filesystem::path& directory() const { return directory_; }

private:
    friend CoreResult<AskpassServer> start_askpass_server(const std::filesystem::path&,
                                                          std::chrono::nanoseconds, Authorizer, Prefilter);
    friend AskpassTicket issue_ticket(AskpassServer&, SecretString);
    friend std::optional<bool> ticket_expired_unused(AskpassServer&, std::string_view);
    friend void clear_tickets(AskpassServer&);

    AskpassServer() = default;
    void shutdown() noexcept;

    std::filesystem::path socket_path_;
    std::filesystem::path directory_;
    std::shared_ptr<AskpassShared> shared_;
    std::thread listener_;
    int wake_fd_ = -1;  // an eventfd the listener polls beside its socket
};

// The broker of the program: serves only this executable, started by an ssh
// that this process started (see authorize_peer), with tickets of 60 seconds.
// The socket lies in "travena-<pid>[-<n>]/askpass.sock" below runtime_dir.
// Errors are PasswordLoginUnavailable.
CoreResult<AskpassServer> start_session_server(const std::filesystem::path& runtime_dir);

// The general form with a chosen ticket lifetime and peer decision; without a
// prefilter every connection of this user reaches the authorizer.
CoreResult<AskpassServer> start_askpass_server(const std::filesystem::path& runtime_dir,
                                               std::chrono::nanoseconds lifetime, Authorizer authorizer,
                                               Prefilter prefilter = {});

// Registers the password under a fresh ticket.
AskpassTicket issue_ticket(AskpassServer& server, SecretString password);

// false: the ticket was still pending and is withdrawn now (password wiped);
// true: it expired unused and is forgotten now; none: it was used or cleared.
std::optional<bool> ticket_expired_unused(AskpassServer& server, std::string_view ticket);

// Withdraws every pending ticket and forgets every expired one.
void clear_tickets(AskpassServer& server);

}  // namespace askpass
