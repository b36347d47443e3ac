#include "core/askpass/peer.hpp"

#include "askpass_support.hpp"
#include "core/askpass/broker.hpp"
#include "core/askpass/client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using askpass::OwnProcess;
using askpass::PeerInfo;
using namespace askpass_test;

namespace {

// The test binary doubles as an askpass program (like main() of the
// application), so the session broker, which serves only its own executable,
// can be shown serving one.
[[maybe_unused]] const bool client_role = [] {
    if (!std::getenv("TRAVENA_ASKPASS_TICKET") || !std::getenv("ASKPASS_TEST_CLIENT_ROLE")) return false;
    std::string cmdline = slurp("/proc/self/cmdline");
    std::size_t first = cmdline.find('\0');
    std::string prompt;
    if (first != std::string::npos && first + 1 < cmdline.size())
        prompt = cmdline.substr(first + 1, cmdline.find('\0', first + 1) - first - 1);
    std::_Exit(askpass::askpass_client_main(prompt));
}();

// A copy of the test binary plays a flood of same-user connections: it holds
// ASKPASS_TEST_FLOOD_COUNT connections to the socket open, says "ready" on
// standard output once all are made, and ends when its standard input closes.
[[maybe_unused]] const bool flood_role = [] {
    const char* socket_path = std::getenv("ASKPASS_TEST_FLOOD_SOCKET");
    const char* count = std::getenv("ASKPASS_TEST_FLOOD_COUNT");
    if (!socket_path || !count) return false;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> open;
    for (int i = 0, n = std::atoi(count); i < n; ++i) {
        int fd = connect_to(socket_path);
        if (fd < 0) std::_Exit(2);
        open.push_back(fd);
    }
    (void)!::write(1, "ready\n", 6);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    std::_Exit(0);
}();

const char* const prompt = "admin@example.org's password: ";

fs::path fake_ssh_dir() { return TRAVENA_FAKE_SSH_DIR; }

}  // namespace

// Catches a parser that stops at the first ")" of a command name, or reads
// the wrong field after it.
TEST(ProcStat, ParentPidIsTheSecondFieldAfterTheLastParenthesis) {
    struct Case {
        std::string stat;
        std::optional<std::int32_t> parent;
    } const cases[] = {
        {"42 (ssh) S 17 42 42 0 -1", 17},
        {"42 (a) b) 1 2 (c) S 99 42 42", 99},
        {"42 (x) R +7 1", 7},
        {"42 (x) R -1 1", -1},
        {"42 (x) R 2147483648 1", std::nullopt},
        {"42 (x) R 1x 1", std::nullopt},
        {"42 (x) R ++1 1", std::nullopt},
        {"42 (x) R", std::nullopt},
        {"42 x R 5 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(askpass::parse_stat_parent_pid(c.stat), c.parent) << c.stat;
}

// Catches the real uid taken for the effective one, a later "Uid:" line used,
// or a line with one field accepted.
TEST(ProcStatus, EffectiveUidIsTheSecondFieldOfTheFirstUidLine) {
    struct Case {
        std::string status;
        std::optional<std::uint32_t> uid;
    } const cases[] = {
        {"Name:\tssh\nUid:\t1000\t1001\t1000\t1000\nGid:\t1\n", 1001},
        {"Uid:\t0 +5 0 0\r\n", 5},
        {"Uid:\t1000\nUid:\t1 2 3 4\n", std::nullopt},
        {"Uid:\t1000 -5 0 0\n", std::nullopt},
        {"Uid:\t1000 4294967296\n", std::nullopt},
        {"Gid:\t1 2 3 4\n", std::nullopt},
        {"XUid:\t1 2 3 4\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(askpass::parse_status_uid(c.status), c.uid) << c.status;
}

// Catches /proc readers that fail on a command name with ")" and blanks, or
// report the real instead of the effective user id of a live process.
TEST(ProcReaders, ReadALiveProcessWithAnAwkwardName) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_NAME, "ev) 1 2 (il");
        if (::setresuid(static_cast<uid_t>(-1), 65534, static_cast<uid_t>(-1)) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(askpass::read_parent_pid(child), ::getpid());
    EXPECT_EQ(askpass::read_process_uid(child), 65534u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(askpass::read_parent_pid(child), std::nullopt);
    EXPECT_EQ(askpass::read_process_uid(child), std::nullopt);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Catches a comparison that trusts names or sizes, or looks at only the first
// 64 KiB chunk.
TEST(SameExecutable, SameBytesCountNotTheName) {
    TempDir tmp;
    std::string big(200000, 'x');
    spit(tmp / "a", big);
    spit(tmp / "same", big);
    std::string late = big;
    late[150000] = 'y';
    spit(tmp / "late_change", late);
    spit(tmp / "longer", big + "x");
    struct Case {
        fs::path a, b;
        bool same;
    } const cases[] = {
        {tmp / "a", tmp / "same", true},
        {tmp / "a", tmp / "late_change", false},
        {tmp / "a", tmp / "longer", false},
        {tmp / "a", tmp / "missing", false},
        {tmp / "missing", tmp / "missing", true},  // equal paths need no file
        {"/x//y/./z", "/x/y/z", true},
        {"/x/y/z/", "/x/y/z", true},
        {"x/y", "/x/y", false},
        {"/x/../y", "/y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(askpass::same_executable(c.a, c.b), c.same) << c.a << " " << c.b;
}

// Catches a name check that accepts look-alikes of ssh.
TEST(IsSshExecutable, OnlyTheExactLastComponent) {
    EXPECT_TRUE(askpass::is_ssh_executable(fs::path("/usr/bin/ssh")));
    EXPECT_TRUE(askpass::is_ssh_executable(fs::path("ssh")));
    EXPECT_FALSE(askpass::is_ssh_executable(fs::path("/usr/bin/ssh (deleted)")));
    EXPECT_FALSE(askpass::is_ssh_executable(fs::path("/usr/bin/ssh-wrapper")));
    EXPECT_FALSE(askpass::is_ssh_executable(fs::path("/usr/bin/ssh/")));
    EXPECT_FALSE(askpass::is_ssh_executable(fs::path("/usr/bin/SSH")));
    EXPECT_FALSE(askpass::is_ssh_executable(std::nullopt));
}

// Catches any single condition of the decision going missing: the user at
// every level, the program, the ssh parent, the ssh's own parent, and the
// AppImage chain with its canonical comparison.
TEST(AuthorizePeer, DecisionTable) {
    TempDir tmp;
    spit(tmp / "Travena.AppImage", "runtime");
    fs::create_symlink(tmp / "Travena.AppImage", tmp / "link.AppImage");
    const OwnProcess own{1000, 500, "/opt/travena/bin/travena", std::nullopt};
    OwnProcess own_appimage = own;
    own_appimage.appimage = (tmp / "link.AppImage").string();

    PeerInfo direct;
    direct.uid = 1000;
    direct.pid = 900;
    direct.exe = own.exe;
    direct.parent_exe = "/usr/bin/ssh";
    direct.parent_uid = 1000;
    direct.parent_pid = 800;
    direct.grandparent_exe = "/opt/travena/bin/travena";
    direct.grandparent_uid = 1000;
    direct.grandparent_pid = 500;
    direct.great_grandparent_pid = 1;

    PeerInfo chain = direct;
    chain.exe = "/opt/travena/bin/travena";
    chain.parent_exe = tmp / "Travena.AppImage";
    chain.grandparent_exe = "/usr/bin/ssh";
    chain.grandparent_pid = 700;
    chain.great_grandparent_pid = 500;

    using Change = std::function<void(PeerInfo&, OwnProcess&)>;
    struct Case {
        const char* name;
        const PeerInfo& base;
        Change change;
        bool accepted;
    };
    const Case cases[] = {
        {"ssh started by us", direct, [](PeerInfo&, OwnProcess&) {}, true},
        {"other user", direct, [](PeerInfo& p, OwnProcess&) { p.uid = 1001; }, false},
        {"exe unknown", direct, [](PeerInfo& p, OwnProcess&) { p.exe.reset(); }, false},
        {"other program", direct, [](PeerInfo& p, OwnProcess&) { p.exe = "/usr/bin/true"; }, false},
        {"parent unknown", direct, [](PeerInfo& p, OwnProcess&) { p.parent_exe.reset(); }, false},
        {"parent deleted ssh", direct, [](PeerInfo& p, OwnProcess&) { p.parent_exe = "/usr/bin/ssh (deleted)"; }, false},
        {"ssh not started by us", direct, [](PeerInfo& p, OwnProcess&) { p.grandparent_pid = 501; }, false},
        {"ssh of unknown parent", direct, [](PeerInfo& p, OwnProcess&) { p.grandparent_pid.reset(); }, false},
        {"AppImage chain", chain, [&](PeerInfo&, OwnProcess& o) { o = own_appimage; }, true},
        {"AppImage without APPIMAGE", chain, [](PeerInfo&, OwnProcess&) {}, false},
        {"AppImage empty", chain, [&](PeerInfo&, OwnProcess& o) { o = own_appimage, o.appimage = ""; }, false},
        {"AppImage missing file", chain,
         [&](PeerInfo&, OwnProcess& o) { o = own_appimage, o.appimage = (tmp / "gone").string(); }, false},
        {"AppImage other runtime", chain,
         [&](PeerInfo& p, OwnProcess& o) { o = own_appimage, p.parent_exe = "/usr/bin/true"; }, false},
        {"AppImage runtime other user", chain,
         [&](PeerInfo& p, OwnProcess& o) { o = own_appimage, p.parent_uid = 0; }, false},
        {"AppImage ssh other user", chain,
         [&](PeerInfo& p, OwnProcess& o) { o = own_appimage, p.grandparent_uid = 0; }, false},
        {"AppImage ssh user unknown", chain,
         [&](PeerInfo& p, OwnProcess& o) { o = own_appimage, p.grandparent_uid.reset(); }, false},
        {"AppImage not under ssh", chain,
         [&](PeerInfo& p, OwnProcess& o) { o = own_appimage, p.grandparent_exe = "/usr/bin/bash"; }, false},
        {"AppImage ssh not started by us", chain,
         [&](PeerInfo& p, OwnProcess& o) { o = own_appimage, p.great_grandparent_pid = 501; }, false},
    };
    for (const auto& c : cases) {
        PeerInfo peer = c.base;
        OwnProcess self = own;
        c.change(peer, self);
        EXPECT_EQ(askpass::authorize_peer(self, peer), c.accepted) << c.name;
    }
}

namespace {

// A private directory tree that other users may enter, with a copy of the
// application in it.
class RealPeers : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        fs::create_directory(tmp_ / "bin");
        fs::permissions(tmp_ / "bin", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        copy_program(travena_binary(), copy_);
    }

    static void copy_program(const fs::path& from, const fs::path& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }

    // Starts a broker that decides with the real authorize_peer for `own`
    // (made reachable for other users), and asks through the stand-in ssh.
    struct Outcome {
        RunResult run;
        std::vector<bool> decisions;
        std::vector<bool> prefilter;
        std::optional<bool> pending_afterwards;
    };
    Outcome ask(const OwnProcess& own, const fs::path& ssh, const std::vector<std::string>& ssh_args,
                const fs::path& program, const std::optional<fs::path>& payload = std::nullopt) {
        // The session broker's cheap first check is asked as well, while the
        // peer still waits for the answer, so its processes are all alive.
        std::mutex prefilter_mutex;
        std::vector<bool> prefilter;
        RecordingAuthorizer recorder([&, own](const PeerInfo& p) {
            bool passes = askpass::may_be_authorized(own, p.uid, p.pid);
            {
                std::lock_guard lock(prefilter_mutex);
                prefilter.push_back(passes);
            }
            return askpass::authorize_peer(own, p);
        });
        auto server = askpass::start_askpass_server(tmp_.path(), std::chrono::seconds(60), recorder.get());
        if (!server) {
            ADD_FAILURE() << core_error_display(server.error());
            return {};
        }
        ::chmod(server->directory().c_str(), 0755);
        ::chmod(server->socket_path().c_str(), 0666);
        auto ticket = askpass::issue_ticket(*server, SecretString(std::string_view("geheim")));
        std::vector<std::string> argv{ssh.string()};
        argv.insert(argv.end(), ssh_args.begin(), ssh_args.end());
        argv.push_back(prompt);
        std::map<std::string, std::optional<std::string>> env{
            {"SSH_ASKPASS", program.string()},
            {"ASKPASS_TEST_CLIENT_ROLE", "1"},
            {"TRAVENA_ASKPASS_SOCKET", ticket.socket_path},
            {"TRAVENA_ASKPASS_TICKET", ticket.ticket},
            {"FAKE_APPIMAGE_PAYLOAD", payload ? std::optional(payload->string()) : std::nullopt},
        };
        Outcome outcome;
        outcome.run = run_process(argv, env);
        outcome.decisions = recorder.decisions();
        {
            std::lock_guard lock(prefilter_mutex);
            outcome.prefilter = prefilter;
        }
        outcome.pending_afterwards = askpass::ticket_expired_unused(*server, ticket.ticket);
        return outcome;
    }

    OwnProcess own() const {
        return {static_cast<std::uint32_t>(::geteuid()), static_cast<std::int32_t>(::getpid()), travena_binary(),
                std::nullopt};
    }

    TempDir tmp_;
    const fs::path copy_ = tmp_ / "bin/travena";
};

}  // namespace

// Catches a broker that serves a program merely because ssh started it, an
// ssh it did not start itself (the ProxyJump case), another user, a
// look-alike parent, or an AppImage chain that is not its own; and one that
// refuses the real application at another path. Also catches a prefilter
// that turns away a chain the full check would serve, or lets through the
// process chains it exists to stop.
TEST_F(RealPeers, OnlyOurProgramUnderOurOwnSshIsServed) {
    const fs::path ssh = fake_ssh_dir() / "ssh";
    std::string bytes = slurp(copy_);
    std::size_t marker = bytes.find("GCC: (");
    ASSERT_NE(marker, std::string::npos);
    bytes[marker + 6] ^= 1;
    spit(tmp_ / "bin/changed", bytes);
    fs::permissions(tmp_ / "bin/changed", fs::perms::owner_all);
    spit(tmp_ / "bin/longer", slurp(copy_) + "x");
    fs::permissions(tmp_ / "bin/longer", fs::perms::owner_all);
    copy_program(ssh, tmp_ / "bin/Travena.AppImage");
    copy_program(ssh, tmp_ / "bin/Other.AppImage");
    const fs::path test_binary = fs::read_symlink("/proc/self/exe");

    OwnProcess plain = own();
    OwnProcess appimage = own();
    appimage.appimage = (tmp_ / "bin/Travena.AppImage").string();
    OwnProcess empty_appimage = own();
    empty_appimage.appimage = "";

    struct Case {
        const char* name;
        const OwnProcess& own;
        fs::path ssh;
        std::vector<std::string> ssh_args;
        fs::path program;
        std::optional<fs::path> payload;
        bool served;
        bool passes_prefilter;  // the process chain and user alone
    };
    const Case cases[] = {
        {"our program", plain, ssh, {}, travena_binary(), {}, true, true},
        {"a copy at another path", plain, ssh, {}, copy_, {}, true, true},
        {"one byte changed", plain, ssh, {}, tmp_ / "bin/changed", {}, false, true},
        {"one byte longer", plain, ssh, {}, tmp_ / "bin/longer", {}, false, true},
        {"another program speaking the protocol", plain, ssh, {}, test_binary, {}, false, true},
        {"parent named ssh-wrapper", plain, fake_ssh_dir() / "ssh-wrapper", {}, travena_binary(), {}, false, true},
        {"ssh started by another ssh", plain, ssh, {"--nest"}, travena_binary(), {}, false, false},
        {"another user", plain, ssh, {"--uid", "65534"}, copy_, {}, false, false},
        {"our AppImage", appimage, ssh, {}, tmp_ / "bin/Travena.AppImage", copy_, true, true},
        {"another AppImage", appimage, ssh, {}, tmp_ / "bin/Other.AppImage", copy_, false, true},
        {"our AppImage under another ssh", appimage, ssh, {"--nest"}, tmp_ / "bin/Travena.AppImage", copy_, false,
         false},
        {"AppImage with APPIMAGE empty", empty_appimage, ssh, {}, tmp_ / "bin/Travena.AppImage", copy_, false, false},
    };
    // Each case has its own broker and processes, so they run side by side.
    std::vector<std::future<Outcome>> outcomes;
    for (const auto& c : cases)
        outcomes.push_back(std::async(std::launch::async, [&] { return ask(c.own, c.ssh, c.ssh_args, c.program, c.payload); }));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Outcome o = outcomes[i].get();
        // A refusal must come from the peer decision, not from a program
        // that failed to start: the client ran, was judged once, and
        // answered 1.
        EXPECT_EQ(o.decisions, std::vector<bool>{c.served});
        EXPECT_EQ(o.prefilter, std::vector<bool>{c.passes_prefilter});
        EXPECT_EQ(o.run.status, c.served ? 0 : 1);
        EXPECT_EQ(o.run.out, c.served ? "geheim\n" : "");
        EXPECT_EQ(o.pending_afterwards, c.served ? std::nullopt : std::optional<bool>(false));
    }
}

// Catches a session broker bound to anything but the running executable and
// this process: it serves its own program under its own ssh and refuses the
// application binary, which is another program here.
TEST_F(RealPeers, SessionBrokerServesItsOwnExecutable) {
    auto server = askpass::start_session_server(tmp_.path());
    ASSERT_TRUE(server) << core_error_display(server.error());
    const fs::path self = fs::read_symlink("/proc/self/exe");
    for (const auto& [program, served] : {std::pair{self, true}, std::pair{travena_binary(), false}}) {
        auto ticket = askpass::issue_ticket(*server, SecretString(std::string_view("geheim")));
        RunResult run = run_process({(fake_ssh_dir() / "ssh").string(), prompt},
                                    {{"SSH_ASKPASS", program.string()},
                                     {"ASKPASS_TEST_CLIENT_ROLE", "1"},
                                     {"TRAVENA_ASKPASS_SOCKET", ticket.socket_path},
                                     {"TRAVENA_ASKPASS_TICKET", ticket.ticket}});
        EXPECT_EQ(run.status, served ? 0 : 1) << program;
        EXPECT_EQ(run.out, served ? "geheim\n" : "") << program;
    }
}

namespace {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

// Catches a session broker that trusts the APPIMAGE variable by itself: an
// AppImage chain is served only when this program runs from inside APPDIR.
TEST_F(RealPeers, SessionBrokerHonoursAppImageOnlyFromInsideIt) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path runtime = tmp_ / "bin/Travena.AppImage";
    copy_program(fake_ssh_dir() / "ssh", runtime);
    fs::create_directory(tmp_ / "elsewhere");
    for (const auto& [appdir, served] : {std::pair{tmp_ / "elsewhere", false}, std::pair{self.parent_path(), true}}) {
        SCOPED_TRACE(appdir);
        std::optional<askpass::AskpassServer> server;
        {
            ScopedEnv image("APPIMAGE", runtime.string());
            ScopedEnv dir("APPDIR", appdir.string());
            auto started = askpass::start_session_server(tmp_.path());
            ASSERT_TRUE(started) << core_error_display(started.error());
            server.emplace(std::move(*started));
        }
        auto ticket = askpass::issue_ticket(*server, SecretString(std::string_view("geheim")));
        RunResult run = run_process({(fake_ssh_dir() / "ssh").string(), prompt},
                                    {{"SSH_ASKPASS", runtime.string()},
                                     {"FAKE_APPIMAGE_PAYLOAD", self.string()},
                                     {"ASKPASS_TEST_CLIENT_ROLE", "1"},
                                     {"TRAVENA_ASKPASS_SOCKET", ticket.socket_path},
                                     {"TRAVENA_ASKPASS_TICKET", ticket.ticket}});
        EXPECT_EQ(run.status, served ? 0 : 1);
        EXPECT_EQ(run.out, served ? "geheim\n" : "");
    }
}

// Catches a broker whose real ssh request waits behind a flood of same-user
// connections until its login fails: the executable comparison (a read of
// two whole programs) ran for every connection before the cheap process
// checks. Here the flood comes from a copy of the served program itself, so
// each comparison would read both files to the end.
TEST_F(RealPeers, ValidRequestIsServedWhileThreeThousandConnectionsAreOpen) {
    constexpr int flood = 3000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < flood + 200) GTEST_SKIP() << "needs more file descriptors";
    auto server = askpass::start_session_server(tmp_.path());
    ASSERT_TRUE(server) << core_error_display(server.error());
    const fs::path self = fs::read_symlink("/proc/self/exe");
    copy_program(self, tmp_ / "bin/flooder");

    int to_flooder[2];
    int from_flooder[2];
    ASSERT_EQ(::pipe2(to_flooder, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_flooder, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_flooder[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_flooder[1], 1);
    std::vector<std::string> env_text{"ASKPASS_TEST_FLOOD_SOCKET=" + server->socket_path().string(),
                                      "ASKPASS_TEST_FLOOD_COUNT=" + std::to_string(flood)};
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (tmp_ / "bin/flooder").string();
    char* argv[] = {program.data(), nullptr};
    pid_t flooder = -1;
    ASSERT_EQ(::posix_spawn(&flooder, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_flooder[0]);
    ::close(from_flooder[1]);

    std::string said;
    char buffer[16];
    pollfd ready{from_flooder[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && ::poll(&ready, 1, 120000) == 1) {
        ssize_t n = ::read(from_flooder[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(said, "ready\n") << "the flood did not get its connections";

    auto ticket = askpass::issue_ticket(*server, SecretString(std::string_view("geheim")));
    RunResult run = run_process({(fake_ssh_dir() / "ssh").string(), prompt},
                                {{"SSH_ASKPASS", self.string()},
                                 {"ASKPASS_TEST_CLIENT_ROLE", "1"},
                                 {"TRAVENA_ASKPASS_SOCKET", ticket.socket_path},
                                 {"TRAVENA_ASKPASS_TICKET", ticket.ticket}});
    ::close(to_flooder[1]);
    ::close(from_flooder[0]);
    int status = 0;
    ::waitpid(flooder, &status, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "geheim\n");
}
