// The already-open question: its texts and responses, and the answer that
// runs at most once.

#include "shell_support.hpp"

#include "ui/compat/dialog.hpp"
#include "ui/dialogs/duplicate.hpp"

#include "base/text.hpp"

#include <optional>
#include <vector>

using shell_test::run_until;

namespace {

struct QuestionHost : shell_test::HostWindow {
    // Asks and waits for the question to be on screen.
    AdwMessageDialog* ask(const std::string& name, std::vector<bool>& answers) {
        dialogs::duplicate::ask_open_duplicate(window, name, [&answers](bool s) { answers.push_back(s); });
        GtkWindow* shown = nullptr;
        run_until([&] {
            shown = compat::visible_dialog(window);
            return shown && gtk_widget_get_mapped(GTK_WIDGET(shown));
        });
        return shown ? ADW_MESSAGE_DIALOG(shown) : nullptr;
    }
};

}  // namespace

// Catches a wrong answer mapping: only exactly "yes" opens another
// terminal; anything else, unknown ids and none included, switches.
TEST(DuplicateResponse, AnswerMapping) {
    struct Case {
        const char* response;
        bool switch_to_tab;
    } const cases[] = {{"yes", false}, {"no", true}, {"close", true}, {"YES", true}, {"yes ", true},
                       {"", true},     {nullptr, true}};
    for (const auto& c : cases) {
        std::vector<bool> answers;
        auto cell = std::make_shared<ui::Cell<std::function<void(bool)>>>(
            [&answers](bool s) { answers.push_back(s); });
        dialogs::duplicate::on_duplicate_response(c.response, cell);
        // A second response finds the cell empty.
        dialogs::duplicate::on_duplicate_response("yes", cell);
        EXPECT_EQ(answers, std::vector<bool>{c.switch_to_tab}) << (c.response ? c.response : "(null)");
    }
}

// Catches wrong texts, widget name, response order, labels, default and
// close responses, or a question that quotes anything but the name.
TEST(DuplicateQuestion, TextsAndResponses) {
    QuestionHost host;
    std::vector<bool> answers;
    AdwMessageDialog* question = host.ask("Web <01> & „alt“", answers);
    ASSERT_NE(question, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(question)), "duplicate-dialog");
    EXPECT_STREQ(adw_message_dialog_get_heading(question), "Relais bereits geöffnet");
    EXPECT_EQ(adw_message_dialog_get_body(question), "„" + bidi_isolate("Web <01> & „alt“") +
                                                         "“ ist bereits in einem Tab geöffnet. "
                                                         "Soll ein weiteres Terminal für dieses Relais starten?");
    EXPECT_TRUE(adw_message_dialog_has_response(question, "no"));
    EXPECT_STREQ(adw_message_dialog_get_response_label(question, "no"), "Zum Tab wechseln");
    EXPECT_STREQ(adw_message_dialog_get_response_label(question, "yes"), "Weiteres Terminal");
    EXPECT_EQ(adw_message_dialog_get_response_appearance(question, "yes"), ADW_RESPONSE_SUGGESTED);
    EXPECT_STREQ(adw_message_dialog_get_default_response(question), "yes");
    EXPECT_STREQ(adw_message_dialog_get_close_response(question), "no");
    // The buttons in the order of the responses (the dialog keeps a wide
    // and a narrow set; the first is the wide one).
    std::vector<std::string> labels;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
        if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)))
            labels.push_back(gtk_button_get_label(GTK_BUTTON(w)));
        for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) walk(c);
    };
    walk(GTK_WIDGET(question));
    ASSERT_GE(labels.size(), 2u);
    labels.resize(2);
    EXPECT_EQ(labels, (std::vector<std::string>{"Zum Tab wechseln", "Weiteres Terminal"}));
    EXPECT_TRUE(answers.empty());
    shell_test::FinalizeWatch watch(question);
    gtk_widget_activate_default(GTK_WIDGET(question));
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

// Catches a question closed without a response that still runs the answer
// (a tab switch or a new terminal nobody chose), or one that leaks it.
TEST(DuplicateQuestion, DestroyedUnansweredDropsTheAnswer) {
    QuestionHost host;
    std::vector<bool> answers;
    AdwMessageDialog* question = host.ask("x", answers);
    ASSERT_NE(question, nullptr);
    shell_test::FinalizeWatch watch(question);
    compat::dialog_force_close(GTK_WINDOW(question));
    EXPECT_TRUE(run_until([&] { return watch.finalized(); }));
    EXPECT_TRUE(answers.empty());
}
