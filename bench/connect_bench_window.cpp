// The measuring side of connect_bench, loaded by it only in its measuring
// run: the shown main window, its sidebar's "Verbinden", and the sshpass
// comparison. Kept out of the executable so that the executable, which ssh
// also runs as its askpass program, starts without the toolkit, as the
// program's own executable does.

#include "ui/entry/entry.hpp"
#include "ui/app/lock.hpp"
#include "ui/app/state.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"
#include "ui/window/tabs.hpp"

#include "core/store/store.hpp"

#include "support/temp_dir.hpp"
#include "ui/support/sshd_inner.hpp"

#include <adwaita.h>
#include <vte/vte.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <numeric>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, copied entry by entry into sshpass's environment before SSHPASS and
// TERM are appended.
extern char** environ;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Measured openings per side when CONNECT_BENCH_RUNS is unset; the main loop makes one more, since
// the first opening is reported apart.
constexpr int RUNS = 20;
// Panes opened for each memory figure, and also the number of extra relays put into the store, so
// that each opening in the different-relays pass has a relay of its own.
constexpr int PANES = 20;
// The account's login shell prints this from its profile: the first output
// of the remote shell, the same for both sides.
constexpr const char* READY = "BENCH-READY";

using sshd_ui::env_or_empty;

// Fractional milliseconds, so that 1500 microseconds reads as 1.5 rather than being truncated to
// 1.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the values by copy because it sorts them. An even count averages the two middle values:
// {1, 3, 5, 7} gives (3 + 5) / 2 = 4.
void print_series(const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-34s no runs\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    const double median = values.size() % 2 ? values[values.size() / 2]
                                            : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    std::printf("%-34s runs %2zu  median %7.1f ms  mean %7.1f ms  min %7.1f ms  max %7.1f ms\n", what, values.size(),
                median, mean, values.front(), values.back());
}

// Iterates the main loop until `done` holds; false after the deadline.
template <typename F>
bool run_until(F done, Clock::duration deadline = 60s) {
    const auto end = Clock::now() + deadline;
    // Wakes the blocking iteration now and then, so the deadline is seen.
    guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = false;
    while (!(held = done()) && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    // Each call adds its own tick, so it is removed here to leave no timer running between calls.
    g_source_remove(tick);
    return held;
}

bool shows(VteTerminal* terminal, const char* needle) {
    // The text is allocated by VTE and freed with g_free; a null result counts as not found.
    char* text = vte_terminal_get_text(terminal, nullptr, nullptr, nullptr);
    const bool found = text && std::strstr(text, needle);
    g_free(text);
    return found;
}

// Resident set size in KiB, parsed from the VmRSS line; stol skips the blanks after the label and
// stops at " kB". Returns -1 when no such line exists.
long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

// What malloc hands out, apart from pages it keeps for reuse: tells growth
// of the heap from growth of other mappings (the renderer's buffers).
long heap_kib() {
    // uordblks counts bytes in chunks in use and hblkhd bytes in mmapped blocks; their sum is
    // divided by 1024 and truncated.
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// Waits for three drawn frames, queueing a draw before each so one is produced even when nothing
// changed, and waiting at most 10 s for each. It returns early when the widget has no frame clock
// yet.
void settle(GtkWidget* widget) {
    for (int frames = 0; frames < 3; ++frames) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
        if (!clock) return;
        const gint64 start = gdk_frame_clock_get_frame_counter(clock);
        gtk_widget_queue_draw(widget);
        run_until([&] { return gdk_frame_clock_get_frame_counter(clock) > start; }, 10s);
    }
}

// One login with sshpass and the ssh options the program passes for a
// password relay; the time until the remote shell's first output.
std::optional<double> sshpass_login(const std::string& user, const std::string& port, const std::string& password) {
    // -tt forces a remote terminal although stdout here is a pipe, matching the pane's terminal,
    // so that the remote login shell runs and prints READY.
    std::vector<std::string> argv = {"sshpass", "-e", "ssh", "-tt",
                                     "-o", "StrictHostKeyChecking=accept-new", "-o", "ExitOnForwardFailure=yes",
                                     "-o", "ServerAliveInterval=30", "-o", "ServerAliveCountMax=3",
                                     "-o", "ConnectTimeout=20", "-p", port,
                                     "-o", "PubkeyAuthentication=no",
                                     "-o", "PreferredAuthentications=password,keyboard-interactive",
                                     "-o", "NumberOfPasswordPrompts=1", "-l", user, "--", "127.0.0.1"};
    std::vector<std::string> env_entries;
    for (char** e = environ; *e; ++e) env_entries.emplace_back(*e);
    env_entries.push_back("SSHPASS=" + password);
    env_entries.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // stderr goes into the same pipe, so ssh's error text ends up in `seen` and appears in the
    // failure message.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The clock starts before the spawn, so starting sshpass and ssh counts, just as open_one
    // counts from the click.
    const auto start = Clock::now();
    pid_t pid = -1;
    // posix_spawnp searches PATH for sshpass; the first argument is taken from args as usual.
    const int rc = ::posix_spawnp(&pid, "sshpass", &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string seen;
    std::optional<double> result;
    const auto end = start + 60s;
    while (Clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        // One-second poll timeouts keep the deadline checked even when ssh prints nothing; a
        // timeout or a poll error only repeats the check.
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        // End of file or a read error ends the wait without a result.
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        // Searches all output so far, so READY is found even when it is split across two reads.
        if (seen.find(READY) != std::string::npos) {
            result = ms(Clock::now() - start);
            break;
        }
    }
    ::kill(pid, SIGTERM);
    ::close(out[0]);
    // The session is killed whether or not READY came; waitpid then reaps it and is retried when a
    // signal interrupts it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!result) std::fprintf(stderr, "sshpass gave no shell output: %s\n", seen.c_str());
    return result;
}

// Owns the application, a temporary config directory, the state and the shown window. dir is
// declared before state because the store is opened inside dir's path during construction. connect
// is the "bench" relay's button and stays null when the sidebar has none.
struct Inner {
    GtkApplication* application = nullptr;
    TempDir dir;
    app::StatePtr state;
    window::WindowPtr w;
    GtkWidget* connect = nullptr;

    explicit Inner(const std::string& password) {
        // NON_UNIQUE keeps this application from handing off to another running instance;
        // registering and holding it lets windows exist without g_application_run.
        application = GTK_APPLICATION(adw_application_new("de.morlo7.Travena.Bench", G_APPLICATION_NON_UNIQUE));
        g_application_set_resource_base_path(G_APPLICATION(application), app::RESOURCE_BASE_PATH);
        g_application_register(G_APPLICATION(application), nullptr, nullptr);
        g_application_hold(G_APPLICATION(application));
        // The store lives in the temporary directory, so the user's own config stays untouched.
        auto opened = store::open_store(config_paths_in(dir.path()));
        opened.store.folders = {"Server"};
        opened.store.connections.push_back(sshd_ui::e2e_relay("bench", "Messung", password));
        // Relays of their own for the memory figure: opening each asks no
        // question, as opening twenty different servers would not.
        for (int i = 0; i < PANES; ++i)
            opened.store.connections.push_back(
                sshd_ui::e2e_relay("bench-" + std::to_string(i), "Messung " + std::to_string(i), password));
        state = app::make_state(std::move(opened.store), {});
        w = window::build_main_window(application, state);
        window::present_main_window(w, false);
        // The sidebar rows are searched only after the window is mapped.
        run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); });
        GtkWidget* row = find("relay-bench", GTK_WIDGET(w->sidebar.get()->list.get()));
        connect = row ? find_connect(row) : nullptr;
        settle(GTK_WIDGET(w->window));
    }

    // Depth-first, pre-order search for the first widget whose name matches; rows are named
    // "relay-" followed by the relay id.
    static GtkWidget* find(const char* name, GtkWidget* root) {
        if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
        for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
            if (GtkWidget* found = find(name, c)) return found;
        return nullptr;
    }
    static GtkWidget* find_connect(GtkWidget* root) {
        // The connect button is found by its tooltip, the first button in pre-order whose tooltip
        // is "Verbinden".
        if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_widget_get_tooltip_text(root), "Verbinden") == 0) return root;
        for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
            if (GtkWidget* found = find_connect(c)) return found;
        return nullptr;
    }

    GtkWidget* connect_of(const std::string& relay_id) const {
        GtkWidget* row = find(("relay-" + relay_id).c_str(), GTK_WIDGET(w->sidebar.get()->list.get()));
        return row ? find_connect(row) : nullptr;
    }

    // Presses "Verbinden" (answering the already-open question with
    // another terminal when a tab shows the relay) and waits for the shell.
    std::optional<double> open_one(GtkWidget* button = nullptr) {
        // When the click adds no tab, the relay is already open and a question dialog is expected
        // instead.
        const std::size_t before = w->tabs.borrow()->size();
        const auto start = Clock::now();
        g_signal_emit_by_name(button ? button : connect, "clicked");
        if (w->tabs.borrow()->size() == before) {
            GtkWindow* question = nullptr;
            run_until([&] { return (question = compat_visible()) != nullptr; }, 30s);
            if (!question) return std::nullopt;
            // Activating the dialog's default answer opens another terminal for the same relay.
            gtk_widget_activate_default(GTK_WIDGET(question));
            run_until([&] { return w->tabs.borrow()->size() > before; }, 30s);
        }
        if (w->tabs.borrow()->size() == before) return std::nullopt;
        const auto built = Clock::now();
        // The new tab is the last one; its first pane is the one that runs ssh.
        auto pane = window::tab_panes(*w->tabs.borrow()->back()).front();
        std::optional<Clock::time_point> spawned;
        if (!run_until([&] {
                // The spawn time is taken at the first loop pass that sees a child pid, so it is
                // only as fine as the main loop's wakeups (at most 50 ms apart).
                if (!spawned && pane->child_pid.get()) spawned = Clock::now();
                return shows(pane->terminal.get(), READY);
            })) {
            char* text = vte_terminal_get_text(pane->terminal.get(), nullptr, nullptr, nullptr);
            std::fprintf(stderr, "no shell output in the pane: %s\n", text ? text : "");
            g_free(text);
            return std::nullopt;
        }
        const auto end = Clock::now();
        // The stages are click to tab built, tab built to pid seen, and pid seen to READY. Without
        // a pid only the build stage is recorded, so the three vectors can differ in length.
        build_times.push_back(ms(built - start));
        if (spawned) {
            spawn_times.push_back(ms(*spawned - built));
            login_times.push_back(ms(end - *spawned));
        }
        return ms(end - start);
    }

    // The stages of each opening: the pane and tab built, ssh started, the
    // login until the shell's first output.
    std::vector<double> build_times, spawn_times, login_times;

    GtkWindow* compat_visible() const;

    void close_all() {
        std::vector<pid_t> pids;
        // The pids are gathered before the tabs are closed, since closing removes the panes that
        // hold them.
        for (const auto& tab : w->tabs.get())
            for (const auto& pane : window::tab_panes(*tab))
                if (auto pid = pane->child_pid.get()) pids.push_back(*pid);
        // Closes the first page until none is left, so indexes never shift under the loop.
        while (adw_tab_view_get_n_pages(w->tab_view.get()) > 0)
            adw_tab_view_close_page(w->tab_view.get(), adw_tab_view_get_nth_page(w->tab_view.get(), 0));
        // Waits until signal 0 reports ESRCH for each child, so that the next opening starts with
        // no session of this one still alive.
        for (pid_t pid : pids) run_until([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 30s);
    }
};

GtkWindow* Inner::compat_visible() const {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        // get_item returns a new reference; it is dropped at once because the toplevel list keeps
        // the window alive while it is used here.
        auto* candidate = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        g_object_unref(candidate);
        // The question is recognised by its widget name and counts only once it is mapped.
        if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(candidate)), "duplicate-dialog") == 0 &&
            gtk_widget_get_mapped(GTK_WIDGET(candidate)))
            return candidate;
    }
    return nullptr;
}

}  // namespace

// Exported with C linkage and default visibility so that the executable's dlsym finds it by this
// exact name.
extern "C" __attribute__((visibility("default"))) int connect_bench_window_run() {
    // The password is removed from the environment, so processes started later inherit it only
    // where it is passed on explicitly, as SSHPASS.
    const std::string password = env_or_empty("E2E_PASSWORD");
    ::unsetenv("E2E_PASSWORD");
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("ADW_DISABLE_PORTAL", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    g_set_prgname("connect_bench");
    app::register_resources();

    Inner inner(password);
    if (!inner.connect) {
        std::fprintf(stderr, "no connect button in the sidebar\n");
        return 1;
    }

    // The first opening also starts the askpass broker and asks ssh for its
    // version once per process; it is shown apart.
    std::vector<double> ours, theirs;
    std::optional<double> first;
    const bool have_sshpass = std::system("command -v sshpass >/dev/null 2>&1") == 0;
    // Alternating, so that a change of the machine's load meets both sides.
    // CONNECT_BENCH_RUNS=0 leaves only the first opening and the memory.
    const char* runs_env = std::getenv("CONNECT_BENCH_RUNS");
    // Negative values are clamped to 0; text that is not a number also gives 0 through atoi.
    const int runs = runs_env ? std::max(0, std::atoi(runs_env)) : RUNS;
    // runs + 1 openings: index 0 is the first opening, and each later one is followed by an
    // sshpass login.
    for (int i = 0; i <= runs; ++i) {
        auto t = inner.open_one();
        // Closing after each opening means the next click finds no tab and asks no question.
        inner.close_all();
        if (!t) return 1;
        if (i == 0) {
            first = t;
            continue;
        }
        ours.push_back(*t);
        if (!have_sshpass) continue;
        auto u = sshpass_login(env_or_empty("E2E_USER"), env_or_empty("E2E_PORT"), password);
        if (!u) return 1;
        theirs.push_back(*u);
    }

    std::printf("Verbinden to first remote shell output (127.0.0.1, password login)\n");
    std::printf("%-34s %7.1f ms\n", "Travena, first opening", first.value_or(-1));
    print_series("Travena, Verbinden", ours);
    // Skipping the first entry leaves out the first opening's stages, which belong to the figure
    // printed above.
    print_series("  of which pane and tab built", std::vector<double>(inner.build_times.begin() + 1,
                                                                      inner.build_times.end()));
    print_series("  of which ssh started", std::vector<double>(inner.spawn_times.begin() + 1, inner.spawn_times.end()));
    print_series("  of which login to shell output", std::vector<double>(inner.login_times.begin() + 1,
                                                                         inner.login_times.end()));
    if (have_sshpass) print_series("sshpass -e ssh", theirs);
    else std::printf("%-34s not installed\n", "sshpass -e ssh");
    if (!ours.empty() && !theirs.empty()) {
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        // Here the median is the upper middle value: with 20 runs it is index 10, not the mean of
        // indexes 9 and 10 as in print_series.
        std::printf("%-34s %.2fx (target: at most 1.2x)\n", "ratio of medians",
                    ours[ours.size() / 2] / theirs[theirs.size() / 2]);
    }

    GtkWidget* window = GTK_WIDGET(inner.w->window);
    // Twenty different relays, each in a tab of its own, as a user opens
    // twenty servers; then the same relay twenty times, each opening
    // answering the question "Weiteres Terminal".
    std::printf("Resident memory of the window (logged-in panes, each its own tab, after the drawn frame)\n");
    // The first pass opens "bench-0" to "bench-19"; the second clicks the "bench" relay each time,
    // so every opening after its first one goes through the question.
    for (const bool same_relay : {false, true}) {
        settle(window);
        const long base = rss_kib();
        const long base_heap = heap_kib();
        auto open = [&](int i) {
            // nullptr makes open_one use the "bench" relay's button.
            return inner.open_one(same_relay ? nullptr : inner.connect_of("bench-" + std::to_string(i)));
        };
        if (!open(0)) return 1;
        settle(window);
        const long one = rss_kib();
        const long one_heap = heap_kib();
        for (int i = 1; i < PANES; ++i)
            if (!open(i)) return 1;
        settle(window);
        const long twenty = rss_kib();
        const long twenty_heap = heap_kib();
        std::printf("%s\n", same_relay ? "one relay, opened again through the question"
                                       : "different relays, no question");
        std::printf("  %-32s %8ld KiB   heap in use %8ld KiB\n", "no pane", base, base_heap);
        std::printf("  %-32s %8ld KiB   heap in use %8ld KiB\n", "1 pane", one, one_heap);
        std::printf("  %-32s %8ld KiB   heap in use %8ld KiB\n", "20 panes", twenty, twenty_heap);
        // Growth from 1 to 20 panes is divided by the 19 added panes: 40,000 KiB of growth gives
        // about 2105 KiB per pane.
        std::printf("  %-32s %8.0f KiB   heap in use %8.0f KiB (target: at most 2048 resident)\n",
                    "per added pane", static_cast<double>(twenty - one) / (PANES - 1),
                    static_cast<double>(twenty_heap - one_heap) / (PANES - 1));
        // Each pass ends with every tab closed, so the second pass measures from the same empty
        // window.
        inner.close_all();
    }
    // The window is destroyed before returning; the held application is not released here.
    gtk_window_destroy(GTK_WINDOW(inner.w->window));
    return 0;
}

