#include "ui/entry/entry.hpp"

#include "ui/gobj.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// The compiled bundle, generated into the build tree from resources/.
extern "C" const unsigned char travena_gresource_data[];
extern "C" const std::size_t travena_gresource_size;

namespace app {

void register_resources() {
    GBytes* bytes = g_bytes_new_static(travena_gresource_data, travena_gresource_size);
    GError* raw = nullptr;
    GResource* resource = g_resource_new_from_data(bytes, &raw);
    g_bytes_unref(bytes);
    if (!resource) {
        gobj::ErrorPtr error(raw);
        std::fprintf(stderr, "GResource registrieren: %s\n", error ? error->message : "");
        std::exit(1);
    }
    g_resources_register(resource);
    g_resource_unref(resource);  // the registry keeps its own reference
}

}  // namespace app
