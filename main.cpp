// Process entry of Travena.
//
// The executable links only the toolkit-free core, so that ssh's askpass
// program (this same executable) starts without loading GTK, libadwaita and
// VTE: that alone costs several times the whole askpass exchange. The
// application itself lives in a module next to the executable, loaded only
// in application mode; it takes the core from the executable.

#include "core/askpass/client.hpp"
#include "base/files.hpp"
#include "core/error.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

int run_application(int argc, char** argv) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "travena: eigenes Programm nicht gefunden: %s\n", os_error_text(ec.value()).c_str());
        return 1;
    }
    const auto module = self.parent_path() / "libtravena-ui.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "travena: %s\n", ::dlerror());
        return 1;
    }
    using Run = int (*)(int, char**);
    auto run = reinterpret_cast<Run>(::dlsym(handle, "travena_app_run"));
    if (!run) {
        std::fprintf(stderr, "travena: %s\n", ::dlerror());
        return 1;
    }
    // The module stays loaded until the process ends: toolkit types it
    // registered cannot be unloaded.
    return run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // Started by ssh as its askpass program: answer the one prompt and touch
    // nothing else, no configuration and no toolkit.
    if (std::getenv("TRAVENA_ASKPASS_TICKET")) return askpass::askpass_client_main(argc > 1 ? argv[1] : "");

    return run_application(argc, argv);
}
