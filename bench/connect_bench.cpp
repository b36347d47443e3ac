// Opening a relay with a stored password, measured against a real sshd on
// 127.0.0.1: the time from the sidebar's "Verbinden" to the remote shell's
// first output, side by side with `sshpass -e ssh` for the same account and
// the same ssh options; then the resident memory of the main window with 1
// and with 20 logged-in panes, and the cost of each added pane.
//
// Needs root for the throw-away account and sshd of the end-to-end tests.
// ssh keeps known_hosts below the passwd home of its user, so the measuring
// side runs as that account, under an Xvfb and a D-Bus session of its own.
// The binary is also the askpass program of the sessions it opens.

#include "support/sshd_fixture.hpp"
#include "ui/support/sshd_inner.hpp"

#include "core/askpass/client.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The account's login shell prints this from its profile: the first output
// of the remote shell, the same for both sides.
constexpr const char* READY = "BENCH-READY";
constexpr const char* MODULE_FILE = "libconnect_bench_window.so";

int run_inner() {
    auto self = fs::read_symlink("/proc/self/exe");
    void* handle = ::dlopen((self.parent_path() / MODULE_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "connect_bench: %s\n", ::dlerror());
        return 1;
    }
    using Run = int (*)();
    auto run = reinterpret_cast<Run>(::dlsym(handle, "connect_bench_window_run"));
    if (!run) {
        std::fprintf(stderr, "connect_bench: %s\n", ::dlerror());
        return 1;
    }
    return run();
}

int run_outer() {
    if (auto why = sshd_test::unavailable(); !why.empty()) {
        std::printf("connect_bench: skipped (%s)\n", why.c_str());
        return 0;
    }
    // The comparison needs sshpass; as root the benchmark fetches it itself.
    if (std::system("command -v sshpass >/dev/null 2>&1") != 0)
        (void)!std::system("apt-get install -y --no-install-recommends sshpass >/dev/null 2>&1");
    sshd_test::SshdSetup sshd;
    if (!sshd.error().empty()) {
        std::fprintf(stderr, "connect_bench: %s\n", sshd.error().c_str());
        return 1;
    }
    spit(sshd.root() / "home/.profile", std::string("echo ") + READY + "\n");
    sshd_test::chown_to(sshd.root() / "home/.profile", sshd.account());
    const auto self = sshd.install(fs::read_symlink("/proc/self/exe"), "connect_bench");
    sshd.install(fs::read_symlink("/proc/self/exe").parent_path() / MODULE_FILE, MODULE_FILE);
    auto env = sshd_ui::inner_env(sshd, "TRAVENA_CONNECT_BENCH_INNER");
    // The measuring side runs under an X server of its own.
    env["DISPLAY"] = std::nullopt;
    env["XAUTHORITY"] = std::nullopt;
    auto inner = sshd.run_as_account({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "dbus-run-session", "--",
                                      self.string()},
                                     env);
    // The measuring side's figures, without the session bus's chatter.
    std::istringstream lines(inner.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("dbus-daemon[")) std::printf("%s\n", line.c_str());
    if (inner.status != 0) std::fprintf(stderr, "connect_bench: the measuring run failed\n%s", sshd.sshd_log().c_str());
    return inner.status;
}

}  // namespace

int main(int, char** argv) {
    if (std::getenv("TRAVENA_ASKPASS_TICKET")) return askpass::askpass_client_main(argv[1] ? argv[1] : "");
    if (std::getenv("TRAVENA_CONNECT_BENCH_INNER")) return run_inner();
    return run_outer();
}
