/*
 * Test helpers for the kdbx code. `craft` turns hand-written XML into a real file: it encrypts the
 * protected values with a fresh inner key, builds an inner header plus the raw document as the
 * payload, and passes that payload to the container writer. `plain_xml` reverses the process. It
 * opens a file, decrypts the protected values in place, and writes the same raw form that
 * `normal_xml` produces for any text, so the two results compare as plain strings. `apply_stream`
 * and `save_raw` serve both directions. `run` spawns a program and polls its pipes, feeding its
 * input and collecting its output.
 */
#include "kdbx/support.hpp"

#include "kdbx/crypto.hpp"

#include <pugixml.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace kdbx_test {

namespace {

// Crafting, reading and normalizing all parse with these flags, so declarations, comments,
// processing instructions and lone whitespace text survive on both sides of a comparison.
constexpr unsigned parse_options = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single |
                                   pugi::parse_comments | pugi::parse_pi;

// As KeePassXC reads the attribute: "true" in any case, or "1".
bool is_true_attribute(std::string_view text) {
    if (text == "1") return true;
    if (text.size() != 4) return false;
    // OR-ing 0x20 lowers ASCII capitals, so "TRUE" and "True" both match; for example 'T' (0x54) |
    // 0x20 gives 't' (0x74).
    for (std::size_t i = 0; i < 4; ++i)
        if ((text[i] | 0x20) != "true"[i]) return false;
    return true;
}

// Only a Value element under String or Binary, or a Binary element under Binaries, counts, and
// only when its Protected attribute reads as true.
bool is_protected_value(pugi::xml_node node) {
    std::string_view name = node.name();
    std::string_view parent = node.parent().name();
    return node.type() == pugi::node_element && is_true_attribute(node.attribute("Protected").value()) &&
           ((name == "Value" && (parent == "String" || parent == "Binary")) || (name == "Binary" && parent == "Binaries"));
}

// Pre-order walk: it takes the first child if there is one, otherwise the next sibling of the node
// or of its nearest ancestor that has one. It returns a null node after the last node.
pugi::xml_node next_node(pugi::xml_node node) {
    if (node.first_child()) return node.first_child();
    while (node) {
        if (node.next_sibling()) return node.next_sibling();
        node = node.parent();
    }
    return {};
}

// Runs the inner stream over every protected value of `doc` in document
// order; `encrypt` says whether the texts are clear (and become base64) or
// base64 (and become clear).
void apply_stream(pugi::xml_document& doc, std::span<const std::uint8_t> inner_key, bool encrypt) {
    // The key is the first 32 bytes of SHA-512(inner key) and the nonce the next 12. One keystream
    // runs across all protected values, so the walk order must match the order the reader uses.
    auto seed = kdbx::crypto::sha512({inner_key});
    kdbx::crypto::ChaChaStream stream(seed.span().first(32), seed.span().subspan(32, 12));
    for (pugi::xml_node node = doc.first_child(); node; node = next_node(node)) {
        if (!is_protected_value(node)) continue;
        std::string_view text = node.child_value();
        kdbx::crypto::SecureBytes data;
        if (encrypt) {
            data.assign(text.begin(), text.end());
        } else if (!kdbx::crypto::base64_decode(text, data)) {
            throw std::runtime_error("bad base64 in protected value");
        }
        stream.apply(data);
        std::string replaced = encrypt ? kdbx::crypto::base64_encode(data) : std::string(data.begin(), data.end());
        // An empty result leaves the node's text unchanged.
        if (!replaced.empty()) node.text().set(replaced.c_str());
    }
}

std::string save_raw(const pugi::xml_document& doc) {
    // Collects pugixml's output into a string instead of a stream.
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer;
    // No indentation and no declaration, so the output depends only on the nodes and not on the
    // input's layout.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // pugixml writes a CR in text as it is, which the next reader would take
    // for a line end; the documents here hold none in comments or CDATA.
    std::string out;
    for (char c : writer.out) {
        if (c == '\r') out += "&#13;";
        else out += c;
    }
    return out;
}

// Does one read per call. End of file or any failed read marks the stream closed.
void read_all(int fd, std::string& into, bool& open) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else
        open = false;
}

}  // namespace

kdbx::Settings small_settings(kdbx::Cipher cipher, kdbx::Compression compression, kdbx::KdfKind kdf) {
    kdbx::Settings s;
    s.cipher = cipher;
    s.compression = compression;
    s.kdf.kind = kdf;
    // AES-KDF gets 1000 rounds and zeros for the Argon fields. Argon gets 2 iterations, 1024*1024
    // memory, 2 lanes and version 0x13, which keeps key derivation cheap.
    s.kdf.iterations = kdf == kdbx::KdfKind::AesKdf ? 1000 : 2;
    s.kdf.memory = kdf == kdbx::KdfKind::AesKdf ? 0 : 1024 * 1024;
    s.kdf.parallelism = kdf == kdbx::KdfKind::AesKdf ? 0 : 2;
    s.kdf.version = kdf == kdbx::KdfKind::AesKdf ? 0 : 0x13;
    return s;
}

Bytes craft_payload(std::span<const std::uint8_t> payload, const CraftOptions& options) {
    kdbx::container::Header header;
    header.cipher = options.settings.cipher;
    header.compression = options.settings.compression;
    header.kdf = kdbx::container::make_kdf(options.settings.kdf);
    // Derives the key from the password with default limits. A failure throws with the library's
    // message.
    auto key = kdbx::CompositeKey::from_password(options.password);
    auto transformed = kdbx::container::transform_key(header.kdf, key, kdbx::Limits{});
    if (!transformed) throw std::runtime_error(transformed.error().message);
    auto file = kdbx::container::write(header, *transformed, payload);
    if (!file) throw std::runtime_error(file.error().message);
    return *file;
}

Bytes craft(std::string_view xml, const CraftOptions& options) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), parse_options)) throw std::runtime_error("crafted XML does not parse");
    // A fresh random 64-byte inner key on every call, so two crafts of the same XML differ.
    std::array<std::uint8_t, 64> inner_key{};
    kdbx::crypto::random_fill(inner_key);
    apply_stream(doc, inner_key, true);

    kdbx::crypto::SecureBytes payload;
    auto put32 = [&payload](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Each inner header field is a type byte, a 4-byte little-endian length and the data. For
    // example, stream_id 3 becomes 01 04 00 00 00 03 00 00 00. Type 0 with length 0 ends the
    // header and the document follows.
    payload.push_back(1);
    put32(4);
    put32(options.stream_id);
    // Without stream_key the header carries no key, yet the values are still encrypted with
    // inner_key.
    if (options.stream_key) {
        payload.push_back(2);
        put32(64);
        payload.insert(payload.end(), inner_key.begin(), inner_key.end());
    }
    for (const auto& binary : options.binaries) {
        payload.push_back(3);
        // The length counts the flag byte, so a 10-byte binary records 11.
        put32(static_cast<std::uint32_t>(binary.data.size() + 1));
        payload.push_back(binary.flags);
        payload.insert(payload.end(), binary.data.begin(), binary.data.end());
    }
    payload.push_back(0);
    put32(0);
    std::string text = save_raw(doc);
    payload.insert(payload.end(), text.begin(), text.end());
    return craft_payload(payload, options);
}

std::string plain_xml(std::span<const std::uint8_t> file, std::string_view password) {
    auto opened = kdbx::container::read(file, kdbx::CompositeKey::from_password(password), kdbx::Limits{});
    if (!opened) throw std::runtime_error(opened.error().message);
    pugi::xml_document doc;
    // The document starts at xml_offset, after the inner header inside the decrypted payload.
    const auto* xml = opened->payload.data() + opened->xml_offset;
    if (!doc.load_buffer(xml, opened->payload.size() - opened->xml_offset, parse_options))
        throw std::runtime_error("document does not parse");
    // Decrypts with the inner key that the file's own header supplied.
    apply_stream(doc, opened->inner_key, false);
    return save_raw(doc);
}

std::string normal_xml(std::string_view xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), parse_options)) throw std::runtime_error("XML does not parse");
    return save_raw(doc);
}

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

RunResult run(const std::vector<std::string>& argv, std::string_view input) {
    // A peer that exits before reading its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. dup2 onto 0, 1 and 2 gives the
    // child its own ends without that flag.
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // Searches PATH. rc is an error number, not errno.
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent then closes the child's ends, so its reads see end of file once the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult result;
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // status stays -1 when the program cannot be started.
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    std::size_t written = 0;
    bool in_open = true, out_open = true, err_open = true;
    // With no input, stdin closes at once so the child sees end of file.
    if (input.empty()) {
        ::close(in_pipe[1]);
        in_open = false;
    }
    // Runs until both output pipes reach end of file. Input is written only when poll reports
    // space, so a child that fills its output before reading cannot stall the exchange.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        // The poll set is rebuilt each round from the streams still open. An index of -1 marks an
        // absent stream.
        if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
        if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
        if (in_open) { fds[n] = {in_pipe[1], POLLOUT, 0}; in_i = n++; }
        // A poll error, including an interrupted call, ends the loop with whatever output arrived.
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) break;
        if (out_i >= 0 && fds[out_i].revents) read_all(out_pipe[0], result.out, out_open);
        if (err_i >= 0 && fds[err_i].revents) read_all(err_pipe[0], result.err, err_open);
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = ::write(in_pipe[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // A failed write, such as EPIPE once SIGPIPE is ignored, or a complete input closes
            // stdin.
            if (w <= 0 || written == input.size()) {
                ::close(in_pipe[1]);
                in_open = false;
            }
        }
    }
    // stdin can still be open when the child closed both outputs before taking all its input.
    if (in_open) ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

kdbx::Database vault_like(const kdbx::Settings& settings, std::string_view password) {
    using namespace kdbx;
    Database db = Database::create(settings, "Root");
    Group travena = db.root().add_group("Travena");
    Group connections = travena.add_group("Connections");
    travena.add_group("Folders");
    travena.add_group("Users");
    Entry e = connections.add_entry();
    e.set_field("Title", "Relais: web (r1)");
    e.set_field("UserName", "alice");
    // The only field stored as protected, so its value goes through the inner stream when saved.
    e.set_field("Password", password, Protection::Protected);
    e.set_field("Notes", "travena_id=r1");
    e.set_field("travena_id", "r1");
    return db;
}

}  // namespace kdbx_test
