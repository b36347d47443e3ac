#pragma once
// The binary container of KDBX 4 around the XML document: outer header with
// its checks, key derivation, HMAC block stream, outer cipher, compression
// and the inner header. The document model (database.cpp) builds on it.

#include "kdbx/crypto.hpp"
#include "kdbx/error.hpp"
#include "kdbx/key.hpp"
#include "kdbx/settings.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdbx::container {

struct VariantItem {
    std::uint8_t type = 0;
    std::string key;
    std::vector<std::uint8_t> value;
};

// A typed key/value list of the format; items the reader does not know are
// kept so a rewrite passes them on.
struct VariantDictionary {
    std::uint16_t version = 0x0100;
    std::vector<VariantItem> items;

    const VariantItem* find(std::string_view key) const;
    void set(std::uint8_t type, std::string_view key, std::vector<std::uint8_t> value);
};

struct Header {
    Version version;
    Cipher cipher = Cipher::Aes256;
    Compression compression = Compression::GZip;
    VariantDictionary kdf;
    // Kept byte for byte: plugins of other programs store data there.
    std::optional<std::vector<std::uint8_t>> public_custom_data;
};

struct Binary {
    std::uint8_t flags = 0;
    crypto::SecureBytes data;
};

struct Opened {
    Header header;
    crypto::Key32 transformed_key;
    crypto::SecureBytes inner_key;
    std::vector<Binary> binaries;
    // The decrypted, decompressed payload; the XML document starts at
    // xml_offset, after the inner header.
    crypto::SecureBytes payload;
    std::size_t xml_offset = 0;
};

Result<Opened> read(std::span<const std::uint8_t> file, const CompositeKey& key, const Limits& limits);

Result<KdfParams> kdf_params(const VariantDictionary& kdf);
// New parameters with a fresh random salt.
VariantDictionary make_kdf(const KdfParams& params);
void renew_salt(VariantDictionary& kdf);
Result<crypto::Key32> transform_key(const VariantDictionary& kdf, const CompositeKey& key, const Limits& limits);

// Appends the inner header (ChaCha20 stream id, its key, the binaries).
void append_inner_header(crypto::SecureBytes& out, std::span<const std::uint8_t> inner_key,
                         const std::vector<Binary>& binaries);
// Writes a KDBX 4.1 file around `payload` (inner header and XML) with a fresh
// master seed and IV.
Result<std::vector<std::uint8_t>> write(const Header& header, const crypto::Key32& transformed_key,
                                        std::span<const std::uint8_t> payload);

}  // namespace kdbx::container
