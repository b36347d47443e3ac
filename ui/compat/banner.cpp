/*
 * Implements the banner as a widget whose only child is a revealer holding a box with a wrapping,
 * centred label and a button. Reading a property asks the child widgets directly, while writing
 * one goes through the compat setters, which skip unchanged values, so each notify marks a real
 * change. A click on the inner button is re-emitted as the banner's own "button-clicked" with no
 * arguments, and each new instance asks for the compat style sheet that matches the "banner" CSS
 * name.
 */
#include "ui/compat/banner.hpp"

#include "ui/compat/css.hpp"

#include <string>

struct _TravenaBanner {
    GtkWidget parent_instance;
    GtkWidget* revealer;
    GtkWidget* label;
    GtkWidget* button;
};

G_DEFINE_FINAL_TYPE(TravenaBanner, travena_banner, GTK_TYPE_WIDGET)

namespace {
// PROP_0 takes slot zero of props, which g_object_class_install_properties expects to be unused,
// so real ids start at 1.
enum { PROP_0, PROP_TITLE, PROP_BUTTON_LABEL, PROP_REVEALED, N_PROPS };
GParamSpec* props[N_PROPS];
guint button_clicked_signal;
}  // namespace

static void travena_banner_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = TRAVENA_BANNER(object);
    switch (id) {
    case PROP_TITLE: g_value_set_string(value, gtk_label_get_text(GTK_LABEL(self->label))); break;
    case PROP_BUTTON_LABEL: g_value_set_string(value, gtk_button_get_label(GTK_BUTTON(self->button))); break;
    case PROP_REVEALED: g_value_set_boolean(value, gtk_revealer_get_reveal_child(GTK_REVEALER(self->revealer))); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// A property set to NULL arrives as a null string and is taken as empty, so a null "button-label"
// hides the button.
static void travena_banner_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = TRAVENA_BANNER(object);
    switch (id) {
    case PROP_TITLE: compat::banner_set_title(self, g_value_get_string(value) ? g_value_get_string(value) : ""); break;
    case PROP_BUTTON_LABEL:
        compat::banner_set_button_label(self, g_value_get_string(value) ? g_value_get_string(value) : "");
        break;
    case PROP_REVEALED: compat::banner_set_revealed(self, g_value_get_boolean(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// The revealer was parented to the banner by hand, so it must be unparented here; clearing the
// pointer lets a second dispose run skip it.
static void travena_banner_dispose(GObject* object) {
    auto* self = TRAVENA_BANNER(object);
    if (self->revealer) {
        gtk_widget_unparent(self->revealer);
        self->revealer = nullptr;
    }
    G_OBJECT_CLASS(travena_banner_parent_class)->dispose(object);
}

static void travena_banner_class_init(TravenaBannerClass* klass) {
    auto* oc = G_OBJECT_CLASS(klass);
    oc->get_property = travena_banner_get_property;
    oc->set_property = travena_banner_set_property;
    oc->dispose = travena_banner_dispose;
    auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
    props[PROP_TITLE] = g_param_spec_string("title", nullptr, nullptr, "", flags);
    props[PROP_BUTTON_LABEL] = g_param_spec_string("button-label", nullptr, nullptr, "", flags);
    props[PROP_REVEALED] = g_param_spec_boolean("revealed", nullptr, nullptr, FALSE, flags);
    g_object_class_install_properties(oc, N_PROPS, props);
    button_clicked_signal = g_signal_new("button-clicked", TRAVENA_TYPE_BANNER, G_SIGNAL_RUN_LAST, 0, nullptr,
                                         nullptr, nullptr, G_TYPE_NONE, 0);
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "banner");
    gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(klass), GTK_TYPE_BIN_LAYOUT);
}

static void on_banner_button_clicked(GtkButton*, gpointer self) { g_signal_emit(self, button_clicked_signal, 0); }

static void travena_banner_init(TravenaBanner* self) {
    self->revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(self->revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_widget_set_parent(self->revealer, GTK_WIDGET(self));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    self->label = gtk_label_new("");
    gtk_label_set_use_markup(GTK_LABEL(self->label), FALSE);
    gtk_label_set_wrap(GTK_LABEL(self->label), TRUE);
    gtk_label_set_justify(GTK_LABEL(self->label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_hexpand(self->label, TRUE);
    self->button = gtk_button_new();
    gtk_widget_set_valign(self->button, GTK_ALIGN_CENTER);
    // Hidden until a non-empty label is set; a new button has no label, which the label setter
    // counts as empty.
    gtk_widget_set_visible(self->button, FALSE);
    // Connected with the banner as object, so the handler goes away when the banner is finalized.
    g_signal_connect_object(self->button, "clicked", G_CALLBACK(on_banner_button_clicked), self, GConnectFlags(0));
    gtk_box_append(GTK_BOX(box), self->label);
    gtk_box_append(GTK_BOX(box), self->button);
    gtk_revealer_set_child(GTK_REVEALER(self->revealer), box);
    compat::ensure_compat_style(gdk_display_get_default());
}

namespace compat {

TravenaBanner* banner_new(std::string_view title) {
    auto* b = TRAVENA_BANNER(g_object_new(TRAVENA_TYPE_BANNER, nullptr));
    banner_set_title(b, title);
    return b;
}

// The view is copied to get a null-terminated string; an equal title returns before touching the
// label or notifying.
void banner_set_title(TravenaBanner* banner, std::string_view title) {
    std::string text(title);
    if (text == gtk_label_get_text(GTK_LABEL(banner->label))) return;
    gtk_label_set_text(GTK_LABEL(banner->label), text.c_str());
    g_object_notify_by_pspec(G_OBJECT(banner), props[PROP_TITLE]);
}

const char* banner_get_title(TravenaBanner* banner) { return gtk_label_get_text(GTK_LABEL(banner->label)); }

void banner_set_button_label(TravenaBanner* banner, std::string_view label) {
    std::string text(label);
    const char* old = gtk_button_get_label(GTK_BUTTON(banner->button));
    // A label never set reads as null and counts as empty: setting "" on a new banner changes
    // nothing and the button stays hidden, while "Retry" then "" shows and hides it.
    if (text == (old ? old : "")) return;
    gtk_button_set_label(GTK_BUTTON(banner->button), text.c_str());
    gtk_widget_set_visible(banner->button, !text.empty());
    g_object_notify_by_pspec(G_OBJECT(banner), props[PROP_BUTTON_LABEL]);
}

void banner_set_revealed(TravenaBanner* banner, bool revealed) {
    // Compares with the revealer's target state, so a call during the slide animation that repeats
    // the target does nothing and sends no notify.
    if (banner_get_revealed(banner) == revealed) return;
    gtk_revealer_set_reveal_child(GTK_REVEALER(banner->revealer), revealed);
    g_object_notify_by_pspec(G_OBJECT(banner), props[PROP_REVEALED]);
}

bool banner_get_revealed(TravenaBanner* banner) { return gtk_revealer_get_reveal_child(GTK_REVEALER(banner->revealer)); }

}  // namespace compat
