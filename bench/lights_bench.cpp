// The light outputs' frame: pixel values from the shipped garland scene's tints, encoded and sent
// over UDP to a socket on the loopback, as `play --lights` does after every shown frame. The 75
// lights of the usual lights file (drita0-33 and -drita0-40) over one DDP output, and over E1.31
// with the second chain in a second universe. The receiving socket is never read: the kernel
// drops what does not fit, and the sender never waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lights/pixels.hpp"

#include "bench_support.hpp"
#include "engine/world.hpp"
#include "lights/lights_file.hpp"
#include "lights/sender.hpp"

namespace bench {
namespace {

// A UDP socket bound to a free loopback port, for the senders to send to.
struct sink_socket {
    int fd = -1;
    int port = 0;
    sink_socket() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~sink_socket() { ::close(fd); }
};

void send_frame(benchmark::State& state, const char* protocol, bool second_universe, double gamma) {
    sink_socket sink;
    const std::string start = second_universe ? "170" : "34";
    const std::string text = std::string(R"({"outputs": [{"protocol": ")") + protocol +
                             R"(", "host": "127.0.0.1", "port": )" + std::to_string(sink.port) + R"(, "gamma": )" +
                             std::to_string(gamma) + R"(, "color_order": "GRB", "pixels": [
        {"lights": "drita", "from": 0, "to": 33, "start": 0, "color": "sprite"},
        {"lights": "-drita", "from": 0, "to": 40, "start": )" +
                             start + R"(, "color": [255, 180, 60]}]}]})";
    const lights::lights_file f = lights::parse_lights("bench.json", text);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    lights::live_output out(f, shipped_build(), quiet);
    engine::world w(shipped_build());
    w.start(0);
    for (int i = 0; i < 100; ++i) w.step();  // into the sweep, lights at many levels
    out.send(w.current());                   // the first frame's one-off work, if any
    frame_counters counters;
    for (auto _ : state) {
        out.send(w.current());
        benchmark::ClobberMemory();
    }
    counters.finish(state, 1);
    const auto& c = out.senders().front()->counts();
    state.counters["packets_per_frame"] = static_cast<double>(c.packets) / static_cast<double>(c.frames);
    state.counters["problems"] = static_cast<double>(c.no_receiver + c.buffer_full + c.other);
    out.finish();
    std::fclose(quiet);
}

// The outputs the field sizes up to: `members` of one output (its protocol and pixels), to the
// sink socket, every frame's values, packets (E1.31 with its sync packet) and send.
void send_output(benchmark::State& state, const char* members) {
    sink_socket sink;
    const lights::lights_file f =
        lights::parse_lights("bench.json", std::string(R"({"outputs": [{"host": "127.0.0.1", "port": )") +
                                               std::to_string(sink.port) + ", " + members + "}]}");
    std::FILE* quiet = std::fopen("/dev/null", "w");
    lights::live_output out(f, shipped_build(), quiet);
    engine::world w(shipped_build());
    w.start(0);
    for (int i = 0; i < 100; ++i) w.step();
    out.send(w.current());
    frame_counters counters;
    for (auto _ : state) {
        out.send(w.current());
        benchmark::ClobberMemory();
    }
    counters.finish(state, 1);
    const auto& c = out.senders().front()->counts();
    state.counters["packets_per_frame"] = static_cast<double>(c.packets) / static_cast<double>(c.frames);
    out.finish();
    std::fclose(quiet);
}

// The pixel values alone (names searched, tints read, brightness and gamma), no packets: the share
// of a frame that is this program's own work rather than the system's UDP path.
void pixel_values(benchmark::State& state, double gamma) {
    const lights::lights_file f = lights::parse_lights("bench.json", R"({"outputs": [{"protocol": "ddp",
        "host": "127.0.0.1", "gamma": )" + std::to_string(gamma) + R"(, "pixels": [
        {"lights": "drita", "from": 0, "to": 33, "start": 0, "color": "sprite"},
        {"lights": "-drita", "from": 0, "to": 40, "start": 34, "color": [255, 180, 60]}]}]})");
    const lights::pixel_map map(f, shipped_build());
    std::vector<std::uint8_t> channels(map.channels());
    engine::world w(shipped_build());
    w.start(0);
    for (int i = 0; i < 100; ++i) w.step();
    frame_counters counters;
    for (auto _ : state) {
        map.fill(w.current(), channels);
        benchmark::DoNotOptimize(channels.data());
        benchmark::ClobberMemory();
    }
    counters.finish(state, 1);
}

// The system's floor: one bare send() of an E1.31-sized datagram on a connected socket to the
// same unread loopback socket, with nothing of ours around it.
void udp_floor(benchmark::State& state) {
    sink_socket sink;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(sink.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<std::uint8_t> datagram(636, 1);
    frame_counters counters;
    for (auto _ : state) benchmark::DoNotOptimize(::send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT));
    counters.finish(state, 1);
    ::close(fd);
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("lights/udp_datagram", udp_floor);
    benchmark::RegisterBenchmark("lights/values_75", pixel_values, 1.0);
    benchmark::RegisterBenchmark("lights/values_75_gamma", pixel_values, 2.2);
    benchmark::RegisterBenchmark("lights/ddp_75", send_frame, "ddp", false, 1.0);
    benchmark::RegisterBenchmark("lights/e131_2_universes", send_frame, "e131", true, 1.0);
    benchmark::RegisterBenchmark("lights/e131_2_universes_gamma", send_frame, "e131", true, 2.2);
    // 34 lights of 20 pixels: 680 RGB pixels, 4 universes of 510 channels, then a sync packet.
    benchmark::RegisterBenchmark("lights/e131_4_universes_sync", send_output,
                                 R"("protocol": "e131", "channels_per_universe": 510, "pixels": [
        {"lights": "drita", "from": 0, "to": 33, "pixels_per_light": 20}])");
    // 34 lights of 295 pixels: 10,030 pixels, 21 DDP packets.
    benchmark::RegisterBenchmark("lights/ddp_10000_pixels", send_output,
                                 R"("protocol": "ddp", "pixels": [
        {"lights": "drita", "from": 0, "to": 33, "pixels_per_light": 295}])");
    return true;
}();

}  // namespace
}  // namespace bench
