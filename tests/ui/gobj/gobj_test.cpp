#include "shell_support.hpp"

#include "ui/gobj.hpp"
#include "ui/gtypes.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>

using namespace std::chrono_literals;
using shell_test::run_until;

namespace {

struct Mismatch {
    const char* what;
    std::function<void()> connect;
    const char* expected;  // in the abort message
};

// Whether the main context still holds the source.
bool attached(GSource* source) { return source && !g_source_is_destroyed(source); }

}  // namespace

// Catches a handler whose parameter list or result does not fit its signal
// being connected anyway, which is undefined behaviour once the signal runs.
TEST(CheckedConnectDeathTest, MismatchedHandlerAbortsNamingTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Mismatch cases[] = {
        {"one parameter too many", [] {
             gobj::connect(gtk_button_new(), "clicked", [](GtkButton*, int) {});
         }, "Parameterzahl.*clicked"},
        {"the instance left out", [] { gobj::connect(gtk_button_new(), "clicked", [] {}); }, "Parameterzahl.*clicked"},
        {"void for a gboolean signal", [] {
             gobj::connect(gtk_window_new(), "close-request", [](GtkWindow*) {});
         }, "Rückgabetyp.*close-request"},
        {"bool for a gboolean signal", [] {
             gobj::connect(gtk_window_new(), "close-request", [](GtkWindow*) { return false; });
         }, "gboolean.*close-request"},
        {"a value for a void signal", [] {
             gobj::connect(gtk_button_new(), "clicked", [](GtkButton*) -> gboolean { return TRUE; });
         }, "Rückgabetyp.*clicked"},
        {"a detailed signal with too few parameters", [] {
             gobj::connect(gtk_button_new(), "notify::label", [](GObject*) {});
         }, "Parameterzahl.*notify::label"},
        {"an unknown signal", [] { gobj::connect(gtk_button_new(), "klicked", [](GtkButton*) {}); }, "klicked"},
        {"an int where a double comes", [] {
             gobj::connect(gtk_gesture_click_new(), "pressed", [](GtkGestureClick*, int, int, double) {});
         }, "Parametertyp.*pressed"},
        {"a pointer where an int comes", [] {
             gobj::connect(gtk_gesture_click_new(), "pressed", [](GtkGestureClick*, gpointer, double, double) {});
         }, "Parametertyp.*pressed"},
        {"a bool where a gboolean comes", [] {
             gobj::connect(gtk_switch_new(), "state-set", [](GtkSwitch*, bool) -> gboolean { return FALSE; });
         }, "Parametertyp.*state-set"},
        {"a double where flags come", [] {
             gobj::connect(gtk_event_controller_key_new(), "key-pressed",
                           [](GtkEventControllerKey*, guint, guint, double) -> gboolean { return FALSE; });
         }, "Parametertyp.*key-pressed"},
        {"an int where a string comes", [] {
             gobj::connect(gtk_entry_buffer_new(nullptr, 0), "inserted-text",
                           [](GtkEntryBuffer*, guint, int, guint) {});
         }, "Parametertyp.*inserted-text"},
        {"the instance as a number", [] {
             gobj::connect(gtk_button_new(), "clicked", [](gsize) {});
         }, "Instanz.*clicked"},
        {"connect_object checks as well", [] {
             GtkWidget* receiver = gtk_label_new("");
             gobj::connect_object(gtk_button_new(), "clicked", G_OBJECT(receiver), [](GtkButton*, int) {});
         }, "Parameterzahl.*clicked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.connect(), c.expected);
    }
}

// Catches the check refusing handlers that do fit, or a fitting handler not
// being called with the signal's arguments.
TEST(CheckedConnect, FittingHandlersRun) {
    auto button = gobj::Ref<GtkWidget>::adopt(gtk_button_new_with_label("a"));
    int clicked = 0;
    std::string label;
    gobj::connect(button.get(), "clicked", [&](GtkButton*) { ++clicked; });
    gobj::connect(button.get(), "notify::label", [&](GObject* object, GParamSpec*) {
        label = gtk_button_get_label(GTK_BUTTON(object));
    });
    g_signal_emit_by_name(button.get(), "clicked");
    gtk_button_set_label(GTK_BUTTON(button.get()), "b");
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(label, "b");

    // Every kind of parameter the check tells apart, in one signal each.
    auto click = gobj::Ref<GtkGesture>::adopt(gtk_gesture_click_new());
    gobj::connect(click.get(), "pressed", [](GtkGestureClick*, int, double, double) {});
    auto keys = gobj::Ref<GtkEventController>::adopt(gtk_event_controller_key_new());
    gobj::connect(keys.get(), "key-pressed",
                  [](GtkEventControllerKey*, guint, guint, GdkModifierType) -> gboolean { return FALSE; });
    auto toggle = gobj::Ref<GtkWidget>::adopt(gtk_switch_new());
    gobj::connect(toggle.get(), "state-set", [](GtkSwitch*, gboolean) -> gboolean { return FALSE; });
    auto buffer = gobj::Ref<GtkEntryBuffer>::adopt(gtk_entry_buffer_new(nullptr, 0));
    std::string inserted;
    gobj::connect(buffer.get(), "inserted-text",
                  [&](GtkEntryBuffer*, guint, const char* chars, guint) { inserted = chars; });
    gtk_entry_buffer_insert_text(buffer.get(), 0, "xy", -1);
    EXPECT_EQ(inserted, "xy");

    auto window = gtk_window_new();
    gobj::connect(window, "close-request", [](GtkWindow*) -> gboolean { return TRUE; });
    gboolean stopped = FALSE;
    g_signal_emit_by_name(window, "close-request", &stopped);
    EXPECT_TRUE(stopped);
    gtk_window_destroy(GTK_WINDOW(window));
}

// Catches a cast to a type the object is not, which would go on with a
// pointer of the wrong layout.
TEST(CheckedCastDeathTest, WrongTypeAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto label = gobj::Ref<GtkWidget>::adopt(gtk_label_new("x"));
    EXPECT_EQ(label.as<GtkLabel>(), reinterpret_cast<GtkLabel*>(label.get()));
    EXPECT_NE(label.as<GtkWidget>(), nullptr);
    EXPECT_EQ(gobj::Ref<GtkWidget>().as<GtkButton>(), nullptr);  // null passes
    EXPECT_DEATH(label.as<GtkButton>(), "falscher Typ: GtkButton");
    EXPECT_DEATH(gobj::own<GtkBox>(gtk_label_new("y")), "falscher Typ: GtkBox");
}

// Catches an owner that leaves its source running after it is destroyed or
// assigned over, or that removes a source it no longer owns.
TEST(Source, RemovedWithItsOwner) {
    auto counter = std::make_shared<int>(0);
    GSource* first = nullptr;
    GSource* second = nullptr;
    {
        gobj::Source owner = gobj::timeout(10, [counter] { return ++*counter, true; });
        first = g_source_ref(owner.get());
        EXPECT_TRUE(owner.active());

        // Move-assigning replaces and removes the first source.
        owner = gobj::timeout_seconds(3600, [counter] { return true; });
        second = g_source_ref(owner.get());
        EXPECT_FALSE(attached(first));
        EXPECT_TRUE(attached(second));

        // A moved-from owner removes nothing.
        gobj::Source taken = std::move(owner);
        { gobj::Source gone = std::move(owner); }
        EXPECT_TRUE(attached(second));
        EXPECT_TRUE(taken.active());
    }
    EXPECT_FALSE(attached(second));
    // The callbacks and what they hold went with their sources.
    EXPECT_EQ(counter.use_count(), 1);
    g_source_unref(first);
    g_source_unref(second);
}

// Catches an owner whose source already ended by itself failing (or
// complaining) when it is destroyed later, as the debounced save's is.
TEST(Source, EndedSourceIsHarmlessToRemove) {
    int runs = 0;
    gobj::Source owner = gobj::timeout(0, [&runs] { return ++runs, false; });
    ASSERT_TRUE(run_until([&] { return runs == 1; }, 10s));
    EXPECT_FALSE(owner.active());
    owner.reset();
    owner = gobj::Source();
    EXPECT_EQ(runs, 1);
}

// Catches a "while alive" handler that runs its body after the target is
// gone, or returns garbage then instead of the zero value.
TEST(WhileAlive, RunsOnlyWhileTheTargetLives) {
    auto target = std::make_shared<int>(7);
    int seen = 0;
    auto handler = gobj::while_alive(std::weak_ptr<int>(target), [&seen](const std::shared_ptr<int>& t, int add) {
        seen = *t + add;
        return TRUE;
    });
    EXPECT_EQ(handler(1), TRUE);
    EXPECT_EQ(seen, 8);
    target.reset();
    EXPECT_EQ(handler(2), FALSE);
    EXPECT_EQ(seen, 8);

    auto button = gobj::Ref<GtkWidget>::adopt(gtk_button_new());
    auto target_object = gobj::Ref<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    int clicks = 0;
    gobj::connect(button.get(), "clicked",
                  gobj::while_alive(gobj::weak(target_object.get()), [&clicks](const gobj::Ref<GObject>&, GtkButton*) {
                      ++clicks;
                  }));
    g_signal_emit_by_name(button.get(), "clicked");
    EXPECT_EQ(clicks, 1);
    target_object.reset();
    g_signal_emit_by_name(button.get(), "clicked");
    EXPECT_EQ(clicks, 1);
}

// Catches a tick callback that stops while it asks for more frames, runs on
// after it asked to end, or keeps what it captured after its end, whether it
// ends by itself or with its widget.
TEST(TickCallback, RunsUntilItEndsAndFreesWhatItHolds) {
    auto held = std::make_shared<int>(0);
    GtkWidget* window = gtk_window_new();
    gtk_window_present(GTK_WINDOW(window));
    int ticks = 0;
    gobj::add_tick_callback(window, [held, &ticks](GtkWidget*, GdkFrameClock* clock) {
        EXPECT_NE(clock, nullptr);
        return ++ticks < 3;
    });
    ASSERT_TRUE(run_until([&] { return held.use_count() == 1; }, 10s));
    EXPECT_EQ(ticks, 3);

    gobj::add_tick_callback(window, [held](GtkWidget*, GdkFrameClock*) { return true; });
    EXPECT_EQ(held.use_count(), 2);
    gtk_window_destroy(GTK_WINDOW(window));
    EXPECT_TRUE(run_until([&] { return held.use_count() == 1; }, 10s));
}

// Catches a one-shot async callback that is not called, or whose lambda and
// captures are not freed once it has run.
TEST(AsyncOnce, CalledOnceThenFreed) {
    auto held = std::make_shared<int>(0);
    int calls = 0;
    bool failed = false;
    auto file = gobj::Ref<GFile>::adopt(g_file_new_for_path("/gibt/es/nicht"));
    const auto ready = gobj::async_once([held, &calls, &failed](GObject* source, GAsyncResult* result) {
        GError* raw = nullptr;
        GFileInputStream* stream = g_file_read_finish(G_FILE(source), result, &raw);
        gobj::ErrorPtr error(raw);
        failed = stream == nullptr && error != nullptr;
        ++calls;
    });
    g_file_read_async(file.get(), G_PRIORITY_DEFAULT, nullptr, ready.callback, ready.data);
    ASSERT_TRUE(run_until([&] { return calls == 1; }, 10s));
    EXPECT_TRUE(failed);
    EXPECT_EQ(held.use_count(), 1);
}
