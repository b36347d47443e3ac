#include "ui/entry/entry.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

// Generated from resources/ by glib-compile-resources as C; gio.h comes first
// so that the header adds only the bundle's own functions to the C block.
extern "C" {
#include "travena_resources.h"
}

namespace app {

void register_resources() {
    // A second registration would queue the same static bundle twice; the
    // test environments run their set-up once per repetition.
    if (travena_get_resource()) return;
    travena_register_resource();
    // GLib reads the bundle on first use and drops one it cannot read
    // without a word; asking for it here reads it, so that a broken bundle
    // ends the process before any window looks for its style sheet.
    if (!travena_get_resource()) {
        std::fprintf(stderr, "GResource registrieren: das eingebettete Ressourcenbündel ist unlesbar\n");
        std::exit(1);
    }
}

}  // namespace app
