/*
 * Builds the design preferences page. Each font, effect, cursor, tab and pane row writes one
 * Settings field through app setters, with numbers rounded to the precision stored. The theme
 * group keeps its state in a shared ThemeSection owned by its handlers, and refresh_theme_section
 * keeps the combo, preview, subtitle and delete button in step with that state. A refreshing flag
 * stops the section's own combo updates from writing back, and the focus-colour row uses an
 * updating flag for the same purpose. ThemesChanged events from elsewhere rebuild the combo model.
 */
#include "ui/prefs/design.hpp"

#include "ui/compat/choosers.hpp"
#include "ui/compat/rows.hpp"
#include "ui/gtypes.hpp"
#include "ui/markup.hpp"
#include "ui/prefs/rows.hpp"
#include "ui/prefs/theme_download.hpp"
#include "ui/prefs/theme_import.hpp"
#include "ui/theme_css.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace {

using prefs::design::ThemeSection;

// Each entry pairs a shown label with its stored value, and a combo index is the array index.
// build_design_page selects item 0 (Regular) when the stored value is not listed.
constexpr std::array<std::pair<const char*, const char*>, 4> FONT_WEIGHTS{{
    {"Regular", "regular"},
    {"Medium", "medium"},
    {"Semibold", "semibold"},
    {"Bold", "bold"},
}};

// The item order differs from the enumeration's: IBEAM is item 3.
constexpr std::array<std::pair<const char*, CursorShape>, 4> CURSOR_SHAPES{{
    {"Block", CursorShape::BLOCK},
    {"Dicker Unterstrich (MS-DOS)", CursorShape::MSDOS},
    {"Unterstrich", CursorShape::UNDERLINE},
    {"I-Balken", CursorShape::IBEAM},
}};

// Spin values carry floating-point noise, so only two decimals are kept. For example, 1.236 gives
// round(123.6) = 124, which stores 1.24.
double round_to_hundredths(double v) { return std::round(v * 100.0) / 100.0; }

// The value is rounded first and then clamped to the uint32 range, so the cast cannot overflow.
// For example, -3.4 stores 0.
std::uint32_t round_to_u32(double v) {
    const double r = std::round(v);
    return static_cast<std::uint32_t>(std::clamp(r, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

std::function<void(bool)> store_bool(const app::StatePtr& state, bool Settings::*field) {
    return app::setting_setter(state, field);
}

std::function<void(double)> store_hundredths(const app::StatePtr& state, double Settings::*field) {
    return [state, field](double v) { app::set_setting(*state, field, round_to_hundredths(v)); };
}

std::function<void(double)> store_u32(const app::StatePtr& state, std::uint32_t Settings::*field) {
    return [state, field](double v) { app::set_setting(*state, field, round_to_u32(v)); };
}

// Only ASCII letters are folded; every other byte, including UTF-8, must match exactly. Views of
// different sizes return false at once.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return fold(x) == fold(y);
           });
}

// Lists every family the widget's font map knows and compares names case-insensitively. The array
// is freed with g_free; the family objects in it belong to the map.
bool family_installed(GtkWidget* widget, std::string_view family) {
    PangoFontMap* map = pango_context_get_font_map(gtk_widget_get_pango_context(widget));
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) found = ascii_iequal(pango_font_family_get_name(families[i]), family);
    g_free(families);
    return found;
}

GtkWidget* group(AdwPreferencesPage* page, const char* title, const char* description) {
    GtkWidget* g = adw_preferences_group_new();
    // The title is escaped as well, so a character such as & in a fixed title is shown as written.
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(g), markup::escape(title).c_str());
    if (description) markup::set_group_description(ADW_PREFERENCES_GROUP(g), description);
    adw_preferences_page_add(page, ADW_PREFERENCES_GROUP(g));
    return g;
}

// Taking a gpointer lets any row type be passed without a cast at each call site.
void add(GtkWidget* g, gpointer row) { adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), GTK_WIDGET(row)); }

GtkWidget* action_row(const char* name, const char* title) {
    GtkWidget* row = adw_action_row_new();
    // Markup is turned off before the title is set, so the title is shown literally.
    markup::plain_row(ADW_PREFERENCES_ROW(row));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    if (name) gtk_widget_set_name(row, name);
    return row;
}

// Returns early if the row is gone, if the button has no description or family, or if that family
// is already stored. Choosing the stored family again therefore writes nothing.
void on_font_chosen(GtkWidget* button, const gobj::WeakRef<AdwActionRow>& weak_row, const app::StatePtr& state) {
    auto row = weak_row.lock();
    if (!row) return;
    compat::FontDesc desc = compat::font_button_get_font_desc(button);
    const char* family = desc ? pango_font_description_get_family(desc.get()) : nullptr;
    if (!family) return;
    if (state->store.borrow()->settings.font_family == family) return;
    app::set_setting(*state, &Settings::font_family, std::string(family));
    // The subtitle changes only after the new family has been stored.
    adw_action_row_set_subtitle(row.get(), family);
}

GtkWidget* font_row(const app::StatePtr& state, const std::string& family) {
    GtkWidget* row = action_row("pref-font", "Schriftart");
    // The stored family can be any text from the settings, so one_line flattens and caps it before
    // it becomes the subtitle.
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), markup::one_line(family).c_str());
    compat::one_line_texts(ADW_ACTION_ROW(row));
    GtkWidget* button = compat::font_dialog_button_new();
    compat::font_button_set_family_level(button);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    // A family that is not installed stays the row's subtitle; the button
    // keeps its own default rather than showing a substitute as chosen.
    if (family_installed(button, family)) {
        // A bare family string parses into a description that sets only its family.
        PangoFontDescription* desc = pango_font_description_from_string(family.c_str());
        compat::font_button_set_font_desc(button, desc);
        pango_font_description_free(desc);
    }
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), button);
    // The handler is connected after the initial font is set, so setting up the row does not call
    // on_font_chosen.
    gobj::connect(button, "notify::font-desc",
                  [weak = gobj::weak(ADW_ACTION_ROW(row)), state](GObject* b, GParamSpec*) {
                      on_font_chosen(GTK_WIDGET(b), weak, state);
                  });
    return row;
}

std::string rgba_to_hex(const GdkRGBA& c) {
    auto byte = [](float f) {
        const double v = std::round(std::clamp(double(f), 0.0, 1.0) * 255.0);
        return static_cast<unsigned>(std::clamp(v, 0.0, 255.0));
    };
    // Eight bytes hold "#", six hex digits and the terminating NUL.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue));
    return buf;
}

// The shared flag is raised around a change made in code, so on_focus_color_picked ignores it and
// does not store the accent as a chosen colour.
void set_button_color(GtkWidget* button, const std::shared_ptr<bool>& updating, const GdkRGBA& rgba) {
    *updating = true;
    compat::color_button_set_rgba(button, rgba);
    *updating = false;
}

// A colour is stored as #rrggbb. An empty string, written by the reset button, means the border
// follows the theme's accent.
void on_focus_color_picked(GtkWidget* button, const std::shared_ptr<bool>& updating, const app::StatePtr& state) {
    if (*updating) return;
    const std::string hex = rgba_to_hex(compat::color_button_get_rgba(button));
    if (app::set_setting(*state, &Settings::pane_focus_color, hex)) theme_css::apply(*state);
}

// First shows the current accent in the button under the updating flag, so no hex value is stored.
// Then it clears the setting, and the border follows the accent from then on.
void on_focus_color_reset(const gobj::WeakRef<GtkWidget>& weak_button, const std::shared_ptr<bool>& updating,
                          const app::StatePtr& state) {
    auto button = weak_button.lock();
    if (!button) return;
    set_button_color(button.get(), updating, theme_css::active_accent_rgba(*state));
    if (app::set_setting(*state, &Settings::pane_focus_color, std::string())) theme_css::apply(*state);
}

void on_focus_color_event(GtkWidget* button, app::StateEvent event, const std::shared_ptr<bool>& updating,
                          const app::StatePtr& state) {
    // The button tracks the accent only while no colour is stored. On any settings change, such as
    // a new theme, it is repainted with the accent in effect.
    if (event != app::StateEvent::SettingsChanged) return;
    if (!state->store.borrow()->settings.pane_focus_color.empty()) return;
    set_button_color(button, updating, theme_css::active_accent_rgba(*state));
}

GtkWidget* focus_color_row(const app::StatePtr& state, const Settings& s, GtkWidget* border_row) {
    GtkWidget* row = action_row("pref-focus-color", "Rahmenfarbe");
    GtkWidget* reset = gtk_button_new();
    gtk_widget_set_name(reset, "pref-focus-color-reset");
    gtk_widget_add_css_class(reset, "flat");
    gtk_widget_set_tooltip_text(reset, "Akzentfarbe des Themes");
    gtk_widget_set_valign(reset, GTK_ALIGN_CENTER);
    // Ellipsizing the label at 24 characters stops it from widening the row.
    GtkWidget* label = gtk_label_new("Akzentfarbe des Themes");
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 24);
    gtk_button_set_child(GTK_BUTTON(reset), label);

    GtkWidget* button = compat::color_dialog_button_new();
    gtk_widget_set_name(button, "pref-focus-color-button");
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    GdkRGBA initial{};
    // An empty or unparsable stored colour falls back to the theme's accent, which matches what an
    // empty setting means.
    if (!gdk_rgba_parse(&initial, s.pane_focus_color.c_str())) initial = theme_css::active_accent_rgba(*state);
    compat::color_button_set_rgba(button, initial);

    adw_action_row_add_suffix(ADW_ACTION_ROW(row), reset);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
    // The row is greyed out while the border switch is off. SYNC_CREATE applies the switch's
    // current state straight away.
    g_object_bind_property(border_row, "active", row, "sensitive", G_BINDING_SYNC_CREATE);

    // A single flag on the heap is shared by the three handlers below, all of which outlive this
    // function.
    auto updating = std::make_shared<bool>(false);
    gobj::connect(button, "notify::rgba", [updating, state](GObject* b, GParamSpec*) {
        on_focus_color_picked(GTK_WIDGET(b), updating, state);
    });
    // The colour button is captured weakly, so the reset does nothing once that button is gone.
    gobj::connect(reset, "clicked", [weak = gobj::weak(button), updating, state](GtkButton*) {
        on_focus_color_reset(weak, updating, state);
    });
    app::subscribe_while_alive(state, button, [updating, state](GtkWidget* b, app::StateEvent event) {
        on_focus_color_event(b, event, updating, state);
    });
    return row;
}

// Ignores selections made by refresh_theme_section itself and positions beyond the name list. The
// theme is stored with SettingsEvent::None, and SettingsChanged is emitted by hand only after the
// section has been refreshed. refresh_theme_section(false) keeps the model and updates only the
// selection, preview, subtitle and delete button.
void on_theme_selected(const std::shared_ptr<ThemeSection>& section) {
    if (*section->refreshing) return;
    auto combo = section->combo.lock();
    if (!combo) return;
    const guint position = adw_combo_row_get_selected(combo.get());
    // The position can lie beyond the names, for example GTK_INVALID_LIST_POSITION when nothing is
    // selected.
    if (position >= section->names->size()) return;
    const std::string name = (*section->names)[position];
    if (!app::set_setting(*section->app, &Settings::theme_name, name, {app::SettingsEvent::None})) return;
    prefs::design::refresh_theme_section(*section, false);
    app::emit_state_event(*section->app, app::StateEvent::SettingsChanged);
    theme_css::apply(*section->app);
}

GtkWidget* theme_button(const char* name, const char* label, const char* tooltip) {
    GtkWidget* b = gtk_button_new_with_label(label);
    gtk_widget_set_name(b, name);
    gtk_widget_set_tooltip_text(b, tooltip);
    gtk_widget_set_valign(b, GTK_ALIGN_CENTER);
    return b;
}

void build_theme_group(AdwPreferencesPage* page, const app::StatePtr& state) {
    GtkWidget* g = group(page, "Farbschema", "Eingebaute Themes oder eigene aus Gogh-kompatiblen Dateien");

    GtkWidget* combo = adw_combo_row_new();
    markup::plain_row(ADW_PREFERENCES_ROW(combo));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(combo), "Aktives Theme");
    gtk_widget_set_name(combo, "pref-theme");
    // The expression reads each GtkStringObject's string, which is what the combo displays for
    // each item.
    adw_combo_row_set_expression(ADW_COMBO_ROW(combo),
                                 gtk_property_expression_new(GTK_TYPE_STRING_OBJECT, nullptr, "string"));
    add(g, combo);

    GtkWidget* preview_row = action_row("theme-preview-row", "Vorschau");
    add(g, preview_row);

    // The section is shared by the combo handler, the ThemesChanged subscription and, through its
    // preview slot, the draw function.
    auto section = std::make_shared<ThemeSection>();
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(card, "card");
    gtk_widget_add_css_class(card, "theme-preview");
    gtk_widget_set_margin_bottom(card, 12);
    // Hiding overflow clips the drawing to the card's rounded corners.
    gtk_widget_set_overflow(card, GTK_OVERFLOW_HIDDEN);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_name(area, "theme-preview");
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), 72);
    gtk_widget_set_hexpand(area, TRUE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(area), GTK_ACCESSIBLE_PROPERTY_LABEL, "Vorschau der Terminalfarben",
                                   -1);
    using Slot = std::shared_ptr<std::optional<theme::Theme>>;
    // The draw function gets its own heap copy of the shared preview slot, and the destroy notify
    // deletes that copy along with the area. refresh_theme_section writes the shown theme into the
    // slot and then queues a redraw.
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area),
        [](GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
            const auto& slot = *static_cast<Slot*>(data);
            // An empty slot draws nothing.
            if (*slot) prefs::design::draw_theme_preview(**slot, cr, width, height);
        },
        new Slot(section->preview), [](gpointer data) { delete static_cast<Slot*>(data); });
    gtk_box_append(GTK_BOX(card), area);
    add(g, card);

    GtkWidget* manage = action_row(nullptr, "Themes verwalten");
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* import_file = theme_button("theme-import-file", "Datei …", "Theme aus einer Datei importieren");
    GtkWidget* import_url = theme_button("theme-import-url", "Gogh / URL …", "Theme per Gogh-Name oder URL laden");
    GtkWidget* del = theme_button("theme-delete", "Löschen", "Ausgewähltes eigenes Theme löschen");
    gtk_widget_add_css_class(del, "destructive-action");
    // The button stays hidden until refresh_theme_section finds that the shown theme has a file
    // path.
    gtk_widget_set_visible(del, FALSE);
    gtk_box_append(GTK_BOX(buttons), import_file);
    gtk_box_append(GTK_BOX(buttons), import_url);
    gtk_box_append(GTK_BOX(buttons), del);
    adw_action_row_add_suffix(ADW_ACTION_ROW(manage), buttons);
    add(g, manage);

    section->app = state;
    section->combo.set(ADW_COMBO_ROW(combo));
    section->preview_row.set(ADW_ACTION_ROW(preview_row));
    section->delete_button.set(del);
    section->area.set(area);
    // The first refresh builds the model and selection before notify::selected is connected, so
    // building the group cannot trigger on_theme_selected.
    prefs::design::refresh_theme_section(*section, true);
    gobj::connect(combo, "notify::selected", [section](GObject*, GParamSpec*) { on_theme_selected(section); });
    app::subscribe_while_alive(state, g, [section](GtkWidget*, app::StateEvent event) {
        // Only ThemesChanged rebuilds the model; the subscription ignores every other event.
        if (event == app::StateEvent::ThemesChanged) prefs::design::refresh_theme_section(*section, true);
    });
    gobj::connect(import_file, "clicked", [state](GtkButton* b) { prefs::design::on_theme_file_clicked(b, state); });
    gobj::connect(import_url, "clicked", [state](GtkButton* b) { prefs::design::on_theme_url_clicked(b, state); });
    gobj::connect(del, "clicked", [state](GtkButton* b) { prefs::design::on_theme_delete_clicked(b, state); });
}

// Theme channels run from 0 to 255, while cairo takes values from 0 to 1.
void set_source(cairo_t* cr, theme::Rgba c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

}  // namespace

// The cell size is one sixteenth of the width less 20 px, capped at 24. For example, width 244
// gives 14, and width 500 gives 30, capped to 24. With sixteen colours, the row then ends at least
// 10 px before the right edge.
double prefs::design::palette_cell_size(int width) { return std::min((width - 20) * 0.0625, 24.0); }

// Paints the background, then two foreground bars, a cursor block after the shorter bar, a faint
// border, and the palette as a row of cells along the bottom.
void prefs::design::draw_theme_preview(const theme::Theme& t, cairo_t* cr, int width, int height) {
    const double w = width;
    const double h = height;
    set_source(cr, t.bg);
    cairo_paint(cr);
    set_source(cr, t.fg);
    cairo_rectangle(cr, 10, 10, w * 0.35, 6);
    cairo_fill(cr);
    cairo_rectangle(cr, 10, 22, w * 0.2, 6);
    cairo_fill(cr);
    set_source(cr, t.cursor);
    // The second bar ends at 10 + w*0.2, so the cursor starts 6 px after it.
    cairo_rectangle(cr, w * 0.2 + 16, 20, 8, 10);
    cairo_fill(cr);
    set_source(cr, t.fg, 0.35);
    cairo_set_line_width(cr, 2);
    // The rectangle is inset by 1 px, so the 2 px line, which is centred on the path, lies fully
    // inside the area.
    cairo_rectangle(cr, 1, 1, w - 2, h - 2);
    cairo_stroke(cr);
    const double c = palette_cell_size(width);
    for (std::size_t i = 0; i < t.palette.size(); ++i) {
        set_source(cr, t.palette[i]);
        // Cells sit 8 px above the bottom edge, and a width of c-2 leaves a 2 px gap between
        // neighbours.
        cairo_rectangle(cr, 10 + double(i) * c, h - c - 8, c - 2, c);
        cairo_fill(cr);
    }
}

// Reloads the theme set and works out the selection, and rebuilds the combo model only when asked.
// It then updates the subtitle, the delete button, the preview slot and the stored names, and
// queues a redraw. refreshing is raised only around the combo changes, so on_theme_selected
// ignores them.
void prefs::design::refresh_theme_section(ThemeSection& section, bool rebuild_model) {
    const theme::ThemeSet set = theme_css::load_theme_set(*section.app);
    std::vector<std::string> names = theme::theme_names(set);
    const std::string chosen = section.app->store.borrow()->settings.theme_name;
    // A choice that names no theme selects the theme in effect (the
    // fallback), not whatever happens to be first in the list.
    const theme::Theme& in_effect = theme::theme_by_name(set, chosen);
    const auto found = std::find(names.begin(), names.end(), in_effect.name);
    // If the fallback's name is missing from the list, the index becomes 0; the code further down
    // deals with an empty list.
    const guint index = found == names.end() ? 0 : guint(found - names.begin());

    if (auto combo = section.combo.lock()) {
        *section.refreshing = true;
        if (rebuild_model) {
            // A theme file may name its theme with up to a megabyte of text;
            // the combo shows each name as one bounded line, while the
            // selection goes by position in the full names.
            std::vector<std::string> shown_names;
            shown_names.reserve(names.size());
            for (const auto& n : names) shown_names.push_back(markup::one_line(n));
            std::vector<const char*> strings;
            for (const auto& n : shown_names) strings.push_back(n.c_str());
            strings.push_back(nullptr);
            auto model = gobj::Ref<GtkStringList>::adopt(gtk_string_list_new(strings.data()));
            adw_combo_row_set_model(combo.get(), G_LIST_MODEL(model.get()));
        }
        // The selection is set only when it differs, which avoids a needless notify::selected.
        if (adw_combo_row_get_selected(combo.get()) != index) adw_combo_row_set_selected(combo.get(), index);
        *section.refreshing = false;
    }

    // With no names at all, index 0 is out of range, so the fallback theme is looked up directly.
    const theme::Theme& shown = index < names.size() ? theme::theme_by_name(set, names[index])
                                                     : theme::theme_by_name(set, theme::FALLBACK_THEME_NAME);
    if (auto row = section.preview_row.lock()) {
        const std::string subtitle = "Hintergrund " + theme::color_to_hex(shown.bg) + " · Vordergrund " +
                                     theme::color_to_hex(shown.fg) + " · Cursor " + theme::color_to_hex(shown.cursor);
        adw_action_row_set_subtitle(row.get(), subtitle.c_str());
    }
    // The button is shown only for a theme that was loaded from a file.
    if (auto del = section.delete_button.lock()) gtk_widget_set_visible(del.get(), shown.path.has_value());
    *section.preview = shown;
    *section.names = std::move(names);
    // The redraw picks up the theme just written into the shared slot.
    if (auto area = section.area.lock()) gtk_widget_queue_draw(area.get());
}

AdwPreferencesPage* prefs::design::build_design_page(const app::StatePtr& state) {
    // The settings are copied, so the initial values stay fixed while the rows below are built and
    // wired to setters.
    const Settings s = state->store.borrow()->settings;
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());

    GtkWidget* fonts = group(page, "Schrift und Abstände", nullptr);
    add(fonts, font_row(state, s.font_family));
    // The range is 8 to 36 in steps of 1 with no decimals, and store_u32 rounds the spin value to
    // a whole number.
    add(fonts, prefs::spin_row("pref-font-size", "Schriftgröße", "", s.font_size, 8, 36, 1, 0,
                               store_u32(state, &Settings::font_size)));
    guint weight = 0;
    std::vector<std::string> weight_items;
    for (guint i = 0; i < FONT_WEIGHTS.size(); ++i) {
        weight_items.emplace_back(FONT_WEIGHTS[i].first);
        // A stored weight that is not in the table leaves index 0.
        if (s.font_weight == FONT_WEIGHTS[i].second) weight = i;
    }
    add(fonts, prefs::combo_row("pref-font-weight", "Schriftschnitt", "Strichstärke der Terminalschrift", weight_items,
                                weight, [state](std::uint32_t i) {
                                    // Indices beyond the table are ignored, so nothing is stored
                                    // for them.
                                    if (i >= FONT_WEIGHTS.size()) return;
                                    app::set_setting(*state, &Settings::font_weight,
                                                     std::string(FONT_WEIGHTS[i].second));
                                }));
    // Steps of 0.05 with two decimals; store_hundredths keeps the stored value to those two
    // decimals.
    add(fonts, prefs::spin_row("pref-line-height", "Zeilenhöhe", "Vertikale Zellenhöhe des Terminals (Standard 1,20)",
                               s.line_height, 1.0, 2.5, 0.05, 2, store_hundredths(state, &Settings::line_height)));
    add(fonts,
        prefs::spin_row("pref-cell-width", "Zellenbreite", "Horizontale Zeichenbreite des Terminals (Standard 1,00)",
                        s.cell_width, 0.8, 1.5, 0.05, 2, store_hundredths(state, &Settings::cell_width)));
    add(fonts, prefs::spin_row("pref-padding", "Innenabstand", "Abstand zwischen Terminalinhalt und Rand in Pixeln",
                               s.padding, 0, 64, 1, 0, store_u32(state, &Settings::padding)));
    add(fonts, prefs::switch_row("pref-scrollbar", "Scrollbar anzeigen", "Vertikale Bildlaufleiste am Terminal",
                                 s.show_scrollbar, store_bool(state, &Settings::show_scrollbar)));

    GtkWidget* effects = group(page, "Ricing & Effekte", "Hintergrund-Transparenz, Unschärfe und Statusleiste");
    add(effects, prefs::spin_row("pref-bg-opacity", "Hintergrund-Deckkraft",
                                 "Transparenz des Terminalhintergrunds (Standard 0,98)", s.background_opacity, 0.3, 1.0,
                                 0.02, 2, store_hundredths(state, &Settings::background_opacity)));
    add(effects, prefs::switch_row("pref-bg-blur", "Hintergrund-Blur (Vibrancy)",
                                   "Milchglas-Unschärfe hinter transparenten Terminals", s.background_blur,
                                   store_bool(state, &Settings::background_blur)));
    add(effects, prefs::switch_row("pref-statusbar", "Statusleiste anzeigen",
                                   "Zeigt aktives Relais, Theme und Schriftart am unteren Fensterrand",
                                   s.show_statusbar, store_bool(state, &Settings::show_statusbar)));

    GtkWidget* cursor = group(page, "Cursor und Zeichensatz", nullptr);
    add(cursor, prefs::switch_row("pref-cursor-blink", "Cursor blinkt", "", s.cursor_blink,
                                  store_bool(state, &Settings::cursor_blink)));
    add(cursor, prefs::switch_row("pref-cursor-pulse", "Weiches Cursor-Pulsieren",
                                  "Sanftes Ein- und Ausblenden statt hartem Blinken", s.cursor_pulse,
                                  store_bool(state, &Settings::cursor_pulse)));
    guint shape = 0;
    std::vector<std::string> shape_items;
    for (guint i = 0; i < CURSOR_SHAPES.size(); ++i) {
        shape_items.emplace_back(CURSOR_SHAPES[i].first);
        // As with the weights, a stored shape that is not listed selects item 0, Block.
        if (s.cursor_shape == CURSOR_SHAPES[i].second) shape = i;
    }
    add(cursor, prefs::combo_row("pref-cursor-shape", "Cursor-Form", "", shape_items, shape, [state](std::uint32_t i) {
            if (i >= CURSOR_SHAPES.size()) return;
            app::set_setting(*state, &Settings::cursor_shape, CURSOR_SHAPES[i].second);
        }));
    add(cursor,
        prefs::switch_row("pref-utf8", "UTF-8 erzwingen", "Setzt LANG und LC_ALL auf C.UTF-8 für neue Sitzungen",
                          s.utf8_support, store_bool(state, &Settings::utf8_support)));

    GtkWidget* tabs = group(page, "Tab-Leiste", "Position der horizontalen Tabs oder vertikale Tab-Liste");
    // A boolean switch maps onto a string field: on stores "bottom" and off stores "top". Any
    // stored value other than "bottom" shows as off.
    add(tabs, prefs::switch_row("pref-tabs-bottom", "Tabs unten", "Zeigt die Tab-Leiste unter dem Terminal",
                                s.tabs_position == "bottom", [state](bool on) {
                                    app::set_setting(*state, &Settings::tabs_position,
                                                     std::string(on ? "bottom" : "top"));
                                }));
    add(tabs, prefs::switch_row("pref-tabs-right", "Tabs rechts",
                                "Zeigt geöffnete Sitzungen als Liste am rechten Fensterrand", s.tabs_sidebar_right,
                                store_bool(state, &Settings::tabs_sidebar_right)));

    GtkWidget* panes = group(page, "Bereiche", nullptr);
    add(panes,
        prefs::spin_row("pref-inactive-dim", "Deckkraft inaktiver Bereiche",
                        "Abdunkeln nicht fokussierter Split-Bereiche (1,00 = aus, Standard 0,85)", s.inactive_pane_dim,
                        0.5, 1.0, 0.05, 2, store_hundredths(state, &Settings::inactive_pane_dim)));
    // The switch is kept in a variable because focus_color_row binds its row's sensitivity to it.
    TravenaSwitchRow* border = prefs::switch_row("pref-focus-border", "Rahmen um den aktiven Bereich",
                                                 "Markiert den fokussierten Bereich, wenn ein Tab geteilt ist",
                                                 s.pane_focus_border, [state](bool on) {
                                                     // The CSS is applied again only when set_setting
                                                     // returns true.
                                                     if (app::set_setting(*state, &Settings::pane_focus_border, on))
                                                         theme_css::apply(*state);
                                                 });
    add(panes, border);
    add(panes, focus_color_row(state, s, GTK_WIDGET(border)));

    // The theme group is built last, so it sits at the bottom of the page.
    build_theme_group(page, state);
    return page;
}
