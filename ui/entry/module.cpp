// The entry point the process looks up after loading the toolkit part of the
// program (see main.cpp).

#include "ui/entry/entry.hpp"

extern "C" __attribute__((visibility("default"))) int travena_app_run(int argc, char** argv) {
    return app::run(argc, argv);
}
