#include "core/askpass/tickets.hpp"

#include <gtest/gtest.h>

#include <set>

using askpass::TicketTable;
using namespace std::chrono_literals;

namespace {

const TicketTable::Clock::time_point t0{1h};

}  // namespace

// Catches a wrong digit order or upper-case digits in the ticket encoding.
TEST(HexEncode, TwoLowercaseDigitsPerByteHighNibbleFirst) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    EXPECT_EQ(askpass::hex_encode(bytes), "000fa5ff10");
}

// Catches short, upper-case or repeated tickets.
TEST(TicketTable, TicketsAre64FreshLowercaseHexDigits) {
    TicketTable table(60s);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string ticket = table.issue(SecretString(std::string_view("pw")), t0);
        ASSERT_EQ(ticket.size(), 64u);
        EXPECT_EQ(ticket.find_first_not_of("0123456789abcdef"), std::string::npos) << ticket;
        seen.insert(ticket);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// Catches a ticket that can be used twice, or a lookup that matches a prefix
// or a ticket of another length.
TEST(TicketTable, ATicketIsServedOnceAndOnlyForItsExactText) {
    TicketTable table(60s);
    std::string ticket = table.issue(SecretString(std::string_view("geheim")), t0);
    EXPECT_FALSE(table.take(ticket.substr(0, 63), t0));
    EXPECT_FALSE(table.take(ticket + "0", t0));
    EXPECT_FALSE(table.take(std::string(64, '0'), t0));
    auto password = table.take(ticket, t0);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->view(), "geheim");
    EXPECT_FALSE(table.take(ticket, t0));
    EXPECT_EQ(table.expired_unused(ticket, t0), std::nullopt);
}

// Catches an off-by-one at the lifetime, an expiry measured from the wrong
// moment, or an expired ticket that is not remembered exactly once.
TEST(TicketTable, ExpiresWhenItsAgeReachesTheLifetime) {
    TicketTable table(60s);
    std::string young = table.issue(SecretString(std::string_view("a")), t0);
    std::string old = table.issue(SecretString(std::string_view("b")), t0);
    auto just_before = t0 + 60s - 1ns;
    ASSERT_TRUE(table.take(young, just_before));
    EXPECT_FALSE(table.take(old, t0 + 60s));
    EXPECT_EQ(table.expired_unused(old, t0 + 61s), true);
    EXPECT_EQ(table.expired_unused(old, t0 + 61s), std::nullopt);
}

// Catches a clock that runs backwards counting as a huge age.
TEST(TicketTable, AClockBeforeTheIssueCountsAsAgeZero) {
    TicketTable table(60s);
    std::string ticket = table.issue(SecretString(std::string_view("a")), t0);
    EXPECT_TRUE(table.take(ticket, t0 - 10min));
}

// Catches a withdrawn ticket that can still be served, and a withdrawal that
// reports the wrong state.
TEST(TicketTable, WithdrawingAPendingTicketAnswersFalseAndRemovesIt) {
    TicketTable table(60s);
    std::string ticket = table.issue(SecretString(std::string_view("a")), t0);
    EXPECT_EQ(table.expired_unused(ticket, t0 + 1s), false);
    EXPECT_FALSE(table.take(ticket, t0 + 2s));
    EXPECT_EQ(table.expired_unused(ticket, t0 + 3s), std::nullopt);
}

// Catches a clear that leaves pending tickets usable or expired ones known.
TEST(TicketTable, ClearForgetsPendingAndExpiredTickets) {
    TicketTable table(60s);
    std::string expired = table.issue(SecretString(std::string_view("a")), t0);
    std::string pending = table.issue(SecretString(std::string_view("b")), t0 + 30s);
    EXPECT_FALSE(table.take("x", t0 + 61s));  // prunes the first one
    table.clear();
    EXPECT_FALSE(table.take(pending, t0 + 62s));
    EXPECT_EQ(table.expired_unused(expired, t0 + 62s), std::nullopt);
    EXPECT_EQ(table.expired_unused(pending, t0 + 62s), std::nullopt);
}
