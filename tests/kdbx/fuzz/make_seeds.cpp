// Writes the seed inputs of the KDBX reader fuzz target into a directory:
// files that open with the password "fuzz" and whose key derivation is cheap
// (AES-KDF with one round, Argon2 with 16 KiB), so the fuzzer spends its time
// on the parsing code.

#include "kdbx/support.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

using namespace kdbx;

namespace {

// Takes the helper's small settings and lowers the key derivation to one iteration; for either
// Argon2 kind it also sets memory to 16 * 1024. Both stay under fuzz_limits in the fuzz target (at
// most 1000 AES rounds, 2 Argon2 iterations and 64 * 1024 memory), which would otherwise refuse
// the seed before its payload is parsed.
Settings cheap(Cipher cipher, Compression compression, KdfKind kdf) {
    Settings s = kdbx_test::small_settings(cipher, compression, kdf);
    if (kdf == KdfKind::AesKdf) {
        s.kdf.iterations = 1;
    } else {
        s.kdf.iterations = 1;
        s.kdf.memory = 16 * 1024;
    }
    return s;
}

// Serializes the helper's vault-like database under "fuzz", the password the fuzz target and the
// replay test open every input with; "s3cr3t" is only passed on to the helper.
std::vector<std::uint8_t> vault(const Settings& settings) {
    return *kdbx_test::vault_like(settings, "s3cr3t").serialize(CompositeKey::from_password("fuzz"));
}

const char* const rich =
    R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>)"
    "<KeePassFile><Meta><Generator>seed</Generator><RecycleBinEnabled>True</RecycleBinEnabled>"
    "<RecycleBinUUID>AAAAAAAAAAAAAAAAAAAAAg==</RecycleBinUUID><CustomData><Item><Key>k</Key><Value>v</Value></Item>"
    "</CustomData></Meta><Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAQ==</UUID><Name>Root</Name>"
    "<Entry><UUID>AAAAAAAAAAAAAAAAAAAACg==</UUID><Times><LastModificationTime>AAAAAAAAAAA=</LastModificationTime>"
    "</Times><String><Key>Title</Key><Value>a &amp; b</Value></String>"
    "<String><Key>Password</Key><Value Protected=\"True\">pw1</Value></String>"
    "<Binary><Key>f</Key><Value Ref=\"0\"/></Binary><History><Entry><UUID>AAAAAAAAAAAAAAAAAAAACg==</UUID>"
    "<String><Key>Password</Key><Value Protected=\"True\">old</Value></String></Entry></History></Entry>"
    "<Group><UUID>AAAAAAAAAAAAAAAAAAAAAg==</UUID><Name>Recycle Bin</Name><Entry><UUID>AAAAAAAAAAAAAAAAAAAACw==</UUID>"
    "<String><Key>Password</Key><Value Protected=\"True\">bin</Value></String></Entry></Group>"
    "<Group><UUID>AAAAAAAAAAAAAAAAAAAAAw==</UUID><Name>Travena</Name></Group></Group>"
    "<DeletedObjects/></Root></KeePassFile>";

// Crafts rich as a raw document in a file keyed by "fuzz"; the single binary (flags 1, bytes x and
// y) is the one the Ref="0" attachment in rich points at.
std::vector<std::uint8_t> rich_file(const Settings& settings) {
    kdbx_test::CraftOptions o;
    o.settings = settings;
    o.password = "fuzz";
    o.binaries.push_back({1, kdbx::crypto::SecureBytes{'x', 'y'}});
    return kdbx_test::craft(rich, o);
}

}  // namespace

// Exits with 2 unless exactly one directory is given, and creates that directory if it is missing.
// The replay test counts exactly five files named seed- in the committed corpus, so a seed added
// or dropped here needs that count changed as well.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto put = [&dir](const char* name, const std::vector<std::uint8_t>& bytes) {
        kdbx_test::write_bytes(dir / name, bytes);
    };
    // Together the five seeds cover both ciphers, both compression modes and all three key
    // derivation kinds, on both the vault-like and the rich document.
    put("seed-vault-aes-gzip-aeskdf", vault(cheap(Cipher::Aes256, Compression::GZip, KdfKind::AesKdf)));
    put("seed-vault-chacha-plain-aeskdf", vault(cheap(Cipher::ChaCha20, Compression::None, KdfKind::AesKdf)));
    put("seed-vault-chacha-gzip-argon2id", vault(cheap(Cipher::ChaCha20, Compression::GZip, KdfKind::Argon2id)));
    put("seed-rich-chacha-plain-aeskdf", rich_file(cheap(Cipher::ChaCha20, Compression::None, KdfKind::AesKdf)));
    put("seed-rich-aes-gzip-argon2d", rich_file(cheap(Cipher::Aes256, Compression::GZip, KdfKind::Argon2d)));
    return 0;
}
