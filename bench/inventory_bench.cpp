// Inventory operations on a large inventory: 10,000 relays in 500 folders
// (5 top-level folders of 2,000 relays each, three levels deep), 200 users
// and folder credentials in the vault.
//  - renaming a top-level folder, including the saves and the vault renames
//  - resolving the credentials of every relay once

#include "core/folders.hpp"
#include "core/store/credentials.hpp"
#include "core/store/store.hpp"

#include "support/recording_vault.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

namespace {

struct Prepared {
    TempDir dir;
    Store store = ::store::open_store(config_paths_in(dir / "travena")).store;
    RecordingVault* vault = nullptr;

    Prepared() {
        auto backend = std::make_unique<RecordingVault>();
        vault = backend.get();
        store.vault.open = std::move(backend);
        store.folders.clear();
        for (int top = 0; top < 5; ++top) {
            std::string a = "Standort " + std::to_string(top);
            store.folders.push_back(a);
            for (int mid = 0; mid < 9; ++mid) {
                std::string b = a + "/Gruppe " + std::to_string(mid);
                store.folders.push_back(b);
                for (int leaf = 0; leaf < 10; ++leaf) store.folders.push_back(b + "/Dienst " + std::to_string(leaf));
            }
        }
        // 5 × (1 + 9 + 90) folders: the leaves take the relays so that every
        // top-level folder holds 2,000 of them.
        std::vector<std::string> leaves;
        for (const auto& f : store.folders)
            if (folder_depth(f) == 3) leaves.push_back(f);
        for (int u = 0; u < 200; ++u)
            store.users.push_back(SshUser{"user" + std::to_string(u), std::nullopt, vault->add("u"), "~/.ssh/id"});
        for (const auto& f : store.folders)
            if (folder_depth(f) <= 2) store.folder_configs[f] = FolderConfig{f, "", std::nullopt, vault->add("f")};
        for (int i = 0; i < 10000; ++i) {
            Connection c = model::new_connection_defaults();
            c.name = "server-" + std::to_string(i) + ".example.org";
            c.group = leaves[static_cast<std::size_t>(i) * leaves.size() / 10000];
            c.host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            c.user = "user" + std::to_string(i % 200);
            // Half the relays have an entry of their own, the others inherit.
            if (i % 2 == 0) c.password_ref = vault->add("r");
            store.connections.push_back(std::move(c));
        }
        if (!::store::save_store(store)) std::abort();
    }
};

void BM_rename_top_level_folder(benchmark::State& state) {
    Prepared p;
    bool flip = false;
    for (auto _ : state) {
        const char* from = flip ? "Standort 0 neu" : "Standort 0";
        auto renamed = folders::rename_folder(p.store, from, flip ? "Standort 0" : "Standort 0 neu");
        if (!renamed) state.SkipWithError("rename failed");
        flip = !flip;
        state.PauseTiming();
        p.vault->calls.clear();
        state.ResumeTiming();
    }
    state.counters["relays_moved"] = 2000;
}
BENCHMARK(BM_rename_top_level_folder)->Unit(benchmark::kMillisecond);

// The resolution itself, for relays the caller already holds.
void BM_resolve_every_relay(benchmark::State& state) {
    Prepared p;
    for (auto _ : state) {
        for (const auto& c : p.store.connections) {
            auto resolved = store::connection_credentials(p.store, c);
            if (!resolved || !resolved->password) state.SkipWithError("no password");
            benchmark::DoNotOptimize(resolved);
        }
        state.PauseTiming();
        p.vault->calls.clear();
        state.ResumeTiming();
    }
    state.counters["relays"] = static_cast<double>(p.store.connections.size());
}
BENCHMARK(BM_resolve_every_relay)->Unit(benchmark::kMillisecond);

// The same by id: each call first scans the relay list, so resolving all of
// them this way grows with the square of the inventory.
void BM_resolve_every_relay_by_id(benchmark::State& state) {
    Prepared p;
    std::vector<std::string> ids;
    for (const auto& c : p.store.connections) ids.push_back(c.id);
    for (auto _ : state) {
        for (const auto& id : ids) {
            auto resolved = store::connection_credentials(p.store, id);
            if (!resolved || !resolved->password) state.SkipWithError("no password");
            benchmark::DoNotOptimize(resolved);
        }
        state.PauseTiming();
        p.vault->calls.clear();
        state.ResumeTiming();
    }
    state.counters["relays"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_resolve_every_relay_by_id)->Unit(benchmark::kMillisecond);

}  // namespace
