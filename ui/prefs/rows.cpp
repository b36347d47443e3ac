/*
 * Factories for the rows and buttons the preference pages share: switch, spin and combo rows, flat
 * icon buttons, and a per-row menu button. Each row factory sets a plain title and subtitle, the
 * widget name and the initial value, then connects a notify handler that passes each new value to
 * an optional callback. Since the initial value is set before the handler is connected, building a
 * row never calls its callback. The menu button builds its popover only when first opened, from an
 * item list it owns.
 */
#include "ui/prefs/rows.hpp"

#include "ui/buttons.hpp"
#include "ui/gobj.hpp"
#include "ui/markup.hpp"

namespace prefs {

namespace {

// Title and subtitle as plain text; the subtitle only when there is one.
void set_texts(AdwPreferencesRow* row, std::string_view title, std::string_view subtitle) {
    markup::plain_row(row);
    adw_preferences_row_set_title(row, std::string(title).c_str());
    // An empty subtitle is left unset rather than set to "".
    if (!subtitle.empty()) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), std::string(subtitle).c_str());
}

// Pops the menu down first, then runs the item's action; either step is skipped when its part is
// missing.
void on_row_menu_item_clicked(const gobj::WeakRef<GtkPopover>& popover, const std::function<void()>& activate) {
    if (auto p = popover.lock()) gtk_popover_popdown(p.get());
    if (activate) activate();
}

// Each item becomes a flat, left-aligned button, and destructive items also get the
// destructive-action style. Each click handler captures its item's action by value.
GtkWidget* row_menu_popover(const std::vector<RowMenuItem>& items) {
    GtkWidget* popover = gtk_popover_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_popover_set_child(GTK_POPOVER(popover), box);
    // Held weakly, so the buttons inside the popover do not keep their own popover alive.
    gobj::WeakRef<GtkPopover> weak(GTK_POPOVER(popover));
    for (const auto& item : items) {
        GtkWidget* button = gtk_button_new_with_label(item.label.c_str());
        gtk_widget_add_css_class(button, "flat");
        // Left alignment is applied only when the button's child is a label.
        if (GtkWidget* child = gtk_button_get_child(GTK_BUTTON(button)); child && GTK_IS_LABEL(child))
            gtk_label_set_xalign(GTK_LABEL(child), 0.0f);
        if (item.destructive) gtk_widget_add_css_class(button, "destructive-action");
        gobj::connect(button, "clicked", [weak, activate = item.activate](GtkButton*) {
            on_row_menu_item_clicked(weak, activate);
        });
        gtk_box_append(GTK_BOX(box), button);
    }
    return popover;
}

}  // namespace

// An empty `changed` is allowed; changes are then ignored.
TravenaSwitchRow* switch_row(const char* name, std::string_view title, std::string_view subtitle, bool initial,
                             std::function<void(bool)> changed) {
    TravenaSwitchRow* row = compat::switch_row_new();
    set_texts(ADW_PREFERENCES_ROW(row), title, subtitle);
    gtk_widget_set_name(GTK_WIDGET(row), name);
    // Set before the notify handler exists, so the initial state does not reach `changed`.
    compat::switch_row_set_active(row, initial);
    gobj::connect(row, "notify::active", [changed = std::move(changed)](GObject* object, GParamSpec*) {
        if (changed) changed(compat::switch_row_get_active(TRAVENA_SWITCH_ROW(object)));
    });
    return row;
}

TravenaSpinRow* spin_row(const char* name, std::string_view title, std::string_view subtitle, double initial,
                         double min, double max, double step, std::uint32_t digits,
                         std::function<void(double)> changed) {
    // The row is created with its range, e.g. 0 to 10 by 1.
    TravenaSpinRow* row = compat::spin_row_new_with_range(min, max, step);
    set_texts(ADW_PREFERENCES_ROW(row), title, subtitle);
    gtk_widget_set_name(GTK_WIDGET(row), name);
    // The range is in place before the value, so the value is not clamped
    // against the spin button's empty default range.
    compat::spin_row_set_digits(row, digits);
    compat::spin_row_set_value(row, initial);
    gobj::connect(row, "notify::value", [changed = std::move(changed)](GObject* object, GParamSpec*) {
        if (changed) changed(compat::spin_row_get_value(TRAVENA_SPIN_ROW(object)));
    });
    return row;
}

// `initial` is an index into `items`: with items {"a", "b"}, an initial of 1 selects "b".
AdwComboRow* combo_row(const char* name, std::string_view title, std::string_view subtitle,
                       const std::vector<std::string>& items, std::uint32_t initial,
                       std::function<void(std::uint32_t)> changed) {
    std::vector<const char*> strings;
    strings.reserve(items.size() + 1);
    for (const auto& item : items) strings.push_back(item.c_str());
    // gtk_string_list_new takes a null-terminated array, hence the extra slot reserved above.
    strings.push_back(nullptr);
    auto model = gobj::Ref<GtkStringList>::adopt(gtk_string_list_new(strings.data()));

    auto* row = ADW_COMBO_ROW(adw_combo_row_new());
    set_texts(ADW_PREFERENCES_ROW(row), title, subtitle);
    // The row takes its own reference to the model; the Ref drops this function's reference when
    // it goes out of scope.
    adw_combo_row_set_model(row, G_LIST_MODEL(model.get()));
    gtk_widget_set_name(GTK_WIDGET(row), name);
    // No search to turn off: AdwComboRow has no search entry before
    // libadwaita 1.4.
    adw_combo_row_set_selected(row, initial);
    gobj::connect(row, "notify::selected", [changed = std::move(changed)](GObject* object, GParamSpec*) {
        if (changed) changed(adw_combo_row_get_selected(ADW_COMBO_ROW(object)));
    });
    return row;
}

GtkButton* icon_button(const char* icon_name, std::string_view tooltip, std::function<void()> clicked) {
    GtkWidget* button = ui::icon_button(icon_name, tooltip);
    // Centred vertically so the button does not stretch to the row's height.
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "flat");
    gobj::connect(button, "clicked", [clicked = std::move(clicked)](GtkButton*) {
        if (clicked) clicked();
    });
    return GTK_BUTTON(button);
}

GtkWidget* row_menu_button(std::string_view tooltip, std::vector<RowMenuItem> items) {
    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "view-more-symbolic");
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "flat");
    ui::set_new_tooltip(button, tooltip);
    ui::set_accessible_label(button, tooltip);
    // The popover and its buttons are built when the menu first opens: the
    // folders page has a menu on every relay row, and building them all up
    // front made opening the preferences on a large inventory take seconds
    // per thousand relays and most of the window's memory.
    using Items = std::vector<RowMenuItem>;
    // The function runs on each opening but returns at once once a popover exists, so the popover
    // is built a single time. The item list is moved to the heap and owned by the button; the
    // destroy callback deletes it with the button.
    gtk_menu_button_set_create_popup_func(
        GTK_MENU_BUTTON(button),
        [](GtkMenuButton* self, gpointer data) {
            if (gtk_menu_button_get_popover(self)) return;
            gtk_menu_button_set_popover(self, row_menu_popover(*static_cast<const Items*>(data)));
        },
        new Items(std::move(items)), [](gpointer data) { delete static_cast<Items*>(data); });
    return button;
}

}  // namespace prefs
