#pragma once
// The broker's one-time tickets: each maps a random text to a password for one
// use within a fixed lifetime. Tickets that ran out unused are remembered so
// that the session can tell the user why ssh got no password.

#include "base/secret.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace askpass {

// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string hex_encode(std::span<const unsigned char> bytes);

class TicketTable {
public:
    using Clock = std::chrono::steady_clock;

    explicit TicketTable(Clock::duration lifetime) : lifetime_(lifetime) {}
    TicketTable(const TicketTable&) = delete;
    TicketTable& operator=(const TicketTable&) = delete;

    // A fresh ticket of 64 hexadecimal digits from 32 random bytes.
    std::string issue(SecretString password, Clock::time_point now);
    // The password once, while the ticket is younger than the lifetime.
    std::optional<SecretString> take(std::string_view ticket, Clock::time_point now);
    // false: it was still pending and is withdrawn now; true: it ran out
    // unused and is forgotten now; none: it was used or cleared.
    std::optional<bool> expired_unused(std::string_view ticket, Clock::time_point now);
    // Withdraws every pending ticket and forgets every expired one.
    void clear();

private:
    struct Pending {
        SecretString password;
        Clock::time_point created;
    };
    using PendingMap = std::unordered_map<std::string, Pending>;

    void prune(PendingMap& pending, Clock::time_point now);
    static PendingMap::iterator find(PendingMap& pending, std::string_view ticket);

    const Clock::duration lifetime_;
    // Lock order: pending_mutex_ before expired_mutex_.
    std::mutex pending_mutex_;
    PendingMap pending_;
    std::mutex expired_mutex_;
    std::unordered_set<std::string> expired_;
};

}  // namespace askpass
