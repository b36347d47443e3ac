// Keyboard order of the password dialogs, driven with real key events
// through the X server: Tab goes from field to field.
#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/prefs/master_password.hpp"

#include <gdk/x11/gdkx.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace shell_test;

namespace {

bool focus_in(GtkWindow* dialog, const char* name) {
    GtkWidget* row = find_by_name(GTK_WIDGET(dialog), name);
    GtkWidget* focus = gtk_window_get_focus(dialog);
    return row && focus && (focus == row || gtk_widget_is_ancestor(focus, row));
}

std::string row_text(GtkWindow* dialog, const char* name) {
    GtkWidget* row = find_by_name(GTK_WIDGET(dialog), name);
    return row ? gtk_editable_get_text(GTK_EDITABLE(row)) : "<none>";
}

bool shows_text(GtkWindow* dialog, const char* name) {
    GtkWidget* row = find_by_name(GTK_WIDGET(dialog), name);
    GtkEditable* delegate = row ? gtk_editable_get_delegate(GTK_EDITABLE(row)) : nullptr;
    return delegate && GTK_IS_TEXT(delegate) && gtk_text_get_visibility(GTK_TEXT(delegate));
}

// Runs xdotool on the test's own display; its key events come through the
// X server like a user's.
bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

}  // namespace

// Catches a reveal button in the Tab chain of a password dialog: the user
// typing password, Tab, repetition fills only the first field, and the next
// key (Enter or Space) shows the password in clear text.
TEST(PasswordDialogs, TabGoesFromFieldToField) {
    enum class Vault { Missing, Open };
    struct Case {
        const char* what;
        Vault vault;
        std::function<void(GtkWindow*, const app::StatePtr&)> open;
        std::vector<const char*> rows;
    };
    const Case cases[] = {
        {"vault gate, create", Vault::Missing,
         [](GtkWindow* host, const app::StatePtr& state) {
             dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(host), state, VaultUnlockReason::StorePasswords,
                                                          [] {});
         },
         {"unlock-password", "unlock-repeat"}},
        {"change master password", Vault::Open, &prefs::build_change_master_dialog,
         {"master-current", "master-new", "master-repeat"}},
        {"migration", Vault::Missing, &prefs::build_migrate_dialog, {"migrate-password", "migrate-repeat"}},
    };
    const char* const words[] = {"eins", "zwei", "drei"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = fresh_config();
        if (c.vault == Vault::Open) vault_test::create_open_vault(*config->state, "alt");
        HostWindow host;
        c.open(host.window, config->state);
        GtkWindow* dialog = nullptr;
        ASSERT_TRUE(run_until([&] {
            dialog = compat::visible_dialog(host.window);
            return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog)) && focus_in(dialog, c.rows.front());
        }));
        const auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(dialog)));
        ASSERT_TRUE(xdotool("windowfocus " + std::to_string(xid)));
        ASSERT_TRUE(run_until([&] { return gtk_window_is_active(dialog); }));

        std::string keys;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            keys += std::string(i ? " key Tab" : "") + " type --delay 20 " + words[i];
        ASSERT_TRUE(xdotool(keys));
        const bool typed = run_until([&] { return row_text(dialog, c.rows.back()) == words[c.rows.size() - 1]; });
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(row_text(dialog, c.rows[i]), words[i]) << c.rows[i];
            EXPECT_FALSE(shows_text(dialog, c.rows[i])) << c.rows[i];
        }
        EXPECT_TRUE(typed);
        EXPECT_TRUE(focus_in(dialog, c.rows.back()));

        FinalizeWatch watch(dialog);
        compat::dialog_force_close(dialog);
        EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    }
}
