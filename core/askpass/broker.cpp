#include "core/askpass/broker.hpp"
#include "base/files.hpp"

#include "core/askpass/private_dir.hpp"
#include "core/askpass/tickets.hpp"
#include "core/askpass/wire.hpp"
#include "core/ssh.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace askpass {

struct AskpassShared {
    AskpassShared(TicketTable::Clock::duration lifetime, Authorizer authorizer, Prefilter prefilter)
        : tickets(lifetime), authorizer(std::move(authorizer)), prefilter(std::move(prefilter)) {}

    TicketTable tickets;
    const Authorizer authorizer;
    const Prefilter prefilter;
    std::atomic<bool> stop{false};
};

namespace {

// The longest socket path that fits sockaddr_un with its terminating zero.
constexpr std::size_t max_socket_path = sizeof(sockaddr_un{}.sun_path) - 1;

// Names the socket directories of successive brokers of this process.
std::atomic<std::uint64_t> broker_counter{0};

// How long the listener waits after an accept error that does not go away by
// itself (out of file descriptors or memory) before it tries again.
constexpr int accept_backoff_ms = 100;

CoreError unavailable(std::string text) { return CoreError::PasswordLoginUnavailable(std::move(text)); }

void handle_connection(int fd, std::shared_ptr<AskpassShared> shared, uid_t euid) {
    set_io_timeouts(fd, io_timeout);
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && length == sizeof cred) {
        PeerInfo peer = gather_peer_info(cred.uid, cred.pid);
        // The request is read only after the peer passed, so a refused
        // process can neither spend a ticket nor learn whether it was valid.
        if (shared->authorizer(peer) && cred.uid == euid) {
            if (auto ticket = read_request(fd)) {
                auto password = shared->tickets.take(*ticket, TicketTable::Clock::now());
                wipe_string(*ticket);
                if (password) {
                    SecretString reply;
                    reply.append(password->view());
                    reply.append("\n");
                    send_all(fd, reply.view());
                }
            }
        }
    }
    ::close(fd);
}

// Waits for the back-off time, or less when shutdown wakes the listener.
void back_off(int wake_fd) {
    pollfd wake{wake_fd, POLLIN, 0};
    ::poll(&wake, 1, accept_backoff_ms);
}

bool is_transient_accept_error(int error) {
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED;
}

// Decides on one accepted connection: refused ones are closed here, at once
// and without a thread. Under a flood the valid request waits behind every
// connection queued before it, so each refusal must cost as little as
// possible: the user id from the socket first, then the prefilter's short
// reads of /proc.
void admit(int connection, const std::shared_ptr<AskpassShared>& shared, uid_t euid) {
    if (shared->prefilter) {
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred ||
            cred.uid != euid || !shared->prefilter(cred.uid, cred.pid)) {
            ::close(connection);
            return;
        }
    }
    try {
        std::thread(handle_connection, connection, shared, euid).detach();
    } catch (const std::system_error&) {
        ::close(connection);
    }
}

// How many connections the listener takes from the queue per wake-up before
// it looks at the wake descriptor again.
constexpr int accept_batch = 256;

void accept_loop(int listen_fd, int wake_fd, std::shared_ptr<AskpassShared> shared, uid_t euid) {
    ::pthread_setname_np(::pthread_self(), "askpass-broker");
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (shared->stop.load() || (ready > 0 && fds[1].revents != 0)) break;
        if (ready < 0) {
            if (errno != EINTR) back_off(wake_fd);
            continue;
        }
        if (fds[0].revents == 0) continue;
        // The listening socket does not block, so the queue is drained
        // without a poll per connection; EAGAIN ends the batch.
        for (int taken = 0; taken < accept_batch; ++taken) {
            int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (shared->stop.load()) {
                if (connection >= 0) ::close(connection);
                ::close(listen_fd);
                return;
            }
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (!is_transient_accept_error(errno)) back_off(wake_fd);
                break;
            }
            admit(connection, shared, euid);
        }
    }
    ::close(listen_fd);
}

}  // namespace

AskpassServer::AskpassServer(AskpassServer&& other) noexcept
    : socket_path_(std::move(other.socket_path_)),
      directory_(std::move(other.directory_)),
      shared_(std::move(other.shared_)),
      listener_(std::move(other.listener_)),
      wake_fd_(std::exchange(other.wake_fd_, -1)) {}

AskpassServer& AskpassServer::operator=(AskpassServer&& other) noexcept {
    if (this != &other) {
        shutdown();
        socket_path_ = std::move(other.socket_path_);
        directory_ = std::move(other.directory_);
        shared_ = std::move(other.shared_);
        listener_ = std::move(other.listener_);
        wake_fd_ = std::exchange(other.wake_fd_, -1);
    }
    return *this;
}

AskpassServer::~AskpassServer() { shutdown(); }

void AskpassServer::shutdown() noexcept {
    if (!shared_) return;
    shared_->stop.exchange(true);
    shared_->tickets.clear();
    // An eventfd write cannot fail here (the counter is far from overflow),
    // unlike connecting to the socket, whose file may already be gone; so
    // the join below always returns.
    std::uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (listener_.joinable()) {
        try {
            listener_.join();
        } catch (const std::system_error&) {
        }
    }
    ::close(wake_fd_);
    wake_fd_ = -1;
    ::unlink(socket_path_.c_str());
    ::rmdir(directory_.c_str());
    shared_.reset();
}

CoreResult<AskpassServer> start_askpass_server(const fs::path& runtime_dir, std::chrono::nanoseconds lifetime,
                                               Authorizer authorizer, Prefilter prefilter) {
    struct stat runtime_stat{};
    if (::stat(runtime_dir.c_str(), &runtime_stat) != 0 || !S_ISDIR(runtime_stat.st_mode))
        return std::unexpected(unavailable(runtime_dir.string() + " existiert nicht"));

    const std::uint64_t n = broker_counter.fetch_add(1);
    const std::string pid = std::to_string(::getpid());
    const std::string name = n == 0 ? "travena-" + pid : "travena-" + pid + "-" + std::to_string(n);
    const fs::path socket_path = runtime_dir / name / "askpass.sock";
    if (socket_path.native().size() > max_socket_path)
        return std::unexpected(unavailable("Socket-Pfad ist zu lang (" + std::to_string(socket_path.native().size()) +
                                           " Zeichen, höchstens " + std::to_string(max_socket_path) + ")"));

    remove_stale_dirs(runtime_dir);
    auto created = create_private_dir(runtime_dir, name);
    if (!created) return std::unexpected(created.error());
    const fs::path directory = *created;

    int listen_fd = -1;
    auto fail = [&](int error) {
        if (listen_fd >= 0) ::close(listen_fd);
        std::error_code ignored;
        fs::remove_all(directory, ignored);
        return std::unexpected(unavailable(os_error_text(error)));
    };

    // The listener must never block in accept after poll said a connection
    // was waiting and it went away meanwhile.
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0) return fail(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());
    // The socket file is created with the socket's own mode (less the umask),
    // so it never exists with wider permissions, not even before the chmod
    // below. This leaves the process umask alone, which other threads may be
    // relying on at this moment; a failure is harmless since the 0700
    // directory already keeps everyone else out.
    ::fchmod(listen_fd, 0600);
    const int bound = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    if (bound != 0) return fail(bind_error);
    if (::listen(listen_fd, SOMAXCONN) != 0) return fail(errno);
    if (::chmod(socket_path.c_str(), 0600) != 0) return fail(errno);

    const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) return fail(errno);

    const uid_t euid = ::geteuid();
    AskpassServer server;
    server.socket_path_ = socket_path;
    server.directory_ = directory;
    server.shared_ = std::make_shared<AskpassShared>(
        std::chrono::duration_cast<TicketTable::Clock::duration>(lifetime), std::move(authorizer),
        std::move(prefilter));
    server.wake_fd_ = wake_fd;
    try {
        server.listener_ = std::thread(accept_loop, listen_fd, wake_fd, server.shared_, euid);
    } catch (const std::system_error& e) {
        server.shared_.reset();
        ::close(wake_fd);
        server.wake_fd_ = -1;
        return fail(e.code().value());
    }
    return server;
}

CoreResult<AskpassServer> start_session_server(const fs::path& runtime_dir) {
    auto program = ssh::askpass_program();
    if (!program) return std::unexpected(program.error());
    OwnProcess own{static_cast<std::uint32_t>(::geteuid()), static_cast<std::int32_t>(::getpid()),
                   program->executable, program->appimage};
    return start_askpass_server(
        runtime_dir, ticket_lifetime, [own](const PeerInfo& peer) { return authorize_peer(own, peer); },
        [own](std::uint32_t uid, std::int32_t pid) { return may_be_authorized(own, uid, pid); });
}

AskpassTicket issue_ticket(AskpassServer& server, SecretString password) {
    std::string ticket = server.shared_->tickets.issue(std::move(password), TicketTable::Clock::now());
    return {server.socket_path_.string(), std::move(ticket)};
}

std::optional<bool> ticket_expired_unused(AskpassServer& server, std::string_view ticket) {
    return server.shared_->tickets.expired_unused(ticket, TicketTable::Clock::now());
}

void clear_tickets(AskpassServer& server) { server.shared_->tickets.clear(); }

}  // namespace askpass
