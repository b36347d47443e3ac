// Unlock and save of a vault with the new-vault parameters (Argon2d, 64 MiB,
// 10 iterations, 2 lanes) and 1,000 entries.
//
//   kdbx_bench [benchmark flags]     run the benchmarks
//   kdbx_bench --write-vault PATH    write that vault (password "bench") for
//                                    comparing with other programs
//                                    (bench/kdbx_peer_time.sh)

#include "kdbx/database.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const kdbx::CompositeKey& bench_key() {
    static const kdbx::CompositeKey key = kdbx::CompositeKey::from_password("bench");
    return key;
}

// The vault's layout with 1,000 relay entries as the vault writes them.
const std::vector<std::uint8_t>& vault_file() {
    static const std::vector<std::uint8_t> file = [] {
        kdbx::Database db = kdbx::Database::create(kdbx::Settings{}, "Root");
        kdbx::Group travena = db.root().add_group("Travena");
        kdbx::Group connections = travena.add_group("Connections");
        travena.add_group("Folders");
        travena.add_group("Users");
        for (int i = 0; i < 1000; ++i) {
            std::string id = "relay-" + std::to_string(i);
            kdbx::Entry e = connections.add_entry();
            e.set_field("Title", "Relais: host" + std::to_string(i) + ".example.org (" + id + ")");
            e.set_field("UserName", "admin");
            e.set_field("Password", "pw-" + std::to_string(i * 7919) + "-xyzzy", kdbx::Protection::Protected);
            e.set_field("Notes", "travena_id=" + id);
            e.set_field("travena_id", id);
        }
        auto bytes = db.serialize(bench_key());
        if (!bytes) std::abort();
        return *bytes;
    }();
    return file;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Unlock(benchmark::State& state) {
    const auto& file = vault_file();
    for (auto _ : state) {
        auto db = kdbx::Database::open(file, bench_key());
        if (!db) state.SkipWithError(db.error().message.c_str());
        benchmark::DoNotOptimize(db);
    }
    state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024.0;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    // What an open vault keeps: heap in use with the database held, after the
    // key derivation's memory is gone.
    std::size_t before = mallinfo2().uordblks;
    auto held = kdbx::Database::open(file, bench_key());
    state.counters["open_heap_MiB"] = static_cast<double>(mallinfo2().uordblks - before) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(held);
}
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->Iterations(5);

// One vault write: change one entry's password and serialise with the kept
// derived key (no Argon2).
void BM_Save(benchmark::State& state) {
    auto db = kdbx::Database::open(vault_file(), bench_key());
    if (!db) {
        state.SkipWithError(db.error().message.c_str());
        return;
    }
    auto entries = db->entries();
    std::size_t size = 0;
    int n = 0;
    for (auto _ : state) {
        ++n;
        entries[static_cast<std::size_t>(n) % entries.size()].set_field("Password", "new-" + std::to_string(n),
                                                                        kdbx::Protection::Protected);
        auto bytes = db->serialize(bench_key());
        if (!bytes) state.SkipWithError(bytes.error().message.c_str());
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["file_KiB"] = static_cast<double>(size) / 1024.0;
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// The whole write path of the vault: snapshot (deep copy), change, save.
void BM_SnapshotAndSave(benchmark::State& state) {
    auto db = kdbx::Database::open(vault_file(), bench_key());
    if (!db) {
        state.SkipWithError(db.error().message.c_str());
        return;
    }
    int n = 0;
    for (auto _ : state) {
        kdbx::Database snapshot = *db;
        ++n;
        db->entries()[static_cast<std::size_t>(n) % 1000].set_field("Password", "new-" + std::to_string(n),
                                                                      kdbx::Protection::Protected);
        auto bytes = db->serialize(bench_key());
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_SnapshotAndSave)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-vault") == 0) {
        const auto& file = vault_file();
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return out ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
