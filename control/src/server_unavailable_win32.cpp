// The remote control's HTTP server and MQTT bridge in the Windows build: not yet (Debian's
// cpp-httplib and libmosquitto are libraries built for Linux only), so `serve`, `--listen` and
// `--mqtt` say so before anything starts.
#include "control/mqtt.hpp"
#include "control/server.hpp"

namespace control {

struct server::impl {};

server::server(channel&, server_options) {
    throw setup_error("the remote control (serve, --listen) is not in the Windows build yet");
}

server::~server() = default;

void server::stop() {}

void server::pass_on(command&) {}

struct mqtt_bridge::impl {};

mqtt_bridge::mqtt_bridge(channel&, mqtt_options) {
    throw setup_error("the remote control (--mqtt) is not in the Windows build yet");
}

mqtt_bridge::~mqtt_bridge() = default;

}  // namespace control
