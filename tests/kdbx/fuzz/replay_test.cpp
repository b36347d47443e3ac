// Replays the committed fuzz corpus through the fuzz target, linked with the
// reader built as for fuzzing, under the sanitizers of the test build.

#include <gtest/gtest.h>

#include "kdbx/database.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const std::filesystem::path corpus = std::filesystem::path(TRAVENA_SOURCE_DIR) / "tests/kdbx/fuzz/corpus";

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Catches a reader change that crashes (or trips ASan/UBSan) on an input the
// fuzzer once found or was seeded with.
TEST(FuzzCorpus, EveryInputRunsCleanly) {
    std::size_t count = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        auto bytes = read_bytes(file.path());
        SCOPED_TRACE(file.path().filename().string());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++count;
    }
    EXPECT_GE(count, 5u);
}

// Catches seeds that no longer open (the fuzzer would then only exercise
// the header code).
TEST(FuzzCorpus, SeedsOpen) {
    const auto key = kdbx::CompositeKey::from_password("fuzz");
    std::size_t seeds = 0;
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        if (!file.path().filename().string().starts_with("seed-")) continue;
        auto db = kdbx::Database::open(read_bytes(file.path()), key);
        EXPECT_TRUE(db) << file.path() << ": " << (db ? "" : db.error().message);
        ++seeds;
    }
    EXPECT_EQ(seeds, 5u);
}
