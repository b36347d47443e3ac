#pragma once
// Switch and spin rows for libadwaita 1.2, which lacks AdwSwitchRow and
// AdwSpinRow (1.4): action rows with a switch or a spin button as suffix.
// The switch row has the property "active", the spin row "value" and
// "digits"; each notifies once per change, whether the user or code made it.

#include <adwaita.h>

G_BEGIN_DECLS
#define TRAVENA_TYPE_SWITCH_ROW (travena_switch_row_get_type())
G_DECLARE_FINAL_TYPE(TravenaSwitchRow, travena_switch_row, TRAVENA, SWITCH_ROW, AdwActionRow)
#define TRAVENA_TYPE_SPIN_ROW (travena_spin_row_get_type())
G_DECLARE_FINAL_TYPE(TravenaSpinRow, travena_spin_row, TRAVENA, SPIN_ROW, AdwActionRow)
G_END_DECLS

namespace compat {

TravenaSwitchRow* switch_row_new();
bool switch_row_get_active(TravenaSwitchRow* row);
void switch_row_set_active(TravenaSwitchRow* row, bool active);

// The number of digits follows the step, as in gtk_spin_button_new_with_range.
TravenaSpinRow* spin_row_new_with_range(double min, double max, double step);
double spin_row_get_value(TravenaSpinRow* row);
void spin_row_set_value(TravenaSpinRow* row, double value);
void spin_row_set_digits(TravenaSpinRow* row, unsigned digits);
GtkSpinButton* spin_row_get_spin_button(TravenaSpinRow* row);

// AdwActionRow's "subtitle-selectable" (1.3): the subtitle can be selected
// and copied.
void action_row_set_subtitle_selectable(AdwActionRow* row, bool selectable);

// Shows the row's title and subtitle on one ellipsized line each, so a long
// text neither widens the window nor wraps into a tall row. Call it before
// the row gets its prefixes and suffixes: it unwraps every label it finds in
// the row. For an expander row, pass its header row.
void one_line_texts(AdwActionRow* row);

// A password row whose show-text button is out of the Tab chain, so Tab
// goes from field to field.
AdwPasswordEntryRow* password_row_new();

}  // namespace compat
