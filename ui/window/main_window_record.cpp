/*
 * Checks each step of the main window's phase, printing both phase names to standard error and
 * aborting on a step back, and hands out a weakly held record only until its window is destroyed.
 */
#include "ui/window/main_window_record.hpp"

#include <cstdio>
#include <cstdlib>

namespace window {

namespace {

const char* phase_name(WindowPhase phase) {
    switch (phase) {
    case WindowPhase::Built: return "Built";
    case WindowPhase::Shown: return "Shown";
    case WindowPhase::Closing: return "Closing";
    case WindowPhase::Destroyed: return "Destroyed";
    }
    return "?";
}

}  // namespace

void advance_phase(MainWindow& w, WindowPhase next) {
    // A second close request while closing is harmless; every other step
    // must go forward.
    bool allowed = next > w.phase || (next == WindowPhase::Closing && w.phase == WindowPhase::Closing);
    // A repeat of any phase but Closing counts as a step back: Shown to Shown aborts.
    if (!allowed) {
        std::fprintf(stderr, "Interner Fehler: Hauptfenster von %s nach %s\n", phase_name(w.phase), phase_name(next));
        std::abort();
    }
    w.phase = next;
}

WindowPtr lock(const WeakWindow& weak) {
    auto w = weak.lock();
    // A record still held elsewhere but already Destroyed also gives null.
    if (!w || w->phase == WindowPhase::Destroyed) return nullptr;
    return w;
}

}  // namespace window
