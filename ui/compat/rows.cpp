/*
 * Implements two action rows that each own one suffix control and expose that control's state as
 * their own GObject properties, plus helpers that change a row's built-in widgets. Each row's
 * get_property and set_property forward to the inner GtkSwitch or GtkSpinButton. A notify handler
 * on that inner widget emits the row's own notification, so a change made through the property and
 * one made in the widget reach listeners the same way. The helpers walk a row's descendants depth
 * first and find a label or button by its type, CSS class or icon name.
 */
#include "ui/compat/rows.hpp"

#include <cmath>

// toggle is the switch made in init and parented to the row as its suffix; the row keeps only this
// borrowed pointer to it.
struct _TravenaSwitchRow {
    AdwActionRow parent_instance;
    GtkWidget* toggle;
};

G_DEFINE_FINAL_TYPE(TravenaSwitchRow, travena_switch_row, ADW_TYPE_ACTION_ROW)

namespace {
// Kept so that class_init can install it and on_switch_toggled can notify by pspec without a
// lookup by name.
GParamSpec* switch_active_prop;
// GObject property ids start at 1, so SPIN_PROP_0 pads slot 0; at namespace scope spin_props[0]
// stays null, which g_object_class_install_properties expects.
enum { SPIN_PROP_0, SPIN_PROP_VALUE, SPIN_PROP_DIGITS, SPIN_N_PROPS };
GParamSpec* spin_props[SPIN_N_PROPS];
}  // namespace

// Id 1 is the "active" property installed at the end of class_init.
static void travena_switch_row_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    if (id == 1) g_value_set_boolean(value, compat::switch_row_get_active(TRAVENA_SWITCH_ROW(object)));
    else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// The write goes only to the switch. The row's notification comes from on_switch_toggled when the
// switch itself notifies.
static void travena_switch_row_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    if (id == 1) compat::switch_row_set_active(TRAVENA_SWITCH_ROW(object), g_value_get_boolean(value));
    else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void travena_switch_row_class_init(TravenaSwitchRowClass* klass) {
    auto* oc = G_OBJECT_CLASS(klass);
    oc->get_property = travena_switch_row_get_property;
    oc->set_property = travena_switch_row_set_property;
    // With G_PARAM_EXPLICIT_NOTIFY, GObject does not notify on each set_property call, so a write
    // notifies once, through the switch's handler, not twice.
    switch_active_prop = g_param_spec_boolean("active", nullptr, nullptr, FALSE,
                                              GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                          G_PARAM_EXPLICIT_NOTIFY));
    g_object_class_install_property(oc, 1, switch_active_prop);
}

// Emits the row's "active" change for every change to the switch, whether it came from a click,
// from switch_row_set_active or from the property.
static void on_switch_toggled(GObject*, GParamSpec*, gpointer row) {
    g_object_notify_by_pspec(G_OBJECT(row), switch_active_prop);
}

// The switch cannot take focus, so the keyboard focus stays on the row. Activating the row flips
// the switch through the activatable widget.
static void travena_switch_row_init(TravenaSwitchRow* self) {
    self->toggle = gtk_switch_new();
    gtk_widget_set_valign(self->toggle, GTK_ALIGN_CENTER);
    gtk_widget_set_can_focus(self->toggle, FALSE);
    adw_action_row_add_suffix(ADW_ACTION_ROW(self), self->toggle);
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(self), self->toggle);
    // g_signal_connect_object disconnects the handler once the row is finalized, so the switch can
    // never notify a freed row.
    g_signal_connect_object(self->toggle, "notify::active", G_CALLBACK(on_switch_toggled), self, GConnectFlags(0));
}

// spin is the spin button made in init and parented to the row as its suffix. Its adjustment is
// only given a range in spin_row_new_with_range.
struct _TravenaSpinRow {
    AdwActionRow parent_instance;
    GtkWidget* spin;
};

G_DEFINE_FINAL_TYPE(TravenaSpinRow, travena_spin_row, ADW_TYPE_ACTION_ROW)

static void travena_spin_row_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = TRAVENA_SPIN_ROW(object);
    switch (id) {
    case SPIN_PROP_VALUE: g_value_set_double(value, compat::spin_row_get_value(self)); break;
    // The digit count is not stored in the row; it is read from the spin button each time.
    case SPIN_PROP_DIGITS: g_value_set_uint(value, gtk_spin_button_get_digits(GTK_SPIN_BUTTON(self->spin))); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void travena_spin_row_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = TRAVENA_SPIN_ROW(object);
    switch (id) {
    case SPIN_PROP_VALUE: compat::spin_row_set_value(self, g_value_get_double(value)); break;
    case SPIN_PROP_DIGITS: compat::spin_row_set_digits(self, g_value_get_uint(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void travena_spin_row_class_init(TravenaSpinRowClass* klass) {
    auto* oc = G_OBJECT_CLASS(klass);
    oc->get_property = travena_spin_row_get_property;
    oc->set_property = travena_spin_row_set_property;
    auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
    // The property accepts any double. The spin button's adjustment, not the pspec, limits the
    // value to the row's range.
    spin_props[SPIN_PROP_VALUE] = g_param_spec_double("value", nullptr, nullptr, -G_MAXDOUBLE, G_MAXDOUBLE, 0, flags);
    // The upper bound of 20 matches the cap that spin_row_new_with_range applies to its derived
    // digit count.
    spin_props[SPIN_PROP_DIGITS] = g_param_spec_uint("digits", nullptr, nullptr, 0, 20, 0, flags);
    g_object_class_install_properties(oc, SPIN_N_PROPS, spin_props);
}

// Both handlers forward the inner button's notifications. A change typed by the user and one made
// through the property therefore notify the row in the same way.
static void on_spin_value_changed(GObject*, GParamSpec*, gpointer row) {
    g_object_notify_by_pspec(G_OBJECT(row), spin_props[SPIN_PROP_VALUE]);
}

static void on_spin_digits_changed(GObject*, GParamSpec*, gpointer row) {
    g_object_notify_by_pspec(G_OBJECT(row), spin_props[SPIN_PROP_DIGITS]);
}

// Numeric mode makes the button refuse non-numeric typed text. Range, increments and digits are
// set afterwards by spin_row_new_with_range.
static void travena_spin_row_init(TravenaSpinRow* self) {
    self->spin = gtk_spin_button_new(nullptr, 1.0, 0);
    gtk_widget_set_valign(self->spin, GTK_ALIGN_CENTER);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(self->spin), TRUE);
    adw_action_row_add_suffix(ADW_ACTION_ROW(self), self->spin);
    g_signal_connect_object(self->spin, "notify::value", G_CALLBACK(on_spin_value_changed), self, GConnectFlags(0));
    g_signal_connect_object(self->spin, "notify::digits", G_CALLBACK(on_spin_digits_changed), self, GConnectFlags(0));
}

namespace compat {

TravenaSwitchRow* switch_row_new() { return TRAVENA_SWITCH_ROW(g_object_new(TRAVENA_TYPE_SWITCH_ROW, nullptr)); }

bool switch_row_get_active(TravenaSwitchRow* row) { return gtk_switch_get_active(GTK_SWITCH(row->toggle)); }

void switch_row_set_active(TravenaSwitchRow* row, bool active) {
    gtk_switch_set_active(GTK_SWITCH(row->toggle), active);
}

// The digit count is -floor(log10(step)) for a step between -1 and 1, other than 0, and 0
// otherwise. Examples: step 0.05 gives log10 -1.30, floor -2, so 2 digits; step 0.1 gives 1 digit;
// step 1 or 5 gives 0 digits. Step 0 is excluded because log10(0) is minus infinity.
TravenaSpinRow* spin_row_new_with_range(double min, double max, double step) {
    auto* row = TRAVENA_SPIN_ROW(g_object_new(TRAVENA_TYPE_SPIN_ROW, nullptr));
    auto* spin = GTK_SPIN_BUTTON(row->spin);
    // The adjustment starts at min, with a page increment of ten steps and a page size of 0. For
    // the port row (1 to 65535, step 1) the value is 1 until the caller sets one.
    gtk_spin_button_set_adjustment(spin, gtk_adjustment_new(min, min, max, step, 10 * step, 0));
    gtk_spin_button_set_increments(spin, step, 10 * step);
    unsigned digits = 0;
    if (std::abs(step) < 1.0 && step != 0.0) {
        digits = static_cast<unsigned>(std::abs(std::floor(std::log10(std::abs(step)))));
        if (digits > 20) digits = 20;
    }
    gtk_spin_button_set_digits(spin, digits);
    return row;
}

double spin_row_get_value(TravenaSpinRow* row) { return gtk_spin_button_get_value(GTK_SPIN_BUTTON(row->spin)); }

void spin_row_set_value(TravenaSpinRow* row, double value) {
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(row->spin), value);
}

void spin_row_set_digits(TravenaSpinRow* row, unsigned digits) {
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(row->spin), digits);
}

GtkSpinButton* spin_row_get_spin_button(TravenaSpinRow* row) { return GTK_SPIN_BUTTON(row->spin); }

}  // namespace compat

namespace {
// Returns the first label with CSS class "subtitle" in a depth-first walk, or null if there is
// none. action_row_set_subtitle_selectable then changes nothing.
GtkLabel* subtitle_label(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LABEL(child) && gtk_widget_has_css_class(child, "subtitle")) return GTK_LABEL(child);
        if (GtkLabel* found = subtitle_label(child)) return found;
    }
    return nullptr;
}
}  // namespace

void compat::action_row_set_subtitle_selectable(AdwActionRow* row, bool selectable) {
    if (GtkLabel* label = subtitle_label(GTK_WIDGET(row))) gtk_label_set_selectable(label, selectable);
}

namespace {
// Labels are not searched inside, but every other widget is. Only labels present at the time of
// the call are changed; labels in widgets added later keep wrapping.
void unwrap_labels(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LABEL(child)) gtk_label_set_wrap(GTK_LABEL(child), FALSE);
        else unwrap_labels(child);
    }
}
}  // namespace

void compat::one_line_texts(AdwActionRow* row) {
    // Line limits go first and the unwrap comes after, so both texts are capped at one ellipsized
    // line even before the labels stop wrapping.
    adw_action_row_set_title_lines(row, 1);
    adw_action_row_set_subtitle_lines(row, 1);
    // The line limit alone keeps the row's labels wrapping, and GTK 4.8 then
    // measures a one-character title narrower than its ellipsis (a critical
    // about min and natural width). A wrapping label is also shaped again for
    // every width a layout tries; unwrapped, it is measured once, and its
    // natural width is never below its minimum.
    unwrap_labels(GTK_WIDGET(row));
}

namespace {
// The row's show-text button, known by the icon it shows while the text is
// hidden. The entry row's own (hidden) apply button comes first in the
// row, so "the first button" is the wrong one.
GtkWidget* reveal_button(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_BUTTON(child) && g_strcmp0(gtk_button_get_icon_name(GTK_BUTTON(child)), "view-reveal-symbolic") == 0)
            return child;
        if (GtkWidget* found = reveal_button(child)) return found;
    }
    // Null when no button shows that icon name; password_row_new then leaves the row as built.
    return nullptr;
}
}  // namespace

// The search runs right after creation, while the text is still hidden, so the button still shows
// the icon that reveal_button matches.
AdwPasswordEntryRow* compat::password_row_new() {
    auto* row = ADW_PASSWORD_ENTRY_ROW(adw_password_entry_row_new());
    // libadwaita 1.2 keeps the row's show-text button in the Tab chain: a
    // user typing password, Tab, repetition lands on that button, and Enter
    // then shows the password instead of filling the repetition. Like
    // GtkPasswordEntry's peek icon it is for the pointer only; the row's
    // context menu still offers the same toggle from the keyboard.
    if (GtkWidget* toggle = reveal_button(GTK_WIDGET(row))) gtk_widget_set_focusable(toggle, FALSE);
    return row;
}
