#include "core/icons.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using icons::IconChoice;

struct LookupCase {
    std::string key;
    IconChoice choice;
};

// Catches keys not trimmed or lower-cased before the lookup, a shared row
// giving the wrong label, and labels of unknown keys not built from the key
// as given (blanks kept, full upper-casing of the first character).
TEST(Icons, LookupByKey) {
    const LookupCase cases[] = {
        {"", {"Relais / Server", "network-server-symbolic", 0xF233}},
        {"server", {"Relais / Server", "network-server-symbolic", 0xF233}},
        {"  Ubuntu  ", {"Ubuntu", "distro-ubuntu-symbolic", 0xF31B}},
        {"UBUNTU", {"Ubuntu", "distro-ubuntu-symbolic", 0xF31B}},
        {"hp", {"HPE (Enterprise)", "vendor-hpe-symbolic", 0xF233}},
        {"ubiquiti", {"UniFi (Ubiquiti)", "vendor-unifi-symbolic", 0xF012F}},
        {"Apple", {"macOS (Apple)", "os-apple-symbolic", 0xF179}},
        {"pfsense", {"pfSense (Netgate)", "vendor-pfsense-symbolic", 0xF3ED}},
        {"mint", {"Mint", "network-server-symbolic", 0xF233}},
        {"mINT", {"Mint", "network-server-symbolic", 0xF233}},
        {" mint", {" mint", "network-server-symbolic", 0xF233}},
        {"   ", {"   ", "network-server-symbolic", 0xF233}},
        {"ßrouter", {"SSrouter", "network-server-symbolic", 0xF233}},
        {"ÉCOLE", {"École", "network-server-symbolic", 0xF233}},
    };
    for (const auto& c : cases) EXPECT_EQ(icons::icon_for_key(c.key), c.choice) << "'" << c.key << "'";
}

// Catches a catalogue edit that breaks its shape: keys that are not unique or
// not lower case, or a change in the number of distinct icons.
TEST(Icons, CatalogueShape) {
    std::set<std::string_view> keys;
    std::set<std::string_view> names;
    for (const auto& row : icons::CATALOGUE) {
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        for (char c : row.key) EXPECT_TRUE(c >= 'a' && c <= 'z') << row.key;
        EXPECT_TRUE(row.icon.ends_with("-symbolic")) << row.icon;
        names.insert(row.icon);
    }
    EXPECT_EQ(icons::CATALOGUE.size(), 38u);
    EXPECT_EQ(names.size(), 35u);
    EXPECT_EQ(icons::CATALOGUE[10].key, "server");
}

// Collects the elements of an SVG document; fails on malformed XML.
struct SvgScan {
    bool root_is_svg = false;
    int elements = 0;
    std::set<std::string> element_names;
    std::set<std::string> fills;
    bool stroked = false;
};

void on_start(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values, gpointer data,
              GError**) {
    auto* scan = static_cast<SvgScan*>(data);
    if (scan->elements++ == 0) scan->root_is_svg = std::string(element) == "svg";
    scan->element_names.insert(element);
    for (int i = 0; names[i]; ++i) {
        const std::string attribute = names[i];
        if (attribute == "fill") scan->fills.insert(values[i]);
        if (attribute.starts_with("stroke") || attribute == "style") scan->stroked = true;
    }
}

// Catches an icon named by the catalogue or the window but missing from the
// resource folder or the bundle list, a malformed SVG that the toolkit would
// fail to load, and drawing the toolkit does not recolour: GTK 4 paints the
// foreground colour into the fill of rect, circle and path only, so other
// elements, strokes, inline styles and other fill colours would stay black.
TEST(Icons, EveryIconHasASymbolicSvgInTheBundle) {
    const fs::path dir = fs::path(TRAVENA_SOURCE_DIR) / "resources" / "icons";
    const std::string bundle = slurp(fs::path(TRAVENA_SOURCE_DIR) / "resources" / "travena.gresource.xml");
    std::set<std::string> wanted = {"view-split-horizontal-symbolic", "view-split-vertical-symbolic",
                                    "view-split-grid-symbolic"};
    for (const auto& row : icons::CATALOGUE) wanted.insert(std::string(row.icon));
    ASSERT_EQ(wanted.size(), 38u);

    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(dir)) present.insert(entry.path().stem().string());
    EXPECT_EQ(present, wanted);

    for (const auto& name : wanted) {
        const fs::path file = dir / (name + ".svg");
        EXPECT_NE(bundle.find("<file alias=\"icons/scalable/actions/" + name + ".svg\">icons/" + name + ".svg</file>"),
                  std::string::npos)
            << name;
        const std::string text = slurp(file);
        SvgScan scan;
        GMarkupParser parser{on_start, nullptr, nullptr, nullptr, nullptr};
        GMarkupParseContext* context = g_markup_parse_context_new(&parser, static_cast<GMarkupParseFlags>(0), &scan, nullptr);
        GError* error = nullptr;
        bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), &error) &&
                  g_markup_parse_context_end_parse(context, &error);
        EXPECT_TRUE(ok) << name << ": " << (error ? error->message : "");
        g_clear_error(&error);
        g_markup_parse_context_free(context);
        EXPECT_TRUE(scan.root_is_svg) << name;
        EXPECT_GT(scan.elements, 1) << name;
        for (const auto& fill : scan.fills) EXPECT_TRUE(fill == "#000" || fill == "#000000") << name << " uses " << fill;
        for (const auto& element : scan.element_names) {
            EXPECT_TRUE(element == "svg" || element == "g" || element == "path" || element == "rect" || element == "circle")
                << name << " uses <" << element << ">";
        }
        EXPECT_FALSE(scan.stroked) << name;
    }
}

}  // namespace
