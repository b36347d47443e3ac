#pragma once
// Panes that run a local shell instead of ssh: while a LocalShell lives, a
// stand-in named "ssh" comes first on PATH; it ignores ssh's arguments and
// starts an interactive /bin/sh with the prompt "sh> ". Tests of what panes
// do with their input and their widgets then need no server. Here too: the
// shown main window, and closing it as the user does.

#include "shell_support.hpp"
#include "support/temp_dir.hpp"
#include "ui/window/main_window.hpp"
#include "ui/window/tabs.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <cstdlib>

namespace shell_test {

class LocalShell {
public:
    static constexpr const char* PROMPT = "sh> ";

    LocalShell() {
        const auto ssh = dir_.path() / "ssh";
        spit(ssh, "#!/bin/sh\nPS1='sh> ' exec /bin/sh -i\n");
        std::filesystem::permissions(ssh, std::filesystem::perms::owner_all);
        if (const char* path = std::getenv("PATH")) old_path_ = path;
        const std::string path = dir_.path().string() + (old_path_ ? ":" + *old_path_ : std::string());
        ::setenv("PATH", path.c_str(), 1);
    }
    ~LocalShell() {
        if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    LocalShell(const LocalShell&) = delete;
    LocalShell& operator=(const LocalShell&) = delete;

private:
    TempDir dir_;
    std::optional<std::string> old_path_;
};

// Waiting until the shells of closed panes have exited and been reaped: a
// terminal still waiting for that at process exit would be released during
// the exit itself.
inline bool reaped(const std::vector<terminal::PanePtr>& panes) {
    return run_until([&] {
        for (const auto& pane : panes)
            if (pane->child_pid.get()) return false;
        return true;
    });
}
// The panes of every tab once their shells have started: a pane closed
// while its spawn is still running is only marked, and its shell, held
// here, would then never be hung up.
inline std::vector<terminal::PanePtr> all_panes(const window::MainWindow& w) {
    std::vector<terminal::PanePtr> panes;
    for (const auto& tab : w.tabs.get())
        for (const auto& pane : window::tab_panes(*tab)) panes.push_back(pane);
    EXPECT_TRUE(run_until([&] {
        for (const auto& pane : panes)
            if (!pane->child_pid.get()) return false;
        return true;
    }));
    return panes;
}
// Closes every tab and waits for the shells to be reaped.
inline void close_tabs_and_reap(const window::WindowPtr& w) {
    const auto panes = all_panes(*w);
    auto* view = w->tab_view.get();
    while (adw_tab_view_get_n_pages(view) > 0) adw_tab_view_close_page(view, adw_tab_view_get_nth_page(view, 0));
    EXPECT_TRUE(reaped(panes));
}
// The real main window on `state`, shown; an expectation fails when it is
// not mapped in time.
inline window::WindowPtr shown_main_window(const app::StatePtr& state) {
    auto w = window::build_main_window(application(), state);
    window::present_main_window(w, false);
    EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w->window)); }));
    return w;
}
// Closes the window as the user does, which hangs up its sessions (a bare
// destroy would leave the shells running), and waits for the reaping.
inline void close_and_reap(const window::WindowPtr& w) {
    if (w->phase == window::WindowPhase::Destroyed) return;
    const auto panes = all_panes(*w);
    gtk_window_close(GTK_WINDOW(w->window));
    EXPECT_TRUE(run_until([&] { return w->phase == window::WindowPhase::Destroyed; }));
    EXPECT_TRUE(reaped(panes));
}

}  // namespace shell_test
