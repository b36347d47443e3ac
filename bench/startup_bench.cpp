// Start-up with inventories of 0, 200, 1,000 and 10,000 relays in nested
// folders (three levels, 20 relays per leaf folder): from starting a process
// until its main window is mapped and until that window's first frame is
// drawn (the frame clock's first "after-paint" after the map), and the
// resident memory at that moment.
//
// Each start is a process of its own that runs the program's own start
// (app::run: resources, application, store load from XDG_CONFIG_HOME, state,
// main window) and reports over a pipe; sizes take turns so that a change of
// the machine's load meets all of them. STARTUP_RUNS sets the starts per size.
// STARTUP_SIZES (say "0 10000") picks the sizes, for a profile of one.
//   startup_bench                 (re-runs itself under xvfb-run and D-Bus)

#include "ui/app/entry.hpp"

#include "core/folders.hpp"
#include "core/store/store.hpp"

#include "support/temp_dir.hpp"

#include <adwaita.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ALL_SIZES[] = {0, 200, 1000, 10000};
constexpr const char* CHILD_FD = "TRAVENA_STARTUP_BENCH_FD";

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- the measured process ---------------------------------------------

int report_fd = -1;
long long mapped_at = 0;

void report_and_exit(long long painted_at) {
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%lld %lld %ld\n", mapped_at, painted_at, rss_kib());
    (void)!::write(report_fd, line, static_cast<std::size_t>(n));
    // Tearing the window down is not part of a start.
    ::_exit(0);
}

void on_after_paint(GdkFrameClock*, gpointer) { report_and_exit(now_ns()); }

void on_map(GtkWidget* widget, gpointer) {
    mapped_at = now_ns();
    g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint", G_CALLBACK(on_after_paint), nullptr);
}

void on_toplevels_changed(GListModel* list, guint position, guint, guint added, gpointer) {
    for (guint i = position; i < position + added; ++i) {
        GObject* item = G_OBJECT(g_list_model_get_item(list, i));
        if (ADW_IS_APPLICATION_WINDOW(item) && !g_object_get_data(item, "startup-bench")) {
            g_object_set_data(item, "startup-bench", GINT_TO_POINTER(1));
            g_signal_connect(item, "map", G_CALLBACK(on_map), nullptr);
        }
        g_object_unref(item);
    }
}

int run_child(int argc, char** argv) {
    report_fd = std::atoi(std::getenv(CHILD_FD));
    ::unsetenv(CHILD_FD);
    g_signal_connect(gtk_window_get_toplevels(), "items-changed", G_CALLBACK(on_toplevels_changed), nullptr);
    app::run(argc, argv);
    std::fprintf(stderr, "startup_bench: the application ended before its window was drawn\n");
    return 1;
}

// ---- the measuring process --------------------------------------------

// 20 relays per leaf folder "Standort a/Gruppe b/Dienst c", ten leaves per
// group and ten groups per site.
void write_inventory(const fs::path& config_home, int relays) {
    auto store = store::open_store(config_paths_in(config_home / "travena")).store;
    store.folders.clear();
    const int leaves = (relays + 19) / 20;
    for (int leaf = 0; leaf < leaves; ++leaf) {
        const std::string site = "Standort " + std::to_string(leaf / 100);
        const std::string group = site + "/Gruppe " + std::to_string(leaf / 10 % 10);
        const std::string service = group + "/Dienst " + std::to_string(leaf % 10);
        for (const auto& f : {site, group, service})
            if (std::find(store.folders.begin(), store.folders.end(), f) == store.folders.end())
                store.folders.push_back(f);
    }
    for (int i = 0; i < relays; ++i) {
        Connection c = model::new_connection_defaults();
        const int leaf = i / 20;
        c.name = "server-" + std::to_string(i) + ".example.org";
        c.group = "Standort " + std::to_string(leaf / 100) + "/Gruppe " + std::to_string(leaf / 10 % 10) +
                  "/Dienst " + std::to_string(leaf % 10);
        c.host = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                 std::to_string(i % 256);
        c.user = "admin";
        store.connections.push_back(std::move(c));
    }
    if (!store::save_store(store)) {
        std::fprintf(stderr, "startup_bench: inventory not written\n");
        std::exit(1);
    }
}

struct Start {
    double mapped_ms;
    double painted_ms;
    double cpu_ms;
    long rss_kib;
};

std::optional<Start> start_once(const fs::path& self, const fs::path& home) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        if (entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
            entry.starts_with("HOME="))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("HOME=" + home.string());
    env.push_back(std::string(CHILD_FD) + "=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = self.string();
    char* args[] = {path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end stays open in the child under the same number.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    const long long started = now_ns();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, args, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // The child ends right after its report, so its CPU time is that of the
    // start; on a shared machine it varies less than the clock on the wall.
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    long long mapped = 0, painted = 0;
    long rss = 0;
    if (std::sscanf(got.c_str(), "%lld %lld %ld", &mapped, &painted, &rss) != 3) return std::nullopt;
    return Start{(mapped - started) / 1e6, (painted - started) / 1e6, cpu_ms, rss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int run_parent(char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1280x1024x24"), const_cast<char*>("dbus-run-session"),
                                const_cast<char*>("--"), self.data(), nullptr};
        (void)argv;
        ::execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("ADW_DISABLE_PORTAL", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    const int runs = std::getenv("STARTUP_RUNS") ? std::max(1, std::atoi(std::getenv("STARTUP_RUNS"))) : 7;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::vector<int> sizes(std::begin(ALL_SIZES), std::end(ALL_SIZES));
    if (const char* chosen = std::getenv("STARTUP_SIZES")) {
        sizes.clear();
        std::istringstream words(chosen);
        for (int size; words >> size;)
            if (size >= 0) sizes.push_back(size);
        if (sizes.empty()) return 1;
    }

    TempDir scratch;
    std::map<int, fs::path> homes;
    for (int size : sizes) {
        homes[size] = scratch.path() / ("inventory-" + std::to_string(size));
        fs::create_directories(homes[size] / "config");
        fs::create_directories(homes[size] / "cache");
        write_inventory(homes[size] / "config", size);
    }
    std::map<int, std::vector<Start>> results;
    // One unmeasured start first: it fills the page cache and the shader
    // and icon caches of the X server.
    (void)start_once(self, homes[sizes.front()]);
    for (int run = 0; run < runs; ++run)
        for (int size : sizes) {
            auto start = start_once(self, homes[size]);
            if (!start) {
                std::fprintf(stderr, "startup_bench: a start with %d relays gave no figures\n", size);
                return 1;
            }
            results[size].push_back(*start);
        }

    std::printf("Start to the main window, median of %d starts (relays in nested folders)\n", runs);
    std::printf("%8s %12s %12s %14s %12s %12s %12s\n", "relays", "mapped ms", "drawn ms", "drawn / first", "CPU ms",
                "CPU / first", "RSS MiB");
    double empty_drawn = 0;
    double empty_cpu = 0;
    for (int size : sizes) {
        std::vector<double> mapped, painted, cpu, rss;
        for (const auto& s : results[size]) {
            mapped.push_back(s.mapped_ms);
            painted.push_back(s.painted_ms);
            cpu.push_back(s.cpu_ms);
            rss.push_back(static_cast<double>(s.rss_kib) / 1024.0);
        }
        const double drawn = median(painted);
        const double used = median(cpu);
        if (size == sizes.front()) {
            empty_drawn = drawn;
            empty_cpu = used;
        }
        std::printf("%8d %12.1f %12.1f %13.2fx %12.1f %11.2fx %12.1f\n", size, median(mapped), drawn,
                    drawn / empty_drawn, used, used / empty_cpu, median(rss));
    }
    std::printf("target: 1,000 relays drawn at most 1.2x the empty inventory\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(CHILD_FD)) return run_child(argc, argv);
    return run_parent(argv);
}
