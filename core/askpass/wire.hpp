#pragma once
// The askpass socket protocol shared by the broker and the client: one ticket
// line in, one password line out, and the limits both sides keep.

#include "base/secret.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace askpass {

inline constexpr std::chrono::seconds io_timeout{2};
// The longest request line, line feed included.
inline constexpr std::size_t max_request_bytes = 256;
// The client reads no more of a reply than this.
inline constexpr std::size_t max_reply_bytes = 4096;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF;
// NUL is a valid character.
bool is_valid_utf8(std::string_view text);

// Sets the read and write time-outs of a connected socket; failures are
// ignored because the caller cannot do better without them.
void set_io_timeouts(int fd, std::chrono::milliseconds timeout);

// Reads one request line: at most max_request_bytes + 1 bytes, up to the first
// line feed. Returns the text before the line feed when the line ends with it,
// is no longer than max_request_bytes and is valid UTF-8; none otherwise,
// also on a read error or time-out.
std::optional<std::string> read_request(int fd);

// Writes all bytes to a socket without raising SIGPIPE; false on any failure.
bool send_all(int fd, std::string_view bytes);

}  // namespace askpass
