// Live output: one non-blocking UDP socket per output, every frame's packets sent in one system
// call, nothing allocated per frame. A receiver that is not there, a full send buffer or any
// other send error never holds up the show: it is counted, told once, and its count told at the end.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lights/lights_file.hpp"
#include "lights/packets.hpp"
#include "lights/pixels.hpp"

namespace lights {

// Why packets were not delivered, as the sender counts them.
enum class send_problem { no_receiver, buffer_full, other, no_route };

struct send_counts {
    std::uint64_t frames = 0;       // frames handed to the sender
    std::uint64_t packets = 0;      // packets the system took
    std::uint64_t no_receiver = 0;  // refused: ICMP port or host unreachable
    std::uint64_t buffer_full = 0;  // dropped: the socket's buffer was full
    std::uint64_t no_route = 0;     // not sent: the system has no route there (ENETUNREACH)
    std::uint64_t other = 0;        // any other send error
    int other_errno = 0;            // the last of those
};

class udp_sender {
public:
    // Resolves the output's host (throws engine::load_error naming `file` and the output when it
    // cannot be resolved) and opens its socket (std::runtime_error on failure).
    udp_sender(const std::string& file, const output_desc& o, std::FILE* log = stderr);
    ~udp_sender();
    udp_sender(const udp_sender&) = delete;
    udp_sender& operator=(const udp_sender&) = delete;

    // Encodes and sends one frame of this output's channels; never blocks, never allocates.
    void send(std::span<const std::uint8_t> channels) noexcept;
    // The E1.31 stream-terminated packets (nothing for other protocols).
    void terminate() noexcept;
    // One line per kind of problem met, with its count (nothing when all went out).
    void report() const;

    void set_log(std::FILE* log) noexcept { log_ = log; }  // where problems are told from now on
    const send_counts& counts() const noexcept { return counts_; }
    std::string where() const;  // `lights.json: outputs[0] (ddp to 127.0.0.1:4048)`

private:
    void send_packets(std::span<const packet> ps) noexcept;
    void failed(int error, std::uint64_t packets) noexcept;
    void met(send_problem p, int error) noexcept;

    std::string file_;
    output_desc desc_;
    std::FILE* log_;
    int fd_ = -1;
    sockaddr_in target_{};  // unicast: the socket is connected to it
    std::unique_ptr<encoder> encoder_;
    std::vector<mmsghdr> messages_;
    std::vector<iovec> iov_;
    std::vector<sockaddr_in> groups_;  // multicast: a destination per message
    send_counts counts_;
    bool told_[4] = {false, false, false, false};
};

// Every output of a lights file, fed from the running scene.
class live_output {
public:
    live_output(const lights_file& f, const engine::build& b, std::FILE* log = stderr);
    ~live_output();  // terminates and reports, if not done yet

    void send(const engine::scene& s) noexcept;  // one shown frame to every output
    void finish() noexcept;                      // stream-terminated packets, then the reports
    // A remote's say over every output, on top of each output's own brightness: `percent` scales
    // every channel; off sends one black frame and the stream-terminated packets, then nothing
    // until on again.
    void set_level(int percent, bool on) noexcept;
    void set_log(std::FILE* log) noexcept {  // where problems are told from now on
        for (auto& s : senders_) s->set_log(log);
    }
    std::span<const std::unique_ptr<udp_sender>> senders() const noexcept { return senders_; }

private:
    pixel_map map_;
    std::vector<std::uint8_t> channels_;
    std::vector<std::unique_ptr<udp_sender>> senders_;
    std::array<std::uint8_t, 256> level_{};  // channel value -> value sent at the remote's brightness
    bool scaled_ = false;                    // brightness below 100
    bool on_ = true;
    bool dark_ = false;  // the black frame and the terminations of an off went out
    bool finished_ = false;
};

}  // namespace lights
