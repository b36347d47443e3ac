// Process entry of Travena.

#include "core/askpass/client.hpp"
#include "ui/app/entry.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    // Started by ssh as its askpass program: answer the one prompt and touch
    // nothing else, no configuration and no toolkit.
    if (std::getenv("TRAVENA_ASKPASS_TICKET")) return askpass::askpass_client_main(argc > 1 ? argv[1] : "");

    return app::run(argc, argv);
}
