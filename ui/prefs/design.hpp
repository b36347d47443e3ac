#pragma once
// The terminal's look: fonts, spacing, cursor, opacity, focus styling and themes.

#include "ui/app/state.hpp"
#include "ui/gobj.hpp"

#include "core/theme.hpp"

#include <adwaita.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace prefs::design {

AdwPreferencesPage* build_design_page(const app::StatePtr& state);

// What the theme handlers of one page share. The widgets are held weakly: the
// section lives in their own handlers.
struct ThemeSection {
    app::StatePtr app;
    // Set while the page itself changes the combo's model or selection.
    std::shared_ptr<bool> refreshing = std::make_shared<bool>(false);
    gobj::WeakRef<AdwComboRow> combo;
    gobj::WeakRef<AdwActionRow> preview_row;
    gobj::WeakRef<GtkWidget> delete_button;
    gobj::WeakRef<GtkWidget> area;
    std::shared_ptr<std::optional<theme::Theme>> preview = std::make_shared<std::optional<theme::Theme>>();
    // The full names of the combo's items, in its order.
    std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
};

// Lists the themes anew (a new model when asked), selects the theme in effect
// and shows it in the preview.
void refresh_theme_section(ThemeSection& section, bool rebuild_model);
void draw_theme_preview(const theme::Theme& theme, cairo_t* cr, int width, int height);
// The side of one palette cell of the preview for an area of that width.
double palette_cell_size(int width);

}  // namespace prefs::design
