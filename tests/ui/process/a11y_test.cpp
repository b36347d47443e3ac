// What a screen reader hears of the running program, read from the AT-SPI
// tree the way Orca reads it: over the accessibility bus, from the outside.

#include "a11y_bus.hpp"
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

// The push buttons among the accessibles of the program running as `pid`.
std::vector<a11y_test::Node> buttons_of(a11y_test::A11yBus& bus, GPid pid) {
    std::vector<a11y_test::Node> buttons;
    for (auto& node : bus.tree_of(pid))
        if (node.role == a11y_test::ROLE_PUSH_BUTTON) buttons.push_back(std::move(node));
    return buttons;
}

}  // namespace

// Catches icon-only buttons that a screen reader announces as "GtkImage" (or
// not at all): each of the header's buttons is named by its tooltip.
TEST(Accessibility, HeaderButtonsAreNamedOnTheAccessibilityBus) {
    auto bus = a11y_test::A11yBus::open();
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
        "Horizontal teilen (Ctrl+%)",
        "Vertikal teilen (Ctrl+\")",
        "2x2 Raster teilen",
        "Relais verwalten",
        "Einstellungen",
        "Rechte Tab-Seitenleiste ein-/ausblenden",
        "Sperren ist erst mit einem Tresor möglich (Einstellungen › Sicherheit)",
    };
    std::vector<a11y_test::Node> buttons;
    auto all_described = [&] {
        buttons = buttons_of(*bus, pid);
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
