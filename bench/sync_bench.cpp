// What one keystroke costs in a tab with synchronised input of 4 and of 16
// panes, in a shown main window whose panes run a local stand-in for ssh
// (a shell reading its terminal without line buffering):
// - fan_out: the keystroke's commit on the source pane until it has been
//   written to every other pane's terminal (the synchronous part);
// - shown: from the commit until every other pane shows the echo of the
//   key, so the byte went through each pane's pty and back into its VTE.
//
// It needs a display; without one it runs itself again under xvfb-run.

#include "ui/entry/entry.hpp"
#include "ui/app/lock.hpp"
#include "ui/app/state.hpp"
#include "ui/window/connect.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/split.hpp"
#include "ui/window/tabs.hpp"

#include "core/store/store.hpp"

#include "support/temp_dir.hpp"
#include "bench/window_bench.hpp"

#include <adwaita.h>
#include <benchmark/benchmark.h>
#include <vte/vte.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

GtkApplication* the_application = nullptr;

template <typename F>
bool run_until(F done) {
    auto end = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (Clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

bool shows(VteTerminal* terminal, const char* text) {
    char* all = vte_terminal_get_text(terminal, nullptr, nullptr, nullptr);
    const bool found = all && std::strstr(all, text);
    g_free(all);
    return found;
}

struct Fixture {
    TempDir dir;
    std::string old_path;
    app::StatePtr state;
    window::WindowPtr w;
    window::TabPtr tab;
    std::vector<terminal::PanePtr> panes;
    std::vector<int> changes;

    explicit Fixture(int count) {
        const auto ssh = dir.path() / "bin" / "ssh";
        std::filesystem::create_directories(ssh.parent_path());
        spit(ssh, "#!/bin/sh\nstty -icanon\necho BENCH-READY\nexec cat >/dev/null\n");
        std::filesystem::permissions(ssh, std::filesystem::perms::owner_all);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (ssh.parent_path().string() + ":" + old_path).c_str(), 1);

        auto opened = store::open_store(config_paths_in(dir.path() / "config"));
        Connection relay;
        relay.id = "r1";
        relay.name = "eins";
        relay.group = "Server";
        relay.host = "127.0.0.1";
        opened.store.folders = {"Server"};
        opened.store.connections = {relay};
        state = app::make_state(std::move(opened.store), {});
        w = window::build_main_window(the_application, state);
        window::present_main_window(w, false);
        run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); });

        window::open_connection_in_new_tab(w, "r1");
        tab = w->tabs.get().front();
        // A 2x2 grid, then a grid in each of its panes: balanced sizes.
        window::split::split_grid(w);
        if (count == 16) {
            std::vector<layout::PaneId> ids;
            for (const auto& entry : *tab->panes.borrow()) ids.push_back(entry.first);
            for (layout::PaneId id : ids) {
                window::on_pane_focus(w, tab->id, id);
                window::split::split_grid(w);
            }
        }
        panes = window::tab_panes(*tab);
        for (const auto& pane : panes) run_until([&] { return shows(pane->terminal.get(), "BENCH-READY"); });
        window::toggle_sync_input(w);

        changes.assign(panes.size(), 0);
        for (std::size_t i = 0; i < panes.size(); ++i)
            g_signal_connect(panes[i]->terminal.get(), "contents-changed",
                             G_CALLBACK(+[](VteTerminal*, gpointer counter) { ++*static_cast<int*>(counter); }),
                             &changes[i]);
    }
    ~Fixture() {
        for (std::size_t i = 0; i < panes.size(); ++i)
            g_signal_handlers_disconnect_matched(panes[i]->terminal.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                 &changes[i]);
        gtk_window_destroy(GTK_WINDOW(w->window));
        ::setenv("PATH", old_path.c_str(), 1);
    }
};

void BM_sync_keystroke(benchmark::State& s) {
    const int count = static_cast<int>(s.range(0));
    Fixture f(count);
    if (static_cast<int>(f.panes.size()) != count || !f.tab->sync) {
        s.SkipWithError("the synchronised tab could not be built");
        return;
    }
    VteTerminal* source = f.panes.front()->terminal.get();
    std::vector<double> fan_out;
    for (auto _ : s) {
        // What the previous key left queued runs before the clock starts.
        for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
        std::fill(f.changes.begin(), f.changes.end(), 0);
        const auto start = Clock::now();
        vte_terminal_feed_child(source, "x", 1);
        fan_out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        run_until([&] {
            for (std::size_t i = 1; i < f.changes.size(); ++i)
                if (f.changes[i] == 0) return false;
            return true;
        });
        s.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(fan_out.begin(), fan_out.end());
    if (!fan_out.empty()) s.counters["fan_out_median_us"] = fan_out[fan_out.size() / 2];
    s.counters["panes"] = count;
}
BENCHMARK(BM_sync_keystroke)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    return window_bench::run_benchmarks(argc, argv, "sync_bench", [](GtkApplication* application) {
        the_application = application;
        benchmark::RunSpecifiedBenchmarks();
    });
}
