/*
 * Turns each error kind into the German sentence the user reads, placing the error's payload into
 * a template with one placeholder where the kind shows one. Kinds without a payload give a fixed
 * sentence.
 */
#include "core/error.hpp"

#include "base/text.hpp"

#include <cstring>
#include <string_view>

namespace {

// Inserts the payload verbatim at the single "{}" of a template; the payload
// is never read as a template itself.
std::string fill(std::string_view pattern, std::string_view payload) {
    auto at = pattern.find("{}");
    std::string out;
    // Two bytes more than needed, since the "{}" itself is dropped.
    out.reserve(pattern.size() + payload.size());
    out.append(pattern.substr(0, at));
    out.append(payload);
    out.append(pattern.substr(at + 2));
    return out;
}

// A name or host of the user's inside the sentence: isolated, so it cannot
// reorder the words around it when shown.
std::string fill_name(std::string_view pattern, std::string_view name) { return fill(pattern, bidi_isolate(name)); }

}  // namespace

// Each case reads only the fields its kind is built with; factories of payload-free kinds leave
// both texts empty.
std::string core_error_display(const CoreError& e) {
    using K = CoreError::Kind;
    switch (e.kind) {
    case K::EmptyFolderName: return "Ordnername darf nicht leer sein.";
    // Only folder, host, user and theme names go through fill_name; every other payload, error
    // details included, goes through plain fill without isolation.
    case K::FolderExists: return fill_name("Ein Ordner „{}“ existiert bereits.", e.text);
    case K::FolderNotFound: return fill_name("Ordner „{}“ nicht gefunden.", e.text);
    case K::FolderIntoItself:
        return "Ein Ordner kann nicht in sich selbst oder einen seiner Unterordner verschoben werden.";
    case K::FolderTooDeep: return "Maximal drei Ordnerebenen möglich.";
    // SlashInFolderName carries the trimmed name, but its sentence shows none of it.
    case K::SlashInFolderName: return "Ordnername darf kein „/“ enthalten.";
    case K::ConnectionNotFound: return fill("Relais nicht gefunden: {}", e.text);
    case K::InvalidHost: return fill_name("Ungültiger Host: {}", e.text);
    case K::InvalidUser: return fill_name("Ungültiger Benutzername: {}", e.text);
    case K::InvalidPort: return "Port muss zwischen 1 und 65535 liegen.";
    case K::VaultLocked: return "Der Tresor ist gesperrt. Entsperre ihn, um Passwörter zu speichern.";
    case K::NoVault: return "Es ist kein Tresor vorhanden.";
    case K::WrongMasterPassword: return "Falsches Master-Passwort. Bitte erneut versuchen.";
    case K::PasswordMismatch: return "Die Passwörter stimmen nicht überein.";
    case K::VaultWrite: return fill("Fehler beim Ändern des Master-Passworts: {}", e.text);
    case K::SaveFailed: return fill("Speichern fehlgeschlagen: {}", e.text);
    case K::VaultCorrupt: return fill("Der Tresor ist beschädigt oder nicht lesbar: {}", e.text);
    case K::VaultPathExists:
        return "Am Tresor-Pfad existiert bereits eine Datei; sie wird nicht überschrieben.";
    case K::EmptyPassword: return "Das Passwort darf nicht leer sein.";
    case K::PasswordLoginUnavailable: return fill("Passwortanmeldung nicht verfügbar: {}", e.text);
    case K::ThemeNotFound: return fill_name("Theme „{}“ nicht gefunden.", e.text);
    case K::ThemeUnreadable: return fill("Theme konnte nicht gelesen werden: {}", e.text);
    case K::ThemeNameReserved: return fill_name("Der Name „{}“ ist einem eingebauten Theme vorbehalten.", e.text);
    case K::InvalidShortcut: return fill("Ungültiges Tastenkürzel: {}", e.text);
    // Only the second payload, text2, appears in the sentence; the first one is not shown.
    case K::ShortcutTaken: return fill("Kürzel bereits belegt durch „{}“", e.text2);
    }
    // Reached only for a Kind value outside the enumerators, which yields an empty text.
    return {};
}


