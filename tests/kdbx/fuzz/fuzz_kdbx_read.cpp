// libFuzzer target for the KDBX reader. Every input is opened with the
// password "fuzz"; whatever opens is walked like the vault walks it, written
// back and must open again with the same content.
//
// Built by scripts/fuzz-kdbx with FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION,
// which makes the reader accept wrong checksums and MACs so that mutations
// reach the decryption, decompression and document code. The corpus replay
// test builds this file normally.

#include "kdbx/database.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A bounded key derivation keeps each input cheap, whatever its header asks.
kdbx::Limits fuzz_limits() {
    kdbx::Limits l;
    l.max_payload = 4 * 1024 * 1024;
    l.max_argon2_memory = 64 * 1024;
    l.max_argon2_iterations = 2;
    l.max_argon2_parallelism = 2;
    l.max_aes_rounds = 1000;
    return l;
}

// XML end-of-line handling and the writer's dropping of control characters
// change plain values on the way; everything else must come back as it was.
std::string normalised(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
            out += c;
        }
    }
    return out;
}

struct Snapshot {
    std::vector<std::string> groups;
    std::vector<std::string> fields;
};

Snapshot walk(kdbx::Database& db) {
    Snapshot s;
    for (kdbx::Group g : db.groups()) {
        s.groups.push_back(g.uuid().hex() + "/" + normalised(g.name()));
        for (kdbx::Group child : g.groups()) (void)child.parent();
    }
    for (kdbx::Entry e : db.entries()) {
        for (const std::string& key : e.field_keys()) {
            auto value = e.field(key);
            std::string shown = value ? std::string(*value) : "<none>";
            if (!e.is_protected(key)) shown = normalised(shown);
            s.fields.push_back(e.uuid().hex() + "/" + normalised(key) + "=" + shown);
        }
        (void)db.find_entry(e.uuid());
        (void)e.group().name();
    }
    return s;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_kdbx_read: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kdbx::CompositeKey key = kdbx::CompositeKey::from_password("fuzz");
    std::span<const std::uint8_t> input(data, size);
    (void)kdbx::inspect(input);
    auto db = kdbx::Database::open(input, key, fuzz_limits());
    if (!db) return 0;
    Snapshot before = walk(*db);

    kdbx::Database copy = *db;
    auto bytes = copy.serialize(key);
    if (!bytes) fail("a database that opened could not be written");
    auto again = kdbx::Database::open(*bytes, key, fuzz_limits());
    if (!again) fail("a written database did not open again");
    Snapshot after = walk(*again);
    if (before.groups != after.groups) fail("groups changed on a round trip");
    if (before.fields != after.fields) fail("fields changed on a round trip");
    return 0;
}
