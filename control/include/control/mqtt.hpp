// The control interface over MQTT (Debian's libmosquitto, on its own thread): commands on
// PREFIX/ACTION/set, the state retained on PREFIX/state (and PREFIX/scene, /power, /brightness
// for simple clients), availability on PREFIX/availability, and Home Assistant's discovery
// messages so the player appears there by itself. The broker going away never holds the show:
// the client reconnects with back-off on its thread, and commands reach the show through the
// channel like the HTTP server's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/channel.hpp"

namespace control {

struct mqtt_options {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string prefix = "lightshow";  // topics under it
    std::string node = "lightshow";    // Home Assistant's id of this player
    std::vector<std::string> scenes;   // the build's scene names, in index order
    std::FILE* log = nullptr;          // connections and commands, when set (--verbose)
    // Called with each command before it goes to the show, on the client's thread: under the wall
    // clock, the server sets a scene change's frame and passes it on to the peers. May be empty.
    std::function<void(command&)> pass_on;
};

class mqtt_bridge {
public:
    mqtt_bridge(channel& c, mqtt_options o);  // starts connecting (throws std::runtime_error on setup)
    ~mqtt_bridge();                           // says offline, disconnects, joins its threads
    mqtt_bridge(const mqtt_bridge&) = delete;
    mqtt_bridge& operator=(const mqtt_bridge&) = delete;

    struct impl;

private:
    std::unique_ptr<impl> impl_;
};

}  // namespace control
