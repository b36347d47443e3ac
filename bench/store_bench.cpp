// open_store and save_store on a large inventory: 10,000 relays in 500
// folders with 200 users.

#include "core/store/store.hpp"

#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

// Builds 500 folders (50 top-level, each followed by its 9 sub-folders), 200 users, 10,000 relays
// at 20 per folder, and configs for the first 100 folders.
void fill_inventory(Store& s) {
    s.folders.clear();
    for (int top = 0; top < 50; ++top) {
        std::string parent = "Standort " + std::to_string(top);
        s.folders.push_back(parent);
        for (int sub = 0; sub < 9; ++sub) s.folders.push_back(parent + "/Gruppe " + std::to_string(sub));
    }
    for (int u = 0; u < 200; ++u)
        s.users.push_back(SshUser{"user" + std::to_string(u), std::nullopt, std::string(32, 'a'), "~/.ssh/id_ed25519"});
    for (int i = 0; i < 10000; ++i) {
        Connection c = model::new_connection_defaults();
        c.name = "server-" + std::to_string(i) + ".example.org";
        // Top-level folder t sits at index 10t, so relay 510 lands in folders[10], "Standort 1".
        c.group = s.folders[static_cast<std::size_t>(i) % s.folders.size()];
        c.host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        c.user = "user" + std::to_string(i % 200);
        c.password_ref = "0123456789abcdef0123456789abcdef";
        s.connections.push_back(std::move(c));
    }
    for (int f = 0; f < 100; ++f) s.folder_configs[s.folders[static_cast<std::size_t>(f)]] =
        FolderConfig{s.folders[static_cast<std::size_t>(f)], "admin", std::nullopt, {}};
}

struct Prepared {
    TempDir dir;
    // dir must stay declared before paths, since paths is initialized from it.
    ConfigPaths paths = config_paths_in(dir / "travena");
    Prepared() {
        auto opened = store::open_store(paths);
        fill_inventory(opened.store);
        if (!store::save_store(opened.store)) std::abort();
    }
};

void BM_open_store(benchmark::State& state) {
    Prepared p;
    // This is the heap in use after the fixture is built. Each iteration's store is freed at the
    // end of its loop body, so the difference covers about one opened store.
    std::size_t heap_before = mallinfo2().uordblks;
    for (auto _ : state) {
        auto opened = store::open_store(p.paths);
        // Reading the counters is kept out of the timed part.
        state.PauseTiming();
        state.counters["store_MiB"] =
            static_cast<double>(mallinfo2().uordblks - heap_before) / (1024.0 * 1024.0);
        state.counters["relays"] = static_cast<double>(opened.store.connections.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_open_store)->Unit(benchmark::kMillisecond);

void BM_save_store(benchmark::State& state) {
    Prepared p;
    // The store is opened once, so each iteration times only save_store on the same unchanged
    // store.
    auto opened = store::open_store(p.paths);
    for (auto _ : state) {
        if (!store::save_store(opened.store)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_save_store)->Unit(benchmark::kMillisecond);

}  // namespace
