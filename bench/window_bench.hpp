#pragma once
// The frame of the benchmarks that measure a shown main window: a display
// (without one the executable runs itself again under xvfb-run), a private
// environment, and a registered application with the resource bundle.

#include "ui/app/entry.hpp"

#include "support/temp_dir.hpp"

#include <adwaita.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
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

}  // namespace window_bench
