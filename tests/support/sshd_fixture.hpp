#pragma once
// A real OpenSSH server on 127.0.0.1 for end-to-end login tests: a
// throw-away local account with a random password, a private sshd that lets
// only that account in, and a directory below /tmp that the account can use
// as its home, runtime directory and program directory.
//
// ssh writes known_hosts below the passwd home of the user it runs as, so a
// test that logs in runs its login side as the throw-away account (whose
// passwd home is the temporary one): the outer test, as root, builds the
// fixture and starts its own binary again as the account with
// `run_as_account`. Needs root; tests skip without it.

#include "support/net_support.hpp"
#include "core/askpass/askpass_support.hpp"
#include "core/askpass/wire.hpp"
#include "base/random.hpp"
#include "support/temp_dir.hpp"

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

namespace sshd_test {

using askpass_test::run_process;
using askpass_test::RunResult;

inline constexpr const char* account_prefix = "trv-e2e-";

// Accounts of earlier runs that were killed before they could clean up.
inline void remove_stale_accounts() {
    std::ifstream passwd("/etc/passwd");
    std::string line;
    std::vector<std::string> stale;
    while (std::getline(passwd, line)) {
        std::string name = line.substr(0, line.find(':'));
        if (!name.starts_with(account_prefix)) continue;
        std::string pid = name.substr(std::string_view(account_prefix).size());
        // Names carry the pid of the run that made them, optionally with a
        // suffix after "-".
        pid = pid.substr(0, pid.find('-'));
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!std::filesystem::exists("/proc/" + pid)) stale.push_back(name);
    }
    for (const auto& name : stale) run_process({"userdel", "-f", name});
}

class TestAccount {
public:
    TestAccount(std::string name, const std::filesystem::path& home, const std::string& password)
        : name_(std::move(name)) {
        RunResult added = run_process({"useradd", "-M", "-d", home.string(), "-s", "/bin/sh", name_}, {}, {}, true);
        if (added.status != 0) {
            error_ = "useradd: " + added.out;
            return;
        }
        created_ = true;
        RunResult set = run_process({"chpasswd"}, {}, name_ + ":" + password + "\n", true);
        if (set.status != 0) {
            error_ = "chpasswd: " + set.out;
            return;
        }
        passwd* entry = ::getpwnam(name_.c_str());
        if (!entry) {
            error_ = "account not found after useradd";
            return;
        }
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }
    ~TestAccount() {
        if (created_) run_process({"userdel", "-f", name_}, {}, {}, true);
    }
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    bool created_ = false;
    std::string error_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};


inline bool answers_ssh_banner(std::uint16_t port) {
    using namespace std::chrono_literals;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        askpass::set_io_timeouts(fd, 2s);
        char banner[8] = {};
        ok = ::recv(fd, banner, sizeof banner, MSG_WAITALL) == 8 && std::string(banner, 8) == "SSH-2.0-";
    }
    ::close(fd);
    return ok;
}

// A private sshd in the foreground as our child; it dies with this process
// even when the test is killed, and is stopped when this object goes away.
class Sshd {
public:
    Sshd(const std::filesystem::path& config, const std::filesystem::path& log) {
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", log.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~Sshd() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

inline void chown_to(const std::filesystem::path& path, const TestAccount& account) {
    if (::chown(path.c_str(), account.uid(), account.gid()) != 0) ADD_FAILURE() << "chown " << path;
}

// Why the fixture cannot run here, or empty.
inline std::string unavailable() {
    if (::geteuid() != 0) return "needs root for the throw-away account and sshd";
    if (!std::filesystem::exists("/usr/sbin/sshd")) return "openssh-server is not installed";
    return {};
}

// The whole arrangement: a root directory below /tmp (short, so socket paths
// stay under 108 bytes, and open to the account), the account with its
// home root/home (mode 0700, with .ssh), a runtime directory root/run
// (0700), a program directory root/bin, and sshd on a free port with
// password logins through PAM. Check `error()` before use.
class SshdSetup {
public:
    // `client_config` becomes the account's ~/.ssh/config when not empty.
    explicit SshdSetup(const std::string& client_config = {}) : password_(random_alnum(20)) {
        using namespace std::chrono_literals;
        remove_stale_accounts();
        std::string pattern = "/tmp/trv-e2e-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error_ = "mkdtemp failed";
            return;
        }
        root_ = pattern;
        ::chmod(root_.c_str(), 0755);
        account_ = std::make_unique<TestAccount>(account_prefix + std::to_string(::getpid()), root_ / "home",
                                                 password_);
        if (!account_->error().empty()) {
            error_ = account_->error();
            return;
        }
        for (const char* dir : {"home/.ssh", "run", "bin", "sshd"}) std::filesystem::create_directories(root_ / dir);
        ::chmod((root_ / "home").c_str(), 0700);
        ::chmod((root_ / "run").c_str(), 0700);
        ::chmod((root_ / "bin").c_str(), 0755);
        for (const auto& p : {root_ / "home", root_ / "home/.ssh", root_ / "run"}) chown_to(p, *account_);
        port_ = net_test::closed_port();
        if (!client_config.empty()) {
            spit(root_ / "home/.ssh/config", client_config);
            chown_to(root_ / "home/.ssh/config", *account_);
        }

        RunResult keygen = run_process(
            {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (root_ / "sshd/host_key").string()}, {}, {}, true);
        if (keygen.status != 0) {
            error_ = "ssh-keygen: " + keygen.out;
            return;
        }
        spit(root_ / "sshd/config", "Port " + std::to_string(port_) +
                                        "\nListenAddress 127.0.0.1\n"
                                        "HostKey " + (root_ / "sshd/host_key").string() +
                                        "\nPidFile " + (root_ / "sshd/sshd.pid").string() +
                                        "\nPasswordAuthentication yes\n"
                                        "KbdInteractiveAuthentication no\n"
                                        "PubkeyAuthentication no\n"
                                        "UsePAM yes\n"
                                        "PermitRootLogin no\n"
                                        "AllowUsers " + account_->name() +
                                        "\nPrintMotd no\nPrintLastLog no\n");
        std::filesystem::create_directories("/run/sshd");
        sshd_ = std::make_unique<Sshd>(root_ / "sshd/config", root_ / "sshd/log");
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!answers_ssh_banner(port_) && sshd_->running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        if (!sshd_->running() || !answers_ssh_banner(port_)) error_ = "sshd did not start: " + sshd_log();
    }
    ~SshdSetup() {
        sshd_.reset();
        account_.reset();
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
        }
    }
    SshdSetup(const SshdSetup&) = delete;
    SshdSetup& operator=(const SshdSetup&) = delete;

    const std::string& error() const { return error_; }
    const std::filesystem::path& root() const { return root_; }
    std::uint16_t port() const { return port_; }
    const TestAccount& account() const { return *account_; }
    const std::string& password() const { return password_; }
    std::string sshd_log() const { return slurp(root_ / "sshd/log"); }

    // A copy in root/bin that the account may run (the build tree's modes
    // may not let it).
    std::filesystem::path install(const std::filesystem::path& program, const std::string& name) const {
        const std::filesystem::path target = root_ / "bin" / name;
        std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
        ::chmod(target.c_str(), 0755);
        return target;
    }
    // A file the account owns, e.g. a copy of the X authority file.
    std::filesystem::path give(const std::filesystem::path& file, const std::string& name) const {
        const std::filesystem::path target = root_ / "home" / name;
        std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
        chown_to(target, *account_);
        ::chmod(target.c_str(), 0600);
        return target;
    }

    // Runs argv as the account, with HOME at its home and the inherited
    // environment plus `env`; standard error goes with standard output.
    RunResult run_as_account(const std::vector<std::string>& argv,
                             std::map<std::string, std::optional<std::string>> env = {}) const {
        std::vector<std::string> full = {"setpriv", "--reuid=" + std::to_string(account_->uid()),
                                         "--regid=" + std::to_string(account_->gid()), "--init-groups", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        env.emplace("HOME", (root_ / "home").string());
        return run_process(full, env, {}, true);
    }

private:
    std::string password_;
    std::string error_;
    std::filesystem::path root_;
    std::uint16_t port_ = 0;
    std::unique_ptr<TestAccount> account_;
    std::unique_ptr<Sshd> sshd_;
};

}  // namespace sshd_test
