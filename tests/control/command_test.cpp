// Request bodies to commands: what each action takes, and every kind of bad body refused with
// the field it concerns, before anything could reach the show.
#include "control/command.hpp"

#include <gtest/gtest.h>

#include "control/channel.hpp"

namespace {

// Checks the path of a command from request text to the show's queue. parse_command returns either
// a command or a refusal with a status, a field and a message; the tests unwrap whichever they
// expect. body_of goes the other way, and its output must parse back to equal values. The channel
// test then submits commands, takes them out and publishes a state that reports progress. The
// scene names here are shared by the parsing tests, and their order matters: "garland" is index 0
// and "tree" is index 1.
const std::vector<std::string> scenes{"garland", "tree"};

TEST(ControlCommand, ReadsEachAction) {
    using namespace control;
    // std::get throws if the body was refused or became another command, so the test fails here
    // instead of reading wrong values. An absent at_frame reads as 0.
    auto scene = std::get<set_scene>(std::get<command>(parse_command("scene", R"({"name": "tree"})", scenes)));
    EXPECT_EQ(scene.index, 1);
    EXPECT_EQ(scene.at_frame, 0);
    scene = std::get<set_scene>(std::get<command>(parse_command("scene", R"({"index": 0, "at_frame": 600})", scenes)));
    EXPECT_EQ(scene.index, 0);
    EXPECT_EQ(scene.at_frame, 600);
    // Pause and resume give the same command type with opposite flags; an empty body and an empty
    // object are both accepted.
    EXPECT_TRUE(std::get<set_paused>(std::get<command>(parse_command("pause", "", scenes))).paused);
    EXPECT_FALSE(std::get<set_paused>(std::get<command>(parse_command("resume", " {} ", scenes))).paused);
    EXPECT_EQ(
        std::get<set_brightness>(std::get<command>(parse_command("brightness", R"({"value": 0})", scenes))).percent, 0);
    EXPECT_EQ(
        std::get<set_brightness>(std::get<command>(parse_command("brightness", R"({"value": 100.0})", scenes))).percent,
        100);
    EXPECT_EQ(std::get<set_speed>(std::get<command>(parse_command("speed", R"({"value": 0.5})", scenes))).factor, 0.5);
    EXPECT_FALSE(std::get<set_power>(std::get<command>(parse_command("power", R"({"on": false})", scenes))).on);
}

TEST(ControlCommand, RefusesBadBodiesNamingTheField) {
    struct bad {
        const char* action;
        std::string body;
        int status;
        const char* field;
        const char* says;  // part of the message
    };
    // The index 18446744073709551615 is 2^64-1, which would turn into -1 if narrowed to a signed
    // 64-bit integer; it must get the range message. The 5000 spaces must be refused for length
    // with 413, not as bad JSON, and the byte \xff is never valid in UTF-8.
    const bad cases[] = {
        {"scene", R"({"index": 2})", 400, "index", "from 0 to 1"},
        {"scene", R"({"index": -1})", 400, "index", "from 0 to 1"},
        {"scene", R"({"index": 1.5})", 400, "index", "whole number"},
        {"scene", R"({"index": 18446744073709551615})", 400, "index", "from 0 to 1"},
        {"scene", R"({"name": 3})", 400, "name", "a string"},
        {"scene", R"({"name": "room"})", 400, "name", "\"garland\", \"tree\""},
        {"scene", R"({})", 400, "index", "one of them"},
        {"scene", R"({"index": 0, "name": "tree"})", 400, "name", "not both"},
        {"scene", R"({"index": 0, "at_frame": 0})", 400, "at_frame", "from 1"},
        {"scene", R"({"index": 0, "scene": 1})", 400, "scene", "unknown field \"scene\""},
        {"brightness", R"({"value": 100.5})", 400, "value", "whole number from 0 to 100"},
        {"brightness", R"({"value": null})", 400, "value", "got null"},
        {"brightness", R"({})", 400, "value", "percentage"},
        {"speed", R"({"value": 4.01})", 400, "value", "0.1 to 4"},
        {"speed", R"({"value": "2"})", 400, "value", "0.1 to 4"},
        {"power", R"({"on": 1})", 400, "on", "true or false"},
        {"pause", R"({"x": 1})", 400, "x", "takes no fields"},
        {"pause", R"("pause")", 400, "", "a JSON object, got string"},
        {"pause", R"({"a": )", 400, "", "not JSON"},
        {"pause", "{\"a\": \"\xff\"}", 400, "", "not JSON"},
        {"pause", std::string(5000, ' '), 413, "", "4096"},
        {"click", R"({"object": "to_moon"})", 400, "object", "has a button"},
        {"click", R"({"object": ["to_tree"]})", 400, "object", "must be the name"},
        {"click", R"({"object": "to_tree", "at_frame": -3})", 400, "at_frame", "from 1"},
        {"dance", R"({})", 404, "", "no such action"},
    };
    for (const bad& c : cases) {
        const auto p = control::parse_command(c.action, c.body, scenes);
        const auto* r = std::get_if<control::refusal>(&p);
        // Stops the test if a body was accepted, since the checks below dereference r; those only
        // record a failure and let the remaining rows run.
        ASSERT_NE(r, nullptr) << c.action << " " << c.body;
        EXPECT_EQ(r->status, c.status) << c.body;
        EXPECT_EQ(r->field, c.field) << c.body;
        EXPECT_NE(r->message.find(c.says), std::string::npos) << c.body << ": " << r->message;
    }
}

// The show takes commands in order and says which it carried out; a full queue refuses more.
// What one player passes on to another reads back there as the same command.
TEST(ControlCommand, BodiesPassedOnReadBackTheSame) {
    using namespace control;
    const std::vector<std::string> buttons{"to_tree"};
    // An at_frame of 0 stands for none, and the parser refuses an explicit 0, so body_of has to
    // leave it out for the first case to read back. 123456789012 does not fit in 32 bits and would
    // show up any narrowing.
    for (const set_scene s : {set_scene{1, 0}, set_scene{0, 123456789012}}) {
        const auto back = std::get<set_scene>(std::get<command>(parse_command("scene", body_of(s), scenes)));
        EXPECT_EQ(back.index, s.index);
        EXPECT_EQ(back.at_frame, s.at_frame);
    }
    const auto back =
        std::get<click>(std::get<command>(parse_command("click", body_of(click{"to_tree", 77}), scenes, buttons)));
    EXPECT_EQ(back.object, "to_tree");
    EXPECT_EQ(back.at_frame, 77);
}

TEST(ControlChannel, CarriesCommandsAndState) {
    control::channel ch(2);
    const auto a = ch.submit(control::set_paused{true});
    const auto b = ch.submit(control::set_brightness{40});
    // With a capacity of 2 and nothing taken yet, the third submit returns 0, the mark of a full
    // queue.
    EXPECT_EQ(ch.submit(control::set_power{false}), 0u);
    std::vector<std::uint64_t> taken;
    ch.take([&](std::uint64_t seq, const control::command&) { taken.push_back(seq); });
    EXPECT_EQ(taken, (std::vector<std::uint64_t>{a, b}));
    control::show_state s;
    s.paused = true;
    s.applied = b;
    ch.publish(s);
    // A zero timeout suffices because the published state already names b as applied.
    EXPECT_TRUE(ch.wait_applied(b, std::chrono::milliseconds(0)));
    // Taken as a baseline, so the checks below depend on how the version moves and not on where it
    // starts.
    const std::uint64_t v = ch.state().version;
    s.frame = 99;  // the frame alone is no change for the event streams
    ch.publish(s);
    EXPECT_EQ(ch.state().version, v);
    EXPECT_EQ(ch.state().frame, 99);
    s.brightness = 40;
    ch.publish(s);
    EXPECT_EQ(ch.state().version, v + 1);
}

}  // namespace
