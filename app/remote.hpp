// A running show under remote control: the control interface's server and the bridge that
// carries its commands into the show at fixed points of the loop, and the show's state back out.
// The show's thread only ever tries the channel's lock: a remote can never hold it up.
//
//   remote r(opt, build, lights, fps);          // listens, or throws
//   each loop pass:  r.take(world, paused, speed); ...steps, each after r.before_step(world)...;
//                    r.publish(world, paused, speed);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "control/channel.hpp"
#include "control/mqtt.hpp"
#include "control/server.hpp"
#include "engine/build.hpp"
#include "engine/world.hpp"
#include "lights/sender.hpp"
#include "player/schedule.hpp"

namespace app {

struct remote_options {
    std::string listen = "127.0.0.1:8080";  // HOST:PORT
    std::string token_file;                 // the secret remotes present; needed beyond loopback
    std::string site;                       // the web page's folder; empty: the built or installed one
    std::string schedule;                   // a schedule file: when the show is on, daily
    bool verbose = false;
    std::string mqtt;                       // HOST:PORT of an MQTT broker, or empty
    std::string mqtt_prefix = "lightshow";  // its topics
    bool sync_clock = false;                // --sync-clock
    std::vector<std::string> peers;         // --peer HOST:PORT: players a change is passed on to
    std::int64_t epoch_ms = 1767225600000;  // its epoch (--epoch, in seconds)
    double rate = 150.0;  // requests a second a client may make (and at once: the burst is the rate, at least 100)
};

void add_remote_options(CLI::App& sub, remote_options& opt);  // --listen, --token, --site
std::string remote_help();                                    // the API in brief, for --help

// The build's scene names, as remotes name them: each scene file's name without its folder and
// extension ("garland" for scenes/garland.json).
std::vector<std::string> scene_names(const engine::build& b);

class remote {
public:
    // Starts listening; control::setup_error (a usage error) when the address or token is amiss.
    remote(const remote_options& opt, const engine::build& b, lights::live_output* lights, int fps, int first_scene);
    ~remote();

    // The commands that came since the last pass, carried out now: pause and speed into the
    // loop's own, brightness and power at the lights, a scene as a load requested for the next
    // step (or held for the frame it was asked for).
    void take(engine::world& w, bool& paused, double& speed);
    void before_step(engine::world& w);  // a held scene change that falls due at the next step
    void publish(const engine::world& w, bool paused, double speed);  // the state remotes see

    int port() const noexcept { return server_->port(); }
    void set_frame_offset(std::int64_t f) noexcept { offset_ = f; }  // the clock's frame less the world's

private:
    void apply(std::uint64_t seq, const control::command& c, engine::world& w, bool& paused, double& speed);
    void follow_schedule();
    void tell_late(std::int64_t at_frame, const engine::world& w) const;

    control::channel channel_;
    std::vector<std::string> names_;
    lights::live_output* lights_;
    control::show_state state_;  // reused every pass: nothing allocated once warm
    std::optional<control::set_scene> held_;
    std::optional<control::click> held_click_;  // a click asked for a frame still to come
    std::uint64_t taken_ = 0;                   // the last command taken
    std::uint64_t loading_ = 0;                 // a scene command whose load the next step carries out
    bool verbose_;
    std::int64_t offset_ = 0;
    std::optional<app::schedule> schedule_;
    struct window_start {
        std::optional<int> scene;
        const engine::rotation_plan* plan;  // null: the build's
        std::int64_t at_frame;              // 0: at the next step
    };
    std::optional<window_start> starting_;                 // a window's start still to be carried out
    const engine::rotation_plan* plan_playing_ = nullptr;  // the rotation set by the last window
    std::time_t schedule_looked_ = 0;                      // the second the schedule was last looked at
    std::time_t schedule_since_ = -1;                      // its last start or end carried out
    std::unique_ptr<control::server> server_;              // last: stopped first
    std::unique_ptr<control::mqtt_bridge> mqtt_;
};

}  // namespace app
