/*
 * Wraps OpenSSL, libargon2 and zlib as the primitives the KDBX container needs: SHA-256/512,
 * HMAC-SHA-256, AES-256-CBC, ChaCha20 in one shot or as a stream, the Argon2 and AES key
 * derivations, base64 and gzip. Failures of library calls that only fail on bad sizes or lack of
 * memory go to fatal, which aborts. Failures that depend on the data (bad padding, corrupt gzip,
 * bad base64, rejected Argon2 parameters) come back as false or an error string. OpenSSL handles
 * are owned by unique_ptr with small deleters, and zlib allocates through wiping allocators. The
 * only state kept between calls is a ChaChaStream's context, which carries the key-stream position
 * from one apply to the next.
 */
#include "kdbx/crypto.hpp"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kdbx::crypto {

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Allocation failure aborts instead of returning null, so every caller gets a usable context.
CipherCtx new_cipher_ctx() {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) fatal("EVP_CIPHER_CTX_new");
    return ctx;
}

// Hashes the parts in order as one message, so sha256({a, b}) equals the hash of a followed by b;
// N must equal the digest's output size or the length check aborts.
template <std::size_t N>
SecretArray<N> digest(const EVP_MD* md, std::initializer_list<Bytes> parts) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) fatal("EVP_DigestInit_ex");
    for (Bytes part : parts)
        if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) fatal("EVP_DigestUpdate");
    SecretArray<N> out;
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != N) fatal("EVP_DigestFinal_ex");
    return out;
}

// One call of EVP_CipherUpdate takes an int length; the payload is capped far
// below that, but the loop keeps the helpers correct for any size.
void cipher_update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t size,
                   std::size_t& written) {
    // At most 1 GiB goes into each call so the length fits in an int, e.g. 3 GiB is fed in three
    // steps; written accumulates so each step's output follows the last.
    constexpr std::size_t chunk = 1u << 30;
    while (size > 0) {
        int step = static_cast<int>(std::min(size, chunk));
        int len = 0;
        if (EVP_CipherUpdate(ctx, out + written, &len, in, step) != 1) fatal("EVP_CipherUpdate");
        written += static_cast<std::size_t>(len);
        in += step;
        size -= static_cast<std::size_t>(step);
    }
}

// Output gets 16 bytes of slack because PKCS#7 padding adds 1 to 16 bytes on encryption, e.g. 32
// bytes of input encrypt to 48.
bool aes256_cbc(bool encrypt, Bytes key, Bytes iv, Bytes in, SecureBytes& out) {
    if (key.size() != 32 || iv.size() != 16) fatal("aes256_cbc key or iv size");
    CipherCtx ctx = new_cipher_ctx();
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        fatal("EVP_CipherInit_ex");
    // Ciphertext must be whole blocks; this rejection returns false before out is touched.
    if (!encrypt && in.size() % 16 != 0) return false;
    out.resize(in.size() + 16);
    std::size_t written = 0;
    cipher_update(ctx.get(), out.data(), in.data(), in.size(), written);
    int len = 0;
    // On decryption this checks and strips the padding; invalid padding clears out and returns
    // false.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
        out.clear();
        return false;
    }
    out.resize(written + static_cast<std::size_t>(len));
    return true;
}

void chacha_init(EVP_CIPHER_CTX* ctx, Bytes key, Bytes nonce) {
    if (key.size() != 32 || nonce.size() != 12) fatal("chacha20 key or nonce size");
    // OpenSSL takes a 16-byte IV: the 32-bit block counter (little endian),
    // then the 96-bit nonce.
    std::array<std::uint8_t, 16> iv{};
    // The four counter bytes stay zero from iv{}, so the key stream starts at block 0.
    std::copy(nonce.begin(), nonce.end(), iv.begin() + 4);
    if (EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv.data()) != 1)
        fatal("EVP_EncryptInit_ex chacha20");
}

// zlib's window and buffers hold plaintext; they are wiped before zlib
// frees them. The block size is kept in front of each block for that.
voidpf wiping_zalloc(voidpf, uInt items, uInt size) {
    std::size_t bytes = static_cast<std::size_t>(items) * size;
    // A whole max_align_t slot is reserved in front so the pointer given to zlib keeps malloc's
    // alignment; only the slot's first size_t holds the length, computed in size_t so items * size
    // does not wrap in uInt.
    auto* block = static_cast<std::size_t*>(std::malloc(bytes + sizeof(std::max_align_t)));
    if (!block) return Z_NULL;
    *block = bytes;
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void wiping_zfree(voidpf, voidpf address) {
    if (!address) return;
    // Steps back over the same slot to read the length stored by wiping_zalloc, so it only works
    // on pointers that came from there.
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(address) - sizeof(std::max_align_t));
    wipe_bytes(address, *block);
    std::free(block);
}

// Maps a character of the standard alphabet to its 6-bit value, e.g. 'a' to 26 and '9' to 61;
// anything else, '=' included, gives -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Prints the failing call and aborts; it never returns.
void fatal(const char* what) {
    std::fprintf(stderr, "kdbx: crypto library failure: %s\n", what);
    std::abort();
}

void random_fill(std::span<std::uint8_t> out) {
    // An empty span returns without calling the generator.
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) fatal("RAND_bytes");
}

Key32 sha256(std::initializer_list<Bytes> parts) { return digest<32>(EVP_sha256(), parts); }

Key64 sha512(std::initializer_list<Bytes> parts) { return digest<64>(EVP_sha512(), parts); }

Key32 hmac_sha256(Bytes key, std::initializer_list<Bytes> parts) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) fatal("EVP_MAC_fetch");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) fatal("EVP_MAC_CTX_new");
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const char pointer.
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) fatal("EVP_MAC_init");
    for (Bytes part : parts)
        if (EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) fatal("EVP_MAC_update");
    Key32 out;
    std::size_t len = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != 32) fatal("EVP_MAC_final");
    return out;
}

bool equal(Bytes a, Bytes b) {
    // Lengths are compared first and a mismatch returns at once; for equal lengths CRYPTO_memcmp
    // takes time independent of where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool aes256_cbc_decrypt(Bytes key, Bytes iv, Bytes in, SecureBytes& out) {
    return aes256_cbc(false, key, iv, in, out);
}

void aes256_cbc_encrypt(Bytes key, Bytes iv, Bytes in, SecureBytes& out) {
    aes256_cbc(true, key, iv, in, out);
}

void chacha20(Bytes key, Bytes nonce, Bytes in, SecureBytes& out) {
    CipherCtx ctx = new_cipher_ctx();
    chacha_init(ctx.get(), key, nonce);
    // A stream cipher adds no padding, so the output is exactly as long as the input and no final
    // call is needed.
    out.resize(in.size());
    std::size_t written = 0;
    cipher_update(ctx.get(), out.data(), in.data(), in.size(), written);
}

struct ChaChaStream::Context {
    CipherCtx ctx = new_cipher_ctx();
};

// Each stream owns its own context; the key and nonce are set once here and apply only continues
// from the current position.
ChaChaStream::ChaChaStream(Bytes key, Bytes nonce) : ctx_(std::make_unique<Context>()) {
    chacha_init(ctx_->ctx.get(), key, nonce);
}

ChaChaStream::~ChaChaStream() = default;

void ChaChaStream::apply(std::span<std::uint8_t> data) {
    // OpenSSL keeps the unused rest of a key-stream block between calls, so
    // consecutive values continue one stream as KeePass expects.
    std::size_t written = 0;
    cipher_update(ctx_->ctx.get(), data.data(), data.data(), data.size(), written);
}

std::expected<Key32, std::string> argon2(Bytes password, const Argon2Params& params) {
    Key32 out;
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    // libargon2 takes non-const pointers but only reads them without
    // ARGON2_FLAG_CLEAR_PASSWORD / ARGON2_FLAG_CLEAR_SECRET.
    ctx.pwd = const_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(params.salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(params.salt.size());
    ctx.secret = params.secret.empty() ? nullptr : const_cast<std::uint8_t*>(params.secret.data());
    ctx.secretlen = static_cast<std::uint32_t>(params.secret.size());
    ctx.ad = params.associated.empty() ? nullptr : const_cast<std::uint8_t*>(params.associated.data());
    ctx.adlen = static_cast<std::uint32_t>(params.associated.size());
    ctx.t_cost = params.iterations;
    ctx.m_cost = params.memory_kib;
    ctx.lanes = params.lanes;
    // Threads are capped by lanes, cores and 16, e.g. 4 lanes on 8 cores give 4 threads; a
    // hardware_concurrency of 0 counts as one core.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    ctx.threads = std::min(params.lanes, std::min(cores, 16u));
    // Zero lanes would give zero threads; one thread is set so only the lane count is judged by
    // argon2_ctx.
    if (ctx.threads == 0) ctx.threads = 1;
    ctx.version = params.version;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // Any type other than D runs as Argon2id.
    int rc = argon2_ctx(&ctx, params.type == Argon2Type::D ? Argon2_d : Argon2_id);
    // Parameters come from the file, so a rejection returns the library's message instead of
    // aborting.
    if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
    return out;
}

// The 32-byte key is two AES blocks, encrypted in place rounds times in ECB mode with seed as the
// AES key, then hashed with SHA-256; zero rounds hash the key unchanged.
Key32 aes_kdf(Bytes key, Bytes seed, std::uint64_t rounds) {
    if (key.size() != 32 || seed.size() != 32) fatal("aes_kdf key or seed size");
    CipherCtx ctx = new_cipher_ctx();
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, seed.data(), nullptr) != 1)
        fatal("EVP_EncryptInit_ex aes-ecb");
    // Without padding, each update turns 32 bytes into exactly 32, so the block can be overwritten
    // in place.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Key32 block;
    std::copy(key.begin(), key.end(), block.bytes.begin());
    for (std::uint64_t i = 0; i < rounds; ++i) {
        int len = 0;
        if (EVP_EncryptUpdate(ctx.get(), block.data(), &len, block.data(), 32) != 1) fatal("EVP_EncryptUpdate");
    }
    return sha256({block.span()});
}

// Encodes three bytes as four symbols and pads the rest, e.g. "M" (0x4D) gives v >> 18 = 19 'T'
// and (v >> 12) & 63 = 16 'Q', so "TQ==".
std::string base64_encode(Bytes data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (data.size() - i == 1) {
        std::uint32_t v = data[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (data.size() - i == 2) {
        std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Whitespace is skipped, '=' may only trail, and symbols including padding must come in fours;
// empty text decodes to empty output and returns true.
bool base64_decode(std::string_view text, SecureBytes& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    int symbols = 0;
    int padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        int v = base64_value(c);
        if (v < 0 || padding > 0) return false;
        ++symbols;
        // Only the low bits of acc are ever read, so the shifted-out high bits do not matter; e.g.
        // "TQ": acc = 19 * 64 + 16 = 1232, bits 12 drops to 4 and 1232 >> 4 = 77 is pushed.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Padding counts toward the multiple of four, so "TQ" alone fails and "TQ==" passes.
    if (symbols % 4 != 0 || padding > 2) return false;
    // Bits left over must be the zero fill of the last symbol.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return false;
    return true;
}

// Output larger than limit, a corrupt stream or truncated input all return false with out cleared;
// bytes after the first gzip member ends are left unread.
bool gunzip(Bytes in, std::size_t limit, SecureBytes& out) {
    z_stream zs{};
    zs.zalloc = wiping_zalloc;
    zs.zfree = wiping_zfree;
    // 15 + 16: a gzip wrapper only, as KeePass writes it.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) fatal("inflateInit2");
    out.clear();
    // Preallocates four times the input, at least 4096 bytes, but never more than limit.
    out.reserve(std::min<std::size_t>(limit, std::max<std::size_t>(in.size() * 4, 4096)));
    zs.next_in = const_cast<Bytef*>(in.data());
    std::size_t in_left = in.size();
    int rc = Z_OK;
    std::array<std::uint8_t, 16384> chunk;
    bool ok = false;
    while (true) {
        uInt step = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        zs.avail_in = step;
        zs.next_out = chunk.data();
        zs.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        std::size_t consumed = step - zs.avail_in;
        in_left -= consumed;
        std::size_t produced = chunk.size() - zs.avail_out;
        // Checked before appending, so output never grows past limit however far the data would
        // expand.
        if (out.size() + produced > limit) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (rc != Z_OK) break;
        if (produced == 0 && consumed == 0) break;  // truncated input
    }
    // The chunk held plaintext and lives on the stack, so it is wiped before return.
    wipe_bytes(chunk.data(), chunk.size());
    inflateEnd(&zs);
    if (!ok) out.clear();
    return ok;
}

// Compresses in one deflate call with Z_FINISH into a buffer sized by deflateBound plus 32, so all
// output fits in a single pass; 15 + 16 writes a gzip wrapper that gunzip accepts.
void gzip(Bytes in, SecureBytes& out) {
    z_stream zs{};
    zs.zalloc = wiping_zalloc;
    zs.zfree = wiping_zfree;
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fatal("deflateInit2");
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) fatal("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
}

}  // namespace kdbx::crypto
