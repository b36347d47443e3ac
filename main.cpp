// Process entry of Travena.
//
// The executable links only the toolkit-free core, so that ssh's askpass
// program (this same executable) starts without loading GTK, libadwaita and
// VTE: that alone costs several times the whole askpass exchange. The
// application itself lives in a module, loaded only in application mode; the
// module carries its own copy of the core, and the executable exports nothing.

#include "core/askpass/client.hpp"
#include "base/files.hpp"
#include "core/error.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* MODULE_FILE = "libtravena-ui.so";

// The module's place is fixed relative to the executable's own directory:
// first where the install rules put it (TRAVENA_UI_MODULE_DIR, from the
// configured bin and lib directories), then next to the executable as in the
// build tree. Only these two: neither the library search path nor the
// current directory may choose the code this process runs.
std::filesystem::path find_module(const std::filesystem::path& own_dir) {
    const std::filesystem::path candidates[] = {own_dir / TRAVENA_UI_MODULE_DIR / MODULE_FILE, own_dir / MODULE_FILE};
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal();
    }
    return {};
}

int run_application(int argc, char** argv) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "travena: eigenes Programm nicht gefunden: %s\n", os_error_text(ec.value()).c_str());
        return 1;
    }
    const auto module = find_module(self.parent_path());
    if (module.empty()) {
        std::fprintf(stderr, "travena: Programmteil %s weder in %s noch in %s gefunden\n", MODULE_FILE,
                     (self.parent_path() / TRAVENA_UI_MODULE_DIR).lexically_normal().c_str(),
                     self.parent_path().c_str());
        return 1;
    }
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
