// The error reports of a running show: each distinct error told once, then how often it
// repeated once it has stopped for a while, and the rest when the show ends.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/error_reporter.hpp"
#include "support/scenes.hpp"
#include "support/types.hpp"

namespace {

// What an error reporter wrote, line by line.
class ReporterOutput {
public:
    ReporterOutput() : f_(open_memstream(&buf_, &size_)) {}
    ~ReporterOutput() {
        if (f_) std::fclose(f_);
        std::free(buf_);
    }
    std::FILE* file() { return f_; }
    std::vector<std::string> lines() {
        std::fflush(f_);
        std::vector<std::string> out;
        std::istringstream in(std::string(buf_, size_));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

private:
    char* buf_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* f_;
};

TEST(ErrorReporter, TellsEachErrorOnceThenHowOftenItRepeated) {
    engine::sprite_store sprites;
    test_support::chain_scene_options broken = test_support::chain_of("dritat_tek_cift33");
    test_support::chain_scene_options whole_chain = broken;
    broken.missing = {1};
    const engine::scene_desc d = test_support::chain_scene(broken, sprites);
    test_support::recording_host host;
    engine::scene s(d, 0, host);
    const engine::scene_desc whole = test_support::chain_scene(whole_chain, sprites);
    engine::scene clean(whole, 0, host);
    ReporterOutput out;
    const std::string error = "lightshow: \"chain\" (dritat_tek_cift33): no active object named \"drita1\"";
    {
        app::error_reporter reporter(out.file(), 5);
        std::int64_t frame = 0;
        for (; frame < 20; ++frame) {  // the sweep stops at the missing light: every frame from frame 2
            s.update_components();
            reporter.after_step(s, frame + 1);
        }
        ASSERT_EQ(out.lines(), (std::vector<std::string>{error}));
        // Once it stops for the quiet period, the repeats are told; then counted afresh.
        for (int k = 0; k < 6; ++k) {
            clean.update_components();
            reporter.after_step(clean, ++frame);
        }
        for (int k = 0; k < 3; ++k) {
            s.update_components();
            reporter.after_step(s, ++frame);
        }
    }  // the rest is told when the reporter ends
    const std::vector<std::string> lines = out.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], error);
    EXPECT_EQ(lines[1], error + " (repeated 18 times)");
    EXPECT_EQ(lines[2], error + " (repeated 3 more times)");
}

// Each error keeps its own quiet period, whatever the others do: one that stops is summed up once
// its period has passed while another goes on, which is summed up only when the show ends.
TEST(ErrorReporter, SumsUpEachErrorWhenItsOwnQuietPeriodEnds) {
    engine::sprite_store sprites;
    test_support::chain_scene_options a = test_support::chain_of("dritat_tek_cift33");
    a.missing = {0};
    test_support::chain_scene_options b = test_support::chain_of("dritat_tek_cift40");
    b.own_renderer = false;
    const engine::scene_desc da = test_support::chain_scene(a, sprites), db = test_support::chain_scene(b, sprites);
    test_support::recording_host host;
    engine::scene sa(da, 0, host), sb(db, 0, host);
    const std::string ea = "lightshow: \"chain\" (dritat_tek_cift33): no active object named \"drita0\"";
    const std::string eb = "lightshow: \"chain\" (dritat_tek_cift40): object \"chain\" has no sprite renderer";
    ReporterOutput out;
    {
        app::error_reporter reporter(out.file(), 5);
        for (std::int64_t frame = 1; frame <= 12; ++frame) {
            sa.update_components();
            reporter.after_step(sa, frame);  // every frame
            if (frame <= 3) {
                sb.update_components();
                reporter.after_step(sb, frame);  // frames 1 to 3, then quiet
            }
        }
        EXPECT_EQ(out.lines(), (std::vector<std::string>{ea, eb, eb + " (repeated 2 times)"}));
    }
    EXPECT_EQ(out.lines().back(), ea + " (repeated 11 times)");
}

// An object's name is quoted as every message quotes a value: on one line, a control byte as
// \u00XX (as a load error shows it), a quote escaped.
TEST(ErrorReporter, QuotesTheObjectNameAsLoadErrorsDo) {
    engine::sprite_store sprites;
    test_support::chain_scene_options o = test_support::chain_of("dritat_tek_cift33");
    o.own_renderer = false;
    engine::scene_desc d = test_support::chain_scene(o, sprites);
    d.objects[0].name = std::string("a\x01\"b\n", 5);
    test_support::recording_host host;
    engine::scene s(d, 0, host);
    ReporterOutput out;
    {
        app::error_reporter reporter(out.file(), 5);
        s.update_components();
        reporter.after_step(s, 1);
    }
    const std::vector<std::string> lines = out.lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("lightshow: \"a\\u0001\\\"b\\n\" (dritat_tek_cift33): ", 0), 0u) << lines[0];
}

}  // namespace
