/*
 * Loads CSS from a sized string and installs the compat widgets' style once per display, at a
 * priority 100 below the application's so any application sheet overrides it.
 */
#include "ui/compat/css.hpp"

#include "ui/gobj.hpp"

#include <algorithm>
#include <vector>

namespace compat {

void css_load(GtkCssProvider* provider, std::string_view text) {
    gtk_css_provider_load_from_data(provider, text.data(), static_cast<gssize>(text.size()));
}

namespace {
// libadwaita 1.3's banner look, on the named colours so the theme sheet
// recolours it.
constexpr std::string_view COMPAT_CSS = R"css(
banner > revealer > box {
  background-color: mix(@accent_bg_color, @window_bg_color, 0.7);
  color: @window_fg_color;
  padding: 6px 6px 6px 12px;
}
)css";
constexpr guint COMPAT_PRIORITY = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 100;
}  // namespace

void ensure_compat_style(GdkDisplay* display) {
    if (!display) return;
    // Weak entries per thread, so a remembered display is never kept alive by this list; pruning
    // dead ones first keeps the list short.
    thread_local std::vector<gobj::WeakRef<GdkDisplay>> done;
    std::erase_if(done, [](const auto& d) { return !d.alive(); });
    for (const auto& d : done)
        if (d.lock().get() == display) return;
    auto provider = gobj::Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
    css_load(provider.get(), COMPAT_CSS);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()), COMPAT_PRIORITY);
    done.emplace_back(display);
}

}  // namespace compat
