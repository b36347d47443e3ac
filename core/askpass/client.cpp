#include "core/askpass/client.hpp"

#include "core/askpass/wire.hpp"
#include "base/text.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

int connect_unix(std::string_view path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string_view::npos) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool is_password_prompt(std::string_view prompt) {
    if (!is_valid_utf8(prompt)) return false;
    std::string lower = utf8_lower(trim_unicode(prompt));
    return lower.ends_with("password:") && lower.find("passphrase") == std::string::npos;
}

std::optional<SecretString> request_password(std::string_view socket_path, std::string_view ticket) {
    int fd = connect_unix(socket_path);
    if (fd < 0) return std::nullopt;
    set_io_timeouts(fd, io_timeout);
    std::optional<SecretString> password;
    if (send_all(fd, ticket) && send_all(fd, "\n")) {
        char buffer[max_reply_bytes];
        std::size_t filled = 0;
        bool failed = false;
        while (filled < sizeof buffer) {
            ssize_t got = ::recv(fd, buffer + filled, sizeof buffer - filled, 0);
            if (got < 0 && errno == EINTR) continue;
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
