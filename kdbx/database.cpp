/*
 * Keeps a KDBX database as a pugixml document and lets callers read and change it through Group
 * and Entry handles, which hold a pointer to the shared DatabaseState and one node. Values marked
 * Protected live decrypted in a map keyed by node, and their elements carry no text in the
 * document. open() reads the container and decode_document parses the XML in place, then runs the
 * inner ChaCha20 stream over protected values in document order. serialize() runs a new stream
 * over them in that same order, writes the XML after the inner header, clears the ciphertext and
 * fixes control characters with finish_document. The transformed key is cached and derived again
 * only when the key or KDF settings change.
 */
#include "kdbx/database.hpp"

#include "base/files.hpp"
#include "kdbx/container.hpp"
#include "kdbx/crypto.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_map>


namespace kdbx {

// Everything a Database owns. Group and Entry handles point at this object, so moving a Database
// keeps them valid, while a copy gets a separate state that the original's handles never see.
struct DatabaseState {
    // The parsed document points into this buffer (in-place parsing), so it
    // is declared first and released after the document; it is wiped then.
    crypto::SecureBytes storage;
    // After decoding, each element that carries a protected value has no text here; its plaintext
    // is in protected_values.
    pugi::xml_document doc;
    // Keyed by pugixml's internal node pointer, so a key is only meaningful while its node exists:
    // code that removes nodes erases their keys first, and the copy constructor rebuilds the keys
    // for the copied nodes.
    std::unordered_map<pugi::xml_node_struct*, SecretString> protected_values;
    container::Header header;
    std::vector<container::Binary> binaries;
    // Together with transformed_key, a cache: serialize() reuses the transformed key while it is
    // asked to write with this same key, and set_settings() drops the transformed key when the KDF
    // changes.
    std::optional<CompositeKey> key;
    std::optional<crypto::Key32> transformed_key;

    DatabaseState() = default;
    DatabaseState(const DatabaseState& other);
};

namespace {

using crypto::SecureBytes;

// Indentation between elements is dropped, but a value of only whitespace
// (the single child of its element) is kept. Comments and processing
// instructions of other programs are kept and written back. Line ends are
// normalised as every XML reader does (a CR LF typed into the file reads as
// LF), while a CR written as a reference (&#13;) is kept as a CR.
constexpr unsigned parse_options = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single |
                                   pugi::parse_comments | pugi::parse_pi;
// Control characters are written as references and sorted out afterwards
// (finish_document): pugixml's own skipping would also drop the tab, LF and CR
// of attribute values.
constexpr unsigned save_options = pugi::format_raw;
constexpr std::string_view nil_uuid_base64 = "AAAAAAAAAAAAAAAAAAAAAA==";

// Settings given to create() or set_settings() are the caller's choice, not
// a file's claim.
Limits unlimited() {
    Limits l;
    l.max_argon2_memory = ~0ull;
    l.max_argon2_iterations = ~0ull;
    l.max_argon2_parallelism = ~0u;
    l.max_aes_rounds = ~0ull;
    return l;
}

// A null pointer maps to an empty view, so callers can compare missing names or text without
// checking.
std::string_view view(const pugi::char_t* text) { return text ? std::string_view(text) : std::string_view(); }

// KeePassXC 2.7 takes "true" in any case and "1" as true (measured with
// keepassxc-cli); KeePass and pykeepass only the exact "True". Values read as
// protected are written back with "True", which all of them read alike.
bool is_true(std::string_view text) {
    // Or-ing 0x20 lowers an ASCII capital, so "TRUE" and "tRuE" pass, while "yes", "0" and "True "
    // (five characters) do not.
    return text == "1" || (text.size() == 4 && (text[0] | 0x20) == 't' && (text[1] | 0x20) == 'r' &&
                           (text[2] | 0x20) == 'u' && (text[3] | 0x20) == 'e');
}

// The elements whose text KeePass runs through the inner stream when they are
// marked Protected: string and attachment values of entries (history
// included) and the attachment pool of KDBX 3 Meta. Other elements with the
// attribute are left alone by KeePass, so they must be left alone here or
// the stream would fall out of step.
bool carries_protected_value(pugi::xml_node node) {
    // Only elements count: text, comment and processing-instruction nodes never consume the
    // stream.
    if (node.type() != pugi::node_element || !is_true(view(node.attribute("Protected").value()))) return false;
    std::string_view name = view(node.name());
    std::string_view parent = view(node.parent().name());
    // For example <String><Value Protected="True"> and <Binaries><Binary Protected="True">
    // qualify, but a Protected Value under any other parent does not.
    return (name == "Value" && (parent == "String" || parent == "Binary")) || (name == "Binary" && parent == "Binaries");
}

// Pre-order successor that stays inside the subtree of `top`.
pugi::xml_node next_in(pugi::xml_node node, pugi::xml_node top) {
    // Descends first; when there is no child, climbs to the nearest ancestor with a next sibling.
    // Climbing stops at `top`, so siblings of `top` are never visited; with the document as `top`
    // the walk covers the whole document.
    if (node.first_child()) return node.first_child();
    while (node && node != top) {
        if (node.next_sibling()) return node.next_sibling();
        node = node.parent();
    }
    return {};
}

// Removes only text and CDATA children and keeps element children and attributes; the next sibling
// is taken before removal because the removed node can no longer be followed.
void clear_text(pugi::xml_node node) {
    for (pugi::xml_node child = node.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) node.remove_child(child);
        child = next;
    }
}

std::string now_time() {
    // KDBX 4 stores times as base64 of the little-endian seconds since
    // 0001-01-01 00:00 UTC.
    constexpr std::int64_t unix_epoch_offset = 62135596800;
    // Truncated to whole seconds; the 8 bytes below are written lowest first, and base64 of 8
    // bytes gives 12 characters.
    std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        unix_epoch_offset;
    std::array<std::uint8_t, 8> raw{};
    for (int i = 0; i < 8; ++i) raw[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(seconds) >> (8 * i));
    return crypto::base64_encode(raw);
}

// Empty text leaves the element with no text node rather than an empty one.
void add_text(pugi::xml_node parent, const char* name, std::string_view text) {
    pugi::xml_node child = parent.append_child(name);
    if (!text.empty()) child.text().set(text.data(), text.size());
}

// Every time field starts at the same moment, with expiry off.
void add_times(pugi::xml_node parent, const std::string& now) {
    pugi::xml_node times = parent.append_child("Times");
    add_text(times, "CreationTime", now);
    add_text(times, "LastModificationTime", now);
    add_text(times, "LastAccessTime", now);
    add_text(times, "ExpiryTime", now);
    add_text(times, "Expires", "False");
    add_text(times, "UsageCount", "0");
    add_text(times, "LocationChanged", now);
}

// Only when the item has a Times element; missing fields are created. Called after every change to
// an entry, and not when a write leaves the value as it was.
void touch(pugi::xml_node item) {
    pugi::xml_node times = item.child("Times");
    if (!times) return;
    std::string now = now_time();
    for (const char* name : {"LastModificationTime", "LastAccessTime"}) {
        pugi::xml_node field = times.child(name);
        if (!field) field = times.append_child(name);
        field.text().set(now.c_str());
    }
}

// Each call draws a new random UUID, so two groups with the same name still differ.
void fill_group(pugi::xml_node group, std::string_view name) {
    std::string now = now_time();
    add_text(group, "UUID", Uuid::random().base64());
    add_text(group, "Name", name);
    add_text(group, "Notes", "");
    add_text(group, "IconID", "48");
    add_times(group, now);
    add_text(group, "IsExpanded", "True");
    add_text(group, "DefaultAutoTypeSequence", "");
    add_text(group, "EnableAutoType", "null");
    add_text(group, "EnableSearching", "null");
    add_text(group, "LastTopVisibleEntry", nil_uuid_base64);
}

// Replaces invalid UTF-8 by U+FFFD: other readers refuse the whole document
// over one bad byte.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // continuation byte or 0xF8 and above gives 0 and is replaced.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates (ED A0 80 gives
            // 0xD800), values past 0x10FFFF and the two noncharacters. ok is false whenever len is
            // 0, so the table is never indexed with 0.
            static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= min_for_len[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
                 cp != 0xFFFF;
        }
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Only one byte is replaced and scanning resumes at the next. Example: E2 82 41 fails
            // at 41, E2 is replaced, 82 alone has length 0 and is replaced too, then 'A' is kept:
            // two replacement characters and 'A'.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A missing UUID element gives an empty view, passed on to Uuid::from_base64 as any other text.
std::optional<Uuid> uuid_of(pugi::xml_node item) { return Uuid::from_base64(view(item.child("UUID").child_value())); }

pugi::xml_node root_group_node(const pugi::xml_document& doc) {
    return doc.child("KeePassFile").child("Root").child("Group");
}

// A nil or unreadable RecycleBinUUID counts as no recycle bin.
std::optional<Uuid> recycle_bin(const pugi::xml_document& doc) {
    auto id = Uuid::from_base64(view(doc.child("KeePassFile").child("Meta").child("RecycleBinUUID").child_value()));
    if (!id || id->is_nil()) return std::nullopt;
    return id;
}

bool is_bin(pugi::xml_node group, const std::optional<Uuid>& bin) {
    if (!bin) return false;
    auto id = uuid_of(group);
    return id && *id == *bin;
}

// The recycle bin is left out here, and with it everything beneath it from groups(), entries(),
// find_group() and find_entry().
std::vector<pugi::xml_node> child_groups(pugi::xml_node group, const std::optional<Uuid>& bin) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node child : group.children("Group"))
        if (!is_bin(child, bin)) out.push_back(child);
    return out;
}

// Depth first without recursion: a crafted file may nest groups deeply.
std::vector<pugi::xml_node> all_groups(const pugi::xml_document& doc) {
    std::vector<pugi::xml_node> out;
    pugi::xml_node root = root_group_node(doc);
    if (!root) return out;
    auto bin = recycle_bin(doc);
    std::vector<pugi::xml_node> stack{root};
    while (!stack.empty()) {
        pugi::xml_node group = stack.back();
        stack.pop_back();
        out.push_back(group);
        auto children = child_groups(group, bin);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return out;
}

// Returns the first String with that key, so a later duplicate is never read or changed.
pugi::xml_node find_string(pugi::xml_node entry, std::string_view key) {
    for (pugi::xml_node s : entry.children("String"))
        if (view(s.child("Key").child_value()) == key) return s;
    return {};
}

// Appends into SecureBytes, so each reallocation while the document is written wipes the block it
// leaves.
class BufferWriter : public pugi::xml_writer {
public:
    explicit BufferWriter(SecureBytes& out) : out_(out) {}
    void write(const void* data, std::size_t size) override {
        auto bytes = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), bytes, bytes + size);
    }

private:
    SecureBytes& out_;
};

Result<void> decode_document(DatabaseState& state, container::Opened& opened);

// Matches exactly "&#", two digits with the first from 0 to 3, then ';', which covers &#00; to
// &#39;. The check at+4 < size keeps all five reads in bounds.
bool is_control_reference(const SecureBytes& text, std::size_t at) {
    return at + 4 < text.size() && text[at] == '&' && text[at + 1] == '#' && text[at + 2] >= '0' &&
           text[at + 2] <= '3' && text[at + 3] >= '0' && text[at + 3] <= '9' && text[at + 4] == ';';
}

// Completes the document pugixml wrote from `from` on. pugixml writes a CR in
// text as it is, which the next reader turns into LF (so a peer's CR LF would
// come back as LF), and other control characters as references (&#01;) that
// XML 1.0 readers refuse. Outside comments, processing instructions and CDATA
// sections (whose text is copied as it is), a CR becomes &#13; and references
// to control characters other than tab, LF and CR are left out. In text and
// attribute values pugixml escapes every '&', so "&#" there comes only from
// its own control character references.
void finish_document(SecureBytes& out, std::size_t from) {
    // A first pass only looks: when there is no CR and no such reference, the output stays as
    // written and nothing is copied.
    const auto* begin = out.data() + from;
    const std::size_t length = out.size() - from;
    bool needed = std::memchr(begin, '\r', length) != nullptr;
    for (const void* amp = std::memchr(begin, '&', length); amp && !needed;) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(amp) - out.data());
        needed = is_control_reference(out, at);
        amp = at + 1 < out.size() ? std::memchr(out.data() + at + 1, '&', out.size() - at - 1) : nullptr;
    }
    if (!needed) return;
    // The bytes before `from` (the inner header) are copied unchanged.
    SecureBytes done(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(from));
    done.reserve(out.size() + 64);
    const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
    std::size_t i = from;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '<') {
            std::string_view rest = text.substr(i);
            std::string_view opener, closer;
            if (rest.starts_with("<!--")) opener = "<!--", closer = "-->";
            else if (rest.starts_with("<![CDATA[")) opener = "<![CDATA[", closer = "]]>";
            else if (rest.starts_with("<?")) opener = "<?", closer = "?>";
            if (!closer.empty()) {
                std::size_t end = rest.find(closer, opener.size());
                // An unterminated section is copied through to the end of the output.
                end = end == std::string_view::npos ? rest.size() : end + closer.size();
                done.insert(done.end(), out.begin() + static_cast<std::ptrdiff_t>(i),
                            out.begin() + static_cast<std::ptrdiff_t>(i + end));
                i += end;
                continue;
            }
        }
        if (c == '\r') {
            for (char r : std::string_view("&#13;")) done.push_back(static_cast<std::uint8_t>(r));
            ++i;
            continue;
        }
        if (c == '&' && is_control_reference(out, i)) {
            // Example: "&#27;" gives 27 and is dropped; "&#09;", "&#10;" and "&#13;" are kept as
            // written, as is "&#32;".
            const int code = (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
            if (code < 32 && code != 9 && code != 10 && code != 13) {
                i += 5;
                continue;
            }
        }
        done.push_back(static_cast<std::uint8_t>(c));
        ++i;
    }
    out = std::move(done);
}

}  // namespace

// storage is not copied: doc.reset makes the copy its own nodes, so it does not point into the
// other state's buffer.
DatabaseState::DatabaseState(const DatabaseState& other)
    : header(other.header), binaries(other.binaries), key(other.key), transformed_key(other.transformed_key) {
    doc.reset(other.doc);
    if (other.protected_values.empty()) return;
    // The copy has the same shape, so walking both in step pairs each node
    // with its copy.
    pugi::xml_node a = other.doc.first_child();
    pugi::xml_node b = doc.first_child();
    // Both documents are walked with next_in in step, so the n-th node of one pairs with the n-th
    // node of the other.
    for (; a && b; a = next_in(a, other.doc), b = next_in(b, doc)) {
        auto found = other.protected_values.find(a.internal_object());
        if (found != other.protected_values.end()) protected_values.emplace(b.internal_object(), found->second);
    }
}

// --- Entry ---------------------------------------------------------------

Uuid Entry::uuid() const { return uuid_of(node_).value_or(Uuid{}); }

Group Entry::group() const { return Group(db_, node_.parent()); }

// A protected value is returned as a view of its SecretString, an unprotected one as a view of the
// document text; either view stays valid only until that field is changed or removed.
std::optional<std::string_view> Entry::field(std::string_view key) const {
    pugi::xml_node s = find_string(node_, key);
    if (!s) return std::nullopt;
    pugi::xml_node value = s.child("Value");
    auto found = db_->protected_values.find(value.internal_object());
    if (value && found != db_->protected_values.end()) return found->second.view();
    return view(value.child_value());
}

// Follows the Protected attribute on the element, not whether a decrypted value is held.
bool Entry::is_protected(std::string_view key) const {
    pugi::xml_node s = find_string(node_, key);
    return s && carries_protected_value(s.child("Value"));
}

std::vector<std::string> Entry::field_keys() const {
    std::vector<std::string> keys;
    for (pugi::xml_node s : node_.children("String")) keys.emplace_back(view(s.child("Key").child_value()));
    return keys;
}

// The key always goes through valid_utf8; the value does so only on the unprotected path, and a
// protected value is stored as given.
void Entry::set_field(std::string_view key, std::string_view value, Protection protection) {
    std::string safe_key = valid_utf8(key);
    pugi::xml_node s = find_string(node_, safe_key);
    if (!s) {
        // KeePass writes the strings of an entry together, before its
        // attachments, auto-type settings and history.
        pugi::xml_node last_string;
        for (pugi::xml_node c : node_.children("String")) last_string = c;
        pugi::xml_node before;
        for (pugi::xml_node c : node_.children()) {
            std::string_view n = view(c.name());
            if (n == "Binary" || n == "AutoType" || n == "History" || n == "CustomData") {
                before = c;
                break;
            }
        }
        // A new String goes after the last existing one, or else before the first attachment,
        // auto-type, history or custom data element, or else at the end.
        s = last_string ? node_.insert_child_after("String", last_string)
            : before    ? node_.insert_child_before("String", before)
                        : node_.append_child("String");
        s.append_child("Key").text().set(safe_key.data(), safe_key.size());
    }
    pugi::xml_node v = s.child("Value");
    if (!v) v = s.append_child("Value");
    auto found = db_->protected_values.find(v.internal_object());
    bool was_protected = carries_protected_value(v);
    if (protection == Protection::Protected) {
        // An unchanged value returns before touch(), so writing the same value leaves the
        // modification times alone.
        if (was_protected && found != db_->protected_values.end() && found->second == value) return;
        // Assigning a new SecretString releases (and wipes) the old value.
        db_->protected_values[v.internal_object()] = SecretString(value);
        clear_text(v);
        pugi::xml_attribute attr = v.attribute("Protected");
        if (!attr) attr = v.append_attribute("Protected");
        attr.set_value("True");
    } else {
        std::string safe = valid_utf8(value);
        // Likewise for an unprotected value that is unchanged.
        if (!was_protected && view(v.child_value()) == safe) return;
        // Switching from protected to unprotected drops the held plaintext along with the
        // attribute.
        if (found != db_->protected_values.end()) db_->protected_values.erase(found);
        v.remove_attribute("Protected");
        clear_text(v);
        if (!safe.empty()) v.text().set(safe.data(), safe.size());
    }
    touch(node_);
}

bool Entry::remove_field(std::string_view key) {
    pugi::xml_node s = find_string(node_, key);
    if (!s) return false;
    // The map key is erased before the node goes, so no key is left for a removed node.
    db_->protected_values.erase(s.child("Value").internal_object());
    node_.remove_child(s);
    touch(node_);
    return true;
}

// --- Group ---------------------------------------------------------------

Uuid Group::uuid() const { return uuid_of(node_).value_or(Uuid{}); }

std::string_view Group::name() const { return view(node_.child("Name").child_value()); }

// The root group's parent is Root, so it has none.
std::optional<Group> Group::parent() const {
    pugi::xml_node p = node_.parent();
    if (view(p.name()) != "Group") return std::nullopt;
    return Group(db_, p);
}

std::vector<Group> Group::groups() const {
    std::vector<Group> out;
    for (pugi::xml_node g : child_groups(node_, recycle_bin(db_->doc))) out.push_back(Group(db_, g));
    return out;
}

std::vector<Entry> Group::entries() const {
    std::vector<Entry> out;
    for (pugi::xml_node e : node_.children("Entry")) out.push_back(Entry(db_, e));
    return out;
}

// Appended after all existing children, unlike add_entry, which keeps entries ahead of subgroups.
Group Group::add_group(std::string_view name) {
    pugi::xml_node g = node_.append_child("Group");
    fill_group(g, valid_utf8(name));
    return Group(db_, g);
}

Entry Group::add_entry() {
    // After the group's entries and before its subgroups, as KeePass orders
    // them.
    pugi::xml_node last_entry;
    for (pugi::xml_node c : node_.children("Entry")) last_entry = c;
    pugi::xml_node first_group = node_.child("Group");
    // Entries stay ahead of subgroups: after the last entry, or else before the first subgroup, or
    // else at the end.
    pugi::xml_node e = last_entry    ? node_.insert_child_after("Entry", last_entry)
                       : first_group ? node_.insert_child_before("Entry", first_group)
                                     : node_.append_child("Entry");
    std::string now = now_time();
    add_text(e, "UUID", Uuid::random().base64());
    add_text(e, "IconID", "0");
    add_text(e, "ForegroundColor", "");
    add_text(e, "BackgroundColor", "");
    add_text(e, "OverrideURL", "");
    add_text(e, "Tags", "");
    add_times(e, now);
    pugi::xml_node autotype = e.append_child("AutoType");
    add_text(autotype, "Enabled", "True");
    add_text(autotype, "DataTransferObfuscation", "0");
    e.append_child("History");
    return Entry(db_, e);
}

// --- Database --------------------------------------------------------------

Database::Database(std::unique_ptr<DatabaseState> state) : state_(std::move(state)) {}
// A deep copy through DatabaseState's copy constructor; handles taken from `other` keep pointing
// at other's state.
Database::Database(const Database& other) : state_(std::make_unique<DatabaseState>(*other.state_)) {}
Database& Database::operator=(const Database& other) {
    if (this != &other) state_ = std::make_unique<DatabaseState>(*other.state_);
    return *this;
}
// The state pointer moves, so handles taken before the move now refer to the state owned by the
// target.
Database::Database(Database&& other) noexcept = default;
Database& Database::operator=(Database&& other) noexcept = default;
Database::~Database() = default;

// key and transformed_key stay empty, so the first serialize() derives the key with a new salt.
Database Database::create(const Settings& settings, std::string_view root_group_name) {
    auto state = std::make_unique<DatabaseState>();
    state->header.version = {4, 1};
    state->header.cipher = settings.cipher;
    state->header.compression = settings.compression;
    state->header.kdf = container::make_kdf(settings.kdf);

    pugi::xml_document& doc = state->doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    decl.append_attribute("standalone") = "yes";
    pugi::xml_node file = doc.append_child("KeePassFile");
    pugi::xml_node meta = file.append_child("Meta");
    std::string now = now_time();
    add_text(meta, "Generator", "Travena");
    add_text(meta, "DatabaseName", "");
    add_text(meta, "DatabaseNameChanged", now);
    add_text(meta, "DatabaseDescription", "");
    add_text(meta, "DatabaseDescriptionChanged", now);
    add_text(meta, "DefaultUserName", "");
    add_text(meta, "DefaultUserNameChanged", now);
    add_text(meta, "MaintenanceHistoryDays", "365");
    add_text(meta, "Color", "");
    add_text(meta, "MasterKeyChanged", now);
    add_text(meta, "MasterKeyChangeRec", "-1");
    add_text(meta, "MasterKeyChangeForce", "-1");
    pugi::xml_node protection = meta.append_child("MemoryProtection");
    add_text(protection, "ProtectTitle", "False");
    add_text(protection, "ProtectUserName", "False");
    add_text(protection, "ProtectPassword", "True");
    add_text(protection, "ProtectURL", "False");
    add_text(protection, "ProtectNotes", "False");
    add_text(meta, "RecycleBinEnabled", "True");
    add_text(meta, "RecycleBinUUID", nil_uuid_base64);
    add_text(meta, "RecycleBinChanged", now);
    add_text(meta, "EntryTemplatesGroup", nil_uuid_base64);
    add_text(meta, "EntryTemplatesGroupChanged", now);
    add_text(meta, "LastSelectedGroup", nil_uuid_base64);
    add_text(meta, "LastTopVisibleGroup", nil_uuid_base64);
    add_text(meta, "HistoryMaxItems", "10");
    add_text(meta, "HistoryMaxSize", "6291456");
    add_text(meta, "SettingsChanged", now);
    pugi::xml_node root = file.append_child("Root");
    fill_group(root.append_child("Group"), valid_utf8(root_group_name));
    root.append_child("DeletedObjects");
    return Database(std::move(state));
}

// The key is stored so that serialize() with the same key can reuse the transformed key read from
// the file.
Result<Database> Database::open(std::span<const std::uint8_t> file, const CompositeKey& key, const Limits& limits) {
    auto opened = container::read(file, key, limits);
    if (!opened) return std::unexpected(opened.error());
    auto state = std::make_unique<DatabaseState>();
    state->key = key;
    if (auto ok = decode_document(*state, *opened); !ok) return std::unexpected(ok.error());
    return Database(std::move(state));
}

Result<Database> Database::open_file(const std::filesystem::path& path, const CompositeKey& key,
                                     const Limits& limits) {
    // The read is capped at the size max_file_bytes() allows under these limits.
    auto bytes = read_file(path, static_cast<std::size_t>(max_file_bytes(limits)));
    if (!bytes) {
        // Not a regular file has no error number of its own; callers tell a
        // directory from other objects.
        int error = bytes.error().code;
        // Code 0 is mapped to EISDIR for a directory and EINVAL for anything else.
        if (error == 0) error = std::filesystem::is_directory(path) ? EISDIR : EINVAL;
        std::error_code code(error, std::generic_category());
        return std::unexpected(Error{ErrorKind::Io, bytes.error().description, code});
    }
    auto file = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    auto db = open(file, key, limits);
    // The raw file bytes are wiped once open() returns, whether it succeeded or not.
    wipe_bytes(bytes->data(), bytes->size());
    return db;
}

namespace {

// Moves the container's parts into the state, then parses the XML in place in storage, which the
// member order keeps alive longer than the document.
Result<void> decode_document(DatabaseState& state, container::Opened& opened) {
    state.header = std::move(opened.header);
    state.transformed_key = opened.transformed_key;
    state.binaries = std::move(opened.binaries);
    state.storage = std::move(opened.payload);
    pugi::xml_document& doc = state.doc;
    auto* xml = state.storage.data() + opened.xml_offset;
    std::size_t xml_size = state.storage.size() - opened.xml_offset;
    pugi::xml_parse_result parsed = doc.load_buffer_inplace(xml, xml_size, parse_options, pugi::encoding_auto);
    if (!parsed)
        return std::unexpected(Error{ErrorKind::Corrupt, std::string("Das XML-Dokument ist beschädigt: ") +
                                                             parsed.description()});
    if (!root_group_node(doc))
        return std::unexpected(Error{ErrorKind::Corrupt, "Dem XML-Dokument fehlt die Wurzelgruppe"});

    // Of the 64 bytes, the first 32 are the ChaCha20 key and bytes 32 to 43 the nonce; the rest go
    // unused.
    crypto::Key64 stream_seed = crypto::sha512({opened.inner_key});
    crypto::ChaChaStream stream(stream_seed.span().first(32), stream_seed.span().subspan(32, 12));
    SecureBytes raw;
    // The stream is applied in document order, the same walk serialize() uses, and each protected
    // value consumes as many stream bytes as its decoded length, so every later value depends on
    // each earlier one being handled.
    for (pugi::xml_node node = doc.first_child(); node; node = next_in(node, doc)) {
        if (!carries_protected_value(node)) continue;
        if (!crypto::base64_decode(view(node.child_value()), raw))
            return std::unexpected(Error{ErrorKind::Corrupt, "Ein geschützter Wert ist beschädigt"});
        stream.apply(raw);
        state.protected_values.emplace(
            node.internal_object(), SecretString(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
        // The ciphertext leaves the document; from now on the map holds the only copy of the
        // value.
        clear_text(node);
    }
    return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> Database::serialize(const CompositeKey& key) {
    DatabaseState& s = *state_;
    // The key is derived again, with a new salt, when no key is held, the key differs or
    // set_settings() dropped the transformed key.
    if (!s.key || !(*s.key == key) || !s.transformed_key) {
        container::VariantDictionary kdf = s.header.kdf;
        container::renew_salt(kdf);
        auto derived = container::transform_key(kdf, key, unlimited());
        if (!derived) return std::unexpected(derived.error());
        s.header.kdf = std::move(kdf);
        s.transformed_key = *derived;
        s.key = key;
    }

    crypto::Key64 inner_key;
    // A new inner key for every save, so the stream never repeats between files.
    crypto::random_fill(inner_key.bytes);
    SecureBytes payload;
    container::append_inner_header(payload, inner_key.span(), s.binaries);

    // The stream encrypts the protected values in document order, the order
    // in which readers decrypt them. The ciphertext goes into the document
    // only for the time of writing.
    crypto::Key64 stream_seed = crypto::sha512({inner_key.span()});
    crypto::ChaChaStream stream(stream_seed.span().first(32), stream_seed.span().subspan(32, 12));
    std::vector<pugi::xml_node> filled;
    SecureBytes buffer;
    for (pugi::xml_node node = s.doc.first_child(); node; node = next_in(node, s.doc)) {
        if (!carries_protected_value(node)) continue;
        auto found = s.protected_values.find(node.internal_object());
        // A value not in the map or empty gets no text and consumes no stream bytes.
        if (found == s.protected_values.end() || found->second.empty()) continue;
        std::string_view plain = found->second.view();
        buffer.assign(plain.begin(), plain.end());
        stream.apply(buffer);
        std::string text = crypto::base64_encode(buffer);
        node.text().set(text.c_str());
        pugi::xml_attribute attr = node.attribute("Protected");
        // Normalises accepted forms such as "1" or "true" to "True".
        if (view(attr.value()) != "True") attr.set_value("True");
        filled.push_back(node);
    }
    // Marks where the XML begins, so finish_document leaves the inner header alone.
    const std::size_t document_start = payload.size();
    BufferWriter writer(payload);
    s.doc.save(writer, "", save_options, pugi::encoding_utf8);
    // The ciphertext is removed again right after writing, so the document goes back to holding no
    // protected text.
    for (pugi::xml_node node : filled) clear_text(node);
    finish_document(payload, document_start);

    auto bytes = container::write(s.header, *s.transformed_key, payload);
    if (!bytes) return std::unexpected(bytes.error());
    // The version is recorded only after a successful write.
    s.header.version = {4, 1};
    return bytes;
}

// Derives at once with a new salt; on failure the state, key and header are left as they were.
Result<void> Database::change_key(const CompositeKey& key) {
    DatabaseState& s = *state_;
    container::VariantDictionary kdf = s.header.kdf;
    container::renew_salt(kdf);
    auto derived = container::transform_key(kdf, key, unlimited());
    if (!derived) return std::unexpected(derived.error());
    s.header.kdf = std::move(kdf);
    s.transformed_key = *derived;
    s.key = key;
    pugi::xml_node meta = s.doc.child("KeePassFile").child("Meta");
    if (meta) {
        pugi::xml_node changed = meta.child("MasterKeyChanged");
        if (!changed) changed = meta.append_child("MasterKeyChanged");
        changed.text().set(now_time().c_str());
    }
    return {};
}

// The transformed key is dropped only when the KDF parameters differ or the current ones cannot be
// read, so the next serialize() derives again; cipher and compression changes need no new key.
void Database::set_settings(const Settings& settings) {
    DatabaseState& s = *state_;
    s.header.cipher = settings.cipher;
    s.header.compression = settings.compression;
    auto current = container::kdf_params(s.header.kdf);
    if (!current || !(*current == settings.kdf)) {
        s.header.kdf = container::make_kdf(settings.kdf);
        s.transformed_key.reset();
    }
}

Version Database::version() const { return state_->header.version; }

Settings Database::settings() const {
    Settings out;
    out.cipher = state_->header.cipher;
    out.compression = state_->header.compression;
    // When the KDF parameters cannot be read, out.kdf keeps its default.
    if (auto params = container::kdf_params(state_->header.kdf)) out.kdf = *params;
    return out;
}

Group Database::root() { return Group(state_.get(), root_group_node(state_->doc)); }

std::vector<Group> Database::groups() {
    std::vector<Group> out;
    for (pugi::xml_node g : all_groups(state_->doc)) out.push_back(Group(state_.get(), g));
    return out;
}

// Only direct Entry children of each group are listed, so entries inside History elements and the
// recycle bin are not.
std::vector<Entry> Database::entries() {
    std::vector<Entry> out;
    for (pugi::xml_node g : all_groups(state_->doc))
        for (pugi::xml_node e : g.children("Entry")) out.push_back(Entry(state_.get(), e));
    return out;
}

std::optional<Group> Database::find_group(const Uuid& id) {
    for (pugi::xml_node g : all_groups(state_->doc))
        if (uuid_of(g) == id) return Group(state_.get(), g);
    return std::nullopt;
}

std::optional<Entry> Database::find_entry(const Uuid& id) {
    for (pugi::xml_node g : all_groups(state_->doc))
        for (pugi::xml_node e : g.children("Entry"))
            if (uuid_of(e) == id) return Entry(state_.get(), e);
    return std::nullopt;
}

// Erases the map key of every node in the entry, history included, and records a DeletedObject
// with the entry's UUID before removing the node; `entry` and other handles to it are stale
// afterwards.
void Database::remove_entry(Entry entry) {
    DatabaseState& s = *state_;
    pugi::xml_node node = entry.node_;
    for (pugi::xml_node n = node; n; n = next_in(n, node)) s.protected_values.erase(n.internal_object());
    pugi::xml_node root = s.doc.child("KeePassFile").child("Root");
    pugi::xml_node deleted = root.child("DeletedObjects");
    if (!deleted) deleted = root.append_child("DeletedObjects");
    pugi::xml_node record = deleted.append_child("DeletedObject");
    add_text(record, "UUID", entry.uuid().base64());
    add_text(record, "DeletionTime", now_time());
    node.parent().remove_child(node);
}

}  // namespace kdbx
