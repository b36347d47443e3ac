/*
 * Builds each German message by filling a fixed template through a small placeholder formatter.
 * User-supplied names, folder paths and user names pass through name() first. Causes, counts, file
 * names and the title of the shortcut's owner go in unchanged. Each public function is one
 * template, with its arguments listed in placeholder order.
 */
#include "core/messages.hpp"

#include "base/text.hpp"

#include <initializer_list>

namespace {

// Fills the "{}" placeholders of a template in argument order; arguments are
// inserted verbatim.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    std::size_t pos = 0;
    while (true) {
        auto at = pattern.find("{}", pos);
        // Stops at the first missing placeholder or the first missing argument, so extra arguments
        // are dropped and surplus "{}" stay in the text literally. For "Relais „{}“ gelöscht" with
        // one name, the first pass appends "Relais „", then the name, and moves pos past the
        // braces. The second pass finds no "{}" and appends "“ gelöscht".
        if (at == std::string_view::npos || arg == args.end()) {
            out.append(pattern.substr(pos));
            return out;
        }
        out.append(pattern.substr(pos, at - pos));
        out.append(*arg++);
        // Skips the two characters of "{}". Only pattern is searched, so braces inside an inserted
        // argument are never treated as placeholders.
        pos = at + 2;
    }
}

// Names, folder paths and user names come from the user and are isolated in
// the sentence (see bidi_isolate); causes and counts are our own texts.
std::string name(std::string_view text) { return bidi_isolate(text); }

}  // namespace

std::string msg_same_relay(std::string_view n) { return format("Gleiches Relais: {}", {name(n)}); }
std::string msg_still_in_use(std::string_view u, std::size_t c) {
    // The count is turned into plain decimal digits and is not isolated, since it is not user
    // text.
    return format("„{}“ wird noch von {} Ordnern/Relais verwendet.", {name(u), std::to_string(c)});
}
std::string msg_folder_moved_to(std::string_view p) { return format("Ordner verschoben nach „{}“", {name(p)}); }
std::string msg_applies_to_user_relays(std::string_view u) {
    return format("Gilt für alle Relais von User „{}“", {name(u)});
}
std::string msg_password_of_user(std::string_view u) { return format("Passwort von User „{}“", {name(u)}); }
std::string msg_relay_deleted(std::string_view n) { return format("Relais „{}“ gelöscht", {name(n)}); }
std::string msg_theme_deleted(std::string_view n) { return format("Theme „{}“ gelöscht", {name(n)}); }
std::string msg_config_backup_created(std::string_view f, std::string_view s) {
    return format("Konfiguration beschädigt, Sicherung unter {}.bak-{} angelegt", {f, s});
}
std::string msg_folder_created(std::string_view p) { return format("Ordner „{}“ angelegt", {name(p)}); }
std::string msg_folder_deleted(std::string_view p) { return format("Ordner „{}“ gelöscht", {name(p)}); }
std::string msg_folder_renamed(std::string_view p) { return format("Ordner umbenannt in „{}“", {name(p)}); }
std::string msg_theme_imported(std::string_view n) { return format("Theme „{}“ importiert", {name(n)}); }
std::string msg_download_failed(std::string_view c) { return format("Download fehlgeschlagen: {}", {c}); }
std::string msg_migration_failed(std::string_view c) { return format("Migration fehlgeschlagen: {}", {c}); }
std::string msg_theme_unreadable(std::string_view c) {
    return format("Theme konnte nicht gelesen werden: {}", {c});
}
std::string msg_shortcut_taken(std::string_view t) { return format("Kürzel bereits belegt durch „{}“", {t}); }
std::string msg_folder_deleted_relays_moved(std::string_view p, std::size_t n, std::string_view t) {
    // Both paths are isolated separately, with the moved count between them.
    return format("Ordner „{}“ gelöscht – {} Relais nach „{}“ verschoben", {name(p), std::to_string(n), name(t)});
}
std::string msg_delete_relay_question(std::string_view n) { return format("Relais „{}“ löschen?", {name(n)}); }
std::string msg_passwords_migrated(std::size_t c) {
    return format("{} Passwörter in den Tresor übernommen", {std::to_string(c)});
}
