#pragma once
// Shared pieces of the askpass tests: starting real processes with a chosen
// environment, talking to sockets, and an authorizer that records what the
// real peer decision said.

#include "core/askpass/broker.hpp"
#include "core/askpass/wire.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace askpass_test {

inline std::filesystem::path travena_binary() { return std::filesystem::path(TRAVENA_BINARY_DIR) / "travena"; }

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
};

// Runs a program (found through PATH when the name has no "/") with the
// inherited environment plus `env` (a value of nullopt removes the variable),
// feeds it `input` and collects its standard output, with standard error too
// when asked.
inline RunResult run_process(const std::vector<std::string>& argv,
                             const std::map<std::string, std::optional<std::string>>& env = {},
                             const std::string& input = {}, bool with_stderr = false) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!env.contains(name)) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (value) entries.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int out_pipe[2];
    int in_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (with_stderr) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(in_pipe[0]);
    RunResult result;
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(in_pipe[1]);
        return result;
    }
    if (!input.empty()) (void)!::write(in_pipe[1], input.data(), input.size());
    ::close(in_pipe[1]);
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A connected client socket, or -1.
inline int connect_to(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes, then reads until the other side closes.
inline std::string roundtrip(const std::filesystem::path& path, const std::string& request) {
    int fd = connect_to(path);
    if (fd < 0) return "<no connection>";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[512];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// Wraps a real decision and remembers what it said.
class RecordingAuthorizer {
public:
    explicit RecordingAuthorizer(askpass::Authorizer inner) : inner_(std::move(inner)) {}
    askpass::Authorizer get() {
        return [this](const askpass::PeerInfo& peer) {
            bool ok = inner_(peer);
            std::lock_guard lock(mutex_);
            decisions_.push_back(ok);
            peers_.push_back(peer);
            return ok;
        };
    }
    std::vector<bool> decisions() {
        std::lock_guard lock(mutex_);
        return decisions_;
    }
    std::vector<askpass::PeerInfo> peers() {
        std::lock_guard lock(mutex_);
        return peers_;
    }

private:
    askpass::Authorizer inner_;
    std::mutex mutex_;
    std::vector<bool> decisions_;
    std::vector<askpass::PeerInfo> peers_;
};

inline askpass::Authorizer accept_everyone() {
    return [](const askpass::PeerInfo&) { return true; };
}

}  // namespace askpass_test
