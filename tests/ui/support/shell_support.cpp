#include "shell_support.hpp"

#include "ui/app/lock.hpp"

#include <cerrno>
#include <cstdlib>

namespace shell_test {

namespace {

GtkApplication* the_application = nullptr;

// Every warning and critical ends the test (G_DEBUG=fatal-warnings), but two
// of GTK 4.8's own: its tooltip takes the surface of a popover that got any
// event as its own and keeps it after the popover is closed; its timer then
// asks that destroyed surface for the pointer and for the widget there.
// Nothing of ours is involved, so those two messages are let through; every
// other one stays fatal.
gboolean fatal_unless_tooltip_fault(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    const bool pointer = g_strcmp0(domain, "Gdk") == 0 &&
                         g_strcmp0(message,
                                   "gdk_surface_get_device_position: assertion 'GDK_IS_SURFACE (surface)' failed") == 0;
    const bool widget = g_strcmp0(domain, "Gtk") == 0 &&
                        g_strcmp0(message, "_gtk_widget_find_at_coords: assertion 'GDK_IS_SURFACE (surface)' failed") == 0;
    return !(pointer || widget);
}

class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_test_log_set_fatal_handler(fatal_unless_tooltip_fault, nullptr);
        // A portal on the test bus must not stall libadwaita.
        ::setenv("ADW_DISABLE_PORTAL", "1", 1);
        // g_application_run names the program; the tests never call it, and
        // GTK warns when it records a recent file for a nameless program.
        if (!g_get_prgname()) g_set_prgname(program_invocation_short_name);
        app::register_resources();
        the_application = GTK_APPLICATION(adw_application_new("de.morlo7.Travena.Test", G_APPLICATION_NON_UNIQUE));
        g_application_set_resource_base_path(G_APPLICATION(the_application), app::RESOURCE_BASE_PATH);
        GError* error = nullptr;
        ASSERT_TRUE(g_application_register(G_APPLICATION(the_application), nullptr, &error))
            << (error ? error->message : "");
        // Registering runs "startup", which initialises GTK and libadwaita.
        g_application_hold(G_APPLICATION(the_application));
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace

GtkApplication* application() { return the_application; }

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void run_for(std::chrono::milliseconds time) {
    run_until([] { return false; }, time);
    // A loaded machine may have kept the loop away past the end; bounded,
    // since the frame clock can keep the context busy forever.
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

bool run_frames(GtkWidget* widget, int frames) {
    // A tick callback keeps the frame clock running even when nothing else
    // asks for a frame; it runs before the layout phase, so one tick more
    // than asked for means the last frame's layout is done.
    auto ticks = std::make_shared<int>(0);
    auto* counter = new std::shared_ptr<int>(ticks);
    guint id = gtk_widget_add_tick_callback(
        widget,
        [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            ++**static_cast<std::shared_ptr<int>*>(data);
            return G_SOURCE_CONTINUE;
        },
        counter, [](gpointer data) { delete static_cast<std::shared_ptr<int>*>(data); });
    bool done = run_until([&] { return *ticks > frames; });
    gtk_widget_remove_tick_callback(widget, id);
    return done;
}

std::unique_ptr<Config> fresh_config(const std::function<void(const std::filesystem::path&)>& prepare) {
    auto c = std::make_unique<Config>();
    std::filesystem::create_directories(c->config_dir());
    if (prepare) prepare(c->config_dir());
    auto opened = store::open_store(config_paths_in(c->config_dir()));
    c->state = app::make_state(std::move(opened.store), std::move(opened.warnings));
    return c;
}

GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (!root) return nullptr;
    if (match(root)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = find_widget(child, match)) return found;
    return nullptr;
}

GtkWidget* find_by_name(GtkWidget* root, const char* name) {
    return find_widget(root, [name](GtkWidget* w) { return g_strcmp0(gtk_widget_get_name(w), name) == 0; });
}

GtkWidget* find_label(GtkWidget* root, const std::string& text) {
    return find_widget(root, [&text](GtkWidget* w) {
        return GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w));
    });
}

namespace {
void mark_finalized(gpointer data, GObject*) { *static_cast<bool*>(data) = true; }
}  // namespace

FinalizeWatch::FinalizeWatch(gpointer object) : object_(object), flag_(std::make_shared<bool>(false)) {
    g_object_weak_ref(G_OBJECT(object), mark_finalized, flag_.get());
}

FinalizeWatch::~FinalizeWatch() {
    if (!*flag_) g_object_weak_unref(G_OBJECT(object_), mark_finalized, flag_.get());
}

}  // namespace shell_test
