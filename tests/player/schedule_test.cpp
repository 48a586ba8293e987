// The schedule against a faked clock: instants given in UTC, read in a real time zone with its
// daylight-saving changes (Europe/Berlin: 2026-03-29 02:00 -> 03:00, 2026-10-25 03:00 -> 02:00).
#include "player/schedule.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/errors.hpp"

namespace {

// Sets TZ for the test's life and gives it back after.
class in_zone {
public:
    explicit in_zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~in_zone() {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

std::time_t utc(int y, int mon, int d, int h, int m) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = m;
    return timegm(&t);
}

app::schedule windows(std::initializer_list<std::pair<int, int>> on_off) {
    app::schedule s;
    for (auto [on, off] : on_off) s.windows.push_back({on, off, std::nullopt, std::nullopt});
    return s;
}

TEST(Schedule, DailyWindowsAcrossMidnight) {
    const in_zone zone("Europe/Berlin");
    const app::schedule s = windows({{17 * 60 + 30, 23 * 60}, {23 * 60 + 30, 1 * 60}});  // and past midnight
    struct at {
        int h, m;  // UTC on 2026-06-10 (local = UTC + 2)
        bool on;
    };
    for (const at a : {at{15, 29, false}, at{15, 30, true}, at{20, 59, true}, at{21, 0, false}, at{21, 30, true},
                       at{22, 59, true}, at{23, 0, false}, at{6, 0, false}})
        EXPECT_EQ(app::schedule_at(s, utc(2026, 6, 10, a.h, a.m)).on, a.on) << a.h << ":" << a.m << " UTC";
}

// Spring forward: 02:30 never shows; the window starts at the jump, 03:00 local (01:00 UTC).
TEST(Schedule, StartInTheSpringGapComesAtTheJump) {
    const in_zone zone("Europe/Berlin");
    const app::schedule s = windows({{2 * 60 + 30, 4 * 60}});
    EXPECT_FALSE(app::schedule_at(s, utc(2026, 3, 29, 0, 59)).on);
    EXPECT_TRUE(app::schedule_at(s, utc(2026, 3, 29, 1, 0)).on);
    EXPECT_EQ(app::schedule_at(s, utc(2026, 3, 29, 1, 30)).since, utc(2026, 3, 29, 1, 0));
    EXPECT_FALSE(app::schedule_at(s, utc(2026, 3, 29, 2, 0)).on);  // 04:00 CEST
    EXPECT_TRUE(app::schedule_at(s, utc(2026, 3, 30, 0, 30)).on);  // the next day, 02:30 CEST as usual
}

// Fall back: 02:00-03:00 shows twice; an end at 02:30 comes once, the first time, and the
// window does not start again when the clock shows 02:15 a second time.
TEST(Schedule, EndInTheRepeatedHourComesOnce) {
    const in_zone zone("Europe/Berlin");
    const app::schedule s = windows({{1 * 60, 2 * 60 + 30}});
    EXPECT_TRUE(app::schedule_at(s, utc(2026, 10, 24, 23, 0)).on);   // 01:00 CEST
    EXPECT_TRUE(app::schedule_at(s, utc(2026, 10, 25, 0, 29)).on);   // 02:29 CEST
    EXPECT_FALSE(app::schedule_at(s, utc(2026, 10, 25, 0, 30)).on);  // 02:30 CEST: off
    EXPECT_FALSE(app::schedule_at(s, utc(2026, 10, 25, 1, 15)).on);  // 02:15 CET, the second time
    EXPECT_FALSE(app::schedule_at(s, utc(2026, 10, 25, 1, 45)).on);  // 02:45 CET
    EXPECT_TRUE(app::schedule_at(s, utc(2026, 10, 26, 0, 0)).on);    // the next night, 01:00 CET
}

TEST(Schedule, FileErrorsNameThePlace) {
    const std::string path = ::testing::TempDir() + "schedule_test.json";
    const auto error_of = [&](const char* text) {
        std::ofstream(path) << text;
        try {
            app::load_schedule(path, {"garland", "tree"});
        } catch (const engine::load_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_NE(error_of(R"({"windows": [{"on": "25:00", "off": "23:00"}]})").find("windows[0].on: expected a time"),
              std::string::npos);
    EXPECT_NE(error_of(R"({"windows": [{"on": "17:00", "off": "23:00", "scene": "moon"}]})").find("windows[0].scene"),
              std::string::npos);
    EXPECT_NE(error_of(R"({"windows": [{"on": "17:00"}]})").find("needs both"), std::string::npos);
    EXPECT_NE(error_of(R"({"window": []})").find("windows"), std::string::npos);
    std::ofstream(path) << R"({"windows": [{"on": "17:00", "off": "23:00", "scene": "tree"}]})";
    EXPECT_EQ(app::load_schedule(path, {"garland", "tree"}).windows.at(0).scene, 1);
    // A window's rotation: every fault named where it is.
    for (const auto& [text, where] : std::vector<std::pair<const char*, const char*>>{
             {R"("rotation": ["tree"])", "windows[0].rotation: expected {\"scenes\""},
             {R"("rotation": {"scenes": []})", "windows[0].rotation: expected"},
             {R"("rotation": {"scenes": ["tree", "moon"], "cycles": 1})", "windows[0].rotation.scenes[1]: no scene"},
             {R"("rotation": {"scenes": ["tree"], "cycles": 0})", "windows[0].rotation.cycles: expected a whole"},
             {R"("rotation": {"scenes": ["tree"], "seconds": -2})", "windows[0].rotation.seconds: expected a number"},
             {R"("rotation": {"scenes": ["tree"], "cycles": 1, "seconds": 3})", "not both"},
             {R"("rotation": {"scenes": ["tree"], "order": 1})", "windows[0].rotation.order: unknown key"},
             {R"("rotation": {"scenes": ["tree", 0]})", "give \"cycles\" or \"seconds\""}}) {
        const std::string file = std::string(R"({"windows": [{"on": "17:00", "off": "23:00", )") + text + "}]}";
        EXPECT_NE(error_of(file.c_str()).find(where), std::string::npos) << text << ": " << error_of(file.c_str());
    }
}

// A window's rotation: its scenes by name or index, its stay or else the build's, and the scene
// it starts with its first unless it names one.
TEST(Schedule, WindowsNameTheirRotation) {
    const std::string path = ::testing::TempDir() + "schedule_rotation_test.json";
    std::ofstream(path) << R"({"windows": [
        {"on": "17:00", "off": "20:00", "rotation": {"scenes": ["house", 1], "seconds": 30}},
        {"on": "20:00", "off": "23:00", "scene": "garland", "rotation": {"scenes": ["tree", "house"]}},
        {"on": "23:00", "off": "01:00"}]})";
    const engine::scene_stay build_stay{engine::scene_stay::unit::cycles, 2.0f};
    const app::schedule s = app::load_schedule(path, {"garland", "tree", "house"}, build_stay);
    ASSERT_EQ(s.windows.size(), 3u);
    const engine::rotation_plan first{engine::scene_stay{engine::scene_stay::unit::seconds, 30.0f}, {2, 1}};
    EXPECT_EQ(s.windows[0].rotation->order, first.order);
    EXPECT_EQ(s.windows[0].rotation->stay, first.stay);
    EXPECT_EQ(s.windows[0].scene, 2);
    EXPECT_EQ(s.windows[1].rotation->stay, build_stay);
    EXPECT_EQ(s.windows[1].scene, 0);
    EXPECT_FALSE(s.windows[2].rotation);
}

}  // namespace
