// Tests of the painter's cache of resized pictures: held to its byte allowance, the least recently
// drawn dropped first, a value larger than the allowance still held alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "picture/bounded_cache.hpp"

namespace {

using cache = render::detail::bounded_cache<int, std::string, std::hash<int>>;

TEST(BoundedCache, DropsTheLeastRecentlyUsedToStayWithinItsBytes) {
    cache c(100);
    c.insert(1, "one", 40);
    c.insert(2, "two", 40);
    ASSERT_NE(c.find(1), nullptr);  // 1 is now the most recent: 2 goes first
    c.insert(3, "three", 40);
    EXPECT_EQ(c.find(2), nullptr);
    ASSERT_NE(c.find(1), nullptr);
    EXPECT_EQ(*c.find(1), "one");
    EXPECT_EQ(*c.find(3), "three");
    EXPECT_EQ(c.bytes(), 80u);

    c.insert(3, "THREE", 10);  // replacing a key counts its new size only
    EXPECT_EQ(c.bytes(), 50u);
    EXPECT_EQ(*c.find(3), "THREE");

    c.insert(4, "huge", 500);  // larger than the whole allowance: held alone
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.bytes(), 500u);
    EXPECT_EQ(*c.find(4), "huge");
    c.insert(5, "five", 1);
    EXPECT_EQ(c.find(4), nullptr);
    EXPECT_EQ(c.bytes(), 1u);

    c.clear();
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(c.bytes(), 0u);
}

}  // namespace
