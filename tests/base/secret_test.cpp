#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Catches copies and moves that lose or share the text, and an aliasing assign.
TEST(SecretString, ValueSemantics) {
    SecretString a(std::string_view("geheim"));
    SecretString b = a;
    EXPECT_EQ(b, std::string_view("geheim"));
    SecretString c = std::move(a);
    EXPECT_EQ(c, std::string_view("geheim"));
    EXPECT_TRUE(a.empty());
    c.assign(c.view().substr(2));
    EXPECT_EQ(c, std::string_view("heim"));
    c.append("lich");
    EXPECT_EQ(c, std::string_view("heimlich"));
    EXPECT_STREQ(c.c_str(), "heimlich");
    c = std::string_view("x");
    EXPECT_EQ(c.size(), 1u);
    c.clear();
    EXPECT_TRUE(c.empty());
}

// Catches a reassignment that leaves the old secret in the reused buffer.
TEST(SecretString, ReassignWipesTheWholeBuffer) {
    SecretString s(std::string_view("a-long-secret-value"));
    const char* buffer = s.c_str();
    std::size_t capacity = s.capacity();
    s.assign("ab");
    ASSERT_EQ(s.c_str(), buffer);  // same buffer reused
    for (std::size_t i = 3; i <= capacity; ++i) EXPECT_EQ(buffer[i], '\0') << i;
}

// Catches the std::string source of a move-in keeping its copy of the secret.
TEST(SecretString, TakingAStringWipesTheSource) {
    std::string source(40, 's');
    const char* data = source.data();
    SecretString s(std::move(source));
    EXPECT_EQ(s.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(data[i], '\0');
}

}  // namespace
