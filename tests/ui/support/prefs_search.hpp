#pragma once
// The preferences window's own search as the user reaches it: the toggle
// that opens it, its entry, and the list of results whose activation the
// window handles.

#include "shell_support.hpp"

#include <adwaita.h>

#include <string>
#include <vector>

namespace shell_test {

class PrefsSearch {
public:
    explicit PrefsSearch(AdwPreferencesWindow* window) {
        auto handles = [window](GtkWidget* w, const char* signal, GType type) {
            return g_signal_handler_find(w, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                         g_signal_lookup(signal, type), 0, nullptr, nullptr, window) != 0;
        };
        GtkWidget* root = GTK_WIDGET(window);
        entry_ = find_widget(root, [](GtkWidget* w) { return GTK_IS_SEARCH_ENTRY(w); });
        toggle_ = find_widget(root, [&](GtkWidget* w) {
            return GTK_IS_TOGGLE_BUTTON(w) && handles(w, "notify", G_TYPE_OBJECT);
        });
        results_ = find_widget(root, [&](GtkWidget* w) {
            return GTK_IS_LIST_BOX(w) && handles(w, "row-activated", GTK_TYPE_LIST_BOX);
        });
    }

    bool found() const { return entry_ && toggle_ && results_; }
    GtkWidget* results() const { return results_; }

    // Opens the search and replaces its text with `query`.
    void type(const std::string& query) const {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle_), TRUE);
        gtk_editable_set_text(GTK_EDITABLE(entry_), query.c_str());
    }

    std::vector<GtkWidget*> result_rows() const {
        std::vector<GtkWidget*> rows;
        for (GtkWidget* r = gtk_widget_get_first_child(results_); r; r = gtk_widget_get_next_sibling(r))
            if (ADW_IS_ACTION_ROW(r)) rows.push_back(r);
        return rows;
    }

    // The shown result whose title is `title`, or null.
    GtkWidget* result_titled(const std::string& title) const {
        if (!gtk_widget_get_mapped(results_)) return nullptr;
        for (GtkWidget* row : result_rows())
            if (title == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))) return row;
        return nullptr;
    }

private:
    GtkWidget* entry_ = nullptr;
    GtkWidget* toggle_ = nullptr;
    GtkWidget* results_ = nullptr;
};

}  // namespace shell_test
