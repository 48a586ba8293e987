// The control interface over HTTP: the JSON API, server-sent events of state changes and the web
// page as the show's remote, on its own threads. It reaches the show only through a channel, so
// no request, however slow or bad, holds the show up.
//
//   control::server s(channel, options);  // binds, or throws with why
//   ...the show runs...
//   channel.stop(); s.stop();              // the event streams end, the threads are joined
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "control/channel.hpp"

namespace control {

struct server_options {
    std::string host = "127.0.0.1";
    int port = 8080;                   // 0: any free port (tests)
    std::string token;                 // empty: none asked for (loopback only)
    std::filesystem::path site;        // the web page's folder, served at /; empty: none
    std::vector<std::string> scenes;   // the build's scene names, in index order
    std::vector<std::string> buttons;  // the objects with a button, in any scene
    std::FILE* log = nullptr;          // one line per request, when set (--verbose): never a secret
    int threads = 16;                  // requests served at once
    int max_streams = 8;               // event streams open at once (each keeps a thread)
    bool sync_clock = false;           // the show's speed is the wall clock's
    std::int64_t epoch_ms = 0;         // with sync_clock: the wall-clock ms of frame 0
    std::vector<std::string> peers;    // with sync_clock: HOST:PORT of the other players
    double rate = 150.0;               // requests a second one client address may make, on average
    double burst = 100.0;              // and at once
};

// Why the control interface cannot start as asked (exit 2 in the program).
struct setup_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "HOST:PORT", "HOST" or ":PORT" into `host` and `port` (kept where not given); "[::1]:8080" for
// IPv6. Returns an error message, or "" when good.
std::string parse_address(const std::string& text, std::string& host, int& port);

bool is_loopback(const std::string& host);  // 127.0.0.0/8, ::1 or localhost

// The secret in `file`: its first line without surrounding white space. Throws (setup_error when
// it holds no secret, std::runtime_error when it cannot be read) naming the file, never quoting it.
std::string read_token(const std::filesystem::path& file);

// Whether `given` is the token, in time that does not depend on where they differ.
bool token_matches(const std::string& token, std::string_view given) noexcept;

class server {
public:
    server(channel& c, server_options o);  // binds and starts serving; throws std::runtime_error
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    int port() const noexcept { return port_; }  // the port bound (for port 0)
    // Under the wall clock with peers: a scene change or click that came another way (MQTT) set
    // for a frame a little ahead and passed on to every peer, as one that came here would be.
    void pass_on(command& cmd);
    void stop();  // stops listening and joins every thread

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    std::thread listener_;
    int port_ = 0;
};

}  // namespace control
