/*
 * Finds where a widget sits on the X screen and reads back what the X server shows there.
 * screen_bounds adds three offsets: the widget's bounds within its native, the native's surface
 * transform, and the X surface's position on the root window. Shot reads the root window in one
 * GetImage and keeps it for share() to count against such a rectangle.
 */
#include "screen.hpp"

// Xlib's macros (None, Status, Bool) stay in this file.
#include <gdk/x11/gdkx.h>

std::optional<graphene_rect_t> screen::screen_bounds(GtkWidget* widget) {
    GtkNative* native = gtk_widget_get_native(widget);
    if (!native || !gtk_widget_get_mapped(widget)) return std::nullopt;
    GdkSurface* surface = gtk_native_get_surface(native);
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, GTK_WIDGET(native), &bounds)) return std::nullopt;
    double sx = 0, sy = 0;
    // Without this offset from the native's coordinates to its surface's, the rectangle would be
    // shifted by that much.
    gtk_native_get_surface_transform(native, &sx, &sy);
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), 0, 0, &x, &y,
                          &child);
    bounds.origin.x += static_cast<float>(x + sx);
    bounds.origin.y += static_cast<float>(y + sy);
    return bounds;
}

screen::Shot::Shot(GdkDisplay* gdk_display) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    XWindowAttributes root{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(root.width),
                              static_cast<unsigned>(root.height), AllPlanes, ZPixmap);
    // When the read fails, width and height stay 0, so x1 and y1 in share() clamp to 0 and every
    // share is 0.
    if (!image) return;
    width_ = root.width;
    height_ = root.height;
    pixels_.resize(static_cast<std::size_t>(width_) * height_);
    for (int j = 0; j < height_; ++j)
        for (int i = 0; i < width_; ++i)
            pixels_[static_cast<std::size_t>(j) * width_ + i] = static_cast<std::uint32_t>(XGetPixel(image, i, j)) & 0xffffff;
    XDestroyImage(image);
}
