// What one keystroke in the relay chooser's search costs with 10,000 relays,
// in a shown main window: the filter alone (the entry's "search-changed"
// handler with the list box's refiltering) and the same with the frames
// until the window shows the result; and what opening the chooser costs
// until its popover is drawn, at 200, 1,000 and 10,000 relays (20 relays a
// folder, top-level folders with four sub-folders each).
//
// It needs a display; without one it runs itself again under xvfb-run.

#include "ui/window/chooser.hpp"

#include "bench/window_bench.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using window_bench::run_until;

struct Fixture : window_bench::ShownWindow {
    explicit Fixture(GtkApplication* application) : ShownWindow(application, 10000) { settle(); }

    // Lets the toolkit finish what the last change queued in the window and
    // the popover.
    void settle() const {
        window_bench::settle(GTK_WIDGET(w->window), 2);
        if (auto c = w->chooser.get()) window_bench::settle(GTK_WIDGET(c->popover.get()), 2);
    }

    window::chooser::ChooserPtr open() {
        window::chooser::show_server_chooser(w, [](std::string) {});
        auto c = w->chooser.get();
        run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(c->popover.get())); });
        return c;
    }
};

Fixture* fixture = nullptr;

// One keystroke as the entry delivers it: the text changes, then its
// "search-changed" runs the chooser's handler, which refilters the list.
void keystroke(const window::chooser::ChooserPtr& c, const char* text) {
    gtk_editable_set_text(GTK_EDITABLE(c->search.get()), text);
    g_signal_emit_by_name(c->search.get(), "search-changed");
}

// Alternates between the measured text and one character less (or the
// empty search), so every iteration is a change of the search the way
// typing and deleting are.
void BM_chooser_keystroke(benchmark::State& s, const char* text, bool shown, bool from_empty = false) {
    fixture->use_inventory(10000);
    auto c = fixture->open();
    std::string shorter(text);
    if (!shorter.empty()) shorter.pop_back();
    if (from_empty) shorter.clear();
    keystroke(c, shorter.c_str());
    fixture->settle();
    bool full = true;
    for (auto _ : s) {
        keystroke(c, full ? text : shorter.c_str());
        if (shown) fixture->settle();
        s.PauseTiming();
        if (!shown) fixture->settle();
        full = !full;
        s.ResumeTiming();
    }
    s.counters["matches"] = static_cast<double>(window::chooser::matching_relay_ids(*c).size());
    gtk_popover_popdown(c->popover.get());
    fixture->settle();
}
BENCHMARK_CAPTURE(BM_chooser_keystroke, first_letter, "h", false)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_chooser_keystroke, common, "host-1", false)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_chooser_keystroke, rare, "host-9876", false)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK_CAPTURE(BM_chooser_keystroke, adhoc, "admin@10.0.38.4", false)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK_CAPTURE(BM_chooser_keystroke, rare_from_empty, "host-9876", false, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_chooser_keystroke, first_letter_shown, "h", true)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_chooser_keystroke, common_shown, "host-1", true)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_chooser_keystroke, rare_shown, "host-9876", true)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_chooser_keystroke, rare_from_empty_shown, "host-9876", true, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Opening the chooser: every relay's row is built, and the popover is
// drawn with them (its first "after-paint" once it is mapped).
void BM_chooser_open(benchmark::State& s) {
    fixture->use_inventory(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        window::chooser::show_server_chooser(fixture->w, [](std::string) {});
        auto c = fixture->w->chooser.get();
        GtkWidget* popover = GTK_WIDGET(c->popover.get());
        window_bench::PaintCounter painted(popover);
        int mapped_at = -1;
        run_until([&] {
            if (mapped_at < 0 && gtk_widget_get_mapped(popover)) mapped_at = painted.painted();
            return mapped_at >= 0 && painted.painted() > mapped_at;
        });
        s.PauseTiming();
        gtk_popover_popdown(c->popover.get());
        fixture->settle();
        s.ResumeTiming();
    }
    s.counters["relays"] = static_cast<double>(fixture->relays);
}
BENCHMARK(BM_chooser_open)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_chooser_open)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return window_bench::run_over_fixture(argc, argv, "chooser_bench", fixture); }
