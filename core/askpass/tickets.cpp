/*
 * Issues one-time tickets, each holding a pending password, and hands each password out once
 * within the table's lifetime. Each call other than clear first prunes pending tickets that
 * reached their lifetime into the expired set. So expiry follows the caller's clock, not a timer.
 * expired_unused and clear forget expired entries. Wherever both mutexes are held, pending_mutex_
 * is taken first.
 */
#include "core/askpass/tickets.hpp"

#include "base/random.hpp"

#include <vector>

namespace askpass {

std::string hex_encode(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // Example: byte 0xA7 gives digits[10] then digits[7], "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string TicketTable::issue(SecretString password, Clock::time_point now) {
    unsigned char raw[32];
    random_fill(raw, sizeof raw);
    std::string ticket = hex_encode(raw);
    // The raw bytes are wiped once encoded; the ticket text lives on as the map key.
    wipe_bytes(raw, sizeof raw);
    std::lock_guard lock(pending_mutex_);
    prune(pending_, now);
    // Assigning over an existing entry releases its password through
    // SecretString, which wipes it.
    pending_[ticket] = Pending{std::move(password), now};
    return ticket;
}

std::optional<SecretString> TicketTable::take(std::string_view ticket, Clock::time_point now) {
    std::lock_guard lock(pending_mutex_);
    prune(pending_, now);
    auto it = find(pending_, ticket);
    if (it == pending_.end()) return std::nullopt;
    // Moved out before the erase, since erasing the entry destroys the password it still holds.
    SecretString password = std::move(it->second.password);
    pending_.erase(it);
    return password;
}

std::optional<bool> TicketTable::expired_unused(std::string_view ticket, Clock::time_point now) {
    std::lock_guard lock(pending_mutex_);
    prune(pending_, now);
    auto it = find(pending_, ticket);
    if (it != pending_.end()) {
        pending_.erase(it);
        return false;
    }
    // Reached only when the ticket is not pending, including one the prune above just moved to
    // expired_ because it reached its lifetime at now.
    std::lock_guard expired_lock(expired_mutex_);
    auto gone = expired_.find(std::string(ticket));
    if (gone == expired_.end()) return std::nullopt;
    expired_.erase(gone);
    return true;
}

void TicketTable::clear() {
    {
        std::lock_guard lock(pending_mutex_);
        pending_.clear();
    }
    std::lock_guard lock(expired_mutex_);
    expired_.clear();
}

void TicketTable::prune(PendingMap& pending, Clock::time_point now) {
    std::vector<std::string> removed;
    for (auto it = pending.begin(); it != pending.end();) {
        // Age is clamped to zero when now precedes creation. Example: lifetime 30 s, created at 10
        // s, now 40 s gives age 30 s, which counts as expired.
        auto age = now > it->second.created ? now - it->second.created : Clock::duration::zero();
        if (age >= lifetime_) {
            removed.push_back(it->first);
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
    // Keys are gathered first so expired_mutex_ is taken once, after the loop, and not at all when
    // nothing expired.
    if (removed.empty()) return;
    std::lock_guard lock(expired_mutex_);
    for (auto& ticket : removed) expired_.insert(std::move(ticket));
}

// Compares every byte of every key of the right length, so the time taken
// does not tell how much of a guessed ticket was right.
TicketTable::PendingMap::iterator TicketTable::find(PendingMap& pending, std::string_view ticket) {
    auto match = pending.end();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        const std::string& key = it->first;
        if (key.size() != ticket.size()) continue;
        unsigned char diff = 0;
        for (std::size_t i = 0; i < key.size(); ++i)
            diff |= static_cast<unsigned char>(key[i] ^ ticket[i]);
        // The match is recorded without leaving the loop, so every remaining key is still
        // compared.
        if (diff == 0 && match == pending.end()) match = it;
    }
    return match;
}

}  // namespace askpass
