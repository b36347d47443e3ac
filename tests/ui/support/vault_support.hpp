#pragma once
// A vault for UI tests (cheap key derivation, so only the tests that are
// about Argon2 pay for it) and the steps of answering the vault gate.

#include "shell_support.hpp"

#include "ui/app/state.hpp"
#include "ui/compat/dialog.hpp"

#include "base/secret.hpp"
#include "core/vault/vault.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vault_test {

inline kdbx::Settings cheap_settings() {
    kdbx::Settings s = vault::new_vault_settings();
    s.kdf.iterations = 1;
    s.kdf.memory = 64 * 1024;
    return s;
}

// Creates the state's vault file; the vault is open afterwards.
inline void create_open_vault(app::AppState& state, std::string_view master) {
    auto store = state.store.borrow_mut();
    auto created = vault::create(store->vault, SecretString(master), cheap_settings());
    ASSERT_TRUE(created) << core_error_display(created.error());
}

// Stores a relay password in the open vault; returns its reference.
inline std::string store_relay_password(app::AppState& state, const std::string& relay_id, std::string_view password) {
    auto store = state.store.borrow_mut();
    auto reference =
        vault::set_connection_password(store->vault, relay_id, relay_id, "", SecretString(password), "");
    EXPECT_TRUE(reference) << core_error_display(reference.error());
    return reference ? *reference : std::string();
}

// A file made unwritable to fail a user save or delete part way:
// connections.json (nothing saved), then the vault file (the inventory
// saved, the vault step failed), each with the start of the error it gives.
struct BlockedWrite {
    std::filesystem::path file;
    bool inventory_saved;
    const char* error_start;
};
inline std::vector<BlockedWrite> blocked_writes(app::AppState& state) {
    auto store = state.store.borrow();
    return {{store->paths.connections_file, false, "Speichern fehlgeschlagen: "},
            {store->vault.path, true, "Fehler beim Ändern des Master-Passworts: "}};
}

inline bool is_open(app::AppState& state) {
    auto store = state.store.borrow();
    return vault::is_open(store->vault);
}

// Locks without any of the application's reactions, as if the vault had
// been locked before the test began.
inline void lock_quietly(app::AppState& state) {
    auto store = state.store.borrow_mut();
    vault::lock(store->vault);
}

// The gate's dialog presented on `host`, without waiting for it to map
// (for tests where the screen is not the point); null when there is none.
inline GtkWindow* presented_gate(GtkWindow* host) {
    GtkWindow* shown = compat::visible_dialog(host);
    return shown && g_strcmp0(gtk_widget_get_name(GTK_WIDGET(shown)), "vault-unlock-dialog") == 0 ? shown : nullptr;
}

// The gate's dialog once it is on screen on `host`; null after a hang.
inline GtkWindow* shown_gate(GtkWindow* host) {
    GtkWindow* shown = nullptr;
    shell_test::run_until([&] {
        shown = compat::visible_dialog(host);
        return shown && g_strcmp0(gtk_widget_get_name(GTK_WIDGET(shown)), "vault-unlock-dialog") == 0 &&
               gtk_widget_get_mapped(GTK_WIDGET(shown));
    });
    return shown && g_strcmp0(gtk_widget_get_name(GTK_WIDGET(shown)), "vault-unlock-dialog") == 0 ? shown : nullptr;
}

inline void set_row(GtkWindow* gate, const char* name, std::string_view text) {
    GtkWidget* row = shell_test::find_by_name(GTK_WIDGET(gate), name);
    ASSERT_NE(row, nullptr) << name;
    gtk_editable_set_text(GTK_EDITABLE(row), std::string(text).c_str());
}

inline void click(GtkWindow* gate, const char* name) {
    GtkWidget* button = shell_test::find_by_name(GTK_WIDGET(gate), name);
    ASSERT_NE(button, nullptr) << name;
    g_signal_emit_by_name(button, "clicked");
}

// Types the master password into the unlock dialog and presses its OK.
inline void unlock_through(GtkWindow* gate, std::string_view master) {
    set_row(gate, "unlock-password", master);
    click(gate, "dlg-ok");
}

}  // namespace vault_test
