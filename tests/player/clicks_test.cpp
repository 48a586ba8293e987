// The command line's clicks: OBJECT@FRAME read with the last '@' splitting, frames held to the
// longest run, and a schedule that hands each frame its clicks in command-line order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/clicks.hpp"

namespace {

TEST(Clicks, ParseObjectAtFrameWithinTheLongestRun) {
    struct row {
        const char* text;
        const char* object;  // nullptr: an error is expected
        std::int64_t frame;
    };
    const row rows[] = {
        {"go@1", "go", 1},
        {"a@b@7", "a@b", 7},                // the last '@' splits
        {"go@100000000", "go", 100000000},  // the longest run's last frame
        {"go@100000001", nullptr, 0},
        {"go@9223372036854775807", nullptr, 0},
        {"go@9223372036854775808", nullptr, 0},  // past any 64-bit frame
        {"go@0", nullptr, 0},
        {"go@-3", nullptr, 0},
        {"go@+3", nullptr, 0},
        {"go@3x", nullptr, 0},
        {"go@", nullptr, 0},
        {"@5", nullptr, 0},
        {"go", nullptr, 0},
    };
    for (const row& r : rows) {
        const app::click_parse p = app::parse_click(r.text);
        if (r.object) {
            ASSERT_TRUE(p.click) << r.text << ": " << p.error;
            EXPECT_EQ(p.click->object, r.object);
            EXPECT_EQ(p.click->frame, r.frame);
            EXPECT_TRUE(p.error.empty());
        } else {
            EXPECT_FALSE(p.click) << r.text;
            EXPECT_NE(p.error.find(r.text), std::string::npos) << p.error;  // the message quotes it
        }
    }
}

TEST(Clicks, ScheduleGivesEachFrameItsClicksInOrder) {
    const app::click_schedule s(std::vector<std::string>{"b@5", "a@2", "c@5", "a@5"});
    std::vector<std::string> at5, at3;
    s.for_frame(5, [&](const std::string& o) { at5.push_back(o); });
    s.for_frame(3, [&](const std::string& o) { at3.push_back(o); });
    EXPECT_EQ(at5, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_TRUE(at3.empty());
    EXPECT_EQ(s.last_frame(), 5);
    EXPECT_EQ(app::click_schedule().last_frame(), 0);
}

}  // namespace
