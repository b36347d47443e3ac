#pragma once
// The settings of a KDBX 4 file (outer cipher, compression, key derivation),
// the limits the reader applies to what a file asks for, and a look at an
// outer header without the key.

#include "kdbx/error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace kdbx {

enum class Cipher { Aes256, ChaCha20 };
enum class Compression { None, GZip };
enum class KdfKind { AesKdf, Argon2d, Argon2id };

struct KdfParams {
    KdfKind kind = KdfKind::Argon2d;
    // Argon2 passes, or the rounds of AES-KDF.
    std::uint64_t iterations = 10;
    // Argon2 only: memory in bytes, lanes, and the Argon2 version (0x10 or 0x13).
    std::uint64_t memory = 64ull * 1024 * 1024;
    std::uint32_t parallelism = 2;
    std::uint32_t version = 0x13;

    friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The defaults are the parameters of a new vault. The inner stream that
// protects values is always ChaCha20.
struct Settings {
    Cipher cipher = Cipher::Aes256;
    Compression compression = Compression::GZip;
    KdfParams kdf{};

    friend bool operator==(const Settings&, const Settings&) = default;
};

struct Version {
    std::uint16_t major = 4;
    std::uint16_t minor = 1;
    friend auto operator<=>(const Version&, const Version&) = default;
};

// What the reader accepts before it spends memory or time on a file. The key
// derivation runs before the key is known to be right, so its cost is capped;
// the defaults lie far above what KeePass and KeePassXC offer.
struct Limits {
    std::uint64_t max_payload = 256ull * 1024 * 1024;  // decrypted and decompressed bytes
    std::uint64_t max_argon2_memory = 4ull * 1024 * 1024 * 1024;
    std::uint64_t max_argon2_iterations = 1ull << 20;
    std::uint32_t max_argon2_parallelism = 256;
    std::uint64_t max_aes_rounds = 1ull << 31;
};

// The largest file worth reading for these limits: the payload plus the
// container around it (outer header, block lengths and MACs, padding, and a
// compressed stream that may be a little larger than its input).
inline std::uint64_t max_file_bytes(const Limits& limits) { return limits.max_payload + (16ull << 20); }

// The outer header of a file, readable without the key.
struct FileInfo {
    Version version;
    Settings settings;
    std::vector<std::uint8_t> master_seed;
    std::vector<std::uint8_t> encryption_iv;
    std::vector<std::uint8_t> kdf_salt;  // Argon2 "S" or the AES-KDF seed
};

// Checks the header's signature, version, fields and SHA-256, nothing that
// needs the key.
Result<FileInfo> inspect(std::span<const std::uint8_t> file);

}  // namespace kdbx
