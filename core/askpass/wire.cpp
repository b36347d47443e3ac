/*
 * Implements the socket side of the askpass protocol: a strict UTF-8 check, socket time-outs, a
 * bounded read of one request line and a write loop that survives partial sends.
 */
#include "core/askpass/wire.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>

namespace askpass {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t min;
        char32_t c;
        // The lead byte fixes the sequence length, the smallest code point that length may carry
        // and its payload bits; stray continuation bytes and leads from 0xF8 up are rejected.
        if ((b & 0xE0) == 0xC0) {
            len = 2, min = 0x80, c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, min = 0x800, c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, c = b & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        // Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, accepted; C0 80 gives 0, below the
        // two-byte minimum 0x80, so it is overlong and refused.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

void set_io_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // Example: 2500 ms becomes 2 s and 500000 µs.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<std::string> read_request(int fd) {
    // One byte more than the longest valid line tells "too long" apart from
    // "exactly as long as allowed".
    char buffer[max_request_bytes + 1];
    std::size_t filled = 0;
    std::size_t line_end = 0;  // one past the line feed, 0 while none was seen
    while (filled < sizeof buffer && line_end == 0) {
        ssize_t got = ::recv(fd, buffer + filled, sizeof buffer - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the peer closed before a line feed; any other error, a time-out included,
        // also ends the read.
        if (got <= 0) break;
        // Only the newly received bytes are searched; anything after the first line feed is
        // discarded.
        const char* lf = static_cast<const char*>(std::memchr(buffer + filled, '\n', static_cast<std::size_t>(got)));
        filled += static_cast<std::size_t>(got);
        if (lf) line_end = static_cast<std::size_t>(lf - buffer) + 1;
    }
    std::optional<std::string> out;
    // Example: a line feed at index 255 gives line_end 256, accepted; one at index 256 gives 257,
    // refused.
    if (line_end != 0 && line_end <= max_request_bytes) {
        std::string_view text(buffer, line_end - 1);
        if (is_valid_utf8(text)) out.emplace(text);
    }
    // The buffer held the ticket line, so it is wiped on every path.
    wipe_bytes(buffer, sizeof buffer);
    return out;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A zero-byte send counts as failure so the loop cannot spin.
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace askpass
