// What opening the preferences on the folders page costs, from the header
// button's call until the preferences window has drawn its first frame, at
// 200, 1,000 and 10,000 relays (20 relays a folder, top-level folders with
// four sub-folders each), over a shown main window.
//
// It needs a display; without one it runs itself again under xvfb-run.

#include "ui/prefs/prefs.hpp"
#include "ui/prefs/registry.hpp"

#include "bench/window_bench.hpp"

#include <adwaita.h>
#include <benchmark/benchmark.h>

namespace {

struct Fixture : window_bench::ShownWindow {
    explicit Fixture(GtkApplication* application) : ShownWindow(application, 0) { settle(); }
};

Fixture* fixture = nullptr;

void BM_prefs_open_folders(benchmark::State& s) {
    fixture->use_inventory(static_cast<int>(s.range(0)));
    GtkWindow* parent = GTK_WINDOW(fixture->w->window);
    for (auto _ : s) {
        prefs::open_preferences(parent, fixture->state, prefs::PrefsPage::Folders);
        AdwPreferencesWindow* prefs = prefs::prefs_window_for(parent);
        if (!prefs) {
            s.SkipWithError("no preferences window");
            break;
        }
        // Presenting realized the window, so its frame clock exists, and
        // nothing has been drawn yet: the main loop has not run.
        window_bench::PaintCounter(GTK_WIDGET(prefs)).wait_next();

        s.PauseTiming();
        gtk_window_destroy(GTK_WINDOW(prefs));
        fixture->settle();
        s.ResumeTiming();
    }
    s.counters["relays"] = static_cast<double>(fixture->relays);
}
BENCHMARK(BM_prefs_open_folders)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_prefs_open_folders)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return window_bench::run_over_fixture(argc, argv, "prefs_bench", fixture); }
