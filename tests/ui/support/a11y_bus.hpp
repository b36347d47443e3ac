#pragma once
// Reads the AT-SPI tree the way a screen reader does: over the accessibility
// bus, from the outside. A test process reading its own tree must do it
// from another thread (tree_of_self) while the main loop answers.

#include "shell_support.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace a11y_test {

// AT-SPI role numbers (atspi-constants.h) the tests look for.
inline constexpr guint32 ROLE_PUSH_BUTTON = 43;

struct Node {
    std::string name;
    std::string description;  // the tooltip, for GTK widgets
    int depth = 0;
    guint32 role = 0;
};

class A11yBus {
public:
    // None when the session has no accessibility bus (no at-spi2-core).
    static std::optional<A11yBus> open() {
        auto session = gobj::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!session) return std::nullopt;
        GVariant* reply = g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                      "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr);
        if (!reply) return std::nullopt;
        const char* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        auto bus = gobj::Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        g_variant_unref(reply);
        if (!bus) return std::nullopt;
        return A11yBus(std::move(bus));
    }

    // Every accessible of the applications that process `pid` registered,
    // depth first.
    std::vector<Node> tree_of(GPid pid) {
        std::vector<Node> found;
        for (const auto& app : children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
            if (process_of(app.bus) == pid) walk(app, 0, found);
        return found;
    }

private:
    static constexpr int CALL_TIMEOUT_MS = 10000;
    struct Ref {
        std::string bus;
        std::string path;
    };

    explicit A11yBus(gobj::Ref<GDBusConnection> bus) : bus_(std::move(bus)) {}

    GVariant* call(const Ref& a, const char* iface, const char* method, GVariant* args, const char* type) {
        return g_dbus_connection_call_sync(bus_.get(), a.bus.c_str(), a.path.c_str(), iface, method, args,
                                           G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
                                           nullptr);
    }

    std::vector<Ref> children(const Ref& a) {
        std::vector<Ref> result;
        GVariant* reply = call(a, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
        if (!reply) return result;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(so))", &iter);
        const char* bus = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_loop(iter, "(&s&o)", &bus, &path)) result.push_back({bus, path});
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return result;
    }

    std::string text_property(const Ref& a, const char* name) {
        GVariant* reply = call(a, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.a11y.atspi.Accessible", name), "(v)");
        if (!reply) return {};
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string text;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    guint32 role(const Ref& a) {
        GVariant* reply = call(a, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
        guint32 r = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &r);
            g_variant_unref(reply);
        }
        return r;
    }

    GPid process_of(const std::string& bus_name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr);
        guint32 pid = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &pid);
            g_variant_unref(reply);
        }
        return static_cast<GPid>(pid);
    }

    // Bounded: a widget tree deeper than this is a fault of its own.
    void walk(const Ref& a, int depth, std::vector<Node>& found) {
        if (depth > 64) return;
        found.push_back({text_property(a, "Name"), text_property(a, "Description"), depth, role(a)});
        for (const auto& child : children(a)) walk(child, depth + 1, found);
    }

    gobj::Ref<GDBusConnection> bus_;
};

// This process's own tree, read on another thread while the main loop runs
// and answers the reader; none when there is no accessibility bus or the
// read hangs.
inline std::optional<std::vector<Node>> tree_of_self() {
    auto reading = std::async(std::launch::async, []() -> std::optional<std::vector<Node>> {
        auto bus = A11yBus::open();
        if (!bus) return std::nullopt;
        return bus->tree_of(::getpid());
    });
    if (!shell_test::run_until(
            [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(120)))
        return std::nullopt;
    return reading.get();
}

}  // namespace a11y_test
