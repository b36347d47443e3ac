#pragma once
// A modal editing dialog on a host window (relay, folder credentials, SSH
// user): opened with a fresh configuration, found by its widget names,
// confirmed with its OK button, and watched until it closes.

#include "shell_support.hpp"

#include "ui/app/state.hpp"
#include "ui/compat/dialog.hpp"
#include "ui/gobj.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dialog_test {

// The texts of a combo row's items, in order.
inline std::vector<std::string> combo_items(GtkWidget* combo) {
    std::vector<std::string> out;
    GListModel* model = adw_combo_row_get_model(ADW_COMBO_ROW(combo));
    for (guint i = 0; model && i < g_list_model_get_n_items(model); ++i) {
        auto item = gobj::Ref<GtkStringObject>::adopt(GTK_STRING_OBJECT(g_list_model_get_item(model, i)));
        out.emplace_back(gtk_string_object_get_string(item.get()));
    }
    return out;
}

// Selects the combo row's item showing `item`; fails the test when none does.
inline void select_item(GtkWidget* combo, const std::string& item) {
    auto items = combo_items(combo);
    auto at = std::find(items.begin(), items.end(), item);
    ASSERT_NE(at, items.end()) << item;
    adw_combo_row_set_selected(ADW_COMBO_ROW(combo), static_cast<guint>(at - items.begin()));
}

// A shown host window with a fresh configuration and the dialog under test,
// held weakly so a test sees it go.
struct EditingDialogTest : ::testing::Test {
    std::unique_ptr<shell_test::Config> config = shell_test::fresh_config();
    app::StatePtr state = config->state;
    shell_test::HostWindow host;
    std::shared_ptr<int> inventory_events = std::make_shared<int>(0);
    gobj::WeakRef<GtkWindow> dialog;
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);

    EditingDialogTest() {
        app::subscribe(*state, [n = inventory_events](app::StateEvent e) {
            if (e == app::StateEvent::InventoryChanged) ++*n;
        });
    }

    // Runs `present` (which presents the dialog on the host) and waits until
    // the dialog is on screen; null after a hang.
    GtkWidget* show(const std::function<void()>& present) {
        *closed = false;
        present();
        GtkWindow* shown = nullptr;
        shell_test::run_until([&] {
            shown = compat::visible_dialog(host.window);
            return shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
        });
        if (!shown) return nullptr;
        dialog = gobj::WeakRef<GtkWindow>(shown);
        gobj::connect(shown, "closed", [c = closed](GtkWindow*) { *c = true; });
        return GTK_WIDGET(shown);
    }
    GtkWidget* w(const char* name) {
        auto d = dialog.lock();
        GtkWidget* found = d ? shell_test::find_by_name(GTK_WIDGET(d.get()), name) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void ok() { g_signal_emit_by_name(w("dlg-ok"), "clicked"); }
    // The text of the error strip `label`; empty while it is hidden.
    std::string error_of(const char* label) {
        GtkWidget* strip = w(label);
        return gtk_widget_get_visible(strip) ? gtk_label_get_text(GTK_LABEL(strip)) : "";
    }
    void set_text(GtkWidget* editable, std::string_view text) {
        gtk_editable_set_text(GTK_EDITABLE(editable), std::string(text).c_str());
    }
    void set_text(const char* name, std::string_view text) { set_text(w(name), text); }
    std::string text(const char* name) { return gtk_editable_get_text(GTK_EDITABLE(w(name))); }
    void select_item(const char* combo, const std::string& item) { dialog_test::select_item(w(combo), item); }
    bool wait_closed() {
        return shell_test::run_until([&] { return *closed; });
    }
    void close_now() {
        if (auto d = dialog.lock()) compat::dialog_force_close(d.get());
        ASSERT_TRUE(wait_closed());
    }
};

}  // namespace dialog_test
