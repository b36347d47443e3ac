// What an inventory event and a keystroke in the search cost the sidebar,
// in a shown main window: the filter and the rebuild call alone at 10,000
// relays, and a search keystroke and its clearing until the window has
// drawn the result, at 200, 1,000 and 10,000 relays (20 relays a folder,
// top-level folders with four sub-folders each).
//
// It needs a display; without one it runs itself again under xvfb-run.

#include "ui/gobj.hpp"
#include "ui/window/sidebar.hpp"

#include "bench/window_bench.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <string>

namespace {

using window_bench::run_until;

struct Fixture : window_bench::ShownWindow {
    std::optional<window_bench::PaintCounter> painted;
    // The frame count when the sidebar's own "search-changed" handler last
    // finished, so a wait can ask for a frame drawn after the rebuild.
    int searched_at_frame = -1;

    // The smallest first: a profile of one size then shows little of
    // building the window for another.
    explicit Fixture(GtkApplication* application) : ShownWindow(application, 200) {
        painted.emplace(GTK_WIDGET(w->window));
        GtkSearchEntry* search = w->sidebar.get()->search.get();
        // The entry waits a moment after a keystroke before it reports the
        // change, on purpose; that pause is not work, so it is left out.
        gtk_search_entry_set_search_delay(search, 0);
        // Connected after the sidebar's handler, so it runs after the rebuild.
        gobj::connect(search, "search-changed", [this](GtkSearchEntry*) { searched_at_frame = painted->painted(); });
        settle();
    }

    void use_inventory(int count) {
        if (count != relays) set_search("");
        ShownWindow::use_inventory(count);
    }

    void set_search(const char* text) const {
        gtk_editable_set_text(GTK_EDITABLE(w->sidebar.get()->search.get()), text);
        run_until([&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(w->sidebar.get()->search.get()))) == text; });
    }

    // Types `text` into the search and waits until the window has drawn a
    // frame after the sidebar's rebuild for it.
    void search_until_drawn(const char* text) {
        searched_at_frame = -1;
        gtk_editable_set_text(GTK_EDITABLE(w->sidebar.get()->search.get()), text);
        run_until([&] { return searched_at_frame >= 0 && painted->painted() > searched_at_frame; });
    }
};

Fixture* fixture = nullptr;

void BM_filter_sidebar(benchmark::State& s, const char* search) {
    fixture->use_inventory(10000);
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

// The rebuild call alone at 10,000 relays: the old rows go, the new ones
// are built; what the toolkit does with them afterwards is not counted.
void BM_rebuild_sidebar(benchmark::State& s, const char* search) {
    fixture->use_inventory(10000);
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
    fixture->settle();
}
BENCHMARK_CAPTURE(BM_rebuild_sidebar, no_search, "")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_rebuild_sidebar, search_common, "host-1")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_rebuild_sidebar, search_rare, "host-9876")->Unit(benchmark::kMillisecond)->Iterations(20);

// The first letter of a search, from the keystroke until the window has
// drawn the filtered list ("h" matches every relay, so the whole inventory
// turns into the flat search list); the entry's own delay is left out.
void BM_search_first_letter(benchmark::State& s) {
    fixture->use_inventory(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        fixture->search_until_drawn("h");
        s.PauseTiming();
        fixture->set_search("");
        fixture->settle();
        s.ResumeTiming();
    }
    s.counters["relays"] = static_cast<double>(fixture->relays);
}
BENCHMARK(BM_search_first_letter)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_search_first_letter)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Clearing that search: back to the folder tree, until drawn.
void BM_search_clear(benchmark::State& s) {
    fixture->use_inventory(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        s.PauseTiming();
        fixture->set_search("h");
        fixture->settle();
        s.ResumeTiming();
        fixture->search_until_drawn("");
    }
    s.counters["relays"] = static_cast<double>(fixture->relays);
}
BENCHMARK(BM_search_clear)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_search_clear)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

// A rare search at 10,000 relays (one row left), until drawn.
void BM_search_rare(benchmark::State& s) {
    fixture->use_inventory(10000);
    for (auto _ : s) {
        fixture->search_until_drawn("host-9876");
        s.PauseTiming();
        fixture->set_search("");
        fixture->settle();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_search_rare)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return window_bench::run_over_fixture(argc, argv, "sidebar_bench", fixture); }
