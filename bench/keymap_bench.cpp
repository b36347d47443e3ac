// What a key press costs in our dispatch before the key reaches the
// terminal: the main window's rules (window::on_key_pressed) and then the
// terminal's own keys (zoom, copy, paste), for keys that neither takes, in
// a shown main window with the default settings. Besides the time, a
// counting allocator counts every heap allocation (operator new and malloc,
// the toolkit's g_malloc among them) made while the two run; the
// "allocations_per_key" counter must be 0 for these keys, and a key that
// allocates fails the benchmark.
//
// It needs a display; without one it runs itself again under xvfb-run.

#include "ui/app/state.hpp"
#include "ui/terminal/terminal.hpp"
#include "ui/window/keys.hpp"
#include "ui/window/main_window.hpp"

#include "bench/window_bench.hpp"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <vte/vte.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Counted only while a key is dispatched, and only on the thread that
// dispatches it: the toolkit's helper threads allocate meanwhile.
thread_local bool counting = false;
std::atomic<long> allocations{0};

void count() {
    if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* pointer, std::size_t size) {
    count();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}

void* operator new(std::size_t size) {
    count();
    if (void* p = __libc_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* pointer) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer) noexcept { __libc_free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { __libc_free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { __libc_free(pointer); }

namespace {

struct Fixture {
    window_bench::ShownWindow shown;
    window::WindowPtr w;
    gobj::Ref<VteTerminal> terminal;

    explicit Fixture(GtkApplication* application)
        : shown(application, 0), w(shown.w),
          terminal(gobj::Ref<VteTerminal>::adopt(VTE_TERMINAL(vte_terminal_new()))) {}
};

Fixture* fixture = nullptr;

struct Key {
    guint keyval;
    guint keycode;  // X11 keycodes of a pc105 keyboard
};

void BM_plain_key(benchmark::State& s, Key key) {
    auto w = fixture->w;
    auto& state = *fixture->shown.state;
    VteTerminal* terminal = fixture->terminal.get();
    const auto none = static_cast<GdkModifierType>(0);
    // The count must see both ways to the heap, or a 0 would prove nothing.
    counting = true;
    auto probe = std::make_unique<std::array<char, 64>>();
    benchmark::DoNotOptimize(probe.get());
    g_free(g_malloc(64));
    counting = false;
    probe.reset();
    if (allocations.exchange(0) != 2) {
        s.SkipWithError("the counting allocator does not count");
        return;
    }
    // The keymap is parsed at the first key after a change of the settings.
    window::on_key_pressed(w, key.keyval, key.keycode, none);
    allocations = 0;
    long keys = 0;
    bool taken = false;
    for (auto _ : s) {
        counting = true;
        taken = window::on_key_pressed(w, key.keyval, key.keycode, none) ||
                terminal::handle_terminal_key(terminal, app::current_keymap(state)->clipboard, key.keyval, none) ||
                taken;
        counting = false;
        ++keys;
    }
    if (taken) s.SkipWithError("the key did not reach the terminal");
    const long counted = allocations.load();
    s.counters["allocations_per_key"] = keys ? static_cast<double>(counted) / static_cast<double>(keys) : 0.0;
    if (counted != 0) s.SkipWithError("a plain key allocated in the dispatch");
}
BENCHMARK_CAPTURE(BM_plain_key, letter_a, Key{GDK_KEY_a, 38});
BENCHMARK_CAPTURE(BM_plain_key, capital_A, Key{GDK_KEY_A, 38});
BENCHMARK_CAPTURE(BM_plain_key, digit_1, Key{GDK_KEY_1, 10});
BENCHMARK_CAPTURE(BM_plain_key, space, Key{GDK_KEY_space, 65});
BENCHMARK_CAPTURE(BM_plain_key, return_key, Key{GDK_KEY_Return, 36});
BENCHMARK_CAPTURE(BM_plain_key, backspace, Key{GDK_KEY_BackSpace, 22});
BENCHMARK_CAPTURE(BM_plain_key, arrow_left, Key{GDK_KEY_Left, 113});

}  // namespace

int main(int argc, char** argv) { return window_bench::run_over_fixture(argc, argv, "keymap_bench", fixture); }
