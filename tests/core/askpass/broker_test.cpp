#include "core/askpass/broker.hpp"

#include "askpass_support.hpp"
#include "core/askpass/client.hpp"
#include "base/random.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace askpass_test;
using namespace std::chrono_literals;

namespace {

askpass::AskpassServer start_open_broker(const fs::path& runtime, std::chrono::nanoseconds lifetime = 60s) {
    auto server = askpass::start_askpass_server(runtime, lifetime, accept_everyone());
    if (!server) {
        ADD_FAILURE() << core_error_display(server.error());
        std::abort();
    }
    return std::move(*server);
}

// The counter value in a broker directory name ("travena-<pid>" is 0).
unsigned long counter_of(const fs::path& directory) {
    std::string name = directory.filename().string();
    std::string prefix = "travena-" + std::to_string(::getpid());
    if (name == prefix) return 0;
    return std::stoul(name.substr(prefix.size() + 1));
}

std::string broker_name(unsigned long n) {
    std::string pid = std::to_string(::getpid());
    return n == 0 ? "travena-" + pid : "travena-" + pid + "-" + std::to_string(n);
}

SecretString secret(const char* text) { return SecretString(std::string_view(text)); }

}  // namespace

// Catches a start that goes ahead without its runtime directory.
TEST(BrokerStart, NeedsAnExistingRuntimeDirectory) {
    TempDir tmp;
    spit(tmp / "file", "x");
    for (const fs::path& runtime : {tmp / "missing", tmp / "file"}) {
        auto server = askpass::start_askpass_server(runtime, 60s, accept_everyone());
        ASSERT_FALSE(server);
        EXPECT_EQ(core_error_display(server.error()),
                  "Passwortanmeldung nicht verfügbar: " + runtime.string() + " existiert nicht");
    }
}

// Catches an off-by-one in the socket path limit that sockaddr_un imposes.
TEST(BrokerStart, SocketPathOf107BytesIsAcceptedAnd108Refused) {
    TempDir tmp;
    unsigned long next = counter_of(start_open_broker(tmp.path()).directory()) + 1;
    auto runtime_for = [&](std::size_t socket_length, unsigned long n) {
        std::size_t fixed = tmp.path().native().size() + 1 + 1 + broker_name(n).size() + 1 + 12;
        fs::path runtime = tmp / std::string(socket_length - fixed, 'p');
        fs::create_directories(runtime);
        return runtime;
    };
    auto fits = askpass::start_askpass_server(runtime_for(107, next), 60s, accept_everyone());
    ASSERT_TRUE(fits) << core_error_display(fits.error());
    EXPECT_EQ(fits->socket_path().native().size(), 107u);
    auto too_long = askpass::start_askpass_server(runtime_for(108, next + 1), 60s, accept_everyone());
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(),
              CoreError::PasswordLoginUnavailable("Socket-Pfad ist zu lang (108 Zeichen, höchstens 107)"));
}

// Catches socket files or directories that others can open even under a
// permissive umask, and brokers of one process that share a directory.
TEST(BrokerStart, PrivateSocketInADirectoryPerBroker) {
    TempDir tmp;
    ::umask(0);
    auto first = start_open_broker(tmp.path());
    auto second = start_open_broker(tmp.path());
    ::umask(022);
    EXPECT_EQ(first.directory().parent_path(), tmp.path());
    EXPECT_EQ(first.socket_path(), first.directory() / "askpass.sock");
    EXPECT_EQ(second.directory().filename(), broker_name(counter_of(first.directory()) + 1));
    EXPECT_GE(counter_of(second.directory()), 1u);
    EXPECT_EQ(file_mode(first.directory()), 0700u);
    EXPECT_EQ(file_mode(first.socket_path()), 0600u);
    EXPECT_TRUE(fs::is_socket(second.socket_path()));
}

// Catches a ticket served twice, a wrong ticket served, or a broker that
// answers before the whole exchange follows the protocol.
TEST(Broker, ServesEachTicketOnce) {
    TempDir tmp;
    auto server = start_open_broker(tmp.path());
    auto ticket = askpass::issue_ticket(server, secret("geheim"));
    auto other = askpass::issue_ticket(server, secret("anders"));
    EXPECT_EQ(ticket.socket_path, server.socket_path().string());
    EXPECT_EQ(roundtrip(server.socket_path(), std::string(64, 'f') + "\n"), "");
    auto password = askpass::request_password(ticket.socket_path, ticket.ticket);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->view(), "geheim");
    EXPECT_EQ(roundtrip(server.socket_path(), ticket.ticket + "\n"), "");
    EXPECT_EQ(roundtrip(server.socket_path(), other.ticket + "\n"), "anders\n");
}

// Catches an expired ticket that is still served or not reported once as
// expired unused.
TEST(Broker, ExpiredTicketsAreRefusedAndReportedOnce) {
    TempDir tmp;
    auto server = start_open_broker(tmp.path(), 200ms);
    auto ticket = askpass::issue_ticket(server, secret("geheim"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(roundtrip(server.socket_path(), ticket.ticket + "\n"), "");
    EXPECT_EQ(askpass::ticket_expired_unused(server, ticket.ticket), true);
    EXPECT_EQ(askpass::ticket_expired_unused(server, ticket.ticket), std::nullopt);
}

// Catches withdrawn or cleared tickets that the socket still serves.
TEST(Broker, WithdrawnAndClearedTicketsAreNotServed) {
    TempDir tmp;
    auto server = start_open_broker(tmp.path());
    auto withdrawn = askpass::issue_ticket(server, secret("a"));
    auto cleared = askpass::issue_ticket(server, secret("b"));
    EXPECT_EQ(askpass::ticket_expired_unused(server, withdrawn.ticket), false);
    askpass::clear_tickets(server);
    EXPECT_EQ(roundtrip(server.socket_path(), withdrawn.ticket + "\n"), "");
    EXPECT_EQ(roundtrip(server.socket_path(), cleared.ticket + "\n"), "");
    EXPECT_EQ(askpass::ticket_expired_unused(server, cleared.ticket), std::nullopt);
}

// Catches a broker that reads (and so spends) a ticket of a peer it refused,
// or that serves without asking.
TEST(Broker, ARefusedPeerGetsNothingAndTheTicketStays) {
    TempDir tmp;
    RecordingAuthorizer recorder([](const askpass::PeerInfo&) { return false; });
    auto server = askpass::start_askpass_server(tmp.path(), 60s, recorder.get());
    ASSERT_TRUE(server);
    auto ticket = askpass::issue_ticket(*server, secret("geheim"));
    EXPECT_EQ(roundtrip(server->socket_path(), ticket.ticket + "\n"), "");
    ASSERT_EQ(recorder.peers().size(), 1u);
    EXPECT_EQ(recorder.peers()[0].pid, ::getpid());
    EXPECT_EQ(recorder.peers()[0].uid, ::geteuid());
    EXPECT_EQ(askpass::ticket_expired_unused(*server, ticket.ticket), false);
}

// Catches a connection that never sends a line feed holding its thread for
// longer than the 2-second time-out, or forever.
TEST(Broker, ClosesAConnectionThatSendsNoLineAfterTwoSeconds) {
    TempDir tmp;
    auto server = start_open_broker(tmp.path());
    int fd = connect_to(server.socket_path());
    ASSERT_GE(fd, 0);
    ::send(fd, "abc", 3, MSG_NOSIGNAL);
    auto start = std::chrono::steady_clock::now();
    char byte;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 5s);
    ::close(fd);
}

// Catches a shutdown that leaves the socket or its directory behind, keeps
// accepting, or lets a connection thread that outlives it touch freed state.
TEST(Broker, DestructionRemovesTheSocketAndStopsServing) {
    TempDir tmp;
    fs::path socket;
    fs::path directory;
    int waiting = -1;
    {
        auto server = start_open_broker(tmp.path());
        askpass::issue_ticket(server, secret("geheim"));
        socket = server.socket_path();
        directory = server.directory();
        waiting = connect_to(socket);
        ASSERT_GE(waiting, 0);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(directory)));
    EXPECT_EQ(connect_to(socket), -1);
    // The connection accepted before shutdown is still closed without data.
    char byte;
    EXPECT_LE(::recv(waiting, &byte, 1, 0), 0);
    ::close(waiting);
}

// Catches a shutdown that wakes its listener by connecting to the socket and
// then waits forever because the socket file is gone.
TEST(Broker, ShutdownReturnsWhenTheSocketFileIsGone) {
    TempDir tmp;
    auto server = std::make_unique<askpass::AskpassServer>(start_open_broker(tmp.path()));
    fs::remove_all(server->directory());
    auto done = std::async(std::launch::async, [&] { server.reset(); });
    if (done.wait_for(10s) != std::future_status::ready) {
        std::fputs("shutdown hangs when the socket file is gone\n", stderr);
        std::_Exit(1);
    }
}

namespace {

// The listener thread's CPU time in clock ticks, read through a descriptor
// opened before file descriptors run out.
long cpu_ticks(int stat_fd) {
    char buffer[1024];
    ssize_t n = ::pread(stat_fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return -1;
    buffer[n] = '\0';
    // Fields 14 and 15 (utime, stime) count from the state field, which is
    // field 3, right after the command name.
    char* p = std::strrchr(buffer, ')');
    if (!p) return -1;
    p += 2;
    long total = 0;
    for (int field = 3; field <= 15 && *p; ++field) {
        long value = std::strtol(p, nullptr, 10);
        if (field >= 14) total += value;
        p = std::strchr(p, ' ');
        if (!p) break;
        ++p;
    }
    return total;
}

// The listener names itself once it runs, which may be a moment after the
// start returned.
int open_listener_stat() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            if (slurp(task.path() / "comm") == "askpass-broker\n")
                return ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

}  // namespace

// Catches a listener that retries a failing accept (no file descriptors
// left) at full speed, and one that does not recover when descriptors return.
TEST(Broker, BacksOffWhileAcceptFailsAndRecovers) {
    TempDir tmp;
    auto server = start_open_broker(tmp.path());
    auto ticket = askpass::issue_ticket(server, secret("geheim"));
    int stat_fd = open_listener_stat();
    ASSERT_GE(stat_fd, 0);
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server.socket_path().c_str(), sizeof address.sun_path - 1);

    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit none = old;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &none);
    const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const long before = cpu_ticks(stat_fd);
    std::this_thread::sleep_for(1s);
    const long after = cpu_ticks(stat_fd);
    ::setrlimit(RLIMIT_NOFILE, &old);

    ASSERT_TRUE(connected);
    // A spinning listener burns about 100 ticks a second.
    EXPECT_LT(after - before, 20) << "ticks used while accept failed";
    std::string request = ticket.ticket + "\n";
    ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
    askpass::set_io_timeouts(client, 5s);
    char reply[64] = {};
    EXPECT_EQ(::recv(client, reply, sizeof reply, MSG_WAITALL), 7);
    EXPECT_STREQ(reply, "geheim\n");
    ::close(client);
    ::close(stat_fd);
}

namespace {

enum class Abuse { Garbage, OverlongLine, HalfOpen, Unterminated, WrongTicket };

std::string payload_for(Abuse kind) {
    unsigned char random[600];
    random_fill(random, sizeof random);
    switch (kind) {
    case Abuse::Garbage: return std::string(reinterpret_cast<char*>(random), 1 + random[0] % 599);
    case Abuse::OverlongLine: return std::string(5000, 'a') + "\n";
    case Abuse::HalfOpen: return {};
    case Abuse::Unterminated: return std::string(1 + random[0] % 200, 'u');
    case Abuse::WrongTicket: return random_uuid_hex() + random_uuid_hex() + "\n";
    }
    return {};
}

}  // namespace

// Catches any bad input that gets an answer, crashes or stalls the broker, or
// leaves it unable to serve a valid ticket afterwards.
TEST(Broker, SurvivesAThousandHostileConnectionsInParallel) {
    constexpr int connections = 1000;
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    if (old.rlim_max < 2 * connections + 200) GTEST_SKIP() << "needs more file descriptors";
    rlimit raised = old;
    raised.rlim_cur = old.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &raised);

    TempDir tmp;
    auto server = start_open_broker(tmp.path());
    auto start = std::chrono::steady_clock::now();
    std::vector<pollfd> fds;
    int connect_failures = 0;
    for (int i = 0; i < connections; ++i) {
        int fd = connect_to(server.socket_path());
        if (fd < 0) {
            ++connect_failures;
            continue;
        }
        fds.push_back({fd, POLLIN, 0});
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        std::string bytes = payload_for(static_cast<Abuse>(i % 5));
        if (!bytes.empty()) ::send(fds[i].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    int silent = 0;
    int answered = 0;
    std::size_t open = fds.size();
    const auto deadline = start + 20s;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        ::poll(fds.data(), fds.size(), 200);
        for (auto& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            char buffer[64];
            ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            // A close with unread request bytes reaches the client as a reset.
            if (n > 0)
                ++answered;
            else
                ++silent;
            ::close(p.fd);
            p.fd = -1;
            --open;
        }
    }
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    std::printf("[ figures  ] %d connections: %d closed silently, %d answered, %zu still open, %d connect "
                "failures, %.2f s\n",
                connections, silent, answered, open, connect_failures, elapsed);
    ::setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_EQ(connect_failures, 0);
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(silent, connections);
    auto ticket = askpass::issue_ticket(server, secret("geheim"));
    auto password = askpass::request_password(ticket.socket_path, ticket.ticket);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->view(), "geheim");
}
