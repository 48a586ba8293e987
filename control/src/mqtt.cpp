// MQTT on libmosquitto's threaded loop: it connects and reconnects (1 s, doubling to 30 s) on its
// own thread; a second thread publishes the state as it changes. Neither touches the show.
#include "control/mqtt.hpp"

#include <mosquitto.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace control {

struct mqtt_bridge::impl {
    impl(channel& c, mqtt_options o) : ch(c), opt(std::move(o)) {}
    channel& ch;
    mqtt_options opt;
    mosquitto* client = nullptr;
    std::thread publisher;
    std::atomic<bool> stopping{false};
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> published{0};  // state version last published (0: publish anew)

    std::string topic(const std::string& rest) const { return opt.prefix + "/" + rest; }
    void publish(const std::string& t, const std::string& payload, bool retain = true) {
        mosquitto_publish(client, nullptr, t.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    }
    void discovery();
    void publish_state(const show_state& s);
    void on_message(const mosquitto_message& m);
    void run_publisher();
};

namespace {

extern "C" void on_connect(mosquitto*, void* self, int rc) {
    auto& s = *static_cast<mqtt_bridge::impl*>(self);
    if (rc != 0) return;
    s.connected = true;
    if (s.opt.log) std::fprintf(s.opt.log, "lightshow: mqtt: connected to %s:%d\n", s.opt.host.c_str(), s.opt.port);
    s.publish(s.topic("availability"), "online");
    mosquitto_subscribe(s.client, nullptr, s.topic("+/set").c_str(), 1);
    s.discovery();
    s.published = 0;  // the state again, retained, for a broker that lost it
}

extern "C" void on_disconnect(mosquitto*, void* self, int) {
    auto& s = *static_cast<mqtt_bridge::impl*>(self);
    if (s.connected.exchange(false) && s.opt.log)
        std::fprintf(s.opt.log, "lightshow: mqtt: the broker went away; connecting again\n");
}

extern "C" void on_message_cb(mosquitto*, void* self, const mosquitto_message* m) {
    static_cast<mqtt_bridge::impl*>(self)->on_message(*m);
}

}  // namespace

// Home Assistant: a select for the scene, a switch for power, a number for brightness, each
// retained on homeassistant/COMPONENT/NODE/OBJECT/config.
void mqtt_bridge::impl::discovery() {
    const nlohmann::json device = {{"identifiers", {opt.node}}, {"name", "lightshow " + opt.node}};
    const auto config = [&](const char* component, const char* object, nlohmann::json j) {
        j["unique_id"] = opt.node + "_" + object;
        j["object_id"] = opt.node + "_" + object;
        j["device"] = device;
        j["availability_topic"] = topic("availability");
        publish(std::string("homeassistant/") + component + "/" + opt.node + "/" + object + "/config", j.dump());
    };
    config("select", "scene",
           {{"name", "Scene"},
            {"command_topic", topic("scene/set")},
            {"state_topic", topic("scene")},
            {"options", opt.scenes}});
    config("switch", "power",
           {{"name", "Power"},
            {"command_topic", topic("power/set")},
            {"state_topic", topic("power")},
            {"payload_on", "ON"},
            {"payload_off", "OFF"}});
    config("number", "brightness",
           {{"name", "Brightness"},
            {"command_topic", topic("brightness/set")},
            {"state_topic", topic("brightness")},
            {"min", 0},
            {"max", 100},
            {"step", 1},
            {"unit_of_measurement", "%"}});
}

void mqtt_bridge::impl::publish_state(const show_state& s) {
    publish(topic("state"), to_json(s));
    publish(topic("scene"), s.scene_name);
    publish(topic("power"), s.on ? "ON" : "OFF");
    publish(topic("brightness"), std::to_string(s.brightness));
}

// PREFIX/ACTION/set: a JSON body as the HTTP API takes it, or the plain payloads Home Assistant
// sends (a scene's name, ON/OFF, a number).
void mqtt_bridge::impl::on_message(const mosquitto_message& m) {
    const std::string t = m.topic ? m.topic : "";
    const std::string payload(static_cast<const char*>(m.payload), static_cast<std::size_t>(m.payloadlen));
    if (t.size() <= opt.prefix.size() + 5 || t.compare(0, opt.prefix.size() + 1, opt.prefix + "/") != 0) return;
    const std::string action = t.substr(opt.prefix.size() + 1, t.size() - opt.prefix.size() - 5);
    std::string body = payload;
    if (payload.empty() || payload.front() != '{') {
        if (action == "scene")
            body = nlohmann::json{{"name", payload}}.dump();
        else if (action == "power")
            body = nlohmann::json{{"on", payload == "ON" || payload == "on"}}.dump();
        else if (action == "brightness" || action == "speed") {
            // A plain number is the value; anything else goes in as text, so the command is
            // refused for what it is and the payload can never add fields of its own.
            const nlohmann::json number = nlohmann::json::parse(payload, nullptr, false);
            body = nlohmann::json{{"value", number.is_number() ? number : nlohmann::json(payload)}}.dump();
        } else
            body = "{}";
    }
    const parsed p = parse_command(action, body, opt.scenes);
    if (const refusal* r = std::get_if<refusal>(&p)) {
        if (opt.log) std::fprintf(opt.log, "lightshow: mqtt: %s: %s\n", t.c_str(), r->message.c_str());
        publish(topic("error"), nlohmann::json{{"topic", t}, {"error", r->message}}.dump(), false);
        return;
    }
    command cmd = std::get<command>(p);
    if (opt.pass_on) opt.pass_on(cmd);
    ch.submit(cmd);
}

void mqtt_bridge::impl::run_publisher() {
    while (!stopping) {
        show_state s;
        const std::uint64_t seen = published;
        if (!ch.wait_change(seen, std::chrono::milliseconds(250), s) && seen != 0) continue;
        if (seen == 0) s = ch.state();
        if (!connected) continue;
        publish_state(s);
        published = s.version;
    }
}

mqtt_bridge::mqtt_bridge(channel& c, mqtt_options o) : impl_(std::make_unique<impl>(c, std::move(o))) {
    impl& s = *impl_;
    mosquitto_lib_init();
    s.client = mosquitto_new(nullptr, true, &s);
    if (!s.client) throw std::runtime_error("cannot make an MQTT client");
    const std::string offline = "offline";
    mosquitto_will_set(s.client, s.topic("availability").c_str(), static_cast<int>(offline.size()), offline.data(), 1,
                       true);
    mosquitto_reconnect_delay_set(s.client, 1, 30, true);
    mosquitto_connect_callback_set(s.client, on_connect);
    mosquitto_disconnect_callback_set(s.client, on_disconnect);
    mosquitto_message_callback_set(s.client, on_message_cb);
    // Not there yet is no error: the loop keeps trying, with back-off.
    mosquitto_connect_async(s.client, s.opt.host.c_str(), s.opt.port, 30);
    if (mosquitto_loop_start(s.client) != MOSQ_ERR_SUCCESS) throw std::runtime_error("cannot start the MQTT client");
    s.publisher = std::thread([&s] { s.run_publisher(); });
}

mqtt_bridge::~mqtt_bridge() {
    impl& s = *impl_;
    s.stopping = true;
    if (s.publisher.joinable()) s.publisher.join();
    if (s.connected) s.publish(s.topic("availability"), "offline");
    mosquitto_disconnect(s.client);
    mosquitto_loop_stop(s.client, true);
    mosquitto_destroy(s.client);
    mosquitto_lib_cleanup();
}

}  // namespace control
