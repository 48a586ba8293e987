// File frames against show steps at any frame rate and speed, and the seamless loops they allow.
#include "player/frame_timing.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParseSpeed, ReadsPlainDecimalsAndRejectsTheRest) {
    struct good {
        const char* text;
        std::int64_t num, den;
    };
    for (const good& g :
         {good{"1", 1, 1}, good{"0.5", 1, 2}, good{"2", 2, 1}, good{"1.25", 5, 4}, good{"0.01", 1, 100},
          good{"100", 100, 1}, good{"100.0", 100, 1}, good{".5", 1, 2}, good{"0.333333", 333333, 1000000}}) {
        std::string error;
        const auto r = app::parse_speed(g.text, error);
        ASSERT_TRUE(r) << g.text << ": " << error;
        EXPECT_EQ(r->num, g.num) << g.text;
        EXPECT_EQ(r->den, g.den) << g.text;
    }
    for (const char* bad : {"", "0", "0.001", "100.5", "-1", "1/2", "1e2", "fast", "1.2345678", "99999999999"}) {
        std::string error;
        EXPECT_FALSE(app::parse_speed(bad, error)) << bad;
        EXPECT_NE(error.find(std::string("\"") + bad + "\""), std::string::npos) << bad << ": " << error;
    }
}

// Frame k shows the state after floor(k * 60 * speed / fps) steps.
TEST(FrameTiming, ShowsTheStateAtEachFramesTime) {
    struct row {
        int fps;
        app::ratio speed;
        std::int64_t steps_of_first_frames[6];
        std::int64_t frames_for_474;
    };
    for (const row& r : {row{60, {1, 1}, {0, 1, 2, 3, 4, 5}, 474}, row{30, {1, 1}, {0, 2, 4, 6, 8, 10}, 237},
                         row{24, {1, 1}, {0, 2, 5, 7, 10, 12}, 190}, row{60, {1, 2}, {0, 0, 1, 1, 2, 2}, 948},
                         row{25, {2, 1}, {0, 4, 9, 14, 19, 24}, 99}, row{1000, {1, 1}, {0, 0, 0, 0, 0, 0}, 7900}}) {
        const app::frame_timing t(r.fps, r.speed);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(t.step_of(k), r.steps_of_first_frames[k]) << r.fps << " fps, frame " << k;
        EXPECT_EQ(t.frames_for(474), r.frames_for_474) << r.fps << " fps";
        // Every frame counted lies within the steps, the next one past them.
        EXPECT_LT(t.step_of(t.frames_for(474) - 1), 474);
        EXPECT_GE(t.step_of(t.frames_for(474)), 474);
    }
}

TEST(FrameTiming, LoopsOverTheFewestWholeCyclesThatAreWholeFrames) {
    struct row {
        int fps;
        app::ratio speed;
        std::int64_t length, cycles, frames;
    };
    for (const row& r : {row{60, {1, 1}, 474, 1, 474}, row{30, {1, 1}, 474, 1, 237}, row{30, {1, 1}, 502, 1, 251},
                         row{24, {1, 1}, 474, 5, 948}, row{25, {1, 1}, 502, 6, 1255}, row{60, {1, 2}, 474, 1, 948},
                         row{7, {1, 1}, 474, 10, 553}, row{29, {3, 2}, 502, 45, 7279}}) {
        const app::frame_timing t(r.fps, r.speed);
        const auto loop = t.loop_of(r.length);
        EXPECT_EQ(loop.cycles, r.cycles) << r.fps << " fps, " << r.length;
        EXPECT_EQ(loop.frames, r.frames) << r.fps << " fps, " << r.length;
        // The frame after the loop shows exactly the state of the first: it is seamless.
        EXPECT_EQ(t.step_of(loop.frames), loop.cycles * r.length);
    }
}

}  // namespace
