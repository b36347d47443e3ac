/*
 * Converts connections, saved SSH users and folder configurations to and from ordered JSON
 * objects. Reading is lenient: a missing or wrongly typed field keeps its default, a port may be a
 * number or a digit string, and a bare string stands for a user or folder that has only a name.
 * Writing always emits every field, with an absent password written as "". It also overwrites a
 * document's strings in place, and pretty-prints with strict UTF-8 checking, turning a failure
 * into SaveFailed.
 */
#include "core/store/records_json.hpp"

#include "core/model/settings_json.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

using json = nlohmann::ordered_json;

namespace {

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value that is present but not a string is treated as absent.
const std::string* text_member(const json& object, const char* key) {
    auto* v = member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::string text_or(const json& object, const char* key, std::string fallback) {
    auto* v = text_member(object, key);
    return v ? *v : std::move(fallback);
}

// An empty string reads as no password, which mirrors password_text writing "" for none. A record
// therefore reads back the same after a write.
std::optional<SecretString> password_member(const json& object) {
    auto* v = text_member(object, "password");
    if (!v || v->empty()) return std::nullopt;
    return SecretString(*v);
}

std::string password_text(const std::optional<SecretString>& password) {
    return password ? std::string(password->view()) : std::string();
}

// The port candidate as an unsigned 64-bit value, or nothing when unusable.
std::optional<std::uint64_t> port_candidate(const json& v) {
    // Negative integers and negative or fractional floats give nothing. For example, 443.0 gives
    // 443 but 443.5 is rejected.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d < 0 || std::trunc(d) != d) return std::nullopt;
        // This double equals 2^64. Larger values are clamped before the cast, because converting
        // them would be undefined, and the caller's range check then rejects the maximum.
        if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(d);
    }
    if (v.is_string()) {
        // Surrounding whitespace and one leading "+" are allowed, so " +443 " gives 443, while
        // "-1", "4a4" and "+" give nothing.
        std::string_view text = trim_unicode(v.get_ref<const std::string&>());
        if (text.starts_with('+')) text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Rejects before value * 10 + digit could pass the 64-bit maximum, so a very long
            // digit string is refused instead of wrapping around to a small port.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace

namespace store {

json write_connection(const Connection& c) {
    json o = json::object();
    o["id"] = c.id;
    o["name"] = c.name;
    o["group"] = c.group;
    o["host"] = c.host;
    o["port"] = c.port;
    o["user"] = c.user;
    o["password"] = password_text(c.password);
    o["password_ref"] = c.password_ref;
    o["key_path"] = c.key_path;
    o["open_in_external_wezterm"] = c.open_in_external_wezterm;
    o["icon"] = c.icon;
    return o;
}

json write_ssh_user(const SshUser& u) {
    json o = json::object();
    o["username"] = u.username;
    o["password"] = password_text(u.password);
    o["password_ref"] = u.password_ref;
    o["default_key_path"] = u.default_key_path;
    return o;
}

json write_folder_config(const FolderConfig& f) {
    json o = json::object();
    o["name"] = f.name;
    o["user"] = f.user;
    o["password"] = password_text(f.password);
    o["password_ref"] = f.password_ref;
    return o;
}

std::optional<Connection> read_connection(const json& v, std::vector<LoadWarning>& warnings) {
    if (!v.is_object()) return std::nullopt;
    Connection c = model::new_connection_defaults();
    // An empty id or group keeps the default from new_connection_defaults.
    if (auto* id = text_member(v, "id"); id && !id->empty()) c.id = *id;
    if (auto* name = text_member(v, "name")) c.name = *name;
    if (auto* group = text_member(v, "group"); group && !group->empty()) c.group = *group;
    // The name is read before this step so that the warning can name the relay. The replace
    // handler keeps dump from throwing on invalid UTF-8 in the rejected value. An absent port
    // keeps the default without a warning.
    if (auto* port = member(v, "port")) {
        auto candidate = port_candidate(*port);
        if (candidate && *candidate >= 1 && *candidate <= 65535) {
            c.port = static_cast<std::uint16_t>(*candidate);
        } else {
            c.port = 22;
            warnings.push_back(LoadWarning::message(
                "Port von Relais „" + bidi_isolate(c.name) + "“ ungültig (" +
                bidi_isolate(port->dump(-1, ' ', false, json::error_handler_t::replace)) + "), verwende 22"));
        }
    }
    c.host = text_or(v, "host", "");
    c.user = text_or(v, "user", "");
    c.password_ref = text_or(v, "password_ref", "");
    c.key_path = text_or(v, "key_path", "");
    // True and false are taken as they are, any nonzero number means true, and other types keep
    // the default.
    if (auto* flag = member(v, "open_in_external_wezterm")) {
        if (flag->is_boolean()) c.open_in_external_wezterm = flag->get<bool>();
        else if (flag->is_number()) c.open_in_external_wezterm = flag->get<double>() != 0.0;
    }
    if (auto* icon = text_member(v, "icon")) c.icon = *icon;
    c.password = password_member(v);
    return c;
}

std::optional<SshUser> read_ssh_user(const json& v) {
    // A bare string is a username with no password, reference or key.
    if (v.is_string()) return SshUser{v.get<std::string>(), std::nullopt, {}, {}};
    if (!v.is_object()) return std::nullopt;
    SshUser u;
    u.username = text_or(v, "username", "");
    u.password = password_member(v);
    u.password_ref = text_or(v, "password_ref", "");
    u.default_key_path = text_or(v, "default_key_path", "");
    return u;
}

std::optional<FolderConfig> read_folder_config(const json& v, const std::optional<std::string>& key) {
    if (v.is_string()) return FolderConfig{v.get<std::string>(), {}, std::nullopt, {}};
    if (!v.is_object()) return std::nullopt;
    FolderConfig f;
    // In the keyed object form, the key takes precedence over any "name" member.
    f.name = key ? *key : text_or(v, "name", "");
    f.user = text_or(v, "user", "");
    f.password = password_member(v);
    f.password_ref = text_or(v, "password_ref", "");
    return f;
}

// Recurses through arrays and object values. Object keys are not overwritten.
void wipe_json_strings(json& value) noexcept {
    if (value.is_string()) {
        wipe_string(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& element : value) wipe_json_strings(element);
    }
}

CoreResult<std::string> to_pretty_json(const json& value) {
    try {
        // The strict handler throws on invalid UTF-8. The exception's text becomes the SaveFailed
        // message.
        return value.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        return std::unexpected(CoreError::SaveFailed(e.what()));
    }
}

}  // namespace store
