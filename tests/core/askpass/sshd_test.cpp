// End to end against a real OpenSSH server: the broker hands a password to
// the application binary that a real ssh starts as its askpass program.
//
// The outer test (as root) creates a throw-away account with a password, a
// private sshd on 127.0.0.1, and runs this same binary again as that account
// for the SshdAsTestAccount tests: ssh, its askpass program and the broker
// must all run as one user, and that user's known_hosts and ssh config must
// lie in a temporary home, not in root's.

#include "askpass_support.hpp"
#include "core/askpass/broker.hpp"
#include "base/random.hpp"
#include "core/ssh.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace askpass_test;
using namespace sshd_test;
using namespace std::chrono_literals;

namespace {

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool inner_run() { return std::getenv("TRAVENA_SSHD_INNER") != nullptr; }

}  // namespace

// Catches any break in the chain broker → ticket → ssh command line → real
// ssh → askpass mode of the application → real sshd password login.
TEST(SshdEndToEnd, PasswordLoginsThroughTheBroker) {
    if (inner_run()) GTEST_SKIP() << "this is the inner run";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the throw-away account and sshd";
    if (!fs::exists("/usr/sbin/sshd")) GTEST_SKIP() << "openssh-server is not installed";
    remove_stale_accounts();

    // Below /tmp, not TMPDIR: the socket path must stay under 108 bytes, and
    // every directory on the way must be open to the test account.
    std::string pattern = "/tmp/trv-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_root{root};
    ::chmod(root.c_str(), 0755);

    const std::string password = random_alnum(20);
    TestAccount account(account_prefix + std::to_string(::getpid()), root / "home", password);
    ASSERT_TRUE(account.error().empty()) << account.error();

    fs::create_directories(root / "home/.ssh");
    fs::create_directories(root / "run");
    fs::create_directories(root / "bin");
    fs::create_directories(root / "sshd");
    ::chmod((root / "home").c_str(), 0700);
    ::chmod((root / "run").c_str(), 0700);
    for (const auto& p : {root / "home", root / "home/.ssh", root / "run"}) chown_to(p, account);
    // Copies, so that the account can run them whatever the modes of the
    // build tree are.
    const fs::path travena = root / "bin/travena";
    const fs::path self = root / "bin/sshd_test";
    fs::copy_file(travena_binary(), travena);
    fs::copy_file(fs::read_symlink("/proc/self/exe"), self);
    for (const auto& p : {root / "bin", travena, self}) ::chmod(p.c_str(), 0755);

    const std::uint16_t port = net_test::closed_port();
    // A second ssh that ProxyJump starts on its own must never get the
    // password. The jump goes to the same server so that only the peer check
    // can stop it, written as 127.1 because ssh refuses a jump host that
    // reads exactly like the target.
    spit(root / "home/.ssh/config", "Host jumped\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
                                        "\n  ProxyJump " + account.name() + "@127.1:" + std::to_string(port) +
                                        "\nHost *\n  StrictHostKeyChecking accept-new\n");
    chown_to(root / "home/.ssh/config", account);

    RunResult keygen = run_process(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (root / "sshd/host_key").string()}, {}, {}, true);
    ASSERT_EQ(keygen.status, 0) << keygen.out;
    spit(root / "sshd/config", "Port " + std::to_string(port) +
                                   "\nListenAddress 127.0.0.1\n"
                                   "HostKey " + (root / "sshd/host_key").string() +
                                   "\nPidFile " + (root / "sshd/sshd.pid").string() +
                                   "\nPasswordAuthentication yes\n"
                                   "KbdInteractiveAuthentication no\n"
                                   "PubkeyAuthentication no\n"
                                   "UsePAM yes\n"
                                   "PermitRootLogin no\n"
                                   "AllowUsers " + account.name() +
                                   "\nPrintMotd no\nPrintLastLog no\n");
    fs::create_directories("/run/sshd");
    Sshd sshd(root / "sshd/config", root / "sshd/log");
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!answers_ssh_banner(port) && sshd.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(sshd.running()) << slurp(root / "sshd/log");
    ASSERT_TRUE(answers_ssh_banner(port)) << slurp(root / "sshd/log");

    RunResult inner = run_process({"setpriv", "--reuid=" + std::to_string(account.uid()),
                                   "--regid=" + std::to_string(account.gid()), "--init-groups", "--",
                                   self.string(), "--gtest_filter=SshdAsTestAccount.*"},
                                  {{"TRAVENA_SSHD_INNER", "1"},
                                   {"HOME", (root / "home").string()},
                                   {"E2E_PORT", std::to_string(port)},
                                   {"E2E_USER", account.name()},
                                   {"E2E_PASSWORD", password},
                                   {"E2E_TRAVENA", travena.string()},
                                   {"E2E_RUNTIME", (root / "run").string()}},
                                  {}, true);
    EXPECT_EQ(inner.status, 0) << inner.out << "\n--- sshd log ---\n" << slurp(root / "sshd/log");
    EXPECT_NE(inner.out.find("[  PASSED  ] 3 tests"), std::string::npos) << inner.out;
}

namespace {

// The account's side: a broker that serves the application binary under an
// ssh that this process starts, as the session does.
class SshdAsTestAccount : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inner_run()) GTEST_SKIP() << "runs inside SshdEndToEnd as the test account";
        port_ = static_cast<std::uint16_t>(std::stoi(env_or_empty("E2E_PORT")));
        user_ = env_or_empty("E2E_USER");
        password_ = env_or_empty("E2E_PASSWORD");
        travena_ = env_or_empty("E2E_TRAVENA");
        askpass::OwnProcess own{static_cast<std::uint32_t>(::geteuid()), static_cast<std::int32_t>(::getpid()),
                                travena_, std::nullopt};
        auto server = askpass::start_askpass_server(env_or_empty("E2E_RUNTIME"), askpass::ticket_lifetime,
                                                    recorder_.get());
        ASSERT_TRUE(server) << core_error_display(server.error());
        server_.emplace(std::move(*server));
        own_ = own;
    }

    // Builds the command for the host with the ticket and runs it exactly:
    // its argv, the inherited environment minus env_remove plus env_set,
    // with only SSH_ASKPASS pointed at the application binary instead of
    // this test binary. The remote command comes on standard input.
    RunResult connect(const std::string& host, const askpass::AskpassTicket& ticket) {
        ResolvedConnection connection;
        connection.host = host;
        connection.user = user_;
        connection.port = port_;
        connection.password = SecretString(std::string_view("unused here"));
        auto command = ssh::build_ssh_command(connection, ssh::TicketView{ticket.socket_path, ticket.ticket});
        if (!command) {
            ADD_FAILURE() << core_error_display(command.error());
            return {};
        }
        EXPECT_TRUE(command->uses_askpass);
        std::map<std::string, std::optional<std::string>> env;
        for (const auto& name : command->env_remove) env[name] = std::nullopt;
        for (const auto& [name, value] : command->env_set) env[name] = value;
        env["SSH_ASKPASS"] = travena_.string();
        return run_process(command->argv, env, "echo ok\nexit\n");
    }

    askpass::AskpassServer& server() { return *server_; }

    std::uint16_t port_ = 0;
    std::string user_;
    std::string password_;
    fs::path travena_;
    askpass::OwnProcess own_;
    RecordingAuthorizer recorder_{[this](const askpass::PeerInfo& peer) { return askpass::authorize_peer(own_, peer); }};
    std::optional<askpass::AskpassServer> server_;
};

}  // namespace

// Catches a password that does not reach sshd intact, and a ticket that
// logs in twice.
TEST_F(SshdAsTestAccount, RightPasswordLogsInOnce) {
    auto ticket = askpass::issue_ticket(server(), SecretString(std::string_view(password_)));
    RunResult first = connect("127.0.0.1", ticket);
    EXPECT_EQ(first.status, 0);
    EXPECT_NE(first.out.find("ok\n"), std::string::npos) << first.out;
    EXPECT_EQ(askpass::ticket_expired_unused(server(), ticket.ticket), std::nullopt);

    RunResult second = connect("127.0.0.1", ticket);
    EXPECT_EQ(second.status, 255);
    EXPECT_EQ(second.out.find("ok\n"), std::string::npos);
}

// Catches a wrong password that ssh does not report as a failed login.
TEST_F(SshdAsTestAccount, WrongPasswordFails) {
    auto ticket = askpass::issue_ticket(server(), SecretString(std::string_view("falsch-" + password_)));
    RunResult run = connect("127.0.0.1", ticket);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out.find("ok\n"), std::string::npos);
    EXPECT_EQ(askpass::ticket_expired_unused(server(), ticket.ticket), std::nullopt);
}

// Catches the ProxyJump leak: the jump host's ssh inherits the ticket and
// asks first; it must be refused, and the ticket must stay unused.
TEST_F(SshdAsTestAccount, ProxyJumpSshIsRefused) {
    auto ticket = askpass::issue_ticket(server(), SecretString(std::string_view(password_)));
    RunResult run = connect("jumped", ticket);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out.find("ok\n"), std::string::npos);
    auto decisions = recorder_.decisions();
    ASSERT_FALSE(decisions.empty()) << "the jump ssh never asked";
    for (bool served : decisions) EXPECT_FALSE(served);
    EXPECT_EQ(askpass::ticket_expired_unused(server(), ticket.ticket), false);
}
