/*
 * Tests the core error and message layer: the German text that core_error_display gives for each
 * CoreError variant, the fixed numbers of CoreError::Kind, the msg_* builders, and os_error_text.
 * Each test compares whole strings, so wording, quote marks, placement of the arguments and
 * wrapping in bidi_isolate must all match exactly. Names and hosts that come from the user are
 * expected wrapped in bidi_isolate. Other values, such as system reasons, backup paths, shortcut
 * owners and counts, are expected unwrapped.
 */
#include "core/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "core/messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// One expectation: a built error and the exact string core_error_display must return for it.
struct DisplayCase {
    CoreError error;
    std::string text;
};

// Catches a variant whose German text drifted, a payload put in the wrong place, or a name or host of the
// user's that is not isolated in the sentence.
TEST(CoreError, EveryVariantRendersItsText) {
    // Payloads such as "{}" and "\"quoted\"" must come out unchanged, so arguments are never read
    // as templates. ConnectionNotFound("") expects the text to end in a bare space after the
    // colon. SlashInFolderName and ShortcutTaken appear twice with different first arguments and
    // expect the same text, so those arguments never reach the text.
    const DisplayCase cases[] = {
        {CoreError::EmptyFolderName(), "Ordnername darf nicht leer sein."},
        {CoreError::FolderExists("A/B"), "Ein Ordner „" + bidi_isolate("A/B") + "“ existiert bereits."},
        {CoreError::FolderNotFound("X"), "Ordner „" + bidi_isolate("X") + "“ nicht gefunden."},
        {CoreError::FolderIntoItself(),
         "Ein Ordner kann nicht in sich selbst oder einen seiner Unterordner verschoben werden."},
        {CoreError::FolderTooDeep(), "Maximal drei Ordnerebenen möglich."},
        {CoreError::SlashInFolderName("a/b"), "Ordnername darf kein „/“ enthalten."},
        {CoreError::SlashInFolderName("anything"), "Ordnername darf kein „/“ enthalten."},
        {CoreError::ConnectionNotFound(""), "Relais nicht gefunden: "},
        {CoreError::InvalidHost("a b"), "Ungültiger Host: " + bidi_isolate("a b")},
        {CoreError::InvalidUser("x;y"), "Ungültiger Benutzername: " + bidi_isolate("x;y")},
        {CoreError::InvalidPort(), "Port muss zwischen 1 und 65535 liegen."},
        {CoreError::VaultLocked(), "Der Tresor ist gesperrt. Entsperre ihn, um Passwörter zu speichern."},
        {CoreError::NoVault(), "Es ist kein Tresor vorhanden."},
        {CoreError::WrongMasterPassword(), "Falsches Master-Passwort. Bitte erneut versuchen."},
        {CoreError::PasswordMismatch(), "Die Passwörter stimmen nicht überein."},
        {CoreError::VaultWrite("disk full"), "Fehler beim Ändern des Master-Passworts: disk full"},
        {CoreError::SaveFailed("{}"), "Speichern fehlgeschlagen: {}"},
        {CoreError::VaultCorrupt("bad"), "Der Tresor ist beschädigt oder nicht lesbar: bad"},
        {CoreError::VaultPathExists(), "Am Tresor-Pfad existiert bereits eine Datei; sie wird nicht überschrieben."},
        {CoreError::EmptyPassword(), "Das Passwort darf nicht leer sein."},
        {CoreError::PasswordLoginUnavailable("ssh 7.2"), "Passwortanmeldung nicht verfügbar: ssh 7.2"},
        {CoreError::ThemeNotFound("Nord"), "Theme „" + bidi_isolate("Nord") + "“ nicht gefunden."},
        {CoreError::ThemeUnreadable("\"quoted\""), "Theme konnte nicht gelesen werden: \"quoted\""},
        {CoreError::ThemeNameReserved("Dracula"),
         "Der Name „" + bidi_isolate("Dracula") + "“ ist einem eingebauten Theme vorbehalten."},
        {CoreError::InvalidShortcut("Ctrl+"), "Ungültiges Tastenkürzel: Ctrl+"},
        {CoreError::ShortcutTaken("first", "Kopieren"), "Kürzel bereits belegt durch „Kopieren“"},
        {CoreError::ShortcutTaken("other", "Kopieren"), "Kürzel bereits belegt durch „Kopieren“"},
    };
    // The array is built before the loop, so an exception in any constructor fails the whole test
    // without naming a case.
    for (const auto& c : cases) EXPECT_EQ(core_error_display(c.error), c.text);
}

// Catches a reordered enumeration: other code and stored expectations rely on the numbers.
TEST(CoreError, VariantNumbersAreFixed) {
    // Only five kinds are pinned, at 0, 10, 15, 19 and 24. A kind inserted before one of them
    // shifts its number and fails here. A kind added after ShortcutTaken, or two kinds swapped
    // between pinned ones, pass unnoticed.
    EXPECT_EQ(static_cast<int>(CoreError::Kind::EmptyFolderName), 0);
    EXPECT_EQ(static_cast<int>(CoreError::Kind::VaultLocked), 10);
    EXPECT_EQ(static_cast<int>(CoreError::Kind::SaveFailed), 15);
    EXPECT_EQ(static_cast<int>(CoreError::Kind::PasswordLoginUnavailable), 19);
    EXPECT_EQ(static_cast<int>(CoreError::Kind::ShortcutTaken), 24);
}

// Catches builders that interpret their arguments as templates or misplace
// them, or that leave a user's name unisolated among their own words.
TEST(Messages, BuildersFillPlaceholdersInOrder) {
    // Each pair holds the builder's result and the expected text. msg_config_backup_created joins
    // path and stamp with ".bak-", so "/c/settings.json" and "20260101-000000" give
    // "/c/settings.json.bak-20260101-000000". Counts are expected as plain digits, with no
    // separators: 12345 stays "12345".
    const std::pair<std::string, std::string> cases[] = {
        {msg_same_relay("web"), "Gleiches Relais: " + bidi_isolate("web")},
        {msg_still_in_use("root", 3), "„" + bidi_isolate("root") + "“ wird noch von 3 Ordnern/Relais verwendet."},
        {msg_folder_moved_to("A/B"), "Ordner verschoben nach „" + bidi_isolate("A/B") + "“"},
        {msg_applies_to_user_relays("root"), "Gilt für alle Relais von User „" + bidi_isolate("root") + "“"},
        {msg_password_of_user("root"), "Passwort von User „" + bidi_isolate("root") + "“"},
        {msg_relay_deleted("{}"), "Relais „" + bidi_isolate("{}") + "“ gelöscht"},
        {msg_theme_deleted("Nord"), "Theme „" + bidi_isolate("Nord") + "“ gelöscht"},
        {msg_config_backup_created("/c/settings.json", "20260101-000000"),
         "Konfiguration beschädigt, Sicherung unter /c/settings.json.bak-20260101-000000 angelegt"},
        {msg_folder_created("A"), "Ordner „" + bidi_isolate("A") + "“ angelegt"},
        {msg_folder_deleted("A"), "Ordner „" + bidi_isolate("A") + "“ gelöscht"},
        {msg_folder_renamed("B"), "Ordner umbenannt in „" + bidi_isolate("B") + "“"},
        {msg_theme_imported("Nord"), "Theme „" + bidi_isolate("Nord") + "“ importiert"},
        {msg_download_failed("404"), "Download fehlgeschlagen: 404"},
        {msg_migration_failed("x"), "Migration fehlgeschlagen: x"},
        {msg_theme_unreadable("y"), "Theme konnte nicht gelesen werden: y"},
        {msg_shortcut_taken("Einfügen"), "Kürzel bereits belegt durch „Einfügen“"},
        {msg_folder_deleted_relays_moved("A", 12, "Server"),
         "Ordner „" + bidi_isolate("A") + "“ gelöscht – 12 Relais nach „" + bidi_isolate("Server") + "“ verschoben"},
        {msg_delete_relay_question("web"), "Relais „" + bidi_isolate("web") + "“ löschen?"},
        {msg_passwords_migrated(0), "0 Passwörter in den Tresor übernommen"},
        {msg_passwords_migrated(12345), "12345 Passwörter in den Tresor übernommen"},
    };
    // Structured bindings name the pair's members, with the actual text first and the expected
    // text second, matching the order in which each row is written.
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// Catches a system error quoted without its number or in another shape.
TEST(CoreError, OsErrorText) {
    // Expects the C library's message for ENOENT followed by " (os error N)". The literal assumes
    // ENOENT is 2 and the wording of glibc's strerror, as on Linux.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
