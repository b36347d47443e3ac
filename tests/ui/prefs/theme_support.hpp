/*
 * Records every state event and user message in arrival order, and reads the theme name, themes
 * directory and its entries from the store. A Recorder sees only what happens after it is built,
 * and clear() empties both logs between cases.
 */
#pragma once
// What the theme tests watch on a state: the state events in order and the
// messages (toasts) that reached the user.

#include "shell_support.hpp"

#include "ui/app/state.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace theme_test {

struct Recorder {
    // The callbacks capture these shared pointers, so the vectors outlive the Recorder.
    std::shared_ptr<std::vector<app::StateEvent>> events = std::make_shared<std::vector<app::StateEvent>>();
    std::shared_ptr<std::vector<std::string>> messages = std::make_shared<std::vector<std::string>>();

    explicit Recorder(app::AppState& state) {
        app::subscribe(state, [events = events](app::StateEvent e) { events->push_back(e); });
        app::subscribe_messages(state, [messages = messages](const std::string& text) {
            messages->push_back(text);
            return true;
        });
    }
    void clear() {
        events->clear();
        messages->clear();
    }
};

inline std::string theme_name(app::AppState& state) { return state.store.borrow()->settings.theme_name; }

inline std::filesystem::path themes_dir(app::AppState& state) { return state.store.borrow()->paths.themes_dir; }

inline std::vector<std::filesystem::path> theme_files(app::AppState& state) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // Because of the error_code overload, a missing directory gives an empty list, not an
    // exception. Entries come in filesystem order.
    for (const auto& e : std::filesystem::directory_iterator(themes_dir(state), ec)) files.push_back(e.path());
    return files;
}

}  // namespace theme_test
