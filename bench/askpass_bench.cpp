// One askpass round trip as ssh sees it: start the application binary as the
// askpass program, let it connect, pass the peer checks, present its ticket
// and print the password, and wait for it to exit. A copy of the system
// shell named "ssh" stands in for ssh, so the peer checks pass exactly as in
// a session; its own start is part of the figure. BM_StartFloor runs the
// same chain with /bin/true as the program: what starting two processes
// costs on this machine before any askpass work.
//
//   askpass_bench [benchmark options]     (next to ../travena in a build tree)
//
// ASKPASS_BENCH_PROGRAM=PATH times another build of the client instead of
// ../travena (the broker then serves that program).
//
// BM_RefuseFlood measures what a flood costs the broker of the program: this
// process, which is no askpass program under an ssh of the broker's, opens
// 3,000 connections at once and waits until the broker has closed the last
// of them. A valid request that arrives behind such a flood waits this long
// before its own checks begin.

#include "core/askpass/broker.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Round {
    int status = -1;
    std::string out;
};

Round run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    std::vector<std::string> entries(extra_env);
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Round round;
    char buffer[256];
    ssize_t n;
    while (rc == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0) round.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (rc != 0) return round;
    int status = 0;
    ::waitpid(pid, &status, 0);
    round.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return round;
}

void report(benchmark::State& state, std::vector<double>& times_ms) {
    if (times_ms.empty()) return;
    std::sort(times_ms.begin(), times_ms.end());
    state.counters["median_ms"] = times_ms[times_ms.size() / 2];
    state.counters["p90_ms"] = times_ms[times_ms.size() * 9 / 10];
    state.counters["max_ms"] = times_ms.back();
}

fs::path client_program() {
    if (const char* chosen = std::getenv("ASKPASS_BENCH_PROGRAM")) return chosen;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "travena";
}

// The shell forks for the program because a command follows it, so the
// program's parent is "ssh" and its grandparent this process.
std::vector<std::string> ssh_argv(const fs::path& ssh) {
    return {ssh.string(), "-c", "\"$SSH_ASKPASS\" \"$1\"; exit $?", "ssh", "admin@example.org's password: "};
}

fs::path make_fake_ssh(const fs::path& dir) {
    const fs::path ssh = dir / "ssh";
    fs::copy_file(fs::canonical("/bin/sh"), ssh);
    fs::permissions(ssh, fs::perms::owner_all);
    return ssh;
}

// A private directory for one benchmark, removed with it; directly below
// /tmp so the broker's socket path stays short. Empty when it could not be made.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern = "/tmp/travena-bench-XXXXXX";
        if (::mkdtemp(pattern.data())) dir = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

void BM_StartFloor(benchmark::State& state) {
    const Scratch scratch;
    if (scratch.dir.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path& dir = scratch.dir;
    const auto argv = ssh_argv(make_fake_ssh(dir));
    std::vector<double> times_ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Round round = run(argv, {"SSH_ASKPASS=/bin/true"});
        times_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (round.status != 0) {
            state.SkipWithError("the stand-in failed");
            break;
        }
    }
    report(state, times_ms);
}

void BM_AskpassRoundTrip(benchmark::State& state) {
    const fs::path travena = client_program();
    if (!fs::exists(travena)) {
        state.SkipWithError("no travena next to the bench folder");
        return;
    }
    const Scratch scratch;
    if (scratch.dir.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path& dir = scratch.dir;
    const auto argv = ssh_argv(make_fake_ssh(dir));

    askpass::OwnProcess own{static_cast<std::uint32_t>(::geteuid()), static_cast<std::int32_t>(::getpid()), travena,
                            std::nullopt};
    std::vector<double> times_ms;
    {
        auto server = askpass::start_askpass_server(dir, askpass::ticket_lifetime, [own](const askpass::PeerInfo& p) {
            return askpass::authorize_peer(own, p);
        });
        if (!server) {
            state.SkipWithError("broker did not start");
            return;
        }
        for (auto _ : state) {
            state.PauseTiming();
            auto ticket = askpass::issue_ticket(*server, SecretString(std::string_view("bench-password")));
            std::vector<std::string> env{"SSH_ASKPASS=" + travena.string(),
                                         "TRAVENA_ASKPASS_SOCKET=" + ticket.socket_path,
                                         "TRAVENA_ASKPASS_TICKET=" + ticket.ticket};
            state.ResumeTiming();
            auto start = std::chrono::steady_clock::now();
            Round round = run(argv, env);
            times_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (round.status != 0 || round.out != "bench-password\n") {
                state.SkipWithError("the round trip did not deliver the password");
                break;
            }
        }
    }
    report(state, times_ms);
}

int connect_unix(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until the broker has closed the connection; false after 60 s.
bool wait_closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 60'000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
}

void BM_RefuseFlood(benchmark::State& state) {
    const auto flood = static_cast<std::size_t>(state.range(0));
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < flood + 100) {
        state.SkipWithError("too few file descriptors");
        return;
    }
    const Scratch scratch;
    if (scratch.dir.empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path& dir = scratch.dir;
    std::vector<double> times_ms;
    {
        auto server = askpass::start_session_server(dir);
        if (!server) {
            state.SkipWithError("broker did not start");
            return;
        }
        std::vector<int> fds;
        fds.reserve(flood);
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            bool refused = true;
            for (std::size_t i = 0; i < flood; ++i) {
                int fd = connect_unix(server->socket_path().string());
                if (fd < 0) {
                    refused = false;
                    break;
                }
                fds.push_back(fd);
            }
            for (int fd : fds) refused = wait_closed(fd) && refused;
            times_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            for (int fd : fds) ::close(fd);
            fds.clear();
            if (!refused) {
                state.SkipWithError("a connection was not refused");
                break;
            }
        }
    }
    report(state, times_ms);
    if (!times_ms.empty()) state.counters["us_per_connection"] = times_ms[times_ms.size() / 2] * 1000.0 / flood;
}

BENCHMARK(BM_StartFloor)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AskpassRoundTrip)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefuseFlood)->Arg(3000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
