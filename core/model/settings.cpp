/*
 * Reads and writes the settings as ordered JSON. A single field list drives both FieldReader and
 * FieldWriter, with the overload chosen by field type, so every known key is read leniently and
 * written in the same order. Unknown top-level keys survive as dumped text in extras and are
 * written after the known ones. After the generic read, settings_from_json limits choice fields to
 * allowed values, checks the colour and clamps numeric ranges. The file also holds the lenient
 * number and boolean readers and a constant-time string comparison.
 */
#include "core/model/settings_json.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using json = nlohmann::ordered_json;

namespace {

// Visits every known key in file order with a reference to its field. The
// reader and the writer both walk this one list, so their key orders cannot
// drift apart.
template <typename S, typename F>
void for_each_field(S& s, F&& f) {
    // The type of each field selects the reader or writer overload. Adding a key means adding a
    // line here and raising known_key_count.
    f("font_family", s.font_family);
    f("font_size", s.font_size);
    f("padding", s.padding);
    f("line_height", s.line_height);
    f("theme_name", s.theme_name);
    f("cursor_blink", s.cursor_blink);
    f("cursor_shape", s.cursor_shape);
    f("utf8_support", s.utf8_support);
    f("copy_shortcut", s.copy_shortcut);
    f("paste_shortcut", s.paste_shortcut);
    f("copy_on_select", s.copy_on_select);
    f("sidebar_visible", s.sidebar_visible);
    f("sidebar_width", s.sidebar_width);
    f("sidebar_font_size", s.sidebar_font_size);
    f("tabs_sidebar_right", s.tabs_sidebar_right);
    f("tabs_position", s.tabs_position);
    f("right_sidebar_width", s.right_sidebar_width);
    f("show_scrollbar", s.show_scrollbar);
    f("show_user_host_in_sidebar", s.show_user_host_in_sidebar);
    f("default_user", s.default_user);
    f("require_startup_password", s.require_startup_password);
    f("startup_password", s.startup_password);
    f("vault_path", s.vault_path);
    f("vault_timeout_minutes", s.vault_timeout_minutes);
    f("collapsed_folders", s.collapsed_folders);
    f("shortcut_toggle_left_sidebar", s.shortcut_toggle_left_sidebar);
    f("shortcut_toggle_right_sidebar", s.shortcut_toggle_right_sidebar);
    f("shortcut_fullscreen", s.shortcut_fullscreen);
    f("shortcut_toggle_headerbar", s.shortcut_toggle_headerbar);
    f("shortcut_new_tab", s.shortcut_new_tab);
    f("tab_modifier", s.tab_modifier);
    f("ctrl_arrow_tab_navigation", s.ctrl_arrow_tab_navigation);
    f("tab_arrow_modifier", s.tab_arrow_modifier);
    f("shortcut_next_tab", s.shortcut_next_tab);
    f("shortcut_prev_tab", s.shortcut_prev_tab);
    f("app_shortcuts_in_terminal", s.app_shortcuts_in_terminal);
    f("shortcut_split_h", s.shortcut_split_h);
    f("shortcut_split_v", s.shortcut_split_v);
    f("split_arrow_modifier", s.split_arrow_modifier);
    f("shortcut_add_pane", s.shortcut_add_pane);
    f("shortcut_sync_panes", s.shortcut_sync_panes);
    f("shortcut_single_mode", s.shortcut_single_mode);
    f("new_tab_shortcut_action", s.new_tab_shortcut_action);
    f("pane_focus_border", s.pane_focus_border);
    f("pane_focus_color", s.pane_focus_color);
    f("show_folder_user_in_sidebar", s.show_folder_user_in_sidebar);
    f("prefs_collapsed_folders", s.prefs_collapsed_folders);
    f("prefs_width", s.prefs_width);
    f("prefs_height", s.prefs_height);
    f("font_weight", s.font_weight);
    f("cell_width", s.cell_width);
    f("background_opacity", s.background_opacity);
    f("background_blur", s.background_blur);
    f("inactive_pane_dim", s.inactive_pane_dim);
    f("cursor_pulse", s.cursor_pulse);
    f("show_statusbar", s.show_statusbar);
}

// Must equal the number of f(...) lines in for_each_field, because known_keys fills one slot per
// line.
constexpr std::size_t known_key_count = 56;

std::array<std::string_view, known_key_count> known_keys() {
    std::array<std::string_view, known_key_count> keys{};
    std::size_t i = 0;
    // The default Settings only supplies field references; the lambda ignores them and collects
    // the keys.
    Settings probe;
    for_each_field(probe, [&](std::string_view key, auto&) { keys[i++] = key; });
    return keys;
}

const json* member(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Numbers pass through. Strings are trimmed and parsed as decimal, so " 1.5 " gives 1.5. Anything
// else, or an absent key, yields none, and the field keeps its prior value.
std::optional<double> read_f64(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        double out;
        if (parse_decimal_double(trim_unicode(v->get_ref<const std::string&>()), out)) return out;
    }
    return std::nullopt;
}

struct FieldReader {
    const json& object;

    void operator()(std::string_view key, std::string& field) const {
        // A missing or non-string value leaves the default in place.
        if (auto* v = member(object, key); v && v->is_string()) field = v->get<std::string>();
    }
    void operator()(std::string_view key, SecretString& field) const {
        if (auto* v = member(object, key); v && v->is_string()) field.assign(v->get_ref<const std::string&>());
    }
    void operator()(std::string_view key, std::uint32_t& field) const {
        // The current default is passed as the fallback, so an unreadable value keeps it.
        field = read_u32_lenient(member(object, key), field);
    }
    void operator()(std::string_view key, bool& field) const {
        field = read_bool_lenient(member(object, key), field);
    }
    void operator()(std::string_view key, double& field) const {
        if (auto value = read_f64(member(object, key))) field = *value;
    }
    void operator()(std::string_view key, std::vector<std::string>& field) const {
        auto* v = member(object, key);
        // The list is cleared first, so an absent or non-array key gives an empty list. Non-string
        // elements are skipped: ["a", 3, "b"] gives a and b.
        field.clear();
        if (!v || !v->is_array()) return;
        for (const auto& element : *v)
            if (element.is_string()) field.push_back(element.get<std::string>());
    }
    void operator()(std::string_view key, CursorShape& field) const {
        // The field is reset to BLOCK first, so a missing or unknown shape gives BLOCK.
        field = CursorShape::BLOCK;
        if (auto* v = member(object, key); v && v->is_string())
            if (auto shape = model::parse_cursor_shape(v->get_ref<const std::string&>())) field = *shape;
    }
};

struct FieldWriter {
    json& object;

    void operator()(std::string_view key, const std::string& field) const { object[std::string(key)] = field; }
    void operator()(std::string_view key, const SecretString& field) const {
        object[std::string(key)] = std::string(field.view());
    }
    void operator()(std::string_view key, std::uint32_t field) const { object[std::string(key)] = field; }
    void operator()(std::string_view key, bool field) const { object[std::string(key)] = field; }
    void operator()(std::string_view key, double field) const { object[std::string(key)] = field; }
    void operator()(std::string_view key, const std::vector<std::string>& field) const {
        // Any earlier value is replaced by a fresh array before the items are appended.
        object[std::string(key)] = json::array();
        for (const auto& item : field) object[std::string(key)].push_back(item);
    }
    void operator()(std::string_view key, CursorShape field) const {
        object[std::string(key)] = std::string(model::cursor_shape_name(field));
    }
};

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Requires '#' followed by exactly six hex digits of either case: "#1a2B3c" passes, while "#fff"
// and "1a2b3c7" fail.
bool is_hex_colour(std::string_view s) {
    if (s.size() != 7 || s[0] != '#') return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

const std::string* string_member(const json& object, std::string_view key) {
    auto* v = member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

}  // namespace

namespace model {

Settings settings_default() { return Settings{}; }

json settings_serialize(const Settings& s) {
    json out = json::object();
    for_each_field(s, FieldWriter{out});
    // Extras come after all known keys. The text is parsed with exceptions turned off, so text
    // that does not parse does not throw.
    for (const auto& [key, text] : s.extras) out[key] = json::parse(text, nullptr, false);
    return out;
}

Settings settings_from_json(const json& value) {
    Settings s;
    // A non-object value gives all defaults.
    if (!value.is_object()) return s;
    for_each_field(s, FieldReader{value});

    // A non-empty tab_arrow_modifier takes precedence, and an unknown value falls back to "Ctrl".
    // Without it, the older ctrl_arrow_tab_navigation flag decides, counting as on when absent:
    // false gives "Deaktiviert".
    if (auto* v = string_member(value, "tab_arrow_modifier"); v && !v->empty()) {
        s.tab_arrow_modifier = one_of(*v, {"Alt", "Ctrl", "Shift", "Ctrl+Shift", "Deaktiviert"}) ? *v : "Ctrl";
    } else {
        bool arrows = read_bool_lenient(member(value, "ctrl_arrow_tab_navigation"), true);
        s.tab_arrow_modifier = arrows ? "Ctrl" : "Deaktiviert";
    }
    {
        auto* v = string_member(value, "split_arrow_modifier");
        // Anything outside the list, including an empty or missing value, becomes "Shift".
        s.split_arrow_modifier =
            v && one_of(*v, {"Alt", "Ctrl", "Shift", "Alt+Shift", "Ctrl+Shift", "Deaktiviert"}) ? *v : "Shift";
    }
    {
        auto* v = string_member(value, "new_tab_shortcut_action");
        s.new_tab_shortcut_action = v && one_of(*v, {"tab", "split_h", "split_v"}) ? *v : "tab";
    }
    {
        auto* v = string_member(value, "pane_focus_color");
        // An invalid colour becomes the empty string.
        s.pane_focus_color = v && is_hex_colour(*v) ? *v : "";
    }
    {
        auto* v = string_member(value, "font_weight");
        // The value is lower-cased before the check, so "Bold" is kept as "bold"; anything else
        // becomes "regular".
        std::string lowered = v ? utf8_lower(*v) : "";
        s.font_weight = one_of(lowered, {"regular", "medium", "semibold", "bold"}) ? lowered : "regular";
    }
    // Clamped after reading, so a file value such as cell_width 2.0 becomes 1.5.
    s.cell_width = std::clamp(s.cell_width, 0.8, 1.5);
    s.background_opacity = std::clamp(s.background_opacity, 0.3, 1.0);
    s.inactive_pane_dim = std::clamp(s.inactive_pane_dim, 0.5, 1.0);

    // The key list is built once per process. Each top-level key not in it is kept as compact JSON
    // text, and invalid UTF-8 is replaced during the dump.
    static const auto keys = known_keys();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
            s.extras[it.key()] = it.value().dump(-1, ' ', false, json::error_handler_t::replace);
    }

    // An older default put "add pane" on the copy key; undo that clash.
    if (s.shortcut_add_pane == "Ctrl+Shift+C" && s.copy_shortcut == "Ctrl+Shift+C")
        s.shortcut_add_pane = "Ctrl+Shift+T";
    return s;
}

std::optional<CursorShape> parse_cursor_shape(std::string_view text) {
    // Trimmed and upper-cased, so " ibeam " maps to IBEAM.
    std::string upper = utf8_upper(trim_unicode(text));
    if (upper == "BLOCK") return CursorShape::BLOCK;
    if (upper == "MSDOS") return CursorShape::MSDOS;
    if (upper == "IBEAM") return CursorShape::IBEAM;
    if (upper == "UNDERLINE") return CursorShape::UNDERLINE;
    return std::nullopt;
}

std::string_view cursor_shape_name(CursorShape shape) {
    switch (shape) {
    case CursorShape::BLOCK: return "BLOCK";
    case CursorShape::MSDOS: return "MSDOS";
    case CursorShape::IBEAM: return "IBEAM";
    case CursorShape::UNDERLINE: return "UNDERLINE";
    }
    // Reached only for a value outside the four enumerators.
    return "BLOCK";
}

}  // namespace model

std::uint32_t read_u32_lenient(const json* v, std::uint32_t fallback) {
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    if (!v) return fallback;
    // Booleans read as 1 or 0.
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    // Unsigned values of 4294967296 or more are clamped to 4294967295.
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), max));
    if (v->is_number()) {
        double d = v->get<double>();
        // A negative JSON number keeps the fallback, whereas a negative numeric string gives 0
        // further below. Fractions are truncated, so 3.9 gives 3.
        if (d < 0) return fallback;
        return d >= max ? max : static_cast<std::uint32_t>(d);
    }
    if (v->is_string()) {
        std::string_view text = trim_unicode(v->get_ref<const std::string&>());
        // An optional leading plus followed only by digits is read exactly: "+42" gives 42.
        // "99999999999" exceeds the maximum and falls through to the decimal path, which clamps it
        // to 4294967295.
        std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
        if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::uint64_t value = 0;
            bool fits = true;
            for (char c : digits) {
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
                // Checking after each digit keeps the value below ten times the maximum, well
                // inside 64 bits.
                if (value > max) { fits = false; break; }
            }
            if (fits) return static_cast<std::uint32_t>(value);
        }
        double d;
        if (!parse_decimal_double(text, d)) return fallback;
        if (d <= 0) return 0;
        return d >= max ? max : static_cast<std::uint32_t>(d);
    }
    return fallback;
}

bool read_bool_lenient(const json* v, bool fallback) {
    if (!v) return fallback;
    // JSON null reads as false, unlike an absent key, which keeps the fallback.
    if (v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_string()) {
        std::string t = utf8_lower(trim_unicode(v->get_ref<const std::string&>()));
        // Trimmed and lower-cased, so " Ja " is true, while "nein" and the empty string are false.
        // Other words, such as "maybe", keep the fallback.
        if (one_of(t, {"", "0", "no", "off", "nein", "false"})) return false;
        if (one_of(t, {"1", "ja", "on", "yes", "true"})) return true;
    }
    return fallback;
}

bool constant_time_str_eq(std::string_view a, std::string_view b) {
    // Inputs of different lengths return at once. For equal lengths, every byte is read through
    // volatile pointers and the differences are OR-accumulated, so the time does not depend on
    // where they differ.
    if (a.size() != b.size()) return false;
    unsigned char acc = 0;
    volatile const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.data());
    volatile const unsigned char* pb = reinterpret_cast<const unsigned char*>(b.data());
    for (std::size_t i = 0; i < a.size(); ++i) acc = static_cast<unsigned char>(acc | (pa[i] ^ pb[i]));
    return acc == 0;
}
