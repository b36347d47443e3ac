/*
 * Builds and runs the relay chooser, a popover over the tab area with a search entry and a list of
 * rows: a first row that reopens a relay in a new tab, one row per stored relay, and a hidden
 * ad-hoc row for a typed target. `show_server_chooser` builds the widgets, stores a
 * `ServerChooser` in the window's chooser slot and connects handlers that hold it only weakly.
 * Each search change parses the text as an ad-hoc target, updates the ad-hoc row and refilters the
 * list. Enter or a row activation ends in `choose`, which pops the popover down and passes a relay
 * id to the caller. When the popover closes, the close hook runs once and the popover is
 * unparented on the next idle, which then drops the last strong reference to the chooser.
 */
#include "ui/window/chooser.hpp"

#include "ui/gtypes.hpp"
#include "ui/markup.hpp"
#include "ui/relay_icon.hpp"
#include "ui/window/main_window_private.hpp"
#include "ui/window/tabs.hpp"

#include "base/text.hpp"
#include "core/error.hpp"
#include "core/messages.hpp"
#include "core/store/relays.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace window::chooser {

namespace {

using WeakChooser = std::weak_ptr<ServerChooser>;

// Rows carry their place in `rows` (plus one, so that no mark reads as
// zero): the filter runs once per row on every keystroke, and a search of
// the row list for each would make that quadratic in the relay count.
GQuark row_index_quark() {
    // Being a function-local static, the quark is looked up only on the first call and reused
    // after that.
    static const GQuark quark = g_quark_from_static_string("travena-chooser-row");
    return quark;
}

// Yields null for a null row, for an unmarked row (mark 0, such as the ad-hoc row), for a mark
// past the end, or when the stored row at that index is a different widget. For example, with
// three rows, mark 2 gives `rows[1]` only if that entry holds this very widget.
const ChooserRow* chooser_row_of(const ServerChooser& chooser, GtkListBoxRow* row) {
    if (!row) return nullptr;
    auto mark = GPOINTER_TO_SIZE(g_object_get_qdata(G_OBJECT(row), row_index_quark()));
    if (mark == 0 || mark > chooser.rows.size()) return nullptr;
    const ChooserRow& found = chooser.rows[mark - 1];
    return found.row.get() == row ? &found : nullptr;
}

std::string entry_text(const ServerChooser& chooser) {
    // A null text becomes an empty string, so callers can always compare and search it.
    const char* text = gtk_editable_get_text(GTK_EDITABLE(chooser.search.get()));
    return text ? text : "";
}

std::string query_of(std::string_view text) { return utf8_lower(trim_unicode(text)); }

// Steps by UTF-8 characters rather than by bytes, so multi-byte spaces are found as well. The text
// must be valid UTF-8; `parse_adhoc_target` checks this before calling.
bool has_unicode_space(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (is_unicode_space(g_utf8_get_char(p))) return true;
        p = g_utf8_next_char(p);
    }
    return false;
}

// Letters and letter numbers stand in for the Unicode Alphabetic property;
// the store's own host check decides what is finally kept.
bool host_char_ok(gunichar c) {
    // ':' is let through because a bracketed IPv6 host is checked here without its brackets.
    if (c == '-' || c == '.' || c == ':' || c == '_') return true;
    if (g_unichar_isalpha(c)) return true;
    switch (g_unichar_type(c)) {
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

bool host_ok(std::string_view host) {
    // A host starting with '.' or '-', or ending with '.', is refused before any character is
    // checked.
    if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.') return false;
    const char* p = host.data();
    const char* end = p + host.size();
    while (p < end) {
        if (!host_char_ok(g_utf8_get_char(p))) return false;
        p = g_utf8_next_char(p);
    }
    return true;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // Accepts at most one leading '+' followed only by ASCII digits, so " 22", "-1" and "0x16" are
    // refused. Examples: "+2222" gives 2222, while "0" and "70000" give nothing. A digit run too
    // long for `unsigned` makes `from_chars` report out-of-range, and that case is refused too.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Shown among other text, so the user and host are isolated.
std::string target_text(const Connection& relay) { return shown_target(relay.user, relay.host, relay.port); }

std::string adhoc_name(const AdhocTarget& t) {
    if (!t.user.empty() && t.port == 22) return t.user + "@" + t.host;
    if (!t.user.empty()) return t.user + "@" + t.host + ":" + std::to_string(t.port);
    if (t.port == 22) return t.host;
    return t.host + ":" + std::to_string(t.port);
}

// The ad-hoc row names the target the way the relay made for it is named,
// with the typed user and host isolated.
std::string adhoc_title(const AdhocTarget& t) {
    // The isolated copy is used for display only; the caller's target keeps the raw user and host,
    // which later become the relay's fields.
    AdhocTarget shown = t;
    shown.user = bidi_isolate(t.user);
    shown.host = bidi_isolate(t.host);
    return "Direkt verbinden mit " + adhoc_name(shown);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    // Only ASCII letters are folded, and other bytes must match exactly. The sizes are compared
    // first, so `std::equal` never reads past `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

// The title label is returned so that the ad-hoc row's title can be rewritten on each search
// change.
struct RowParts {
    GtkListBoxRow* row;
    GtkLabel* title;
};

// `margin_y` is 8 on the duplicate and ad-hoc rows and 7 on relay rows. The returned row is not
// yet attached to any list.
RowParts build_row(GtkWidget* image, const std::string& title, const std::string& subtitle, int margin_y) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_top(box, margin_y);
    gtk_widget_set_margin_bottom(box, margin_y);
    gtk_widget_set_margin_start(box, 12);
    gtk_widget_set_margin_end(box, 12);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 18);
    gtk_box_append(GTK_BOX(box), image);

    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_hexpand(texts, TRUE);
    // The texts take the row's width and ellipsize there; they ask for no
    // width of their own, which the popover would grow to.
    GtkWidget* title_label = gtk_label_new(markup::one_line(title).c_str());
    GtkWidget* subtitle_label = gtk_label_new(markup::one_line(subtitle).c_str());
    for (GtkWidget* label : {title_label, subtitle_label}) {
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    }
    gtk_widget_add_css_class(title_label, "heading");
    gtk_widget_add_css_class(subtitle_label, "dim-label");
    gtk_widget_add_css_class(subtitle_label, "caption");
    gtk_box_append(GTK_BOX(texts), title_label);
    gtk_box_append(GTK_BOX(texts), subtitle_label);
    gtk_box_append(GTK_BOX(box), texts);

    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
    return {GTK_LIST_BOX_ROW(row), GTK_LABEL(title_label)};
}

// The relay of the selected tab's focused pane, else the first relay.
std::optional<Connection> duplicate_candidate(const MainWindow& w) {
    // If the focused pane's relay id is no longer in the store, this falls back to the first
    // relay. A copy is returned so the store borrow ends when the function does.
    std::string relay_id;
    if (auto tab = selected_tab(w))
        if (auto pane = focused_pane(*tab)) relay_id = pane->connection_id;
    auto store = w.app->store.borrow();
    if (!relay_id.empty())
        if (const Connection* c = store::connection_by_id(*store, relay_id)) return *c;
    if (!store->connections.empty()) return store->connections.front();
    return std::nullopt;
}

// The ad-hoc row is made the selection only when the text contains '@' or ':'. A plain "db.lan"
// therefore shows the row but leaves the selection alone, so Enter can still prefer a matching
// relay. `search_text` records what this call saw, for `catch_up_with_entry` to compare against.
void on_search_changed(const ChooserPtr& chooser) {
    std::string text = entry_text(*chooser);
    std::optional<AdhocTarget> target = parse_adhoc_target(text);
    GtkWidget* adhoc = GTK_WIDGET(chooser->adhoc_row.get());
    if (!target) {
        gtk_widget_set_visible(adhoc, FALSE);
    } else {
        gtk_label_set_text(chooser->adhoc_title.get(), adhoc_title(*target).c_str());
        gtk_widget_set_visible(adhoc, TRUE);
        if (text.find_first_of("@:") != std::string::npos)
            gtk_list_box_select_row(chooser->list.get(), chooser->adhoc_row.get());
    }
    chooser->adhoc_target = std::move(target);
    chooser->query = query_of(text);
    chooser->search_text = std::move(text);
    // Makes `row_visible` run again for every row with the new query and target.
    gtk_list_box_invalidate_filter(chooser->list.get());
}

// GtkSearchEntry reports a change only after a short delay; an Enter typed
// within it must still act on the text as it stands.
void catch_up_with_entry(const ChooserPtr& chooser) {
    if (entry_text(*chooser) != chooser->search_text) on_search_changed(chooser);
}

// With empty text, Enter opens the selected row or, failing that, the duplicate row. That row's id
// may be absent, in which case `choose` only closes the popover.
void on_enter(const ChooserPtr& chooser) {
    catch_up_with_entry(chooser);
    const std::string q(trim_unicode(entry_text(*chooser)));
    GtkListBoxRow* selected = gtk_list_box_get_selected_row(chooser->list.get());
    if (q.empty()) {
        const ChooserRow* row = chooser_row_of(*chooser, selected);
        if (!row && !chooser->rows.empty()) row = &chooser->rows.front();
        choose(chooser, row ? row->relay_id : std::nullopt);
        return;
    }

    // A failed save would fail again at once: the relay is offered to the
    // store once per Enter, so its error is shown once.
    bool creation_tried = false;
    auto try_adhoc = [&]() -> bool {
        if (!chooser->adhoc_target || creation_tried) return false;
        creation_tried = true;
        auto id = create_adhoc_relay(*chooser, *chooser->adhoc_target);
        if (!id) return false;
        choose(chooser, std::move(id));
        return true;
    };

    if (selected == chooser->adhoc_row.get() && try_adhoc()) return;
    std::vector<std::string> matches = matching_relay_ids(*chooser);
    if ((q.find_first_of("@:") != std::string::npos || matches.empty()) && try_adhoc()) return;
    if (!matches.empty()) {
        choose(chooser, std::move(matches.front()));
        return;
    }
    try_adhoc();
}

void on_row_activated(const ChooserPtr& chooser, GtkListBoxRow* row) {
    // Unlike Enter, each activation of the ad-hoc row tries the save again, so a failing save
    // shows its message each time.
    if (row == chooser->adhoc_row.get()) {
        if (!chooser->adhoc_target) return;
        if (auto id = create_adhoc_relay(*chooser, *chooser->adhoc_target)) choose(chooser, std::move(id));
        return;
    }
    if (const ChooserRow* found = chooser_row_of(*chooser, row)) choose(chooser, found->relay_id);
}

bool row_visible(const ServerChooser* chooser, GtkListBoxRow* row) {
    // A null chooser (the weak reference has expired) or an unknown row leaves the row shown. The
    // duplicate row is never filtered out.
    if (!chooser) return true;
    if (row == chooser->adhoc_row.get()) return chooser->adhoc_target.has_value();
    const ChooserRow* found = chooser_row_of(*chooser, row);
    if (!found || found->is_duplicate_row) return true;
    return chooser->query.empty() || found->search_key.find(chooser->query) != std::string::npos;
}

// Both checks are needed: the ad-hoc row is hidden through its own visibility, while the list
// filter acts through child visibility.
bool row_shown(GtkWidget* row) { return gtk_widget_get_visible(row) && gtk_widget_get_child_visible(row); }

// The entry keeps Down for itself and the list's scroller takes the focus
// instead of a row (GTK 4.8), so without this no row is reached from the
// keyboard: Down moves into the list, onto the selected row when it is
// shown, else onto the first shown one. In the list the arrow keys then move
// the selection and Enter activates the row.
gboolean on_search_key_pressed(const ChooserPtr& chooser, guint keyval, GdkModifierType state) {
    // Only a plain Down is taken. With any modifier, or any other key, FALSE lets the entry handle
    // the key as usual.
    if ((keyval != GDK_KEY_Down && keyval != GDK_KEY_KP_Down) ||
        (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK)))
        return FALSE;
    GtkWidget* target = GTK_WIDGET(gtk_list_box_get_selected_row(chooser->list.get()));
    if (!target || !row_shown(target)) {
        target = gtk_widget_get_first_child(GTK_WIDGET(chooser->list.get()));
        while (target && !(GTK_IS_LIST_BOX_ROW(target) && row_shown(target))) target = gtk_widget_get_next_sibling(target);
    }
    if (!target) return FALSE;
    gtk_widget_grab_focus(target);
    return TRUE;
}

// The lambda's strong copy keeps the chooser, and with it its popover, alive until the idle runs.
// Unparenting there happens outside the "closed" emission. Returning false makes the idle run only
// once.
void unparent_chooser_idle(ChooserPtr chooser) {
    gobj::idle_add([chooser = std::move(chooser)]() mutable {
        GtkWidget* popover = GTK_WIDGET(chooser->popover.get());
        if (popover && gtk_widget_get_parent(popover)) gtk_widget_unparent(popover);
        chooser.reset();
        return false;
    });
}

void on_popover_closed(const ChooserPtr& chooser) {
    // `closed` makes the hook and the unparenting happen at most once. `std::exchange` also
    // releases whatever the hook captured.
    if (chooser->closed) return;
    chooser->closed = true;
    if (auto hook = std::exchange(chooser->close_hook, nullptr)) hook();
    unparent_chooser_idle(chooser);
}

// The handlers hold the chooser weakly: the chooser holds their widgets,
// and the window's slot and then the unparenting idle keep it alive for as
// long as the popover is up.
void connect_handlers(const ChooserPtr& chooser) {
    WeakChooser weak = chooser;
    // Each row test locks its own strong reference. The heap-held weak pointer is freed by the
    // destroy notify when the filter is replaced or the list goes away.
    gtk_list_box_set_filter_func(
        chooser->list.get(),
        [](GtkListBoxRow* row, gpointer data) -> gboolean {
            auto strong = static_cast<WeakChooser*>(data)->lock();
            return row_visible(strong.get(), row);
        },
        new WeakChooser(weak), [](gpointer data) { delete static_cast<WeakChooser*>(data); });
    gobj::connect(chooser->search.get(), "search-changed",
                  [weak](GtkSearchEntry*) {
                      if (auto c = weak.lock()) on_search_changed(c);
                  });
    gobj::connect(chooser->search.get(), "activate", [weak](GtkSearchEntry*) {
        if (auto c = weak.lock()) on_enter(c);
    });
    // The entry's own Escape binding stops the search and swallows the key
    // before the popover would close on it.
    gobj::connect(chooser->search.get(), "stop-search", [weak](GtkSearchEntry*) {
        if (auto c = weak.lock()) gtk_popover_popdown(c->popover.get());
    });
    GtkEventController* keys = gtk_event_controller_key_new();
    // The capture phase lets this controller see Down before the entry's own handling does.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gobj::connect(keys, "key-pressed",
                  [weak](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state) -> gboolean {
                      auto c = weak.lock();
                      return c ? on_search_key_pressed(c, keyval, state) : FALSE;
                  });
    gtk_widget_add_controller(GTK_WIDGET(chooser->search.get()), keys);
    // Up from the top row goes back to typing.
    gobj::connect(chooser->list.get(), "keynav-failed", [weak](GtkWidget*, GtkDirectionType direction) -> gboolean {
        auto c = weak.lock();
        if (!c || direction != GTK_DIR_UP) return FALSE;
        gtk_widget_grab_focus(GTK_WIDGET(c->search.get()));
        return TRUE;
    });
    gobj::connect(chooser->list.get(), "row-activated", [weak](GtkListBox*, GtkListBoxRow* row) {
        if (auto c = weak.lock()) on_row_activated(c, row);
    });
    gobj::connect(chooser->popover.get(), "closed", [weak](GtkPopover*) {
        if (auto c = weak.lock()) on_popover_closed(c);
    });
}

}  // namespace
}  // namespace window::chooser

void window::chooser::show_server_chooser(const WindowPtr& w, std::function<void(std::string)> on_open) {
    // Takes the previous chooser out of the slot before popping it down, so its close hook finds
    // the slot empty and does not count it as superseded.
    if (auto previous = w->chooser.take()) gtk_popover_popdown(previous->popover.get());

    std::optional<Connection> candidate = duplicate_candidate(*w);
    // The relays are copied so that the store borrow ends before any widgets are built.
    std::vector<Connection> relays = w->app->store.borrow()->connections;

    auto chooser = std::make_shared<ServerChooser>();
    chooser->app = w->app;
    chooser->on_chooser_open = std::move(on_open);

    GtkWidget* overlay = GTK_WIDGET(w->tab_overlay.get());
    chooser->popover = gobj::own<GtkPopover>(gtk_popover_new());
    GtkPopover* popover = chooser->popover.get();
    gtk_popover_set_has_arrow(popover, FALSE);
    gtk_popover_set_autohide(popover, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(popover), "server-chooser-popover");
    gtk_widget_set_parent(GTK_WIDGET(popover), overlay);
    // Computed once: the point stays where the chooser opened.
    const GdkRectangle point{std::max(gtk_widget_get_width(overlay), 800) / 2,
                             std::max(gtk_widget_get_height(overlay), 600) / 6, 1, 1};
    gtk_popover_set_pointing_to(popover, &point);
    gtk_popover_set_position(popover, GTK_POS_BOTTOM);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_size_request(content, 400, -1);
    chooser->search = gobj::own<GtkSearchEntry>(gtk_search_entry_new());
    g_object_set(chooser->search.get(), "placeholder-text", "Relais suchen oder [Enter] für Auswahl...", nullptr);
    gtk_box_append(GTK_BOX(content), GTK_WIDGET(chooser->search.get()));

    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 380);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    chooser->list = gobj::own<GtkListBox>(gtk_list_box_new());
    gtk_list_box_set_selection_mode(chooser->list.get(), GTK_SELECTION_SINGLE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), GTK_WIDGET(chooser->list.get()));
    gtk_box_append(GTK_BOX(content), scroller);
    gtk_popover_set_child(popover, content);

    GtkListBox* list = chooser->list.get();
    // One more slot for the duplicate row; the ad-hoc row is not kept in `rows`.
    chooser->rows.reserve(relays.size() + 1);
    auto add_row = [&](RowParts parts, ChooserRow row) {
        // The mark is the size before `push_back` plus one, that is, the new row's index plus one.
        g_object_set_qdata(G_OBJECT(parts.row), row_index_quark(), GSIZE_TO_POINTER(chooser->rows.size() + 1));
        row.row = gobj::own<GtkListBoxRow>(parts.row);
        gtk_list_box_append(list, GTK_WIDGET(parts.row));
        chooser->rows.push_back(std::move(row));
    };

    {
        RowParts parts = candidate ? build_row(gtk_image_new_from_icon_name("media-playlist-repeat-symbolic"),
                                               msg_same_relay(candidate->name),
                                               "Enter drücken für neuen Tab (" + target_text(*candidate) + ")", 8)
                                   : build_row(gtk_image_new_from_icon_name("media-playlist-repeat-symbolic"),
                                               "Neuer Tab", "Standard", 8);
        gtk_widget_add_css_class(GTK_WIDGET(parts.row), "server-chooser-duplicate-row");
        ChooserRow row;
        // When the store holds no relays, the duplicate row has no relay id, and Enter on it just
        // closes the chooser.
        if (candidate) row.relay_id = candidate->id;
        row.is_duplicate_row = true;
        add_row(parts, std::move(row));
    }
    for (const Connection& relay : relays) {
        RowParts parts = build_row(ui::relais_icon(relay.icon), relay.name,
                                   target_text(relay) + " • " + bidi_isolate(relay.group), 7);
        ChooserRow row;
        // The key covers name, host, user and group, so typing a host or a group also finds the
        // relay.
        row.search_key = utf8_lower(relay.name + " " + relay.host + " " + relay.user + " " + relay.group);
        row.relay_id = relay.id;
        add_row(parts, std::move(row));
    }
    {
        RowParts parts = build_row(gtk_image_new_from_icon_name("utilities-terminal-symbolic"), "Direkt verbinden …",
                                   "Enter drücken für SSH-Direktverbindung", 8);
        gtk_widget_add_css_class(GTK_WIDGET(parts.row), "server-chooser-adhoc-row");
        // The row stays hidden until some search text parses as a target. It gets no mark, so
        // `chooser_row_of` never resolves it.
        gtk_widget_set_visible(GTK_WIDGET(parts.row), FALSE);
        chooser->adhoc_row = gobj::own<GtkListBoxRow>(parts.row);
        chooser->adhoc_title = gobj::own<GtkLabel>(parts.title);
        gtk_list_box_append(list, GTK_WIDGET(parts.row));
    }

    connect_handlers(chooser);
    // `rows` always starts with the duplicate row, so there is always a row to select here.
    gtk_list_box_select_row(list, chooser->rows.front().row.get());
    gtk_popover_popup(popover);
    gtk_widget_grab_focus(GTK_WIDGET(chooser->search.get()));

    // A chooser closed after another took the slot leaves slot and focus to
    // the newer one.
    WeakWindow weak_window = w;
    WeakChooser weak_chooser = chooser;
    // The hook passes the close on to the window only while the window exists and its slot is
    // empty or still holds this chooser.
    chooser->close_hook = [weak_window, weak_chooser, hook = chooser_close_hook(w)] {
        auto win = lock(weak_window);
        if (!win) return;
        auto current = win->chooser.get();
        if (current && current != weak_chooser.lock()) return;
        hook();
    };
    // The slot is filled last, after the previous chooser's popdown and this popover's setup.
    w->chooser.set(chooser);
}

std::optional<window::chooser::AdhocTarget> window::chooser::parse_adhoc_target(std::string_view text) {
    // The UTF-8 check comes first because every later step walks the text character by character.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    std::string_view t = trim_unicode(text);
    if (t.empty()) return std::nullopt;
    if (t.size() >= 6 && t.starts_with("ssh://")) t = trim_unicode(t.substr(6));
    else if (t.size() >= 4 && t.starts_with("ssh ")) t = trim_unicode(t.substr(4));
    if (t.empty() || has_unicode_space(t)) return std::nullopt;

    AdhocTarget target;
    std::string_view rest = t;
    // Exactly one '@' is allowed, with text on both sides: "a@b@c", "@host" and "root@" are
    // refused.
    if (auto at = t.find('@'); at != std::string_view::npos) {
        target.user = std::string(t.substr(0, at));
        rest = t.substr(at + 1);
        if (target.user.empty() || rest.empty() || rest.find('@') != std::string_view::npos) return std::nullopt;
    }

    bool explicit_port = false;
    std::string_view host;
    std::optional<std::string_view> port_text;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // Inside brackets the host may contain ':', as in "[::1]:2222", which gives host ::1 and
        // port 2222. Anything after ']' must be ':' followed by a port. "[]" leaves an empty host,
        // which `host_ok` refuses.
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return std::nullopt;
            port_text = after.substr(1);
        }
    } else if (auto colon = rest.find(':'); colon == std::string_view::npos) {
        host = rest;
    } else {
        host = rest.substr(0, colon);
        std::string_view after = rest.substr(colon + 1);
        // Outside brackets only one ':' is allowed, with a host before it and a port after it:
        // "host:" and "a:b:c" are refused.
        if (host.empty() || after.empty() || after.find(':') != std::string_view::npos) return std::nullopt;
        port_text = after;
    }
    if (port_text) {
        auto port = parse_port(*port_text);
        if (!port) return std::nullopt;
        target.port = *port;
        explicit_port = true;
    }
    if (!host_ok(host)) return std::nullopt;
    // A bare word with no '.' or ':', no port and no user is treated as a search, not a target. So
    // "web" gives nothing, while "root@web" gives user root, host web and port 22.
    if (host.find_first_of(".:") == std::string_view::npos && !explicit_port && target.user.empty())
        return std::nullopt;
    target.host = std::string(host);
    return target;
}

// An existing relay is reused when its host matches ignoring ASCII case and its port is the same.
// A typed user must match exactly. With no user typed, a relay with an empty user or the default
// user fits. The first fitting relay in store order wins.
std::optional<std::string> window::chooser::create_adhoc_relay(ServerChooser& chooser, const AdhocTarget& target) {
    app::AppState& state = *chooser.app;
    ConnectionInput input;
    {
        auto store = state.store.borrow();
        const std::string& default_user = store->settings.default_user;
        for (const Connection& relay : store->connections) {
            if (!ascii_iequal(relay.host, target.host) || relay.port != target.port) continue;
            const bool user_fits = target.user.empty() ? relay.user.empty() || relay.user == default_user
                                                       : relay.user == target.user;
            if (user_fits) return relay.id;
        }
        // A new relay goes into the first folder, or into "Server" when there are no folders.
        input.group = store->folders.empty() ? "Server" : store->folders.front();
    }
    input.name = adhoc_name(target);
    input.host = target.host;
    input.port = target.port;
    input.user = target.user;
    input.icon = "server";

    // The read borrow's scope has ended before the mutable borrow is taken here.
    CoreResult<std::string> added;
    {
        auto store = state.store.borrow_mut();
        added = store::add_connection(*store, input);
    }
    // A failed save is reported to the user through the app message, and the caller gets nothing.
    if (!added) {
        app::show_message(state, "Verbindung konnte nicht angelegt werden: " + core_error_display(added.error()));
        return std::nullopt;
    }
    // The event is sent after the mutable borrow has ended.
    app::emit_state_event(state, app::StateEvent::InventoryChanged);
    return *added;
}

std::vector<std::string> window::chooser::matching_relay_ids(const ServerChooser& chooser) {
    // The entry is read again rather than using the stored `query`. After `catch_up_with_entry`
    // the two agree.
    const std::string query = query_of(entry_text(chooser));
    std::vector<std::string> ids;
    // The duplicate row is left out, so every match is an actual relay row, in store order.
    for (const ChooserRow& row : chooser.rows)
        if (!row.is_duplicate_row && row.relay_id && row.search_key.find(query) != std::string::npos)
            ids.push_back(*row.relay_id);
    return ids;
}

void window::chooser::choose(const ChooserPtr& chooser, std::optional<std::string> relay_id) {
    // The popover is popped down before the callback runs, so the callback acts with the chooser
    // already closed.
    gtk_popover_popdown(chooser->popover.get());
    if (relay_id && chooser->on_chooser_open) chooser->on_chooser_open(std::move(*relay_id));
}
