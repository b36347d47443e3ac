#include "core/askpass/wire.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Feeds the bytes into one end of a socket pair, closes it, and reads the
// request from the other end.
std::optional<std::string> request_from(const std::string& bytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "<socketpair failed>";
    std::thread writer([&] {
        askpass::send_all(fds[1], bytes);
        ::close(fds[1]);
    });
    auto request = askpass::read_request(fds[0]);
    writer.join();
    ::close(fds[0]);
    return request;
}

struct RequestCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
};

}  // namespace

// Catches an off-by-one in the 256-byte limit, a line accepted without its
// line feed, and text that is not UTF-8 getting through to the lookup.
TEST(ReadRequest, LimitsAndValidation) {
    const RequestCase cases[] = {
        {"ticket line", std::string(64, 'a') + "\n", std::string(64, 'a')},
        {"256 bytes with the line feed", std::string(255, 'b') + "\n", std::string(255, 'b')},
        {"257 bytes with the line feed last", std::string(256, 'c') + "\n", std::nullopt},
        {"300 bytes without a line feed", std::string(300, 'd'), std::nullopt},
        {"closed before the line feed", "abc", std::nullopt},
        {"nothing at all", "", std::nullopt},
        {"only a line feed", "\n", std::string()},
        {"stops at the first line feed", "ab\ncd\n", std::string("ab")},
        {"invalid UTF-8", "\xff\xfe\n", std::nullopt},
        {"overlong encoding", "\xc0\xaf\n", std::nullopt},
        {"surrogate", "\xed\xa0\x80\n", std::nullopt},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80\n", std::nullopt},
        {"truncated sequence", "\xe2\x82\n", std::nullopt},
        {"multi-byte text", "Grüße €𝄞\n", std::string("Grüße €𝄞")},
        {"NUL is a character", std::string("a\0b\n", 4), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(request_from(c.bytes), c.expected) << c.name;
}

// Catches a reader that waits for the peer to close (and so times out) after
// the line feed has arrived.
TEST(ReadRequest, ReturnsAtTheLineFeedWithoutWaitingForTheClose) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    askpass::set_io_timeouts(fds[0], std::chrono::milliseconds(3000));
    ASSERT_TRUE(askpass::send_all(fds[1], "abc\n"));
    EXPECT_EQ(askpass::read_request(fds[0]), "abc");
    ::close(fds[0]);
    ::close(fds[1]);
}
