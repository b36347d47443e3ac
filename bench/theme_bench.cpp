// What a settings event pays for the theme set: reading every theme file of a
// directory of 50 themes, against the cache that checks their stamps.

#include "base/files.hpp"
#include "core/theme.hpp"

#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

struct ThemeDir {
    TempDir dir;
    ThemeDir() {
        for (int i = 0; i < 50; ++i) {
            std::string text = "{\n  \"name\": \"Theme " + std::to_string(i) + "\",\n  \"bg\": \"#101010\",\n"
                               "  \"fg\": \"#e0e0e0\",\n  \"cursor\": \"#e0e0e0\",\n  \"palette\": [";
            for (int c = 0; c < 16; ++c) text += std::string(c ? ", " : "") + "\"#" + std::to_string(100000 + c) + "\"";
            text += "]\n}\n";
            if (!atomic_write(dir / ("theme-" + std::to_string(i) + ".json"), text)) std::abort();
        }
    }
};

void BM_load_theme_files(benchmark::State& state) {
    ThemeDir d;
    for (auto _ : state) benchmark::DoNotOptimize(theme::load_theme_files(d.dir.path()));
}
BENCHMARK(BM_load_theme_files)->Unit(benchmark::kMicrosecond);

void BM_theme_cache_unchanged(benchmark::State& state) {
    ThemeDir d;
    // Stamps are relied on at once here; in use they are once two seconds old.
    theme::ThemeCache cache{std::chrono::nanoseconds(0)};
    cache.load(d.dir.path());
    for (auto _ : state) benchmark::DoNotOptimize(&cache.load(d.dir.path()));
    if (cache.reads() != 1) state.SkipWithError("cache read the files again");
}
BENCHMARK(BM_theme_cache_unchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
