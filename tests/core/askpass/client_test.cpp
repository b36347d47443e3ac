#include "core/askpass/client.hpp"

#include "askpass_support.hpp"
#include "core/askpass/broker.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <poll.h>
#include <thread>

namespace fs = std::filesystem;
using namespace askpass_test;
using namespace std::chrono_literals;

namespace {

// A broker stand-in that answers every connection with fixed bytes (after an
// optional delay) and remembers what it was sent.
class FakeBroker {
public:
    FakeBroker(fs::path path, std::string reply, std::chrono::milliseconds delay = 0ms)
        : path_(std::move(path)), reply_(std::move(reply)), delay_(delay) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 8) != 0)
            ADD_FAILURE() << "fake broker cannot listen";
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeBroker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        ::close(listen_fd_);
    }
    int connections() const { return connections_; }
    std::string request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    void serve() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stop_) return;
            }
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            askpass::set_io_timeouts(fd, 2s);
            std::string got;
            char c;
            while (::recv(fd, &c, 1, 0) == 1) {
                got.push_back(c);
                if (c == '\n') break;
            }
            {
                std::unique_lock lock(mutex_);
                request_ = got;
                wake_.wait_for(lock, delay_, [this] { return stop_; });
            }
            askpass::send_all(fd, reply_);
            ::close(fd);
        }
    }

    fs::path path_;
    std::string reply_;
    std::chrono::milliseconds delay_;
    int listen_fd_ = -1;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string request_;
    std::thread thread_;
};

const std::string ticket(64, 'a');

}  // namespace

// Catches answering key passphrases, host key questions or other prompts with
// the stored password, and missing the prompts ssh really shows.
TEST(PasswordPrompt, AnswersOnlyPasswordPrompts) {
    struct Case {
        std::string prompt;
        bool answered;
    } const cases[] = {
        {"admin@example.org's password: ", true},
        {"(admin@example.org) Password: ", true},
        {"PASSWORD:", true},
        {"Passwort für admin\u00a0password:\u3000\n", true},
        {"Enter passphrase for key '/root/.ssh/id_ed25519': ", false},
        {"Passphrase and password: ", false},
        {"Enter PASSPHRASE or password:", false},
        {"admin@example.org's password", false},
        {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ", false},
        {"password: please", false},
        {"", false},
        {"\xff password:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(askpass::is_password_prompt(c.prompt), c.answered) << c.prompt;
}

// Catches a client that sends more than the ticket line, or accepts a reply
// that is empty, unterminated, cut at 4096 bytes or not UTF-8.
TEST(RequestPassword, ReplyHandling) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> password;
    } const cases[] = {
        {"password line", "geheim\n", "geheim"},
        {"only a line feed", "\n", std::nullopt},
        {"nothing", "", std::nullopt},
        {"no final line feed", "geheim", std::nullopt},
        {"inner line feed kept", "ge\nheim\n", "ge\nheim"},
        {"4095 bytes and a line feed", std::string(4095, 'x') + "\n", std::string(4095, 'x')},
        {"4096 bytes and a line feed", std::string(4096, 'x') + "\n", std::nullopt},
        {"not UTF-8", "\xc3\x28\n", std::nullopt},
        {"multi-byte", "pässwört€\n", "pässwört€"},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::path socket = tmp / ("s" + std::to_string(n++));
        FakeBroker broker(socket, c.reply);
        auto password = askpass::request_password(socket.string(), ticket);
        EXPECT_EQ(password ? std::optional(std::string(password->view())) : std::nullopt, c.password) << c.name;
        EXPECT_EQ(broker.request(), ticket + "\n") << c.name;
    }
    EXPECT_FALSE(askpass::request_password((tmp / "nothing-there").string(), ticket));
    EXPECT_FALSE(askpass::request_password("/" + std::string(120, 'x'), ticket));
}

// Catches a client that waits for a silent broker beyond its 2-second
// time-out.
TEST(RequestPassword, GivesUpOnASilentBrokerAfterTwoSeconds) {
    TempDir tmp;
    FakeBroker broker(tmp / "s", "late\n", 6s);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(askpass::request_password((tmp / "s").string(), ticket));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 5s);
}

// A listener whose backlog is full: it never accepts, and connections
// beyond the queued ones cannot complete.
class FullBacklog {
public:
    explicit FullBacklog(const fs::path& path) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 0) != 0)
            ADD_FAILURE() << "cannot listen";
        for (int i = 0; i < 64; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                full_ = errno == EAGAIN;
                break;
            }
            queued_.push_back(fd);
        }
    }
    ~FullBacklog() {
        for (int fd : queued_) ::close(fd);
        ::close(listen_fd_);
    }
    bool full() const { return full_; }

private:
    int listen_fd_ = -1;
    std::vector<int> queued_;
    bool full_ = false;
};

// Catches a connect without a time-out: against a full backlog the client
// (and ssh with it) hung until killed.
TEST(RequestPassword, GivesUpOnAFullBacklogAfterTwoSeconds) {
    TempDir tmp;
    FullBacklog listener(tmp / "s");
    ASSERT_TRUE(listener.full());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(askpass::request_password((tmp / "s").string(), ticket));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 10s);
}

// Catches time-outs that apply per system call: a broker sending one byte a
// second held the client for as long as it kept sending.
TEST(RequestPassword, GivesUpOnATricklingBrokerAfterTwoSeconds) {
    TempDir tmp;
    const fs::path path = tmp / "s";
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listen_fd, 8), 0);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // One byte a second, never a line feed, until the client hangs up.
        for (int i = 0; i < 30 && !stop && fd >= 0; ++i) {
            if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
            for (int k = 0; k < 10 && !stop; ++k) std::this_thread::sleep_for(100ms);
        }
        if (fd >= 0) ::close(fd);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(askpass::request_password(path.string(), ticket));
    auto waited = std::chrono::steady_clock::now() - start;
    stop = true;
    trickle.join();
    ::close(listen_fd);
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 10s);
}

// Catches output other than exactly the password and one line feed, a write
// failure reported as success, and a connection made for a prompt that is
// not a password prompt.
TEST(AnswerPrompt, WritesThePasswordLineOrFails) {
    TempDir tmp;
    FakeBroker broker(tmp / "s", "geheim\n");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    EXPECT_EQ(askpass::answer_prompt("Password: ", (tmp / "s").string(), ticket, out[1]), 0);
    ::close(out[1]);
    char buffer[64] = {};
    EXPECT_EQ(::read(out[0], buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "geheim\n");
    ::close(out[0]);

    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(askpass::answer_prompt("Password: ", (tmp / "s").string(), ticket, full), 1);
    ::close(full);
    EXPECT_EQ(broker.connections(), 2);

    EXPECT_EQ(askpass::answer_prompt("Enter passphrase for key: ", (tmp / "s").string(), ticket, STDOUT_FILENO), 1);
    EXPECT_EQ(broker.connections(), 2);
}

// Catches a process entry that does anything but the askpass client when the
// ticket variable is present (even empty), and a client that prints anything
// on failure.
TEST(ClientMode, TheApplicationActsAsAskpassProgramWhenTheTicketIsSet) {
    TempDir tmp;
    FakeBroker broker(tmp / "s", "geheim\n");
    const std::string program = travena_binary().string();
    const std::string socket = (tmp / "s").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        int status;
        std::string out;
    } const cases[] = {
        {"answers", {program, "Password: "}, {{"TRAVENA_ASKPASS_SOCKET", socket}, {"TRAVENA_ASKPASS_TICKET", ticket}},
         0, "geheim\n"},
        {"smoke argument ignored", {program, "--smoke"},
         {{"TRAVENA_ASKPASS_SOCKET", socket}, {"TRAVENA_ASKPASS_TICKET", ticket}}, 1, ""},
        {"no prompt", {program}, {{"TRAVENA_ASKPASS_SOCKET", socket}, {"TRAVENA_ASKPASS_TICKET", ticket}}, 1, ""},
        {"socket unset", {program, "Password: "},
         {{"TRAVENA_ASKPASS_SOCKET", std::nullopt}, {"TRAVENA_ASKPASS_TICKET", ticket}}, 1, ""},
        // Presence decides the mode; the broker judges the ticket.
        {"ticket empty", {program, "Password: "}, {{"TRAVENA_ASKPASS_SOCKET", socket}, {"TRAVENA_ASKPASS_TICKET", ""}},
         0, "geheim\n"},
        {"ticket not UTF-8", {program, "Password: "},
         {{"TRAVENA_ASKPASS_SOCKET", socket}, {"TRAVENA_ASKPASS_TICKET", "\xff"}}, 1, ""},
    };
    for (const auto& c : cases) {
        RunResult run = run_process(c.args, c.env);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
    }
    // Only the runs with a password prompt, a socket and a UTF-8 ticket
    // variable reached the broker.
    EXPECT_EQ(broker.connections(), 2);
}
