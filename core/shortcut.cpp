/*
 * Turns shortcut text into Shortcut records and back, and matches those records against key
 * events. normalize_key_name is the core: parse_shortcut, format_shortcut and shortcut_key_matches
 * all pass key names through it, so spellings such as "esc" and "Escape" compare equal. Settings
 * fields are reached through shortcut_field, whose member-pointer table runs parallel to
 * SHORTCUT_KEYS, and find_shortcut_conflicts walks the keys in that order. Character classes come
 * from GLib's Unicode functions.
 */
#include "core/shortcut.hpp"

#include "core/model/settings.hpp"
#include "base/text.hpp"

#include <glib.h>

namespace shortcut {

namespace {

struct Alias {
    std::string_view lower;
    std::string_view canonical;
};

// Matched only against lower-cased text. The canonical side is the name that normalize_key_name
// returns; several spellings map to one name, such as "del" and "delete".
constexpr Alias ALIASES[] = {
    {"up", "Up"},         {"down", "Down"},           {"left", "Left"},
    {"right", "Right"},   {"home", "Home"},           {"end", "End"},
    {"tab", "Tab"},       {"space", "space"},         {"esc", "Escape"},
    {"escape", "Escape"}, {"del", "Delete"},          {"delete", "Delete"},
    {"ins", "Insert"},    {"insert", "Insert"},       {"enter", "Return"},
    {"return", "Return"}, {"backspace", "BackSpace"}, {"pageup", "Page_Up"},
    {"page_up", "Page_Up"}, {"pagedown", "Page_Down"}, {"page_down", "Page_Down"},
};

// parse_shortcut rejects any of these as the key itself, so "Ctrl+Shift" is invalid rather than a
// shortcut on the Shift key.
constexpr std::string_view MODIFIER_WORDS[] = {"ctrl", "control", "alt", "shift", "super", "meta", "win"};

bool is_valid_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The Unicode Alphabetic property, close enough for key names: letters and
// letter numbers (Roman numerals and the like).
bool is_alphabetic(gunichar c) {
    return g_unichar_isalpha(c) || g_unichar_type(c) == G_UNICODE_LETTER_NUMBER;
}

// Alphabetic characters plus decimal digits and other numbers. This is the character set that
// multi-character key names may use, together with "_".
bool is_alphanumeric(gunichar c) {
    if (is_alphabetic(c)) return true;
    switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

// Reads an unsigned 8-bit decimal number the way a strict integer parse does:
// one optional leading "+", then digits only, at most 255.
std::optional<unsigned> parse_u8(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The limit is checked after each digit, so the value can never overflow. Leading zeros
        // are accepted: "05" gives 5, and "256" fails.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return value;
}

bool is_percent_or_quote(std::string_view key) { return key == "%" || key == "\""; }

}  // namespace

std::optional<std::string> normalize_key_name(std::string_view text) {
    // Surrounding blanks are dropped before the UTF-8 check and every later step.
    std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty() || !is_valid_utf8(trimmed)) return std::nullopt;

    const char* begin = trimmed.data();
    const char* second = g_utf8_next_char(begin);
    const auto first_len = static_cast<std::size_t>(second - begin);
    const gunichar first = g_utf8_get_char(begin);

    // A single code point is one key. ASCII letters and alphabetic characters from U+00AA upward
    // are upper-cased ("a" → "A"). Anything else, such as "%" or "1", is returned as it is.
    if (first_len == trimmed.size()) {
        bool ascii_letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        if (ascii_letter || (first >= 0xAA && is_alphabetic(first))) return utf8_upper(trimmed);
        return std::string(trimmed);
    }

    // The lower-case copy is used only for the lookups. The final step builds its result from the
    // trimmed text itself.
    const std::string lower = utf8_lower(trimmed);
    if (auto alias = key_alias(lower)) return std::string(*alias);
    if (lower.starts_with('f')) {
        // For example, "f05" gives 5 and then "F5". "f25" fails the range check and falls through
        // to the general rule, coming out as "F25".
        if (auto number = parse_u8(std::string_view(lower).substr(1)); number && *number >= 1 && *number <= 24) {
            return "F" + std::to_string(*number);
        }
    }

    // Every character must be "_" or alphanumeric, so "my key" fails on the blank. Only the first
    // character is upper-cased: "kp_Add" becomes "Kp_Add".
    for (const char* p = begin; p < trimmed.data() + trimmed.size(); p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c != '_' && !is_alphanumeric(c)) return std::nullopt;
    }
    return utf8_upper(trimmed.substr(0, first_len)) + std::string(trimmed.substr(first_len));
}

std::optional<std::string_view> key_alias(std::string_view lower) {
    for (const Alias& alias : ALIASES) {
        if (lower == alias.lower) return alias.canonical;
    }
    return std::nullopt;
}

std::string Settings::*shortcut_field(std::string_view key) {
    // This table must list the fields in the same order as SHORTCUT_KEYS. The static_assert checks
    // only that the counts agree.
    static constexpr std::string Settings::*fields[] = {
        &Settings::copy_shortcut,         &Settings::paste_shortcut,      &Settings::shortcut_toggle_left_sidebar,
        &Settings::shortcut_toggle_right_sidebar, &Settings::shortcut_fullscreen, &Settings::shortcut_toggle_headerbar,
        &Settings::shortcut_new_tab,      &Settings::shortcut_next_tab,   &Settings::shortcut_prev_tab,
        &Settings::shortcut_split_h,      &Settings::shortcut_split_v,    &Settings::shortcut_add_pane,
        &Settings::shortcut_sync_panes,   &Settings::shortcut_single_mode,
    };
    static_assert(std::size(fields) == SHORTCUT_KEYS.size());
    for (std::size_t i = 0; i < SHORTCUT_KEYS.size(); ++i) {
        if (SHORTCUT_KEYS[i] == key) return fields[i];
    }
    return nullptr;
}

std::optional<std::string> shortcut_setting_by_key(const Settings& s, std::string_view key) {
    // Returns a copy of the field's text, which may be empty.
    if (auto field = shortcut_field(key)) return s.*field;
    return std::nullopt;
}

CoreResult<Shortcut> parse_shortcut(std::string_view text) {
    // The error carries the original, untrimmed text.
    const auto invalid = [&] { return std::unexpected(CoreError::InvalidShortcut(std::string(text))); };

    std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) return invalid();

    std::string_view modifier_part;
    std::string_view key_part;
    bool plus_key = false;
    // "Ctrl++" sets plus_key with the modifiers "Ctrl". "+" alone and "Ctrl+" are rejected,
    // because the character before the last "+" must be another "+".
    if (trimmed.back() == '+') {
        // "Ctrl++" names the plus key; a single trailing "+" names nothing.
        if (trimmed.size() < 2 || trimmed[trimmed.size() - 2] != '+') return invalid();
        plus_key = true;
        modifier_part = trimmed.substr(0, trimmed.size() - 2);
    } else if (auto at = trimmed.rfind('+'); at != std::string_view::npos) {
        key_part = trim_unicode(trimmed.substr(at + 1));
        modifier_part = trimmed.substr(0, at);
    } else {
        key_part = trimmed;
    }

    Shortcut result;
    // A leading "+" forces the modifier loop even when the modifier part is empty. Its empty first
    // piece then rejects texts such as "+A" and "++". A bare key such as "F9" skips the loop.
    if (!trim_unicode(modifier_part).empty() || trimmed.front() == '+') {
        std::size_t start = 0;
        while (true) {
            std::size_t end = modifier_part.find('+', start);
            std::string_view piece = modifier_part.substr(start, end == std::string_view::npos ? end : end - start);
            const std::string word = utf8_lower(trim_unicode(piece));
            bool* flag = nullptr;
            if (word == "ctrl" || word == "control") flag = &result.ctrl;
            else if (word == "alt") flag = &result.alt;
            else if (word == "shift") flag = &result.shift;
            else if (word == "super" || word == "meta" || word == "win") flag = &result.super;
            // An empty or unknown word fails here, and so does a modifier named twice
            // ("Ctrl+Control+C").
            if (!flag || *flag) return invalid();
            *flag = true;
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    if (plus_key) {
        result.key = "+";
    } else {
        const std::string lower_key = utf8_lower(key_part);
        for (std::string_view word : MODIFIER_WORDS) {
            if (lower_key == word) return invalid();
        }
        auto key = normalize_key_name(key_part);
        if (!key) return invalid();
        result.key = std::move(*key);
    }
    // "%" and '"' need Shift on most layouts, so Shift is implied and not part
    // of the shortcut.
    if (is_percent_or_quote(result.key)) result.shift = false;
    return result;
}

std::string with_shortcut(std::string_view label, std::string_view shortcut_text) {
    std::string text(label);
    if (shortcut_text.empty()) return text;
    text.append(" (").append(shortcut_text).append(")");
    return text;
}

std::string format_shortcut(const Shortcut& s) {
    std::string out;
    if (s.ctrl) out += "Ctrl+";
    if (s.alt) out += "Alt+";
    // Leaving Shift out for "%" and the double quote keeps the output in the form that
    // parse_shortcut produces for them.
    if (s.shift && !is_percent_or_quote(s.key)) out += "Shift+";
    if (s.super) out += "Super+";
    // A stored key that normalize_key_name rejects is written as it is, not dropped.
    out += normalize_key_name(s.key).value_or(s.key);
    return out;
}

bool shortcut_key_matches(const Shortcut& s, std::string_view event_key, std::uint32_t modifiers) {
    std::string name;
    // Event names go through the same normalisation as parsed keys, so "esc" from an event matches
    // a stored "Escape".
    if (auto normalized = normalize_key_name(event_key)) {
        name = std::move(*normalized);
    } else if (event_key == "+") {
        name = "+";
    } else {
        return false;
    }
    return shortcut_name_matches(s, name, modifiers);
}

bool shortcut_name_matches(const Shortcut& s, std::string_view name, std::uint32_t modifiers) {
    // The key must match exactly. Each of Ctrl, Alt and Super must then be present exactly when
    // the shortcut has it; all other bits are ignored.
    if (name != s.key) return false;
    if (((modifiers & MOD_CTRL) != 0) != s.ctrl) return false;
    if (((modifiers & MOD_ALT) != 0) != s.alt) return false;
    if (((modifiers & MOD_SUPER) != 0) != s.super) return false;
    // The Shift state is ignored for "%" and the double quote, because typing them may need Shift
    // and parse_shortcut never stores it for them.
    if (is_percent_or_quote(name)) return true;
    return ((modifiers & MOD_SHIFT) != 0) == s.shift;
}

std::vector<std::pair<std::string_view, std::string_view>> find_shortcut_conflicts(const Settings& settings) {
    std::vector<std::pair<std::string_view, Shortcut>> parsed;
    for (std::string_view key : SHORTCUT_KEYS) {
        auto text = shortcut_setting_by_key(settings, key);
        if (!text) continue;
        // Fields whose text does not parse, including empty ones, take no part in the search.
        if (auto shortcut = parse_shortcut(*text)) parsed.emplace_back(key, std::move(*shortcut));
    }
    std::vector<std::pair<std::string_view, std::string_view>> conflicts;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        for (std::size_t j = i + 1; j < parsed.size(); ++j) {
            // Records are compared after parsing, so "ctrl+c" and "Ctrl+C" count as the same
            // shortcut. Three fields with one shortcut give three pairs.
            if (parsed[i].second == parsed[j].second) conflicts.emplace_back(parsed[i].first, parsed[j].first);
        }
    }
    return conflicts;
}

}  // namespace shortcut
