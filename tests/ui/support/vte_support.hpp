#pragma once
// Reading what a VteTerminal shows and what its child process got, for tests
// that drive real terminals on the real main loop.

#include "screen.hpp"
#include "shell_support.hpp"

#include <vte/vte.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vte_test {

// Everything the terminal shows, scrollback included, lines joined by "\n".
inline std::string terminal_text(VteTerminal* terminal) {
    char* text = vte_terminal_get_text(terminal, nullptr, nullptr, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The share of the pixels the X server shows over the cells of `text`, in
// the first row on view that holds it, that are near `ink` (the theme's
// foreground): about none for text that is there but cannot be read
// (concealed, drawn in the background's colour). Negative when no row on
// view holds the text, as on a screen that is not shown.
inline double ink_share(VteTerminal* terminal, std::string_view text, const GdkRGBA& ink) {
    GtkWidget* widget = GTK_WIDGET(terminal);
    const auto bounds = screen::screen_bounds(widget);
    if (!bounds) return -1;
    const long first = std::lround(gtk_adjustment_get_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(widget))));
    const long columns = vte_terminal_get_column_count(terminal);
    const long cell_width = vte_terminal_get_char_width(terminal);
    const long cell_height = vte_terminal_get_char_height(terminal);
    for (long row = first; row < first + vte_terminal_get_row_count(terminal); ++row) {
        char* raw = vte_terminal_get_text_range(terminal, row, 0, row, columns - 1, nullptr, nullptr, nullptr);
        const std::string shown = raw ? raw : "";
        g_free(raw);
        const auto at = shown.find(text);
        if (at == std::string::npos) continue;
        // VTE's own padding is one pixel; the share leaves out a rim of two.
        const long column = g_utf8_strlen(shown.data(), static_cast<gssize>(at));
        const long cells = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
        const graphene_rect_t cells_rect = GRAPHENE_RECT_INIT(
            bounds->origin.x + 1 + static_cast<float>(column * cell_width),
            bounds->origin.y + 1 + static_cast<float>((row - first) * cell_height),
            static_cast<float>(cells * cell_width), static_cast<float>(cell_height));
        const int r = static_cast<int>(ink.red * 255), g = static_cast<int>(ink.green * 255),
                  b = static_cast<int>(ink.blue * 255);
        return screen::Shot(gtk_widget_get_display(widget)).share(cells_rect, [&](int pr, int pg, int pb) {
            return std::abs(pr - r) + std::abs(pg - g) + std::abs(pb - b) < 60;
        });
    }
    return -1;
}

// Runs the main loop until the terminal shows `needle` (VTE processes fed
// and received bytes on the loop, not at once); false after the hang limit.
inline bool wait_for_text(VteTerminal* terminal, std::string_view needle,
                          std::chrono::milliseconds deadline = shell_test::HANG_LIMIT) {
    return shell_test::run_until(
        [&] { return terminal_text(terminal).find(needle) != std::string::npos; }, deadline);
}

// Types `command` into the terminal's child until the terminal shows
// `marker`: a remote shell computes the marker, so the echoed command line
// alone does not match, and the command goes again every 3 s, since input
// that arrives before the session is open may be dropped. False after the
// hang limit.
inline bool answers(VteTerminal* terminal, const std::string& command, std::string_view marker) {
    auto next_type = std::chrono::steady_clock::now();
    return shell_test::run_until([&] {
        if (std::chrono::steady_clock::now() >= next_type) {
            vte_terminal_feed_child(terminal, command.data(), static_cast<gssize>(command.size()));
            next_type = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        }
        return terminal_text(terminal).find(marker) != std::string::npos;
    });
}

// The environment a live process started with, in its own order.
inline std::vector<std::string> process_environ(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string raw = ss.str();
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        entries.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// The values of `name` in an environment, in order (more than one is a fault).
inline std::vector<std::string> values_of(const std::vector<std::string>& environ, std::string_view name) {
    std::vector<std::string> values;
    for (const auto& entry : environ)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            values.push_back(entry.substr(name.size() + 1));
    return values;
}

// A window showing the widget, so the terminal is realized and processes
// its input on the loop as in the program.
class ShowWindow {
public:
    explicit ShowWindow(GtkWidget* child) {
        window_ = gobj::Ref<GtkWindow>::share(GTK_WINDOW(gtk_window_new()));
        gtk_window_set_default_size(window_.get(), 640, 400);
        gtk_window_set_child(window_.get(), child);
        gtk_window_present(window_.get());
    }
    ~ShowWindow() {
        gtk_window_set_child(window_.get(), nullptr);
        gtk_window_destroy(window_.get());
    }
    ShowWindow(const ShowWindow&) = delete;
    ShowWindow& operator=(const ShowWindow&) = delete;
    GtkWindow* get() const { return window_.get(); }

private:
    gobj::Ref<GtkWindow> window_;
};

}  // namespace vte_test
