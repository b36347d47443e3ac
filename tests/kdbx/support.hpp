#pragma once
// Helpers of the kdbx tests: small key-derivation settings, files with a
// hand-written document or payload (wrapped by the real container code), the
// decrypted document of a file, and running peer programs.

#include "kdbx/container.hpp"
#include "kdbx/database.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kdbx_test {

using Bytes = std::vector<std::uint8_t>;

// Cheap key derivation for tests whose subject is not the parameters.
kdbx::Settings small_settings(kdbx::Cipher cipher = kdbx::Cipher::Aes256,
                              kdbx::Compression compression = kdbx::Compression::GZip,
                              kdbx::KdfKind kdf = kdbx::KdfKind::Argon2d);

struct CraftOptions {
    kdbx::Settings settings = small_settings();
    std::string password = "pw";
    std::uint32_t stream_id = 3;  // ChaCha20
    bool stream_key = true;
    std::vector<kdbx::container::Binary> binaries;
};

// A file around `xml` whose protected values (Protected="True", or another
// form KeePassXC reads as true) are given in clear and
// encrypted here with the inner stream, as KeePass writes them.
Bytes craft(std::string_view xml, const CraftOptions& options = {});
// A file around a raw payload (inner header and document).
Bytes craft_payload(std::span<const std::uint8_t> payload, const CraftOptions& options = {});
// The document of a file with protected values decrypted in place, written
// without formatting (whitespace between elements dropped).
std::string plain_xml(std::span<const std::uint8_t> file, std::string_view password);
// The same normal form for a document given as text.
std::string normal_xml(std::string_view xml);

// The vault's layout: Root > Travena > Connections, Folders, Users, and one
// relay entry holding `password`.
kdbx::Database vault_like(const kdbx::Settings& settings, std::string_view password);

Bytes read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

struct RunResult {
    int status = -1;  // exit code, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};
// Runs a program (looked up in PATH) with `input` on its standard input.
RunResult run(const std::vector<std::string>& argv, std::string_view input = {});

}  // namespace kdbx_test
