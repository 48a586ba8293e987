// The bridge between the control interface and the running show. Commands cross at the top of a
// loop pass, a scene change as a load requested for the next step (as a button's is), so nothing
// changes under a frame being stepped.
#include "remote.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "files/load.hpp"

namespace app {
namespace {

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The page's folder: as asked, else the one installed beside the shipped build, else the one
// `./dev web` builds in the source tree; empty when there is none (the API alone is served).
std::filesystem::path site_folder(const remote_options& opt) {
    namespace fs = std::filesystem;
    if (!opt.site.empty()) {
        if (!fs::is_regular_file(fs::path(opt.site) / "index.html"))
            throw control::setup_error("--site " + opt.site + " holds no index.html");
        return opt.site;
    }
    const fs::path assets = engine::default_build_file().parent_path();
    std::error_code ec;
    for (const fs::path& candidate : {assets / ".." / "site", assets / ".." / "build-web" / "site"})
        if (fs::is_regular_file(candidate / "index.html", ec)) return candidate.lexically_normal();
    return {};
}

control::server_options server_options_of(const remote_options& opt, const engine::build& b) {
    control::server_options s;
    if (const std::string why = control::parse_address(opt.listen, s.host, s.port); !why.empty())
        throw control::setup_error("--listen: " + why);
    if (!opt.token_file.empty()) s.token = control::read_token(opt.token_file);
    if (s.token.empty() && !control::is_loopback(s.host))
        throw control::setup_error("--listen " + opt.listen +
                                   " lets other machines reach the player: give --token FILE, a file whose first "
                                   "line is the secret every remote must present (loopback needs none)");
    s.site = site_folder(opt);
    s.scenes = scene_names(b);
    for (const engine::scene_desc& scene : b.scenes)
        for (const engine::object_desc& o : scene.objects)
            if (o.button && std::find(s.buttons.begin(), s.buttons.end(), o.name) == s.buttons.end())
                s.buttons.push_back(o.name);
    if (opt.verbose) s.log = stderr;
    s.rate = opt.rate;
    s.sync_clock = opt.sync_clock;
    s.epoch_ms = opt.epoch_ms;
    s.peers = opt.peers;
    if (!opt.peers.empty() && !opt.sync_clock)
        throw control::setup_error("--peer keeps players in step, which needs --sync-clock on every one of them");
    s.burst = std::min(100.0, opt.rate);
    return s;
}

// The frame a command was set for, or 0.
std::int64_t at_frame_of(const control::command& c) {
    if (const auto* s = std::get_if<control::set_scene>(&c)) return s->at_frame;
    if (const auto* k = std::get_if<control::click>(&c)) return k->at_frame;
    return 0;
}

}  // namespace

void add_remote_options(CLI::App& sub, remote_options& opt) {
    sub.add_option("--listen", opt.listen,
                   "HOST:PORT where remotes reach it (default 127.0.0.1:8080, this machine alone; port 0: any "
                   "free one); any other host needs --token")
        ->type_name("ADDR");
    sub.add_option("--token", opt.token_file,
                   "a file whose first line is the secret every remote must present (as `Authorization: Bearer "
                   "SECRET`, or once in the page's address as ?token=SECRET); never shown or logged")
        ->type_name("FILE");
    sub.add_option("--schedule", opt.schedule,
                   "a JSON file of daily windows of local time when the show is on, each with the scene it starts "
                   "with and the scenes that take turns in it: {\"windows\": [{\"on\": \"17:30\", \"off\": "
                   "\"23:00\", \"scene\": \"tree\", \"rotation\": {\"scenes\": [\"tree\", \"house\"], \"cycles\": "
                   "2}}]}; off is the LEDs dark, as POST /api/power says")
        ->type_name("FILE");
    sub.add_option("--rate", opt.rate, "requests a second one client may make")->group("")->check(CLI::Range(1.0, 1e6));
    sub.add_option("--mqtt", opt.mqtt,
                   "HOST:PORT of an MQTT broker: the same commands on PREFIX/ACTION/set, the state retained on "
                   "PREFIX/state, and Home Assistant's discovery messages")
        ->type_name("ADDR");
    sub.add_option("--mqtt-prefix", opt.mqtt_prefix, "the MQTT topics' prefix (default lightshow)")->type_name("TEXT");
    sub.add_flag("--sync-clock", opt.sync_clock,
                 "run the show from the wall clock: the frame at time t is the one due t - epoch after the epoch "
                 "at 60 steps a second, so players whose clocks NTP keeps show the same frame at once");
    sub.add_option("--peer", opt.peers,
                   "with --sync-clock: HOST:PORT of another player (again for each); a scene change or click "
                   "asked of this one is set for a frame half a second ahead and passed on, with this "
                   "player's token, so every player makes it on the same frame. A peer learns this player "
                   "from it, and passes its own changes back")
        ->type_name("ADDR");
    sub.add_option(
           "--epoch",
           [&opt](const std::vector<std::string>& texts) {
               const std::string& text = texts.back();
               std::int64_t s = 0;
               const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), s);
               if (ec != std::errc{} || end != text.data() + text.size() || s < 0 || s > 4'000'000'000)
                   throw CLI::ValidationError("--epoch",
                                              "expected Unix seconds, e.g. 1767225600, got \"" + text + "\"");
               opt.epoch_ms = s * 1000;
               return true;
           },
           "with --sync-clock: the moment of frame 0, in Unix seconds (default 1767225600, 2026-01-01 UTC); the "
           "same on every player")
        ->type_name("SECONDS");
    sub.add_option("--site", opt.site,
                   "the web page's folder, served as the remote (default: the one ./dev web builds)")
        ->type_name("DIR");
}

std::string remote_help() {
    return "API (JSON bodies; a bad request is a 4xx naming the field and why, and changes nothing):\n"
           "  GET  /api/state       scene, frame, paused, brightness, speed, power, outputs\n"
           "  GET  /api/events      the state now and on every change (server-sent events)\n"
           "  POST /api/scene       {\"index\": N} or {\"name\": \"tree\"}, and \"at_frame\": F\n"
           "  POST /api/pause, /api/resume\n"
           "  POST /api/brightness  {\"value\": 0-100}, on the LEDs\n"
           "  POST /api/speed       {\"value\": 0.1-4}\n"
           "  POST /api/power       {\"on\": false}: LEDs black (E1.31 terminated) until on\n"
           "  POST /api/click       {\"object\": \"to_tree\"}: as a tap on that button,\n"
           "                        and \"at_frame\": F\n"
           "  POST /api/peer        with --sync-clock: a player tells this one it is there\n"
           "The web page at / shows the show and acts on it.\n";
}

std::vector<std::string> scene_names(const engine::build& b) {
    std::vector<std::string> names;
    for (const engine::scene_desc& s : b.scenes) names.push_back(engine::scene_name(s));
    return names;
}

remote::remote(const remote_options& opt, const engine::build& b, lights::live_output* lights, int fps, int first_scene)
    : names_(scene_names(b)), lights_(lights), verbose_(opt.verbose) {
    state_.fps = fps;
    state_.sync_clock = opt.sync_clock;
    state_.epoch_ms = opt.epoch_ms;
    if (lights)
        for (const auto& sender : lights->senders()) state_.outputs.push_back({sender->where()});
    // What a remote sees before the show's first frame: the scene it starts with, frame 0.
    state_.scene = first_scene;
    state_.scene_name = names_.at(static_cast<std::size_t>(first_scene));
    channel_.publish(state_);
    if (!opt.schedule.empty()) schedule_ = load_schedule(opt.schedule, names_, b.rotation.stay);
    const control::server_options s = server_options_of(opt, b);
    server_ = std::make_unique<control::server>(channel_, s);
    if (!opt.mqtt.empty()) {
        control::mqtt_options m;
        m.port = 1883;
        if (const std::string why = control::parse_address(opt.mqtt, m.host, m.port); !why.empty())
            throw control::setup_error("--mqtt: " + why);
        m.prefix = opt.mqtt_prefix;
        m.node = opt.mqtt_prefix;
        m.scenes = names_;
        if (opt.verbose) m.log = stderr;
        m.pass_on = [this](control::command& c) { server_->pass_on(c); };
        mqtt_ = std::make_unique<control::mqtt_bridge>(channel_, m);
    }
    std::fprintf(stderr, "lightshow: control on http://%s%s%s:%d/%s\n",
                 s.host.find(':') != std::string::npos ? "[" : "", s.host.c_str(),
                 s.host.find(':') != std::string::npos ? "]" : "", server_->port(),
                 s.site.empty() ? " (the API alone: no web page is built; ./dev web builds it)" : "");
}

remote::~remote() {
    mqtt_.reset();
    channel_.stop();
    server_->stop();
}

void remote::apply(std::uint64_t seq, const control::command& c, engine::world& w, bool& paused, double& speed) {
    taken_ = seq;
    if (const std::int64_t at = at_frame_of(c); at && at < w.frame() + offset_ + 1) tell_late(at, w);
    std::visit(
        [&](const auto& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, control::set_scene>) {
                if (cmd.at_frame > w.frame() + offset_ + 1) {
                    held_ = cmd;  // the frame it was asked for is still to come
                } else if (cmd.index < static_cast<int>(w.get_build().scenes.size())) {
                    held_.reset();
                    w.request_load(cmd.index);
                    loading_ = seq;  // carried out, as remotes see it, once the load is
                }
            } else if constexpr (std::is_same_v<T, control::set_paused>) {
                paused = cmd.paused;
            } else if constexpr (std::is_same_v<T, control::set_speed>) {
                speed = cmd.factor;
            } else if constexpr (std::is_same_v<T, control::click>) {
                // As a tap in the player's window: the button of the scene shown now, if it has it.
                if (cmd.at_frame > w.frame() + offset_ + 1) {
                    held_click_ = cmd;  // the button of the scene shown in that frame
                } else if (w.find_button(cmd.object)) {
                    w.queue_click(cmd.object);
                    loading_ = seq;  // its load, if it asks for one, comes a step later still
                }
            } else if constexpr (std::is_same_v<T, control::set_brightness>) {
                state_.brightness = cmd.percent;
            } else {
                state_.on = cmd.on;
            }
        },
        c);
    if (lights_) lights_->set_level(state_.brightness, state_.on);
}

// Once a second: a window's start or end that came since is carried out, as a remote's power
// command would be, the window's scene and rotation taken with its start. Between them a remote
// has its say. Under the wall clock the scene changes one second after the start, on a frame the
// start fixes, so every player whose clock NTP keeps changes on the same frame.
void remote::follow_schedule() {
    const std::time_t now = std::time(nullptr);
    if (!schedule_ || now == schedule_looked_) return;
    schedule_looked_ = now;
    const schedule_state s = schedule_at(*schedule_, now);
    if (s.since == schedule_since_) return;
    schedule_since_ = s.since;
    state_.on = s.on;
    if (lights_) lights_->set_level(state_.brightness, state_.on);
    if (s.window) {
        const std::int64_t change_ms = (static_cast<std::int64_t>(s.since) + 1) * 1000;
        const std::int64_t at =
            state_.sync_clock && change_ms > state_.epoch_ms ? (change_ms - state_.epoch_ms) * 60 / 1000 : 0;
        starting_ = window_start{s.window->scene, s.window->rotation ? &*s.window->rotation : nullptr, at};
    }
    if (verbose_) std::fprintf(stderr, "lightshow: schedule: %s\n", s.on ? "on" : "off");
}

// A change set for a frame that had passed when it came (a peer's, slowed on its way): carried
// out at once, and told, since this player is then a frame or more apart from the others.
void remote::tell_late(std::int64_t at_frame, const engine::world& w) const {
    std::fprintf(stderr, "lightshow: a change set for frame %lld came at frame %lld, and is made late\n",
                 static_cast<long long>(at_frame), static_cast<long long>(w.frame() + offset_ + 1));
}

void remote::take(engine::world& w, bool& paused, double& speed) {
    follow_schedule();
    channel_.take([&](std::uint64_t seq, const control::command& c) { apply(seq, c, w, paused, speed); });
    publish(w, paused, speed);
}

void remote::before_step(engine::world& w) {
    loading_ = 0;  // the step about to run carries out the load
    // A load requested now is carried out at the start of the step about to run, whose frame is
    // then the first of the new scene.
    if (held_ && held_->at_frame <= w.frame() + offset_ + 1) {
        w.request_load(held_->index);
        held_.reset();
    }
    if (held_click_ && held_click_->at_frame <= w.frame() + offset_ + 1) {
        if (w.find_button(held_click_->object)) w.queue_click(held_click_->object);
        held_click_.reset();
    }
    if (starting_ && starting_->at_frame <= w.frame() + offset_ + 1) {
        if (starting_->plan != plan_playing_ || starting_->plan) w.set_rotation_plan(starting_->plan);
        plan_playing_ = starting_->plan;
        if (starting_->scene) w.request_load(*starting_->scene);
        if (verbose_)
            std::fprintf(stderr, "lightshow: schedule: scene %d at frame %lld\n", starting_->scene.value_or(-1),
                         static_cast<long long>(w.frame() + offset_ + 1));
        starting_.reset();
    }
}

void remote::publish(const engine::world& w, bool paused, double speed) {
    state_.scene = w.scene_index();
    state_.scene_name = names_[static_cast<std::size_t>(state_.scene)];
    state_.frame = w.frame() + offset_;
    state_.scene_frame = w.scene_frame();
    state_.paused = paused;
    state_.speed = speed;
    state_.time_ms = wall_ms();
    state_.applied = loading_ ? loading_ - 1 : taken_;
    if (lights_)
        for (std::size_t i = 0; i < state_.outputs.size(); ++i) {
            const lights::send_counts& n = lights_->senders()[i]->counts();
            control::output_state& o = state_.outputs[i];
            o.frames = n.frames;
            o.packets = n.packets;
            o.no_receiver = n.no_receiver;
            o.buffer_full = n.buffer_full;
            o.other = n.other;
        }
    channel_.publish(state_);
}

}  // namespace app
