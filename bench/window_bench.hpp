#pragma once
// The frame of the benchmarks that measure a shown main window: a display
// (without one the executable runs itself again under xvfb-run), a private
// environment, and a registered application with the resource bundle.

#include "ui/entry/entry.hpp"
#include "ui/app/lock.hpp"
#include "ui/app/state.hpp"
#include "ui/gobj.hpp"
#include "ui/gtypes.hpp"
#include "ui/window/main_window.hpp"

#include "core/store/store.hpp"

#include "support/temp_dir.hpp"

#include <adwaita.h>
#include <benchmark/benchmark.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace window_bench {

// Runs the benchmarks through `run`, which is given the application and
// calls benchmark::RunSpecifiedBenchmarks; returns the exit status for main.
inline int run_benchmarks(int argc, char** argv, const char* name, const std::function<void(GtkApplication*)>& run) {
    if (!std::getenv("DISPLAY")) {
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1280x1024x24")};
        // The link itself would name xvfb-run's shell once it runs.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        args.push_back(self.data());
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    TempDir home;
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("ADW_DISABLE_PORTAL", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);

    benchmark::Initialize(&argc, argv);
    g_set_prgname(name);
    app::register_resources();
    auto* application =
        GTK_APPLICATION(adw_application_new("de.morlo7.Travena.Bench", G_APPLICATION_NON_UNIQUE));
    g_application_set_resource_base_path(G_APPLICATION(application), app::RESOURCE_BASE_PATH);
    if (!g_application_register(G_APPLICATION(application), nullptr, nullptr)) return 1;
    g_application_hold(G_APPLICATION(application));
    run(application);
    benchmark::Shutdown();
    return 0;
}

// Runs the main loop until `done` holds, or for a minute at most.
template <typename F>
void run_until(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The inventory the window benchmarks share: `relays` relays, 20 a folder,
// in top-level folders with four sub-folders each (10,000 relays: 100
// top-level folders, 500 folders in all). One top-level folder has a user,
// and the sidebar shows user and host under each relay, so the rows carry
// every text they can.
inline void fill_nested_inventory(Store& store, int relays) {
    constexpr int SUB_FOLDERS = 4;
    constexpr int RELAYS_PER_FOLDER = 20;
    const int top_folders = std::max(1, relays / (RELAYS_PER_FOLDER * (SUB_FOLDERS + 1)));
    store.folders.clear();
    store.connections.clear();
    store.folder_configs.clear();
    int n = 0;
    auto add_relays = [&](const std::string& folder) {
        for (int i = 0; i < RELAYS_PER_FOLDER && n < relays; ++i, ++n) {
            Connection c;
            c.id = std::to_string(10000000 + n);
            c.name = "host-" + std::to_string(n);
            c.group = folder;
            c.host = "10." + std::to_string(n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
                     std::to_string(n % 256);
            c.user = n % 3 ? "" : "admin";
            c.icon = n % 2 ? "server" : "debian";
            store.connections.push_back(std::move(c));
        }
    };
    for (int t = 0; t < top_folders; ++t) {
        std::string top = "Standort " + std::to_string(t);
        store.folders.push_back(top);
        add_relays(top);
        for (int s = 0; s < SUB_FOLDERS; ++s) {
            std::string sub = top + "/Gruppe " + std::to_string(s);
            store.folders.push_back(sub);
            add_relays(sub);
        }
    }
    store.folder_configs["Standort 7"].user = "ops";
    store.settings.show_user_host_in_sidebar = true;
}

// Counts the frames `widget`'s window has finished drawing: "after-paint"
// of its frame clock comes once a frame's content is on the surface, which
// is when the user sees a change, not when our code returns.
class PaintCounter {
public:
    explicit PaintCounter(GtkWidget* widget)
        : clock_(gobj::Ref<GdkFrameClock>::share(gtk_widget_get_frame_clock(widget))),
          receiver_(gobj::Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)))) {
        // The connection goes with the receiver, so with this counter.
        gobj::connect_object(clock_.get(), "after-paint", receiver_.get(), [this](GdkFrameClock*) { ++painted_; });
    }
    PaintCounter(const PaintCounter&) = delete;
    PaintCounter& operator=(const PaintCounter&) = delete;

    int painted() const { return painted_; }
    // Waits for the next frame drawn from now on.
    void wait_next() const {
        const int start = painted_;
        run_until([&] { return painted_ > start; });
    }

private:
    gobj::Ref<GdkFrameClock> clock_;
    gobj::Ref<GObject> receiver_;
    int painted_ = 0;
};

// Lets the toolkit finish what the last change queued (style, layout,
// drawing): a few drawn frames of the widget's window.
inline void settle(GtkWidget* widget, int frames = 3) {
    if (!widget || !gtk_widget_get_mapped(widget)) return;
    PaintCounter counter(widget);
    for (int i = 0; i < frames; ++i) {
        gtk_widget_queue_draw(widget);
        counter.wait_next();
    }
}

// A main window shown over a fresh configuration that holds `relays` relays
// of the shared nested inventory.
struct ShownWindow {
    TempDir dir;
    app::StatePtr state;
    window::WindowPtr w;
    int relays = 0;

    ShownWindow(GtkApplication* application, int initial_relays) : relays(initial_relays) {
        auto opened = store::open_store(config_paths_in(dir.path()));
        if (relays > 0) fill_nested_inventory(opened.store, relays);
        state = app::make_state(std::move(opened.store), {});
        w = window::build_main_window(application, state);
        window::present_main_window(w, false);
        run_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); });
    }

    void settle() const { window_bench::settle(GTK_WIDGET(w->window)); }

    // Gives the window `count` relays of the shared inventory, as an import
    // would, and lets it draw them, so that a benchmark's first iteration
    // does not pay for the change; nothing happens when it holds that many.
    void use_inventory(int count) {
        if (count == relays) return;
        fill_nested_inventory(*state->store.borrow_mut(), count);
        relays = count;
        app::emit_state_event(*state, app::StateEvent::InventoryChanged);
        settle();
    }
};

// The main of a benchmark over one fixture `F` (built from the application)
// that the benchmark functions reach through `slot`.
template <class F>
int run_over_fixture(int argc, char** argv, const char* name, F*& slot) {
    return run_benchmarks(argc, argv, name, [&slot](GtkApplication* application) {
        F f(application);
        slot = &f;
        benchmark::RunSpecifiedBenchmarks();
        slot = nullptr;
        gtk_window_destroy(GTK_WINDOW(f.w->window));
    });
}

}  // namespace window_bench
