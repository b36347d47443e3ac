// The password field: what it shows with the vault open and locked, how it
// follows the vault, the inherited SSH user, and the save decision, which
// must never remove or replace a stored password the user did not mean to.

#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/dialogs/pwfield.hpp"
#include "ui/dialogs/vault_unlock.hpp"

#include "base/text.hpp"
#include "core/vault/vault.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace shell_test;
using dialogs::pwfield::FieldPtr;

namespace {

constexpr const char* MASTER = "master";
constexpr const char* STORED = "gespeichert-1";
constexpr const char* USER_STORED = "user-geheim";

// A configuration whose vault holds a relay's password and a saved SSH
// user's, open or locked as the test needs, and a window for the gate.
struct FieldHost : HostWindow {
    std::unique_ptr<Config> config = fresh_config();
    std::string reference;
    std::string user_reference;

    FieldHost() {
        vault_test::create_open_vault(*config->state, MASTER);
        reference = vault_test::store_relay_password(*config->state, "r1", STORED);
        auto store = config->state->store.borrow_mut();
        auto user = vault::set_user_credentials(store->vault, "bob", SecretString(std::string_view(USER_STORED)), "");
        EXPECT_TRUE(user);
        if (user) user_reference = *user;
    }

    FieldPtr field(std::string stored_reference, bool duplicate = false) {
        return dialogs::pwfield::build_password_field(GTK_WIDGET(window), config->state, "Passwort (optional)",
                                                      "conn-password", std::move(stored_reference), duplicate);
    }
    // Locks or opens the vault and tells the listeners, as the application
    // does.
    void lock() {
        vault_test::lock_quietly(*config->state);
        app::emit_state_event(*config->state, app::StateEvent::VaultChanged);
    }
    void unlock_quietly() {
        auto store = config->state->store.borrow_mut();
        ASSERT_TRUE(vault::unlock(store->vault, SecretString(std::string_view(MASTER))));
    }
    void unlock() {
        unlock_quietly();
        app::emit_state_event(*config->state, app::StateEvent::VaultChanged);
    }
    std::string stored(const std::string& ref) {
        auto store = config->state->store.borrow();
        auto got = vault::get_password(store->vault, ref);
        return got && *got ? std::string((*got)->view()) : "<none>";
    }
};

std::string text_of(const FieldPtr& f) { return gtk_editable_get_text(GTK_EDITABLE(f->entry_row.get())); }
std::string title_of(const FieldPtr& f) {
    return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(f->entry_row.get()));
}
bool unlock_shown(const FieldPtr& f) { return gtk_widget_get_visible(GTK_WIDGET(f->unlock_button.get())); }
void type(const FieldPtr& f, const char* text) { gtk_editable_set_text(GTK_EDITABLE(f->entry_row.get()), text); }

// The save decision as a short text, for tables.
std::string decision(const FieldPtr& f, app::AppState& state) {
    auto change = dialogs::pwfield::password_for_save(*f, state);
    if (!change) return change.error() == CoreError::VaultLocked() ? "VaultLocked" : "error";
    switch (change->kind) {
    case PasswordChange::Kind::Keep:
        return "Keep";
    case PasswordChange::Kind::Remove:
        return "Remove";
    case PasswordChange::Kind::Set:
        return "Set " + std::string(change->text.view());
    }
    return "?";
}

}  // namespace

// Catches a field that does not show the stored password while the vault
// is open, shows the unlock button then, or keeps a stale locked title;
// and a locked field that shows anything, hides the button or the hint in
// the title.
TEST(PasswordField, ShowsWhatTheVaultAllows) {
    FieldHost h;
    auto open = h.field(h.reference);
    EXPECT_EQ(text_of(open), STORED);
    EXPECT_FALSE(unlock_shown(open));
    EXPECT_EQ(title_of(open), "Passwort (optional)");
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(open->entry_row.get())), "conn-password");
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(open->unlock_button.get())), "conn-password-unlock");
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(open->hint_row.get())), "conn-password-hint");
    EXPECT_FALSE(*open->edited->borrow());

    vault_test::lock_quietly(*h.config->state);
    auto locked = h.field(h.reference);
    EXPECT_EQ(text_of(locked), "");
    EXPECT_TRUE(unlock_shown(locked));
    EXPECT_EQ(title_of(locked), "Passwort (optional) (im Tresor, gesperrt)");

    // Without a stored reference there is nothing to unlock for.
    auto none = h.field("");
    EXPECT_FALSE(unlock_shown(none));
    EXPECT_EQ(title_of(none), "Passwort (optional)");
}

// Catches a wrong mapping of the save decision, in particular an untouched
// field that asks for the vault or removes a password, and a duplicate
// that does not get its own copy.
TEST(PasswordField, SaveDecisionTable) {
    struct Case {
        bool edited;
        const char* text;
        bool has_reference;
        bool duplicate;
        const char* open;
        const char* locked;
    } const cases[] = {
        {true, "neu", true, false, "Set neu", "VaultLocked"},
        {true, "neu", false, false, "Set neu", "VaultLocked"},
        {true, "", true, false, "Remove", "VaultLocked"},
        {true, "", false, false, "Keep", "Keep"},
        {false, "alt", true, false, "Keep", "Keep"},
        {false, "", true, false, "Keep", "Keep"},
        {false, "alt", true, true, "Set alt", "VaultLocked"},
        {false, "", true, true, "Keep", "VaultLocked"},
        {false, "", false, true, "Keep", "Keep"},
        {true, " ", true, true, "Set  ", "VaultLocked"},
    };
    FieldHost h;
    for (const auto& c : cases) {
        for (bool vault_open : {true, false}) {
            if (vault_open) h.unlock_quietly();
            else vault_test::lock_quietly(*h.config->state);
            auto f = h.field(c.has_reference ? h.reference : "", c.duplicate);
            dialogs::pwfield::clear_entry(*f);
            f->suppress->set(true);
            type(f, c.text);
            f->suppress->set(false);
            f->edited->set(c.edited);
            EXPECT_EQ(decision(f, *h.config->state), vault_open ? c.open : c.locked)
                << "edited " << c.edited << " text '" << c.text << "' ref " << c.has_reference << " dup "
                << c.duplicate << " open " << vault_open;
        }
    }
}

// Catches the field's own text changes counted as the user's edits, and a
// clear_entry that resets the edited flag.
TEST(PasswordField, OnlyTheUserEdits) {
    FieldHost h;
    auto f = h.field(h.reference);
    EXPECT_EQ(decision(f, *h.config->state), "Keep");
    type(f, "");
    EXPECT_TRUE(*f->edited->borrow());
    EXPECT_EQ(decision(f, *h.config->state), "Remove");
    dialogs::pwfield::clear_entry(*f);
    EXPECT_TRUE(*f->edited->borrow());
    type(f, "neu");
    EXPECT_EQ(decision(f, *h.config->state), "Set neu");
}

// Catches the fault of a character typed and erased in the empty locked
// field: the save through the gate would then remove a stored password
// that was never shown. After the unlock the field must count as untouched,
// show the password, and the repeated save keep it.
TEST(PasswordField, TypedAndErasedWhileLockedKeepsThePassword) {
    FieldHost h;
    vault_test::lock_quietly(*h.config->state);
    auto f = h.field(h.reference);
    type(f, "x");
    type(f, "");
    ASSERT_TRUE(*f->edited->borrow());

    std::vector<std::string> saves;
    std::function<void()> save = [&] {
        std::string d = decision(f, *h.config->state);
        saves.push_back(d);
        if (d == "VaultLocked")
            dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(h.window), h.config->state,
                                                         VaultUnlockReason::StorePasswords, save);
    };
    save();
    GtkWindow* gate = vault_test::presented_gate(h.window);
    ASSERT_NE(gate, nullptr);
    vault_test::unlock_through(gate, MASTER);
    EXPECT_EQ(saves, (std::vector<std::string>{"VaultLocked", "Keep"}));
    EXPECT_EQ(text_of(f), STORED);
    EXPECT_FALSE(*f->edited->borrow());
    EXPECT_EQ(h.stored(h.reference), STORED);
}

// Catches a password typed while locked that the unlock overwrites with
// the stored one, so the repeated save would keep the old password.
TEST(PasswordField, TypedWhileLockedSurvivesTheUnlock) {
    FieldHost h;
    vault_test::lock_quietly(*h.config->state);
    auto f = h.field(h.reference);
    type(f, "neu");
    EXPECT_EQ(decision(f, *h.config->state), "VaultLocked");
    h.unlock();
    EXPECT_EQ(text_of(f), "neu");
    EXPECT_FALSE(unlock_shown(f));
    EXPECT_EQ(title_of(f), "Passwort (optional)");
    EXPECT_EQ(decision(f, *h.config->state), "Set neu");
}

// Catches a revealed or typed password left in the row after the vault
// locks, or an edit that survives the lock and then asks for the vault.
TEST(PasswordField, LockEmptiesTheField) {
    struct Case {
        const char* typed;  // null: the revealed password untouched
    } const cases[] = {{nullptr}, {"neu"}, {""}};
    for (const auto& c : cases) {
        FieldHost h;
        auto f = h.field(h.reference);
        if (c.typed) type(f, c.typed);
        h.lock();
        EXPECT_EQ(text_of(f), "");
        EXPECT_FALSE(*f->edited->borrow());
        EXPECT_TRUE(unlock_shown(f));
        EXPECT_EQ(decision(f, *h.config->state), "Keep");
        h.unlock();
        EXPECT_EQ(text_of(f), STORED);
    }
}

// Catches the reveal button not opening the gate with the storing reason,
// and a field that does not fill itself once the gate has opened the vault.
TEST(PasswordField, RevealButtonUnlocksThroughTheGate) {
    FieldHost h;
    vault_test::lock_quietly(*h.config->state);
    auto f = h.field(h.reference);
    g_signal_emit_by_name(f->unlock_button.get(), "clicked");
    GtkWindow* gate = vault_test::presented_gate(h.window);
    ASSERT_NE(gate, nullptr);
    GtkWidget* group = find_widget(GTK_WIDGET(gate), [](GtkWidget* w) { return ADW_IS_PREFERENCES_GROUP(w); });
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(adw_preferences_group_get_description(ADW_PREFERENCES_GROUP(group)),
                 "Der Tresor ist gesperrt. Gib das Master-Passwort ein, um Passwörter zu speichern.");
    vault_test::unlock_through(gate, MASTER);
    EXPECT_EQ(text_of(f), STORED);
    EXPECT_FALSE(unlock_shown(f));
}

// Catches the duplicate of a relay saved without its own copy of the
// source's password, or copied while the vault is locked.
TEST(PasswordField, DuplicateCopiesTheShownPassword) {
    FieldHost h;
    auto f = h.field(h.reference, true);
    EXPECT_EQ(decision(f, *h.config->state), std::string("Set ") + STORED);
    h.lock();
    EXPECT_EQ(decision(f, *h.config->state), "VaultLocked");
}

// Catches an inherited user whose title, hint or password is not shown,
// a repeated choice of the same user that throws away what was typed, a
// typed user password that changes the relay's own, and a cleared user
// that does not bring the relay's own password back.
TEST(PasswordField, InheritedUser) {
    FieldHost h;
    auto f = h.field(h.reference);
    auto& state = *h.config->state;
    dialogs::pwfield::set_inherited_user(*f, state, std::make_pair(std::string("bob"), h.user_reference),
                                         h.reference);
    EXPECT_EQ(title_of(f), "Passwort von User „" + bidi_isolate("bob") + "“");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(f->hint_row.get())));
    EXPECT_EQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(f->hint_row.get())),
              "Gilt für alle Relais von User „" + bidi_isolate("bob") + "“");
    EXPECT_EQ(text_of(f), USER_STORED);
    EXPECT_FALSE(dialogs::pwfield::revealed_password(*f));

    type(f, "bob-neu");
    dialogs::pwfield::set_inherited_user(*f, state, std::make_pair(std::string("bob"), h.user_reference),
                                         h.reference);
    EXPECT_EQ(text_of(f), "bob-neu");
    auto revealed = dialogs::pwfield::revealed_password(*f);
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->first, "bob");
    EXPECT_EQ(revealed->second.view(), "bob-neu");
    EXPECT_EQ(decision(f, state), "Keep");

    vault_test::lock_quietly(state);
    type(f, "bob-neu2");
    EXPECT_EQ(decision(f, state), "VaultLocked");
    EXPECT_EQ(title_of(f), "Passwort von User „" + bidi_isolate("bob") + "“");
    h.unlock_quietly();

    dialogs::pwfield::set_inherited_user(*f, state, std::nullopt, h.reference);
    EXPECT_EQ(title_of(f), "Passwort (optional)");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(f->hint_row.get())));
    EXPECT_EQ(text_of(f), STORED);
    EXPECT_FALSE(*f->edited->borrow());
    EXPECT_EQ(f->stored_reference.get(), h.reference);

    // Names are shown as they are, markup characters included.
    dialogs::pwfield::set_inherited_user(*f, state, std::make_pair(std::string("a<b>&c"), h.user_reference),
                                         h.reference);
    EXPECT_EQ(title_of(f), "Passwort von User „" + bidi_isolate("a<b>&c") + "“");
}

// Catches a state listener that outlives its row (a leak per dialog, and a
// listener that would touch a dead field) or a field kept alive by it.
TEST(PasswordField, ListenerGoesWithTheRow) {
    FieldHost h;
    const auto before = h.config->state->listeners.borrow()->size();
    auto f = h.field(h.reference);
    EXPECT_EQ(h.config->state->listeners.borrow()->size(), before + 1);
    std::weak_ptr<dialogs::pwfield::PasswordField> weak = f;
    FinalizeWatch row(f->entry_row.get());
    f.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(row.finalized());
    EXPECT_EQ(h.config->state->listeners.borrow()->size(), before);
    h.lock();
}
