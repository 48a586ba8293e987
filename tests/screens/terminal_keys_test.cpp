// The terminal's keys: each byte string read as the person meant it, and a sequence cut short by
// a read left unread until the rest arrives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screens/terminal.hpp"

namespace {

TEST(TerminalKeys, ReadsKeysArrowsAndLeftPresses) {
    struct row {
        std::string bytes;
        std::size_t read;  // bytes taken; the rest waits for the next read
        bool quit, pause, step;
        std::vector<render::point> clicks;
    };
    const row rows[] = {
        {"q", 1, true, false, false, {}},
        {"\x03", 1, true, false, false, {}},
        {"\x1b", 1, true, false, false, {}},  // a lone Esc
        {"  ", 2, false, false, false, {}},   // two spaces: paused and resumed
        {" ", 1, false, true, false, {}},
        {"\x1b[C", 3, false, false, true, {}},
        {"\x1bOC", 3, false, false, true, {}},
        {"\x1b[2C", 4, false, false, false, {}},  // two columns right: not a step
        {"\x1bx", 2, false, false, false, {}},    // Alt+x
        {"\x1b[<0;3;2M", 9, false, false, false, {{2, 2}}},
        {"\x1b[<4;1;1M", 9, false, false, false, {{0, 0}}},  // with Shift
        {"\x1b[<0;3;2m", 9, false, false, false, {}},        // a release
        {"\x1b[<2;3;2M", 9, false, false, false, {}},        // the right button
        {"\x1b[<64;3;2M", 10, false, false, false, {}},      // the wheel
        {"\x1b[<0;0;2M", 9, false, false, false, {}},        // no column 0
        {" \x1b[<0;3", 1, false, true, false, {}},           // cut short: left for the rest
        {"\x1bO", 0, false, false, false, {}},
    };
    for (const row& r : rows) {
        platform::terminal_input in;
        EXPECT_EQ(platform::read_terminal_keys(r.bytes, in), r.read) << testing::PrintToString(r.bytes);
        EXPECT_EQ(in.quit, r.quit) << testing::PrintToString(r.bytes);
        EXPECT_EQ(in.toggle_pause, r.pause) << testing::PrintToString(r.bytes);
        EXPECT_EQ(in.step, r.step) << testing::PrintToString(r.bytes);
        ASSERT_EQ(in.clicks.size(), r.clicks.size()) << testing::PrintToString(r.bytes);
        for (std::size_t k = 0; k < r.clicks.size(); ++k) {
            EXPECT_EQ(in.clicks[k].x, r.clicks[k].x);
            EXPECT_EQ(in.clicks[k].y, r.clicks[k].y);
        }
    }
}

}  // namespace
