// Time from the start-up lock window's "Entsperren" to the shown main
// window, for a vault file given on the command line (bench/
// lock_window_time.sh writes one with the new-vault parameters and 1,000
// entries, and times keepassxc-cli on the same file beside it).
//   lock_window_bench VAULT_FILE PASSWORD [RUNS]
// Each run starts from a locked vault and a fresh lock window, as the
// program does at start; the whole process is one run when RUNS is 1.

#include "ui/entry/entry.hpp"
#include "ui/app/lock.hpp"
#include "ui/app/state.hpp"

#include "core/store/store.hpp"
#include "core/vault/vault.hpp"

#include "support/temp_dir.hpp"

#include <adwaita.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

GtkWindow* window_titled(GtkApplication* application, const char* title) {
    for (GList* l = gtk_application_get_windows(application); l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) return GTK_WINDOW(l->data);
    return nullptr;
}

GtkWidget* find(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    if (match(root)) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = find(c, match)) return found;
    return nullptr;
}

bool run_until(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = false;
    while (!(held = done()) && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return held;
}

// One unlock through the lock window; the time in milliseconds, or a
// negative value when it failed.
double one_run(GtkApplication* application, const app::StatePtr& state, const char* password) {
    app::show_main_or_lock(application, state, false);
    GtkWindow* lock = nullptr;
    if (!run_until([&] {
            lock = window_titled(application, "Travena gesperrt");
            return lock && gtk_widget_get_mapped(GTK_WIDGET(lock));
        }))
        return -1;
    GtkWidget* entry = find(GTK_WIDGET(lock), [](GtkWidget* w) { return GTK_IS_PASSWORD_ENTRY(w); });
    GtkWidget* unlock = find(GTK_WIDGET(lock), [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Entsperren") == 0;
    });
    if (!entry || !unlock) return -1;
    gtk_editable_set_text(GTK_EDITABLE(entry), password);

    const auto start = Clock::now();
    g_signal_emit_by_name(unlock, "clicked");
    GtkWindow* main = nullptr;
    bool shown = run_until([&] {
        main = window_titled(application, "Travena");
        return main && gtk_widget_get_mapped(GTK_WIDGET(main));
    });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!shown) return -1;
    gtk_window_destroy(main);
    vault::lock(state->store.borrow_mut()->vault);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VAULT_FILE PASSWORD [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    ::setenv("ADW_DISABLE_PORTAL", "1", 1);
    TempDir dir;
    std::filesystem::create_directories(dir / "travena");
    std::filesystem::copy_file(argv[1], dir / "travena" / "vault.kdbx");

    app::register_resources();
    auto* application = GTK_APPLICATION(adw_application_new("de.morlo7.Travena.Bench", G_APPLICATION_NON_UNIQUE));
    if (!g_application_register(G_APPLICATION(application), nullptr, nullptr)) return 1;
    g_application_hold(G_APPLICATION(application));

    auto opened = store::open_store(config_paths_in(dir / "travena"));
    auto state = app::make_state(std::move(opened.store), std::move(opened.warnings));

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        double ms = one_run(application, state, argv[2]);
        if (ms < 0) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("unlock button to shown main window: runs %zu  median %.1f ms  min %.1f ms  max %.1f ms\n",
                times.size(), times[times.size() / 2], times.front(), times.back());
    g_application_release(G_APPLICATION(application));
    return 0;
}
