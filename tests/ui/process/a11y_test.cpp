// What a screen reader hears of the running program, read from the AT-SPI
// tree the way Orca reads it: over the accessibility bus, from the outside.

#include "shell_support.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr guint32 ROLE_PUSH_BUTTON = 43;
constexpr int CALL_TIMEOUT_MS = 10000;

struct Accessible {
    std::string bus;
    std::string path;
};

struct Button {
    std::string name;
    std::string description;  // the tooltip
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

    // The push buttons of the application that process `pid` registered.
    std::vector<Button> buttons_of(GPid pid) {
        std::vector<Button> found;
        for (const auto& app : children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}))
            if (process_of(app.bus) == pid) walk(app, 0, found);
        return found;
    }

private:
    explicit A11yBus(gobj::Ref<GDBusConnection> bus) : bus_(std::move(bus)) {}

    GVariant* call(const Accessible& a, const char* iface, const char* method, GVariant* args, const char* type) {
        return g_dbus_connection_call_sync(bus_.get(), a.bus.c_str(), a.path.c_str(), iface, method, args,
                                           G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
                                           nullptr);
    }

    std::vector<Accessible> children(const Accessible& a) {
        std::vector<Accessible> result;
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

    std::string text_property(const Accessible& a, const char* name) {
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

    guint32 role(const Accessible& a) {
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
    void walk(const Accessible& a, int depth, std::vector<Button>& found) {
        if (depth > 64) return;
        if (role(a) == ROLE_PUSH_BUTTON) found.push_back({text_property(a, "Name"), text_property(a, "Description")});
        for (const auto& child : children(a)) walk(child, depth + 1, found);
    }

    gobj::Ref<GDBusConnection> bus_;
};

}  // namespace

// Catches icon-only buttons that a screen reader announces as "GtkImage" (or
// not at all): each of the header's buttons is named by its tooltip.
TEST(Accessibility, HeaderButtonsAreNamedOnTheAccessibilityBus) {
    auto bus = A11yBus::open();
    if (!bus) GTEST_SKIP() << "no accessibility bus in this D-Bus session (at-spi2-core)";

    TempDir home;
    auto launcher = gobj::Ref<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_setenv(launcher.get(), "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "HOME", home.path().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "ADW_DISABLE_PORTAL", "1", TRUE);
    // The tests turn the toolkit's accessibility off for themselves; this
    // program must have it.
    g_subprocess_launcher_unsetenv(launcher.get(), "GTK_A11Y");
    // Under load the toolkit's registration with the accessibility registry
    // can time out with a critical; that is not what this test looks at, and
    // a fatal one would end the program before its buttons could be read.
    g_subprocess_launcher_unsetenv(launcher.get(), "G_DEBUG");
    std::string travena = std::string(TRAVENA_BINARY_DIR) + "/travena";
    auto child = gobj::Ref<GSubprocess>::adopt(
        g_subprocess_launcher_spawn(launcher.get(), nullptr, travena.c_str(), nullptr));
    ASSERT_TRUE(child);
    GPid pid = static_cast<GPid>(std::stoi(g_subprocess_get_identifier(child.get())));

    const std::set<std::string> header = {
        "Seitenleiste ein-/ausblenden (F9)",
        "Horizontal teilen (Ctrl+Shift+E)",
        "Vertikal teilen (Ctrl+Shift+O)",
        "2x2 Raster teilen",
        "Relais verwalten",
        "Einstellungen",
        "Rechte Tab-Seitenleiste ein-/ausblenden",
        "Sperren ist erst mit einem Tresor möglich (Einstellungen › Sicherheit)",
    };
    std::vector<Button> buttons;
    auto all_described = [&] {
        buttons = bus->buttons_of(pid);
        std::set<std::string> described;
        for (const auto& b : buttons) described.insert(b.description);
        return std::includes(described.begin(), described.end(), header.begin(), header.end());
    };
    bool found = shell_test::run_until(all_described, 60s);
    g_subprocess_force_exit(child.get());
    g_subprocess_wait(child.get(), nullptr, nullptr);
    ASSERT_TRUE(found) << "the header's buttons did not appear on the accessibility bus";

    for (const auto& b : buttons) {
        SCOPED_TRACE(b.description);
        EXPECT_FALSE(b.name.empty());
        EXPECT_NE(b.name, "GtkImage");
        if (header.contains(b.description)) {
            EXPECT_EQ(b.name, b.description);
        }
    }
}
