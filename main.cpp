// Process entry of Travena.

#include "core/askpass/client.hpp"
#include "core/store/store.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

int run_smoke() {
    // A private configuration directory, created exclusively, removed at the end.
    std::string pattern = (std::filesystem::temp_directory_path() / "travena-smoke-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::path dir = pattern;
    int status = 0;
    {
        auto opened = store::open_store(config_paths_in(dir / "travena"));
        if (!std::filesystem::exists(opened.store.paths.connections_file) ||
            !std::filesystem::exists(opened.store.paths.settings_file)) {
            std::fputs("smoke: configuration files were not written\n", stderr);
            status = 1;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (status == 0) std::puts("smoke: ok");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Started by ssh as its askpass program: answer the one prompt and touch
    // nothing else, no configuration and no toolkit.
    if (std::getenv("TRAVENA_ASKPASS_TICKET")) return askpass::askpass_client_main(argc > 1 ? argv[1] : "");

    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--smoke") == 0) return run_smoke();

    auto opened = store::open_store(config_paths());
    for (const auto& warning : opened.warnings) std::fprintf(stderr, "%s\n", load_warning_display(warning).c_str());
    std::printf("Travena: %zu Relais in %zu Ordnern (%s)\n", opened.store.connections.size(),
                opened.store.folders.size(), opened.store.paths.config_dir.c_str());
    return 0;
}
