#pragma once
// The record a dialog's handlers share, and its save wiring. A dialog
// declares only its own fields next to a DialogRecord and writes its steps;
// the record holds the dialog, its error label and the window it was opened
// on weakly, so neither a closed dialog nor the window under it is kept
// alive by a handler, and a step that finds any of them gone does nothing.
//
// The window matters most: the preferences window is destroyed by dropping
// the toolkit's reference, and anything else holding it keeps it (and so
// every dialog presented on it) alive after it was closed. Deferred steps
// for a window (a question's answer, an operation waiting behind the vault
// gate) hold it weakly for the same reason, through for_window.

#include "ui/app/state.hpp"
#include "ui/cell.hpp"
#include "ui/dialogs/frame.hpp"
#include "ui/gobj.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

typedef struct _AdwEntryRow AdwEntryRow;

namespace dialogs {

// The parts of a dialog for one step, all alive.
struct OpenDialog {
    gobj::Ref<GtkWindow> host;
    gobj::Ref<GtkWindow> dialog;
    gobj::Ref<GtkLabel> error;
};

struct DialogRecord {
    app::StatePtr app;
    gobj::WeakRef<GtkWindow> host;
    gobj::WeakRef<GtkWindow> dialog;
    gobj::WeakRef<GtkLabel> error;

    static DialogRecord of(const app::StatePtr& app, GtkWindow* host, const DialogFrame& frame, GtkLabel* error) {
        return {.app = app,
                .host = gobj::WeakRef<GtkWindow>(host),
                .dialog = gobj::WeakRef<GtkWindow>(GTK_WINDOW(frame.dialog)),
                .error = gobj::WeakRef<GtkLabel>(error)};
    }

    // The dialog's parts and the given widgets of its own, or nothing when
    // any of them is gone.
    template <typename... T>
    std::optional<std::tuple<OpenDialog, gobj::Ref<T>...>> open(const gobj::WeakRef<T>&... widgets) const {
        OpenDialog parts{host.lock(), dialog.lock(), error.lock()};
        if (!parts.host || !parts.dialog || !parts.error) return std::nullopt;
        std::tuple<OpenDialog, gobj::Ref<T>...> all{std::move(parts), widgets.lock()...};
        bool alive = true;
        std::apply([&](const OpenDialog&, const auto&... refs) { alive = (static_cast<bool>(refs) && ...); }, all);
        if (!alive) return std::nullopt;
        return all;
    }
};

// OK runs `submit`, and so does Enter in each of `rows`.
void connect_submit(const DialogFrame& frame, std::initializer_list<AdwEntryRow*> rows, std::function<void()> submit);

// The save handler of a dialog whose save may wait for the vault; dropped on
// "closed", which releases the handler and the cell together.
using SaveAction = std::shared_ptr<std::function<void()>>;
using SaveActionCell = std::shared_ptr<ui::Cell<SaveAction>>;
void submit_on_enter(const SaveActionCell& cell);

// A step deferred for `window`: it runs `step(window, args...)` only while
// the window lives, and holds it weakly until then.
template <typename F>
auto for_window(GtkWindow* window, F step) {
    return [weak = gobj::weak(window), step = std::move(step)](auto&&... args) {
        if (auto w = weak.lock()) step(w.get(), std::forward<decltype(args)>(args)...);
    };
}

}  // namespace dialogs
