#include "core/askpass/client.hpp"

#include "core/askpass/wire.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace askpass {

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 1 while any time is left.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until the socket is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Connects within the deadline. A Unix socket whose listener's backlog is
// full does not become writable for poll; a non-blocking connect just fails
// with EAGAIN. A blocking connect waits for room, bounded by the send
// time-out (Linux), so that is set to what is left of the deadline.
int connect_unix(std::string_view path, Clock::time_point deadline) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string_view::npos) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    bool connected = false;
    for (;;) {
        const int left = remaining_ms(deadline);
        if (left == 0) break;
        set_io_timeouts(fd, std::chrono::milliseconds(left));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connected = true;
            break;
        }
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t length = sizeof error;
            connected = wait_for(fd, POLLOUT, deadline) &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            break;
        }
        if (errno != EINTR && errno != EAGAIN) break;
    }
    if (!connected || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_until(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) continue;
        return false;
    }
    return true;
}

}  // namespace

bool is_password_prompt(std::string_view prompt) {
    if (!is_valid_utf8(prompt)) return false;
    std::string lower = utf8_lower(trim_unicode(prompt));
    return lower.ends_with("password:") && lower.find("passphrase") == std::string::npos;
}

std::optional<SecretString> request_password(std::string_view socket_path, std::string_view ticket) {
    // One limit for the whole exchange: ssh waits for us, and a broker that
    // accepts slowly or answers a byte at a time must not hold it longer.
    const auto deadline = Clock::now() + io_timeout;
    int fd = connect_unix(socket_path, deadline);
    if (fd < 0) return std::nullopt;
    std::optional<SecretString> password;
    if (send_until(fd, ticket, deadline) && send_until(fd, "\n", deadline)) {
        char buffer[max_reply_bytes];
        std::size_t filled = 0;
        bool failed = false;
        while (filled < sizeof buffer) {
            ssize_t got = ::recv(fd, buffer + filled, sizeof buffer - filled, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN, deadline)) continue;
            if (got < 0) {
                failed = true;
                break;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        if (!failed && filled > 1 && buffer[filled - 1] == '\n') {
            std::string_view text(buffer, filled - 1);
            if (is_valid_utf8(text)) password.emplace(text);
        }
        wipe_bytes(buffer, sizeof buffer);
    }
    ::close(fd);
    return password;
}

int answer_prompt(std::string_view prompt, std::string_view socket_path, std::string_view ticket, int out_fd) {
    if (!is_password_prompt(prompt)) return 1;
    auto password = request_password(socket_path, ticket);
    if (!password) return 1;
    // Written straight to the descriptor: a stdio buffer would keep a copy of
    // the password that nothing wipes.
    bool ok = write_all(out_fd, password->view()) && write_all(out_fd, "\n");
    return ok ? 0 : 1;
}

int askpass_client_main(std::string_view prompt) {
    const char* socket_path = std::getenv("TRAVENA_ASKPASS_SOCKET");
    const char* ticket = std::getenv("TRAVENA_ASKPASS_TICKET");
    if (!socket_path || !ticket || !is_valid_utf8(ticket)) return 1;
    // ssh may stop reading before we write; that is a failure like any other,
    // not a reason to die by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    return answer_prompt(prompt, socket_path, ticket, STDOUT_FILENO);
}

}  // namespace askpass
