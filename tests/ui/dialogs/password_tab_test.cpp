// Password rows under the keyboard: real key events through the X server,
// field by field with Tab, as a user fills a password dialog without the
// pointer.

#include "real_input.hpp"
#include "shell_support.hpp"
#include "vault_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/vault_unlock.hpp"
#include "ui/prefs/master_password.hpp"

#include "core/vault/vault.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace shell_test;

namespace {

// Counts every switch between hidden and shown text of the rows' entries.
class VisibilityWatch {
public:
    void watch(GtkWidget* row) {
        GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(row));
        ASSERT_NE(text, nullptr);
        gobj::connect(text, "notify::visibility", [n = switches_](GObject*, GParamSpec*) { ++*n; });
    }
    int switches() const { return *switches_; }

private:
    std::shared_ptr<int> switches_ = std::make_shared<int>(0);
};

bool focus_in(GtkWindow* dialog, GtkWidget* row) {
    GtkWidget* focus = gtk_window_get_focus(dialog);
    return focus && (focus == row || gtk_widget_is_ancestor(focus, row));
}

bool vault_opens_with(app::AppState& state, const std::string& master) {
    Vault again(state.store.borrow()->vault.path);
    return vault::unlock(again, SecretString(std::string_view(master))).has_value();
}

}  // namespace

// Catches a reveal button in the Tab chain (the repetition stays empty and
// Enter shows the password in clear text), and typed text that lands in
// another row than the one Tab moved to.
TEST(PasswordTab, TabGoesFromFieldToField) {
    struct Case {
        const char* name;
        bool vault_before;  // an open vault with the master "alt-master"
        std::function<void(GtkWindow*, const app::StatePtr&)> open;
        std::vector<const char*> rows;
        std::vector<const char*> typed;
        bool enter_submits;  // otherwise the OK button does
        std::string master_after;
    } const cases[] = {
        {"Tresor anlegen", false,
         [](GtkWindow* host, const app::StatePtr& state) {
             dialogs::vault_unlock::ensure_vault_unlocked(GTK_WIDGET(host), state, VaultUnlockReason::OpenRelay,
                                                          [] {});
         },
         {"unlock-password", "unlock-repeat"},
         {"Pferd Batterie 1", "Pferd Batterie 1"},
         true,
         "Pferd Batterie 1"},
        {"Master-Passwort ändern", true, &prefs::build_change_master_dialog,
         {"master-current", "master-new", "master-repeat"},
         {"alt-master", "neu master 2", "neu master 2"},
         true,
         "neu master 2"},
        // Enter in its repetition submits nothing; the Tab order is the point.
        {"Passwörter übernehmen", false, &prefs::build_migrate_dialog,
         {"migrate-password", "migrate-repeat"},
         {"Pferd Batterie 3", "Pferd Batterie 3"},
         false,
         "Pferd Batterie 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = fresh_config();
        if (c.vault_before) {
            vault_test::create_open_vault(*config->state, "alt-master");
            vault_test::lock_quietly(*config->state);
        }
        HostWindow host;
        c.open(host.window, config->state);
        GtkWindow* dialog = nullptr;
        ASSERT_TRUE(run_until([&] {
            dialog = compat::visible_dialog(host.window);
            return dialog && gtk_widget_get_mapped(GTK_WIDGET(dialog));
        }));
        const gobj::WeakRef<GtkWindow> weak_dialog(dialog);
        std::vector<GtkWidget*> rows;
        VisibilityWatch visibility;
        for (const char* name : c.rows) {
            rows.push_back(find_by_name(GTK_WIDGET(dialog), name));
            ASSERT_NE(rows.back(), nullptr) << name;
            visibility.watch(rows.back());
        }
        ASSERT_TRUE(run_until([&] { return focus_in(dialog, rows.front()); }));

        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(real_input::xdotool("key Tab"));
            }
            ASSERT_TRUE(real_input::type(c.typed[i]));
        }
        const std::string last = c.typed.back();
        ASSERT_TRUE(run_until([&] { return gtk_editable_get_text(GTK_EDITABLE(rows.back())) == last; }))
            << gtk_editable_get_text(GTK_EDITABLE(rows.back()));
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(rows[i])), std::string(c.typed[i])) << c.rows[i];
        EXPECT_TRUE(focus_in(dialog, rows.back()));

        if (c.enter_submits) {
            ASSERT_TRUE(real_input::xdotool("key Return"));
        } else {
            g_signal_emit_by_name(find_by_name(GTK_WIDGET(dialog), "dlg-ok"), "clicked");
        }
        ASSERT_TRUE(run_until([&] { return !weak_dialog.alive() || !compat::dialog_is_open(dialog); }));
        EXPECT_EQ(visibility.switches(), 0);
        EXPECT_TRUE(vault_opens_with(*config->state, c.master_after));
    }
}
