/*
 * Reads and writes the outer KDBX 4 container around an inner payload that is already serialized.
 * Reading splits the header and checks its SHA-256, interprets the fields and derives the
 * transformed key from the KDF parameters. It then checks the header HMAC to detect a wrong key,
 * collects the HMAC-checked blocks, decrypts, optionally gunzips and parses the inner header,
 * leaving the XML offset in Opened. Writing goes the reverse way with a fresh master seed and IV
 * each time. Integers in the header, blocks and variant dictionaries are little-endian throughout,
 * and inspect reads the header settings without a key.
 */
#include "kdbx/container.hpp"

#include "kdbx/uuid.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kdbx::container {

namespace {

using crypto::Bytes;
using crypto::Key32;
using crypto::Key64;
using crypto::SecureBytes;

// A fuzzing build accepts wrong checksums and MACs so that mutated inputs
// reach the decryption and document code behind them.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool check_integrity = false;
#else
constexpr bool check_integrity = true;
#endif

constexpr std::uint32_t signature_1 = 0x9AA2D903;
constexpr std::uint32_t signature_2 = 0xB54BFB67;
constexpr std::uint32_t signature_kdb = 0xB54BFB65;     // KeePass 1.x
constexpr std::uint32_t signature_pre_kdbx = 0xB54BFB66;  // KeePass 2 pre-release
// Ciphertext is written in blocks of this size; only the last data block is shorter, and an empty
// block follows it.
constexpr std::size_t block_size = 1024 * 1024;
// The writer refuses what the default reader limit would refuse.
constexpr std::size_t max_write_payload = 256ull * 1024 * 1024;

// Ids of the outer header fields. Those of older format versions are listed so that parse_header
// can refuse them by name.
enum HeaderField : std::uint8_t {
    EndOfHeader = 0,
    Comment = 1,
    CipherId = 2,
    CompressionFlags = 3,
    MasterSeed = 4,
    TransformSeed = 5,
    TransformRounds = 6,
    EncryptionIv = 7,
    ProtectedStreamKey = 8,
    StreamStartBytes = 9,
    InnerRandomStreamId = 10,
    KdfParameters = 11,
    PublicCustomData = 12,
};

// Ids of the inner header fields at the start of the decrypted payload.
enum InnerField : std::uint8_t {
    InnerEnd = 0,
    InnerStreamId = 1,
    InnerStreamKey = 2,
    InnerBinary = 3,
};

// Type bytes of variant dictionary values. The integer and bool types have fixed lengths, which
// parse_variant_dictionary enforces.
enum VariantType : std::uint8_t {
    VtUInt32 = 0x04,
    VtUInt64 = 0x05,
    VtBool = 0x08,
    VtInt32 = 0x0C,
    VtInt64 = 0x0D,
    VtString = 0x18,
    VtBytes = 0x42,
};

// Inner stream ids; the reader accepts only ChaCha20, and the writer always writes it.
constexpr std::uint32_t inner_stream_salsa20 = 2;
constexpr std::uint32_t inner_stream_chacha20 = 3;

using Id = std::array<std::uint8_t, 16>;
constexpr Id cipher_aes256 = {0x31, 0xc1, 0xf2, 0xe6, 0xbf, 0x71, 0x43, 0x50,
                              0xbe, 0x58, 0x05, 0x21, 0x6a, 0xfc, 0x5a, 0xff};
constexpr Id cipher_chacha20 = {0xd6, 0x03, 0x8a, 0x2b, 0x8b, 0x6f, 0x4c, 0xb5,
                                0xa5, 0x24, 0x33, 0x9a, 0x31, 0xdb, 0xb5, 0x9a};
constexpr Id cipher_twofish = {0xad, 0x68, 0xf2, 0x9f, 0x57, 0x6f, 0x4b, 0xb9,
                               0xa3, 0x6a, 0xd4, 0x7a, 0xf9, 0x65, 0x34, 0x6c};
constexpr Id kdf_aes = {0xc9, 0xd9, 0xf3, 0x9a, 0x62, 0x8a, 0x44, 0x60,
                        0xbf, 0x74, 0x0d, 0x08, 0xc1, 0x8a, 0x4f, 0xea};
// KeePassXC names AES-KDF in KDBX 4 files by a second identifier.
constexpr Id kdf_aes_kdbx4 = {0x7c, 0x02, 0xbb, 0x82, 0x79, 0xa7, 0x4a, 0xc0,
                              0x92, 0x7d, 0x11, 0x4a, 0x00, 0x64, 0x82, 0x38};
constexpr Id kdf_argon2d = {0xef, 0x63, 0x6d, 0xdf, 0x8c, 0x29, 0x44, 0x4b,
                            0x91, 0xf7, 0xa9, 0xa4, 0x03, 0xe3, 0x0a, 0x0c};
constexpr Id kdf_argon2id = {0x9e, 0x29, 0x8b, 0x19, 0x56, 0xdb, 0x47, 0x73,
                             0xb2, 0x3d, 0xfc, 0x3e, 0xc6, 0xf0, 0xa1, 0xe6};

// Corrupt marks damaged input; Unsupported marks a valid but unhandled feature or a value beyond
// the limits.
Error corrupt(std::string message) { return {ErrorKind::Corrupt, std::move(message)}; }
Error unsupported(std::string message) { return {ErrorKind::Unsupported, std::move(message)}; }

// Text for an unknown identifier in messages: a 16-byte id is shown in the Uuid hex form, anything
// else by its length, e.g. a 5-byte id gives 5 Bytes.
std::string id_text(Bytes id) {
    Uuid u;
    if (id.size() == u.bytes.size()) {
        std::copy(id.begin(), id.end(), u.bytes.begin());
        return u.hex();
    }
    std::string text = std::to_string(id.size());
    text += " Bytes";
    return text;
}

// Length and content must both match, so a shorter prefix of an id never counts.
bool same_id(Bytes a, const Id& b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// Reads little-endian values and never past the end of its range.
class Reader {
public:
    explicit Reader(Bytes data) : data_(data) {}

    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }

    // Hands out a view into the data, not a copy. On failure both out and the position stay
    // unchanged.
    bool bytes(std::size_t n, Bytes& out) {
        if (n > remaining()) return false;
        out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    // Assembles sizeof(T) bytes lowest first, e.g. the bytes 0x01 0x02 read as uint16 give 0x0201.
    template <class T>
    bool integer(T& out) {
        Bytes raw;
        if (!bytes(sizeof(T), raw)) return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t(raw[i]) << (8 * i);
        out = static_cast<T>(v);
        return true;
    }

private:
    Bytes data_;
    std::size_t pos_ = 0;
};

// Appends the value's bytes lowest first; the second overload does the same for SecureBytes.
template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(std::uint64_t(value) >> (8 * i)));
}
template <class T>
void put(SecureBytes& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(std::uint64_t(value) >> (8 * i)));
}

// The same encoding into a fixed array, used for MAC inputs and fixed-size fields.
template <class T>
std::array<std::uint8_t, sizeof(T)> little_endian(T value) {
    std::array<std::uint8_t, sizeof(T)> out{};
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(std::uint64_t(value) >> (8 * i));
    return out;
}

// Empty when the key is absent or has another type or byte length, so a uint32 stored under a key
// read as uint64 is rejected, not widened. The read cannot fail after the length check.
template <class T>
std::optional<T> variant_integer(const VariantDictionary& dict, std::string_view key, std::uint8_t type) {
    const VariantItem* item = dict.find(key);
    if (!item || item->type != type || item->value.size() != sizeof(T)) return std::nullopt;
    Reader r(item->value);
    T value{};
    r.integer(value);
    return value;
}

// The version's high byte is the major version: 0x0100 and 0x01FF pass, while 0x0200 is refused.
// Each item is a type byte, a 32-bit key length, the key, a 32-bit value length and the value, and
// type 0 ends the list. Bytes, strings and unknown types may have any length, and a key may appear
// only once.
Result<VariantDictionary> parse_variant_dictionary(Bytes data) {
    Reader r(data);
    VariantDictionary dict;
    if (!r.integer(dict.version)) return std::unexpected(corrupt("Die Parameterliste im Dateikopf ist abgeschnitten"));
    if ((dict.version & 0xFF00) > 0x0100)
        return std::unexpected(unsupported("Die Parameterliste im Dateikopf hat eine unbekannte Version"));
    while (true) {
        std::uint8_t type = 0;
        if (!r.integer(type)) return std::unexpected(corrupt("Die Parameterliste im Dateikopf ist abgeschnitten"));
        if (type == 0) break;
        std::uint32_t key_size = 0, value_size = 0;
        Bytes key, value;
        if (!r.integer(key_size) || !r.bytes(key_size, key) || !r.integer(value_size) || !r.bytes(value_size, value))
            return std::unexpected(corrupt("Die Parameterliste im Dateikopf ist abgeschnitten"));
        std::size_t expected = type == VtUInt32 || type == VtInt32 ? 4
                               : type == VtUInt64 || type == VtInt64 ? 8
                               : type == VtBool                      ? 1
                                                                     : value.size();
        if (value.size() != expected) return std::unexpected(corrupt("Ein Wert der Parameterliste hat die falsche Länge"));
        std::string name(key.begin(), key.end());
        if (dict.find(name)) return std::unexpected(corrupt("Doppelter Eintrag in der Parameterliste"));
        dict.items.push_back({type, std::move(name), std::vector<std::uint8_t>(value.begin(), value.end())});
    }
    return dict;
}

// Mirrors the parser: items in stored order, each length written as 32 bits, followed by the 0
// type byte.
void write_variant_dictionary(const VariantDictionary& dict, std::vector<std::uint8_t>& out) {
    put<std::uint16_t>(out, dict.version);
    for (const VariantItem& item : dict.items) {
        out.push_back(item.type);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(item.key.size()));
        out.insert(out.end(), item.key.begin(), item.key.end());
        put<std::uint32_t>(out, static_cast<std::uint32_t>(item.value.size()));
        out.insert(out.end(), item.value.begin(), item.value.end());
    }
    out.push_back(0);
}

// bytes, sha256 and hmac are views into the file passed to split_header and are valid only while
// that buffer lives.
struct ParsedHeader {
    Header header;
    std::vector<std::uint8_t> master_seed;
    std::vector<std::uint8_t> iv;
    KdfParams kdf;
    Bytes bytes;  // the header as hashed: signatures up to the end field
    Bytes sha256;
    Bytes hmac;
    std::size_t end = 0;  // offset of the block stream
};

using RawFields = std::vector<std::pair<std::uint8_t, Bytes>>;

// First the header's layout only: signatures, version and the field list up
// to its checksum. The fields are interpreted after the checksum has matched,
// so damage to the header reads as damage and not as a strange setting.
Result<ParsedHeader> split_header(Bytes file, RawFields& fields) {
    // An empty file gets its own message before the signature checks.
    if (file.empty()) return std::unexpected(corrupt("Die Datei ist leer"));
    Reader r(file);
    std::uint32_t sig1 = 0, sig2 = 0, version = 0;
    // The second signature is examined only after the first matched, so KeePass 1 and pre-release
    // files are refused as unsupported rather than as no KeePass file.
    if (!r.integer(sig1) || !r.integer(sig2)) return std::unexpected(corrupt("Die Datei ist keine KeePass-Datei"));
    if (sig1 != signature_1) return std::unexpected(corrupt("Die Datei ist keine KeePass-Datei"));
    if (sig2 == signature_kdb)
        return std::unexpected(unsupported("KeePass-1-Dateien (KDB) werden nicht unterstützt, nur KDBX 4"));
    if (sig2 == signature_pre_kdbx)
        return std::unexpected(unsupported("Vorabversionen von KDBX werden nicht unterstützt, nur KDBX 4"));
    if (sig2 != signature_2) return std::unexpected(corrupt("Die Datei ist keine KeePass-Datei"));
    if (!r.integer(version)) return std::unexpected(corrupt("Der Dateikopf ist abgeschnitten"));
    ParsedHeader parsed;
    // The version word holds the major version in its high 16 bits and the minor in its low ones,
    // e.g. 0x00040001 is 4.1.
    parsed.header.version = {static_cast<std::uint16_t>(version >> 16), static_cast<std::uint16_t>(version & 0xFFFF)};
    // Older versions lay out the header differently (16-bit field sizes), so
    // nothing after the version is read for them.
    if (parsed.header.version.major != 4)
        return std::unexpected(unsupported("KDBX " + std::to_string(parsed.header.version.major) + "." +
                                           std::to_string(parsed.header.version.minor) +
                                           " wird nicht unterstützt, nur KDBX 4"));
    // Each field is an id byte, a 32-bit size and that many bytes. The end field's data is
    // consumed but not stored.
    while (true) {
        std::uint8_t id = 0;
        std::uint32_t size = 0;
        Bytes data;
        if (!r.integer(id) || !r.integer(size) || !r.bytes(size, data))
            return std::unexpected(corrupt("Der Dateikopf ist abgeschnitten"));
        if (id == EndOfHeader) break;
        fields.emplace_back(id, data);
    }
    // The hashed span runs from the first signature through the end field.
    parsed.bytes = file.first(r.position());
    if (!r.bytes(32, parsed.sha256) || !r.bytes(32, parsed.hmac))
        return std::unexpected(corrupt("Der Dateikopf ist abgeschnitten"));
    parsed.end = r.position();
    // Unkeyed checksum over that span; without a match nothing in the fields is interpreted.
    Key32 digest = crypto::sha256({parsed.bytes});
    if (check_integrity && !crypto::equal(digest.span(), parsed.sha256))
        return std::unexpected(corrupt("Die Prüfsumme des Dateikopfs stimmt nicht"));
    return parsed;
}

Result<ParsedHeader> parse_header(Bytes file) {
    RawFields fields;
    auto split = split_header(file, fields);
    if (!split) return split;
    ParsedHeader parsed = std::move(*split);

    // Holds one flag per possible id byte, so a repeat of any field is refused, including comments
    // and unknown ids.
    std::array<bool, 256> seen{};
    std::optional<Cipher> cipher;
    std::optional<Compression> compression;
    std::optional<VariantDictionary> kdf;
    for (auto [id, data] : fields) {
        if (seen[id]) return std::unexpected(corrupt("Das Feld " + std::to_string(id) + " steht zweimal im Dateikopf"));
        seen[id] = true;
        switch (id) {
            case CipherId:
                if (same_id(data, cipher_aes256))
                    cipher = Cipher::Aes256;
                else if (same_id(data, cipher_chacha20))
                    cipher = Cipher::ChaCha20;
                else if (same_id(data, cipher_twofish))
                    return std::unexpected(unsupported("Die Verschlüsselung Twofish wird nicht unterstützt"));
                else
                    return std::unexpected(unsupported("Unbekannte Verschlüsselung " + id_text(data)));
                break;
            case CompressionFlags: {
                std::uint32_t flags = 0;
                Reader fr(data);
                if (data.size() != 4 || !fr.integer(flags))
                    return std::unexpected(corrupt("Das Kompressionsfeld hat die falsche Länge"));
                // Only 0 (none) and 1 (GZip) are known.
                if (flags > 1)
                    return std::unexpected(unsupported("Unbekannte Kompression " + std::to_string(flags)));
                compression = flags == 1 ? Compression::GZip : Compression::None;
                break;
            }
            case MasterSeed:
                // The master seed must be exactly 32 bytes; a missing one is caught after the loop
                // by the emptiness check.
                if (data.size() != 32) return std::unexpected(corrupt("Der Master-Seed hat die falsche Länge"));
                parsed.master_seed.assign(data.begin(), data.end());
                break;
            case EncryptionIv:
                // The IV length is checked after the loop, once the cipher is known, because the
                // fields may come in any order.
                parsed.iv.assign(data.begin(), data.end());
                break;
            case KdfParameters: {
                auto dict = parse_variant_dictionary(data);
                if (!dict) return std::unexpected(dict.error());
                kdf = std::move(*dict);
                break;
            }
            case PublicCustomData:
                parsed.header.public_custom_data.emplace(data.begin(), data.end());
                break;
            case TransformSeed:
            case TransformRounds:
            case ProtectedStreamKey:
            case StreamStartBytes:
            case InnerRandomStreamId:
                return std::unexpected(
                    corrupt("Das Feld " + std::to_string(id) + " des Dateikopfs gehört nicht zu KDBX 4"));
            default:
                // Comments and fields of later minor versions carry nothing
                // needed to decrypt; KeePass skips them too.
                break;
        }
    }
    if (!cipher) return std::unexpected(corrupt("Im Dateikopf fehlt die Verschlüsselung"));
    if (!compression) return std::unexpected(corrupt("Im Dateikopf fehlt die Kompression"));
    if (parsed.master_seed.empty()) return std::unexpected(corrupt("Im Dateikopf fehlt der Master-Seed"));
    if (!kdf) return std::unexpected(corrupt("Im Dateikopf fehlen die Parameter der Schlüsselableitung"));
    // AES-256-CBC takes a 16-byte IV and ChaCha20 a 12-byte nonce.
    std::size_t iv_size = *cipher == Cipher::Aes256 ? 16 : 12;
    if (parsed.iv.size() != iv_size) return std::unexpected(corrupt("Der IV fehlt oder passt nicht zur Verschlüsselung"));
    // Checking the KDF parameters here reports bad ones before any key work and lets later code
    // assume that a salt exists.
    auto params = kdf_params(*kdf);
    if (!params) return std::unexpected(params.error());
    parsed.header.cipher = *cipher;
    parsed.header.compression = *compression;
    parsed.header.kdf = std::move(*kdf);
    parsed.kdf = *params;
    return parsed;
}

// Key for a block index: SHA-512 of the index as 8 little-endian bytes, then the base key. The
// header uses the index ~0, with all 64 bits set.
Key64 block_hmac_key(const Key64& hmac_base, std::uint64_t index) {
    auto le = little_endian(index);
    return crypto::sha512({le, hmac_base.span()});
}

// SHA-512 over the master seed, the transformed key and one byte 0x01; every block key and the
// header key derive from it.
Key64 hmac_base_key(Bytes master_seed, const Key32& transformed) {
    const std::uint8_t one = 1;
    return crypto::sha512({master_seed, transformed.span(), Bytes(&one, 1)});
}

// Each block is a 32-byte MAC, a 32-bit size and that many bytes, with the MAC taken over index,
// size and data. The MAC is checked before the size-0 test, so the empty end block is
// authenticated too and a file cut before it reads as truncated. Indices count up from 0 without
// gaps, so a reordered block fails its MAC.
Result<SecureBytes> read_blocks(Bytes file, std::size_t start, const Key64& hmac_base) {
    Reader r(file.subspan(start));
    SecureBytes ciphertext;
    // The rest of the file is an upper bound for the ciphertext.
    ciphertext.reserve(r.remaining());
    for (std::uint64_t index = 0;; ++index) {
        Bytes mac, data;
        std::uint32_t size = 0;
        if (!r.bytes(32, mac) || !r.integer(size)) return std::unexpected(corrupt("Die Datei ist abgeschnitten"));
        if (size > 0x7FFFFFFF) return std::unexpected(corrupt("Ein Datenblock hat eine ungültige Länge"));
        if (!r.bytes(size, data)) return std::unexpected(corrupt("Die Datei ist abgeschnitten"));
        Key64 key = block_hmac_key(hmac_base, index);
        auto index_le = little_endian(index);
        auto size_le = little_endian(size);
        Key32 expected = crypto::hmac_sha256(key.span(), {index_le, size_le, data});
        if (check_integrity && !crypto::equal(expected.span(), mac))
            return std::unexpected(corrupt("Der Datenblock " + std::to_string(index) + " ist beschädigt"));
        if (size == 0) break;
        ciphertext.insert(ciphertext.end(), data.begin(), data.end());
    }
    return ciphertext;
}

// Fields are an id byte, a 32-bit size and data. The stream id must be four bytes and appear once,
// the stream key must be non-empty and appear once, and unknown ids are refused. The running size
// of the binaries, flag bytes included, may not exceed max_payload. xml_offset marks where the XML
// starts after the end field.
Result<void> parse_inner_header(Opened& opened, const Limits& limits) {
    Reader r(opened.payload);
    std::optional<std::uint32_t> stream_id;
    std::size_t binary_bytes = 0;
    while (true) {
        std::uint8_t id = 0;
        std::uint32_t size = 0;
        Bytes data;
        if (!r.integer(id) || !r.integer(size) || !r.bytes(size, data))
            return std::unexpected(corrupt("Der innere Dateikopf ist abgeschnitten"));
        if (id == InnerEnd) break;
        switch (id) {
            case InnerStreamId: {
                Reader fr(data);
                std::uint32_t value = 0;
                if (data.size() != 4 || !fr.integer(value) || stream_id)
                    return std::unexpected(corrupt("Der innere Dateikopf ist beschädigt"));
                stream_id = value;
                break;
            }
            case InnerStreamKey:
                if (data.empty() || !opened.inner_key.empty())
                    return std::unexpected(corrupt("Der innere Dateikopf ist beschädigt"));
                opened.inner_key.assign(data.begin(), data.end());
                break;
            case InnerBinary:
                if (data.empty()) return std::unexpected(corrupt("Ein Anhang im inneren Dateikopf ist beschädigt"));
                binary_bytes += data.size();
                if (binary_bytes > limits.max_payload)
                    return std::unexpected(corrupt("Die Anhänge sind zu groß"));
                // The first byte of a binary is its flag byte, and the content follows it.
                opened.binaries.push_back({data[0], SecureBytes(data.begin() + 1, data.end())});
                break;
            default:
                return std::unexpected(corrupt("Unbekanntes Feld " + std::to_string(id) + " im inneren Dateikopf"));
        }
    }
    // Both the stream id and the key are required; Salsa20 gets its own message among the refused
    // streams.
    if (!stream_id || opened.inner_key.empty())
        return std::unexpected(corrupt("Im inneren Dateikopf fehlt der Datenstrom für geschützte Werte"));
    if (*stream_id == inner_stream_salsa20)
        return std::unexpected(unsupported("Der innere Datenstrom Salsa20 wird nicht unterstützt"));
    if (*stream_id != inner_stream_chacha20)
        return std::unexpected(unsupported("Der innere Datenstrom " + std::to_string(*stream_id) + " wird nicht unterstützt"));
    opened.xml_offset = r.position();
    return {};
}

}  // namespace

// Linear search that returns the first item with the key, or null.
const VariantItem* VariantDictionary::find(std::string_view key) const {
    for (const VariantItem& item : items)
        if (item.key == key) return &item;
    return nullptr;
}

// Replaces the type and value in place, keeping the item's position, or appends a new item.
void VariantDictionary::set(std::uint8_t type, std::string_view key, std::vector<std::uint8_t> value) {
    for (VariantItem& item : items)
        if (item.key == key) {
            item.type = type;
            item.value = std::move(value);
            return;
        }
    items.push_back({type, std::string(key), std::move(value)});
}

Result<KdfParams> kdf_params(const VariantDictionary& kdf) {
    const VariantItem* uuid = kdf.find("$UUID");
    if (!uuid || uuid->type != VtBytes)
        return std::unexpected(corrupt("In den Parametern fehlt die Schlüsselableitung"));
    KdfParams params;
    const VariantItem* salt = kdf.find("S");
    if (!salt || salt->type != VtBytes)
        return std::unexpected(corrupt("In den Parametern der Schlüsselableitung fehlt das Salt"));
    if (same_id(uuid->value, kdf_aes) || same_id(uuid->value, kdf_aes_kdbx4)) {
        auto rounds = variant_integer<std::uint64_t>(kdf, "R", VtUInt64);
        if (!rounds || salt->value.size() != 32)
            return std::unexpected(corrupt("Die Parameter von AES-KDF sind beschädigt"));
        params.kind = KdfKind::AesKdf;
        params.iterations = *rounds;
        params.memory = 0;
        params.parallelism = 0;
        params.version = 0;
        return params;
    }
    if (same_id(uuid->value, kdf_argon2d))
        params.kind = KdfKind::Argon2d;
    else if (same_id(uuid->value, kdf_argon2id))
        params.kind = KdfKind::Argon2id;
    else
        return std::unexpected(unsupported("Unbekannte Schlüsselableitung " + id_text(uuid->value)));
    auto iterations = variant_integer<std::uint64_t>(kdf, "I", VtUInt64);
    auto memory = variant_integer<std::uint64_t>(kdf, "M", VtUInt64);
    auto lanes = variant_integer<std::uint32_t>(kdf, "P", VtUInt32);
    auto version = variant_integer<std::uint32_t>(kdf, "V", VtUInt32);
    if (!iterations || !memory || !lanes || !version)
        return std::unexpected(corrupt("Die Parameter von Argon2 sind beschädigt"));
    if (*version != 0x10 && *version != 0x13) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", *version);
        return std::unexpected(unsupported(std::string("Argon2-Version ") + hex + " wird nicht unterstützt"));
    }
    params.iterations = *iterations;
    params.memory = *memory;
    params.parallelism = *lanes;
    params.version = *version;
    return params;
}

// Builds the parameters with a fresh random 32-byte salt. AES-KDF is always written under the
// first of its two identifiers. Argon2 stores lanes and version as uint32 and memory and
// iterations as uint64, matching what kdf_params reads back.
VariantDictionary make_kdf(const KdfParams& params) {
    VariantDictionary dict;
    std::vector<std::uint8_t> salt(32);
    crypto::random_fill(salt);
    // Encoders into owned byte vectors, the form VariantDictionary::set takes.
    auto le64 = [](std::uint64_t v) { auto a = little_endian(v); return std::vector<std::uint8_t>(a.begin(), a.end()); };
    auto le32 = [](std::uint32_t v) { auto a = little_endian(v); return std::vector<std::uint8_t>(a.begin(), a.end()); };
    if (params.kind == KdfKind::AesKdf) {
        dict.set(VtBytes, "$UUID", {kdf_aes.begin(), kdf_aes.end()});
        dict.set(VtUInt64, "R", le64(params.iterations));
        dict.set(VtBytes, "S", std::move(salt));
        return dict;
    }
    const Id& id = params.kind == KdfKind::Argon2d ? kdf_argon2d : kdf_argon2id;
    dict.set(VtBytes, "$UUID", {id.begin(), id.end()});
    dict.set(VtBytes, "S", std::move(salt));
    dict.set(VtUInt32, "P", le32(params.parallelism));
    dict.set(VtUInt64, "M", le64(params.memory));
    dict.set(VtUInt64, "I", le64(params.iterations));
    dict.set(VtUInt32, "V", le32(params.version));
    return dict;
}

// Replaces only the salt, so the other parameters keep their values and positions.
void renew_salt(VariantDictionary& kdf) {
    std::vector<std::uint8_t> salt(32);
    crypto::random_fill(salt);
    kdf.set(VtBytes, "S", std::move(salt));
}

// Validates the parameters again and enforces the limits before any expensive work. Argon2 memory
// is kept in bytes and passed on in KiB, e.g. 64 MiB is 67108864 bytes and 65536 KiB. Both that
// value and the iteration count must fit in 32 bits. An optional secret K and associated data A
// are used only when stored as bytes.
Result<Key32> transform_key(const VariantDictionary& kdf, const CompositeKey& key, const Limits& limits) {
    auto params = kdf_params(kdf);
    if (!params) return std::unexpected(params.error());
    // kdf_params has made sure that S exists, so this lookup is not null.
    Bytes salt = kdf.find("S")->value;
    if (params->kind == KdfKind::AesKdf) {
        if (params->iterations > limits.max_aes_rounds)
            return std::unexpected(unsupported("AES-KDF verlangt mehr Runden als erlaubt"));
        return crypto::aes_kdf(key.raw(), salt, params->iterations);
    }
    if (params->memory > limits.max_argon2_memory || params->memory / 1024 > 0xFFFFFFFFull)
        return std::unexpected(unsupported("Argon2 verlangt mehr Speicher als erlaubt"));
    if (params->iterations > limits.max_argon2_iterations || params->iterations > 0xFFFFFFFFull)
        return std::unexpected(unsupported("Argon2 verlangt mehr Durchläufe als erlaubt"));
    if (params->parallelism > limits.max_argon2_parallelism)
        return std::unexpected(unsupported("Argon2 verlangt mehr Parallelität als erlaubt"));
    crypto::Argon2Params a;
    a.type = params->kind == KdfKind::Argon2d ? crypto::Argon2Type::D : crypto::Argon2Type::Id;
    a.version = params->version;
    a.iterations = static_cast<std::uint32_t>(params->iterations);
    a.memory_kib = static_cast<std::uint32_t>(params->memory / 1024);
    a.lanes = params->parallelism;
    a.salt = salt;
    if (const VariantItem* secret = kdf.find("K"); secret && secret->type == VtBytes) a.secret = secret->value;
    if (const VariantItem* ad = kdf.find("A"); ad && ad->type == VtBytes) a.associated = ad->value;
    auto derived = crypto::argon2(key.raw(), a);
    if (!derived) return std::unexpected(unsupported("Argon2 ist fehlgeschlagen: " + derived.error()));
    return std::move(*derived);
}

// Checks run in this order: header checksum, key derivation, header MAC, block MACs, decryption,
// size limit, decompression, inner header. Only a header MAC mismatch is reported as WrongKey.
Result<Opened> read(std::span<const std::uint8_t> file, const CompositeKey& key, const Limits& limits) {
    auto parsed = parse_header(file);
    if (!parsed) return std::unexpected(parsed.error());

    Opened opened;
    auto transformed = transform_key(parsed->header.kdf, key, limits);
    if (!transformed) return std::unexpected(transformed.error());
    opened.transformed_key = *transformed;

    Key64 hmac_base = hmac_base_key(parsed->master_seed, opened.transformed_key);
    // The reserved index ~0 keeps the header key apart from the block keys, whose indices count up
    // from 0.
    Key64 header_key = block_hmac_key(hmac_base, ~0ull);
    Key32 header_mac = crypto::hmac_sha256(header_key.span(), {parsed->bytes});
    // The header MAC is the first thing the key has to match; a mismatch
    // means the key is wrong (the unkeyed SHA-256 has already ruled out
    // damage to the header).
    if (check_integrity && !crypto::equal(header_mac.span(), parsed->hmac))
        return std::unexpected(
            Error{ErrorKind::WrongKey, "Der Schlüssel ist falsch (falsches Passwort oder eine fehlende Schlüsseldatei)"});

    auto ciphertext = read_blocks(file, parsed->end, hmac_base);
    if (!ciphertext) return std::unexpected(ciphertext.error());

    // The cipher key is SHA-256 of the master seed and the transformed key, without the extra byte
    // the HMAC base has.
    Key32 cipher_key = crypto::sha256({parsed->master_seed, opened.transformed_key.span()});
    SecureBytes plain;
    if (parsed->header.cipher == Cipher::Aes256) {
        if (!crypto::aes256_cbc_decrypt(cipher_key.span(), parsed->iv, *ciphertext, plain))
            return std::unexpected(corrupt("Die Entschlüsselung ist fehlgeschlagen"));
    } else {
        // The stream cipher call reports no failure; only CBC decryption can reject its input.
        crypto::chacha20(cipher_key.span(), parsed->iv, *ciphertext, plain);
    }
    // The limit applies to the decrypted data before decompression, and through gunzip's bound to
    // the unpacked data as well.
    if (plain.size() > limits.max_payload) return std::unexpected(corrupt("Die Datenbank ist zu groß"));

    if (parsed->header.compression == Compression::GZip) {
        if (!crypto::gunzip(plain, limits.max_payload, opened.payload))
            return std::unexpected(corrupt("Die Daten lassen sich nicht entpacken oder sind zu groß"));
    } else {
        opened.payload = std::move(plain);
    }
    if (auto ok = parse_inner_header(opened, limits); !ok) return std::unexpected(ok.error());
    // The header moves into the result only after every step has succeeded.
    opened.header = std::move(parsed->header);
    return opened;
}

// Always declares ChaCha20 with the given key. Then comes one record per binary whose size counts
// its flag byte, e.g. a 10-byte attachment gives size 11, and finally the end field with size 0.
void append_inner_header(SecureBytes& out, std::span<const std::uint8_t> inner_key, const std::vector<Binary>& binaries) {
    out.push_back(InnerStreamId);
    put<std::uint32_t>(out, 4);
    put<std::uint32_t>(out, inner_stream_chacha20);
    out.push_back(InnerStreamKey);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(inner_key.size()));
    out.insert(out.end(), inner_key.begin(), inner_key.end());
    for (const Binary& binary : binaries) {
        out.push_back(InnerBinary);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(binary.data.size() + 1));
        out.push_back(binary.flags);
        out.insert(out.end(), binary.data.begin(), binary.data.end());
    }
    out.push_back(InnerEnd);
    put<std::uint32_t>(out, 0);
}

// A new master seed and IV are drawn on every call, so each save gives different ciphertext even
// for the same payload. The KDF salt, by contrast, is whatever header.kdf holds.
Result<std::vector<std::uint8_t>> write(const Header& header, const Key32& transformed_key,
                                        std::span<const std::uint8_t> payload) {
    if (payload.size() > max_write_payload) return std::unexpected(unsupported("Die Datenbank ist zu groß"));
    std::vector<std::uint8_t> master_seed(32);
    std::vector<std::uint8_t> iv(header.cipher == Cipher::Aes256 ? 16 : 12);
    crypto::random_fill(master_seed);
    crypto::random_fill(iv);

    std::vector<std::uint8_t> out;
    put<std::uint32_t>(out, signature_1);
    put<std::uint32_t>(out, signature_2);
    // Version 4.1 in the layout split_header reads.
    put<std::uint32_t>(out, 0x00040001);
    auto field = [&out](std::uint8_t id, Bytes data) {
        out.push_back(id);
        put<std::uint32_t>(out, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    };
    const Id& cipher = header.cipher == Cipher::Aes256 ? cipher_aes256 : cipher_chacha20;
    field(CipherId, cipher);
    field(CompressionFlags, little_endian<std::uint32_t>(header.compression == Compression::GZip ? 1 : 0));
    field(MasterSeed, master_seed);
    field(EncryptionIv, iv);
    std::vector<std::uint8_t> kdf;
    write_variant_dictionary(header.kdf, kdf);
    field(KdfParameters, kdf);
    if (header.public_custom_data) field(PublicCustomData, *header.public_custom_data);
    static constexpr std::uint8_t end_marker[] = {'\r', '\n', '\r', '\n'};
    // The end field carries four bytes and is part of the hashed header, matching the span
    // split_header checks.
    field(EndOfHeader, end_marker);

    Key64 hmac_base = hmac_base_key(master_seed, transformed_key);
    Key64 header_key = block_hmac_key(hmac_base, ~0ull);
    // SHA-256 and HMAC cover everything written so far, from the signatures through the end field.
    Key32 sha = crypto::sha256({out});
    Key32 mac = crypto::hmac_sha256(header_key.span(), {out});
    out.insert(out.end(), sha.bytes.begin(), sha.bytes.end());
    out.insert(out.end(), mac.bytes.begin(), mac.bytes.end());

    SecureBytes compressed;
    // plain views either the payload or the compressed copy, so compressed must outlive it.
    Bytes plain = payload;
    if (header.compression == Compression::GZip) {
        crypto::gzip(payload, compressed);
        plain = compressed;
    }
    Key32 cipher_key = crypto::sha256({master_seed, transformed_key.span()});
    SecureBytes ciphertext;
    if (header.cipher == Cipher::Aes256)
        crypto::aes256_cbc_encrypt(cipher_key.span(), iv, plain, ciphertext);
    else
        crypto::chacha20(cipher_key.span(), iv, plain, ciphertext);

    // Each block adds 36 bytes (32 MAC, 4 size); the +2 covers a shorter last block and the empty
    // end block.
    out.reserve(out.size() + ciphertext.size() + (ciphertext.size() / block_size + 2) * 36);
    std::size_t offset = 0;
    // Writes blocks of at most block_size, then one empty block. E.g. 2.5 MiB of ciphertext gives
    // blocks of 1 MiB, 1 MiB, 0.5 MiB and 0 bytes, while an empty ciphertext gives only the empty
    // block. The loop ends after writing the empty block, so that block is MACed like the others.
    for (std::uint64_t index = 0;; ++index) {
        std::size_t size = std::min(block_size, ciphertext.size() - offset);
        Bytes data(ciphertext.data() + offset, size);
        Key64 key = block_hmac_key(hmac_base, index);
        auto index_le = little_endian(index);
        auto size_le = little_endian(static_cast<std::uint32_t>(size));
        Key32 block_mac = crypto::hmac_sha256(key.span(), {index_le, size_le, data});
        out.insert(out.end(), block_mac.bytes.begin(), block_mac.bytes.end());
        out.insert(out.end(), size_le.begin(), size_le.end());
        out.insert(out.end(), data.begin(), data.end());
        offset += size;
        if (size == 0) break;
    }
    return out;
}

}  // namespace kdbx::container

namespace kdbx {

// Parses and checks the header without a key to report a file's settings. The salt lookup cannot
// be null because parse_header ran kdf_params.
Result<FileInfo> inspect(std::span<const std::uint8_t> file) {
    using namespace container;
    auto parsed = parse_header(file);
    if (!parsed) return std::unexpected(parsed.error());
    FileInfo info;
    info.version = parsed->header.version;
    info.settings = {parsed->header.cipher, parsed->header.compression, parsed->kdf};
    info.master_seed = parsed->master_seed;
    info.encryption_iv = parsed->iv;
    const VariantItem* salt = parsed->header.kdf.find("S");
    info.kdf_salt = salt->value;
    return info;
}

}  // namespace kdbx
