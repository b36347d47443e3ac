// What an inventory event and a keystroke in the search cost the sidebar of a
// large inventory: 10,000 relays in 500 folders (100 top-level folders with
// four sub-folders each, 20 relays per folder), in a shown main window.
//
// It needs a display; without one it runs itself again under xvfb-run.

#include "ui/app/entry.hpp"
#include "ui/app/state.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/sidebar.hpp"

#include "core/store/store.hpp"

#include "support/temp_dir.hpp"
#include "bench/window_bench.hpp"

#include <adwaita.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int TOP_FOLDERS = 100;
constexpr int SUB_FOLDERS = 4;
constexpr int RELAYS_PER_FOLDER = 20;

void fill_inventory(Store& store) {
    store.folders.clear();
    store.connections.clear();
    int n = 0;
    auto add_relays = [&](const std::string& folder) {
        for (int i = 0; i < RELAYS_PER_FOLDER; ++i, ++n) {
            Connection c;
            c.id = std::to_string(10000000 + n);
            c.name = "host-" + std::to_string(n);
            c.group = folder;
            c.host = "10." + std::to_string(n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
                     std::to_string(n % 256);
            c.user = n % 3 ? "" : "admin";
            c.icon = n % 2 ? "server" : "debian";
            store.connections.push_back(std::move(c));
        }
    };
    for (int t = 0; t < TOP_FOLDERS; ++t) {
        std::string top = "Standort " + std::to_string(t);
        store.folders.push_back(top);
        add_relays(top);
        for (int s = 0; s < SUB_FOLDERS; ++s) {
            std::string sub = top + "/Gruppe " + std::to_string(s);
            store.folders.push_back(sub);
            add_relays(sub);
        }
    }
    store.folder_configs["Standort 7"].user = "ops";
    store.settings.show_user_host_in_sidebar = true;
}

struct Fixture {
    TempDir dir;
    app::StatePtr state;
    window::WindowPtr w;

    Fixture(GtkApplication* application) {
        auto opened = store::open_store(config_paths_in(dir.path()));
        fill_inventory(opened.store);
        state = app::make_state(std::move(opened.store), {});
        w = window::build_main_window(application, state);
        window::present_main_window(w, false);
        run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); });
        settle();
    }

    template <typename F>
    static void run_until(F done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < end)
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lets the toolkit finish what the last rebuild queued (style, layout,
    // drawing), so every measured rebuild starts from a shown sidebar.
    void settle() const {
        for (int frames = 0; frames < 3; ++frames) {
            GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(w->window));
            gint64 start = gdk_frame_clock_get_frame_counter(clock);
            gtk_widget_queue_draw(GTK_WIDGET(w->window));
            run_until([&] { return gdk_frame_clock_get_frame_counter(clock) > start; });
        }
    }
    void set_search(const char* text) const {
        gtk_editable_set_text(GTK_EDITABLE(w->sidebar.get()->search.get()), text);
    }
};

Fixture* fixture = nullptr;

void BM_filter_sidebar(benchmark::State& s, const char* search) {
    std::size_t relays = 0;
    for (auto _ : s) {
        auto folders = window::filter_sidebar(*fixture->state, search);
        relays = 0;
        for (const auto& f : folders) relays += f.relay_count;
        benchmark::DoNotOptimize(folders.data());
    }
    s.counters["relays"] = static_cast<double>(relays);
}
BENCHMARK_CAPTURE(BM_filter_sidebar, no_search, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_filter_sidebar, search_common, "host-1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_filter_sidebar, search_rare, "host-9876")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_filter_sidebar, search_none, "kein treffer")->Unit(benchmark::kMillisecond);

// The rebuild call alone: the old rows go, the new ones are built.
void BM_rebuild_sidebar(benchmark::State& s, const char* search) {
    fixture->set_search(search);
    auto sidebar = fixture->w->sidebar.get();
    fixture->settle();
    for (auto _ : s) {
        window::rebuild_sidebar(sidebar, fixture->w);
        s.PauseTiming();
        fixture->settle();
        s.ResumeTiming();
    }
    fixture->set_search("");
}
BENCHMARK_CAPTURE(BM_rebuild_sidebar, no_search, "")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_rebuild_sidebar, search_common, "host-1")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_rebuild_sidebar, search_rare, "host-9876")->Unit(benchmark::kMillisecond)->Iterations(20);

// The rebuild and the frames until the window shows the result.
void BM_rebuild_sidebar_shown(benchmark::State& s, const char* search) {
    fixture->set_search(search);
    auto sidebar = fixture->w->sidebar.get();
    fixture->settle();
    for (auto _ : s) {
        window::rebuild_sidebar(sidebar, fixture->w);
        fixture->settle();
    }
    fixture->set_search("");
}
BENCHMARK_CAPTURE(BM_rebuild_sidebar_shown, no_search, "")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_rebuild_sidebar_shown, search_rare, "host-9876")->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    return window_bench::run_benchmarks(argc, argv, "sidebar_bench", [](GtkApplication* application) {
        Fixture f(application);
        fixture = &f;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
        gtk_window_destroy(GTK_WINDOW(f.w->window));
    });
}
