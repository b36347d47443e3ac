/*
 * Tracks each dialog through three phases, Built, Presented and Closed, in state hung on the
 * window as qdata and created on first use. Presenting registers the dialog with its host in a
 * per-thread list and ties it to the host's destruction. Every close route (force close, close
 * request, host destroy, disposal) ends in finish_close or closed_on_dispose, which set the phase
 * to Closed before anything else, so "closed" is emitted at most once. The two window kinds share
 * the dispose and "closed" setup and differ only in how a close request reaches finish_close.
 */
#include "ui/compat/dialog.hpp"

#include "ui/gobj.hpp"

#include <algorithm>

namespace {

// Phases only move forward; a Closed dialog is never presented again.
enum class Phase { Built, Presented, Closed };

struct DialogState {
    Phase phase = Phase::Built;
    gobj::WeakRef<GtkWindow> host;
    compat::ClosingMarks marks;
};

GQuark state_quark() {
    static GQuark q = g_quark_from_static_string("travena-dialog-state");
    return q;
}

DialogState& state_of(GtkWindow* dialog) {
    // The qdata destroy notify frees the state with the window, so a reference to it lasts as long
    // as the dialog.
    auto* st = static_cast<DialogState*>(g_object_get_qdata(G_OBJECT(dialog), state_quark()));
    if (!st) {
        st = new DialogState;
        g_object_set_qdata_full(G_OBJECT(dialog), state_quark(), st,
                                [](gpointer p) { delete static_cast<DialogState*>(p); });
    }
    return *st;
}

struct RegistryEntry {
    gobj::WeakRef<GtkWindow> host;
    gobj::WeakRef<GtkWindow> dialog;
};

// Presentation order, per thread of the toolkit; weak on both sides.
std::vector<RegistryEntry>& registry() {
    thread_local std::vector<RegistryEntry> entries;
    return entries;
}

void unregister(GtkWindow* dialog) {
    auto& entries = registry();
    // Also drops entries whose dialog is already gone.
    std::erase_if(entries, [dialog](const RegistryEntry& e) {
        auto d = e.dialog.lock();
        return !d || d.get() == dialog;
    });
}

// Emits "closed" once and lets the toolkit drop the window.
void finish_close(GtkWindow* dialog) {
    auto& st = state_of(dialog);
    // The phase changes before any handler can run, so a handler that closes again returns here
    // early. A never-presented dialog is destroyed without "closed"; a presented one is
    // unregistered, hidden, then sees "closed", and the held reference keeps it alive until
    // destroy has returned.
    if (st.phase == Phase::Closed) return;
    if (st.phase == Phase::Built) {
        st.phase = Phase::Closed;
        gtk_window_destroy(dialog);
        return;
    }
    st.phase = Phase::Closed;
    unregister(dialog);
    auto hold = gobj::Ref<GtkWindow>::share(dialog);
    gtk_widget_set_visible(GTK_WIDGET(dialog), FALSE);
    g_signal_emit_by_name(dialog, "closed");
    gtk_window_destroy(dialog);
}

// Disposal without a close (the last reference went while presented).
void closed_on_dispose(GtkWindow* dialog) {
    auto& st = state_of(dialog);
    // Only a presented dialog owes a "closed"; a built or already closed one is disposed silently.
    if (st.phase != Phase::Presented) return;
    st.phase = Phase::Closed;
    unregister(dialog);
    g_signal_emit_by_name(dialog, "closed");
}

// Both kinds: a disposal without a close emits "closed" on the way out, and
// the window manager's close goes through the kind's own close path.
void dispose_dialog(GObject* object) {
    closed_on_dispose(GTK_WINDOW(object));
    // The instance's class is the final kind, so its parent is the one to
    // chain to.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->dispose(object);
}

void init_dialog_class(gpointer klass, gboolean (*close_request)(GtkWindow*)) {
    G_OBJECT_CLASS(klass)->dispose = dispose_dialog;
    GTK_WINDOW_CLASS(klass)->close_request = close_request;
    g_signal_new("closed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

}  // namespace

struct _TravenaDialog {
    AdwWindow parent_instance;
    int content_width;
};

G_DEFINE_FINAL_TYPE(TravenaDialog, travena_dialog, ADW_TYPE_WINDOW)

static gboolean travena_dialog_close_request(GtkWindow* window) {
    // Returning TRUE stops GTK's own close handling; finish_close destroys the window itself.
    finish_close(window);
    return TRUE;
}

static void travena_dialog_class_init(TravenaDialogClass* klass) {
    init_dialog_class(klass, travena_dialog_close_request);
    // Escape triggers the window's close action, which reaches close_request just like the window
    // manager's close.
    gtk_widget_class_add_binding_action(GTK_WIDGET_CLASS(klass), GDK_KEY_Escape, GdkModifierType(0), "window.close",
                                        nullptr);
}

static void travena_dialog_init(TravenaDialog* self) {
    self->content_width = -1;
    gtk_window_set_modal(GTK_WINDOW(self), TRUE);
}

struct _TravenaAlertDialog {
    AdwMessageDialog parent_instance;
};

G_DEFINE_FINAL_TYPE(TravenaAlertDialog, travena_alert_dialog, ADW_TYPE_MESSAGE_DIALOG)

static gboolean travena_alert_dialog_close_request(GtkWindow* window) {
    // AdwMessageDialog emits the close response from here (Escape, window
    // manager) but not for a button, whose response follows after this
    // returns. Keeping the window and finishing the close from the next
    // main-loop turn puts "closed" after "response" in both cases.
    auto& st = state_of(window);
    // Before presentation or after closing, the message dialog's own handling applies unchanged.
    if (st.phase != Phase::Presented)
        return GTK_WINDOW_CLASS(travena_alert_dialog_parent_class)->close_request(window);
    auto hold = gobj::Ref<GtkWindow>::share(window);
    GTK_WINDOW_CLASS(travena_alert_dialog_parent_class)->close_request(window);
    // A response handler run by the parent's close request may have closed the dialog already, and
    // then nothing is left to do.
    if (st.phase == Phase::Presented) {
        gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
        // The host may be destroyed before the idle below runs; a hidden
        // alert needs no parent, and letting go of it now means the
        // message dialog never reaches back to a finalized window.
        gtk_window_set_transient_for(window, nullptr);
        // At high priority, so the close finishes ahead of events waiting at default priority.
        gobj::idle_add([hold] {
            finish_close(hold.get());
            return false;
        }, G_PRIORITY_HIGH);
    }
    return TRUE;
}

static void travena_alert_dialog_class_init(TravenaAlertDialogClass* klass) {
    init_dialog_class(klass, travena_alert_dialog_close_request);
}

static void travena_alert_dialog_init(TravenaAlertDialog*) {}

namespace compat {

bool is_dialog(gpointer object) { return TRAVENA_IS_DIALOG(object) || TRAVENA_IS_ALERT_DIALOG(object); }

TravenaDialog* dialog_new() { return TRAVENA_DIALOG(g_object_new(TRAVENA_TYPE_DIALOG, nullptr)); }

void dialog_set_title(TravenaDialog* dialog, std::string_view title) {
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
}

void dialog_set_content_width(TravenaDialog* dialog, int width) {
    // The width is kept so a child set later gets it too; 400, for example, makes the current
    // child request 400 wide with its height left free.
    dialog->content_width = width;
    if (GtkWidget* child = adw_window_get_content(ADW_WINDOW(dialog))) gtk_widget_set_size_request(child, width, -1);
}

void dialog_set_follows_content_size(TravenaDialog* dialog, bool follows) {
    // A window that is not resizable takes its content's natural size.
    gtk_window_set_resizable(GTK_WINDOW(dialog), !follows);
}

void dialog_set_child(TravenaDialog* dialog, GtkWidget* child) {
    adw_window_set_content(ADW_WINDOW(dialog), child);
    if (child) gtk_widget_set_size_request(child, dialog->content_width, -1);
}

GtkWidget* dialog_get_child(TravenaDialog* dialog) { return adw_window_get_content(ADW_WINDOW(dialog)); }

void dialog_set_default_widget(TravenaDialog* dialog, GtkWidget* widget) {
    gtk_window_set_default_widget(GTK_WINDOW(dialog), widget);
}

TravenaAlertDialog* alert_new(std::string_view heading, std::string_view body) {
    return TRAVENA_ALERT_DIALOG(g_object_new(TRAVENA_TYPE_ALERT_DIALOG, "heading", std::string(heading).c_str(), "body",
                                             std::string(body).c_str(), "heading-use-markup", FALSE,
                                             "body-use-markup", FALSE, nullptr));
}

void alert_add_response(TravenaAlertDialog* alert, const char* id, std::string_view label) {
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(alert), id, std::string(label).c_str());
}

void alert_set_response_appearance(TravenaAlertDialog* alert, const char* id, ResponseAppearance appearance) {
    AdwResponseAppearance a = ADW_RESPONSE_DEFAULT;
    if (appearance == ResponseAppearance::Suggested) a = ADW_RESPONSE_SUGGESTED;
    if (appearance == ResponseAppearance::Destructive) a = ADW_RESPONSE_DESTRUCTIVE;
    adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(alert), id, a);
}

void alert_set_default_response(TravenaAlertDialog* alert, const char* id) {
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(alert), id);
}

void alert_set_close_response(TravenaAlertDialog* alert, const char* id) {
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(alert), id);
}

void dialog_present(GtkWindow* dialog, GtkWidget* parent) {
    g_return_if_fail(is_dialog(dialog));
    auto& st = state_of(dialog);
    // A closed dialog has been destroyed or is being disposed, so presenting it again is refused
    // with a critical warning.
    if (st.phase == Phase::Closed) {
        g_critical("a closed dialog cannot be presented again");
        return;
    }
    // Presenting again only raises the dialog; its host stays as first set.
    if (st.phase == Phase::Presented) {
        gtk_window_present(dialog);
        return;
    }
    GtkWindow* transient = nullptr;
    GtkWindow* host = nullptr;
    if (parent) {
        // With no parent, or a parent outside any window, the dialog has no transient parent and
        // no host, and dialogs_of never lists it.
        GtkRoot* root = gtk_widget_get_root(parent);
        if (GTK_IS_WINDOW(root)) {
            transient = GTK_WINDOW(root);
            host = transient;
            // A dialog opened from inside another dialog belongs to that
            // dialog's window.
            while (is_dialog(host)) {
                // Example: window W has dialog A, and B is presented from a button in A; transient
                // is A, so B stacks above it, and the walk goes from A to A's host W, so B is
                // registered under W.
                auto up = state_of(host).host.lock();
                if (!up) break;
                host = up.get();
            }
        }
    }
    if (transient) gtk_window_set_transient_for(dialog, transient);
    gtk_window_set_modal(dialog, TRUE);
    st.phase = Phase::Presented;
    st.host.set(host);
    registry().push_back({gobj::WeakRef<GtkWindow>(host), gobj::WeakRef<GtkWindow>(dialog)});
    if (host) {
        // The dialog is the connection's object, so the handler is removed when the dialog is
        // finalized; destroying the host then closes each dialog still open on it.
        gobj::connect_object(host, "destroy", G_OBJECT(dialog), [dialog](GtkWidget*) { finish_close(dialog); });
    }
    gtk_window_present(dialog);
}

void dialog_force_close(GtkWindow* dialog) {
    g_return_if_fail(is_dialog(dialog));
    finish_close(dialog);
}

GtkWindow* dialog_host(GtkWindow* dialog) {
    if (!is_dialog(dialog)) return nullptr;
    auto& st = state_of(dialog);
    if (st.phase != Phase::Presented) return nullptr;
    return st.host.lock().get();  // the host outlives this call: its dialog is open on it
}

bool dialog_is_open(GtkWindow* dialog) { return is_dialog(dialog) && state_of(dialog).phase == Phase::Presented; }

ClosingMarks& closing_marks(GtkWindow* dialog) { return state_of(dialog).marks; }

std::vector<GtkWindow*> dialogs_of(GtkWindow* window) {
    // Returns plain pointers holding no reference, in presentation order: with A then B presented
    // on W the result is [A, B] and visible_dialog gives B.
    std::vector<GtkWindow*> out;
    auto& entries = registry();
    std::erase_if(entries, [](const RegistryEntry& e) { return !e.dialog.alive(); });
    for (const auto& e : entries) {
        auto host = e.host.lock();
        auto dialog = e.dialog.lock();
        if (host && dialog && host.get() == window && state_of(dialog.get()).phase == Phase::Presented)
            out.push_back(dialog.get());
    }
    return out;
}

GtkWindow* visible_dialog(GtkWindow* window) {
    auto all = dialogs_of(window);
    return all.empty() ? nullptr : all.back();
}

}  // namespace compat
