/*
 * Looks a path up among the registered GResources and returns its bytes as an owned copy.
 */
#include "core/storage/embedded_resource.h"

#include <gio/gio.h>

namespace pelora {

std::optional<std::string> embeddedResource(std::string_view path) {
    GBytes* bytes =
        g_resources_lookup_data(std::string(path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        return std::nullopt;
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The explicit size keeps zero bytes; GLib may give null data for empty content.
    std::string content(data ? data : "", size);
    g_bytes_unref(bytes);
    return content;
}

}  // namespace pelora
