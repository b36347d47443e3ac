#include "ui/compat/prefs_search.hpp"

#include "ui/compat/rows.hpp"
#include "ui/gobj.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

GtkWidget* find_descendant(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (match(child)) return child;
        if (GtkWidget* found = find_descendant(child, match)) return found;
    }
    return nullptr;
}

// The window's own template widgets are the ones it connected a handler of
// `signal` to with itself as the data.
bool has_handler_of(GtkWidget* widget, const char* signal, GType type, gpointer window) {
    const guint id = g_signal_lookup(signal, type);
    return g_signal_handler_find(widget, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), id, 0, nullptr,
                                 nullptr, window) != 0;
}

std::string without_mnemonic(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '_') {
            ++p;
            if (!*p) break;
        }
        out += *p;
    }
    return out;
}

std::string casefold(const char* text) { return gobj::take_string(g_utf8_casefold(text ? text : "", -1)); }

// A markup text as the reader sees it; the text itself when it is no markup.
std::string plain_of_markup(const std::string& markup) {
    char* plain = nullptr;
    if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, &plain, nullptr, nullptr)) return markup;
    return gobj::take_string(plain);
}

// A row's text in the form the query is compared with.
std::string comparable(const char* text, AdwPreferencesRow* row, bool allow_underline) {
    std::string folded = casefold(text);
    if (adw_preferences_row_get_use_markup(row)) folded = plain_of_markup(folded);
    if (allow_underline && adw_preferences_row_get_use_underline(row)) folded = without_mnemonic(folded.c_str());
    return folded;
}

bool matches(AdwPreferencesRow* row, const std::string& terms) {
    if (comparable(adw_preferences_row_get_title(row), row, true).find(terms) != std::string::npos) return true;
    return ADW_IS_ACTION_ROW(row) &&
           comparable(adw_action_row_get_subtitle(ADW_ACTION_ROW(row)), row, false).find(terms) != std::string::npos;
}

bool is_listed(AdwPreferencesRow* row) {
    const char* title = adw_preferences_row_get_title(row);
    return gtk_widget_get_visible(GTK_WIDGET(row)) && title && *title;
}

struct Search {
    gobj::WeakRef<AdwViewStack> pages;
    gobj::WeakRef<GtkEditable> entry;
    gobj::Ref<GListStore> results = gobj::Ref<GListStore>::adopt(g_list_store_new(ADW_TYPE_PREFERENCES_ROW));
};

// The groups of a page (not those inside another group), in order.
void each_group(GtkWidget* widget, const std::function<void(GtkWidget*)>& each) {
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) {
        if (ADW_IS_PREFERENCES_GROUP(c)) each(c);
        else each_group(c, each);
    }
}

// Every listed row of the visible pages, in page and group order: the rows
// of each visible group's own list, the first list in the group.
void collect_rows(AdwViewStack* pages, const std::function<void(AdwPreferencesRow*)>& each) {
    for (GtkWidget* page = gtk_widget_get_first_child(GTK_WIDGET(pages)); page; page = gtk_widget_get_next_sibling(page)) {
        if (!ADW_IS_PREFERENCES_PAGE(page)) continue;
        if (!adw_view_stack_page_get_visible(adw_view_stack_get_page(pages, page))) continue;
        each_group(page, [&](GtkWidget* group) {
            if (!gtk_widget_get_visible(group)) return;
            GtkWidget* list = find_descendant(group, [](GtkWidget* w) { return GTK_IS_LIST_BOX(w); });
            if (!list) return;
            for (GtkWidget* c = gtk_widget_get_first_child(list); c; c = gtk_widget_get_next_sibling(c))
                if (ADW_IS_PREFERENCES_ROW(c) && is_listed(ADW_PREFERENCES_ROW(c))) each(ADW_PREFERENCES_ROW(c));
        });
    }
}

void refresh(Search& search) {
    auto pages = search.pages.lock();
    auto entry = search.entry.lock();
    if (!pages || !entry) return;
    const std::string terms = casefold(gtk_editable_get_text(entry.get()));
    std::vector<gpointer> found;
    collect_rows(pages.get(), [&](AdwPreferencesRow* row) {
        if (matches(row, terms)) found.push_back(row);
    });
    g_list_store_splice(search.results.get(), 0, g_list_model_get_n_items(G_LIST_MODEL(search.results.get())),
                        found.data(), static_cast<guint>(found.size()));
}

int visible_pages(GtkWidget* row) {
    GtkWidget* stack = gtk_widget_get_ancestor(row, ADW_TYPE_VIEW_STACK);
    if (!stack) return 0;
    int n = 0;
    for (GtkWidget* page = gtk_widget_get_first_child(stack); page; page = gtk_widget_get_next_sibling(page))
        if (adw_view_stack_page_get_visible(adw_view_stack_get_page(ADW_VIEW_STACK(stack), page))) ++n;
    return n;
}

std::string escaped(const std::string& text) { return gobj::take_string(g_markup_escape_text(text.c_str(), -1)); }

// Where the row is, as markup. Both titles come as plain text: the page's
// is plain, and the group's getter returns its label's parsed text.
std::string location_markup(GtkWidget* row) {
    GtkWidget* group = gtk_widget_get_ancestor(row, ADW_TYPE_PREFERENCES_GROUP);
    const char* group_title = group ? adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(group)) : nullptr;
    if (group_title && !*group_title) group_title = nullptr;
    GtkWidget* page = group ? gtk_widget_get_ancestor(group, ADW_TYPE_PREFERENCES_PAGE) : nullptr;
    std::string page_title;
    if (page) {
        const char* title = adw_preferences_page_get_title(ADW_PREFERENCES_PAGE(page));
        page_title = adw_preferences_page_get_use_underline(ADW_PREFERENCES_PAGE(page)) ? without_mnemonic(title)
                                                                                         : std::string(title);
    }
    if (group_title) {
        if (visible_pages(row) < 2) return escaped(group_title);
        const std::string shown_page = page_title.empty() ? g_dgettext("libadwaita", "Untitled page") : page_title;
        return escaped(shown_page) + " → " + escaped(group_title);
    }
    return escaped(page_title);
}

GtkWidget* result_row(gpointer item, gpointer) {
    auto* found = ADW_PREFERENCES_ROW(item);
    auto* row = ADW_ACTION_ROW(adw_action_row_new());
    // The found row may show a long text on one line; its result does too.
    compat::one_line_texts(row);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    const bool markup = adw_preferences_row_get_use_markup(found);
    // The markup switch goes first: the texts below are parsed as they arrive.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), markup);
    g_object_bind_property(found, "use-markup", row, "use-markup", G_BINDING_DEFAULT);
    g_object_bind_property(found, "title", row, "title", G_BINDING_SYNC_CREATE);
    g_object_bind_property(found, "use-underline", row, "use-underline", G_BINDING_SYNC_CREATE);
    const std::string where = location_markup(GTK_WIDGET(found));
    adw_action_row_set_subtitle(row, (markup ? where : plain_of_markup(where)).c_str());
    // The window's own activation handler reads these.
    g_object_set_data(G_OBJECT(row), "page", gtk_widget_get_ancestor(GTK_WIDGET(found), ADW_TYPE_PREFERENCES_PAGE));
    g_object_set_data(G_OBJECT(row), "row", found);
    return GTK_WIDGET(row);
}

}  // namespace

void compat::preferences_search_take_over(AdwPreferencesWindow* window) {
    GtkWidget* root = GTK_WIDGET(window);
    GtkWidget* list = find_descendant(root, [window](GtkWidget* w) {
        return GTK_IS_LIST_BOX(w) && has_handler_of(w, "map", GTK_TYPE_WIDGET, window);
    });
    GtkWidget* entry = find_descendant(root, [window](GtkWidget* w) {
        return GTK_IS_SEARCH_ENTRY(w) && has_handler_of(w, "search-changed", GTK_TYPE_SEARCH_ENTRY, window);
    });
    GtkWidget* pages = find_descendant(root, [](GtkWidget* w) { return ADW_IS_VIEW_STACK(w); });
    if (!list || !entry || !pages) {
        g_critical("the preferences window's search widgets were not found");
        return;
    }
    // Its own handlers bind the list to rows built from the texts as markup
    // when the list is shown; the list stays bound to the rows below instead.
    for (const char* signal : {"map", "unmap"})
        g_signal_handlers_block_matched(list, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                        g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, nullptr, nullptr, window);

    auto search = std::make_shared<Search>();
    search->pages.set(ADW_VIEW_STACK(pages));
    search->entry.set(GTK_EDITABLE(entry));
    gtk_list_box_bind_model(GTK_LIST_BOX(list), G_LIST_MODEL(search->results.get()), &result_row, nullptr, nullptr);
    gobj::connect(entry, "search-changed", [search](GtkSearchEntry*) { refresh(*search); });
}
