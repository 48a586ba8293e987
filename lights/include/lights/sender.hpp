// Live output: one non-blocking UDP socket per output, every frame's packets sent in one system
// call (runs of equal packets as one segmentation-offload datagram where the kernel has it),
// nothing allocated per frame, all of it on a thread of its own that always sends the newest
// frame, so the show never waits for the network. A receiver that is not there, a full send
// buffer or any other send error never holds up the show: it is counted, told once, and its count
// told at the end.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lights/lights_file.hpp"
#include "lights/packets.hpp"
#include "lights/pixels.hpp"

namespace lights {

// Why packets were not delivered, as the sender counts them.
enum class send_problem { no_receiver, buffer_full, other, no_route };

struct send_counts {
    std::uint64_t frames = 0;       // frames handed to the sender
    std::uint64_t packets = 0;      // packets (datagrams) the system took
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
    // One thread at a time.
    void send(std::span<const std::uint8_t> channels) noexcept;
    // The E1.31 stream-terminated packets (nothing for other protocols).
    void terminate() noexcept;
    // One line per kind of problem met, with its count (nothing when all went out).
    void report() const;

    void set_log(std::FILE* log) noexcept { log_ = log; }  // where problems are told from now on
    const send_counts& counts() const noexcept { return counts_; }
    std::string where() const;                             // `lights.json: outputs[0] (ddp to 127.0.0.1:4048)`
    bool segmenting() const noexcept { return segment_; }  // sends runs of packets as one (UDP GSO)

private:
    std::size_t prepare(std::span<const packet> ps, std::size_t from) noexcept;
    void send_packets(std::span<const packet> ps) noexcept;
    void failed(int error, std::uint64_t packets) noexcept;
    void met(send_problem p, int error) noexcept;

    std::string file_;
    output_desc desc_;
    std::atomic<std::FILE*> log_;  // set by the show's thread, written to by the sending one
    int fd_ = -1;
    sockaddr_in target_{};  // unicast: the socket is connected to it
    std::unique_ptr<encoder> encoder_;
    bool segment_ = false;  // unicast on a kernel with UDP segmentation offload
    std::vector<mmsghdr> messages_;
    std::vector<iovec> iov_;
    std::vector<sockaddr_in> groups_;      // multicast: a destination per message
    std::vector<std::uint32_t> segments_;  // packets in each message
    struct alignas(cmsghdr) segment_control {
        unsigned char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
    };
    std::vector<segment_control> controls_;
    send_counts counts_;
    bool told_[4] = {false, false, false, false};
};

// Every output of a lights file, fed from the running scene. The show's thread works out the
// frame's channels (it alone may read the scene) and hands them over; a sending thread encodes
// and sends the newest frame handed over, so a slow link drops frames rather than slowing the show.
//
//     live_output out(file, build);   // resolves hosts, opens sockets, starts the sending thread
//     out.send(scene);  ...           // after every step: never waits, never allocates
//     out.finish();                   // the last frame sent, E1.31 stream-terminated, the reports
class live_output {
public:
    live_output(const lights_file& f, const engine::build& b, std::FILE* log = stderr);
    ~live_output();  // finishes, if not done yet

    void send(const engine::scene& s) noexcept;  // one shown frame to every output
    // Plays on with the lights resolved against another build (a reload), outputs as they were.
    void rebuild(const engine::build& b);
    // Plays on with another lights file against `b`: its outputs are opened first (a bad file or
    // host throws, and the old outputs play on), then the old ones end as at finish().
    void reload(const lights_file& f, const engine::build& b);
    const lights_file& file() const noexcept { return file_; }
    // The newest frame sent, the sending thread ended, stream-terminated packets, then the
    // reports (with `counts`, also how many frames and packets went out).
    void finish(bool counts = false) noexcept;
    // A remote's say over every output, on top of each output's own brightness: `percent` scales
    // every channel; off sends one black frame and the stream-terminated packets, then nothing
    // until on again. From the show's thread, as send().
    void set_level(int percent, bool on) noexcept;
    void set_log(std::FILE* log) noexcept {  // where problems are told from now on
        log_ = log;
        for (auto& s : senders_) s->set_log(log);
    }
    std::span<const std::unique_ptr<udp_sender>> senders() const noexcept { return senders_; }
    std::uint64_t frames_replaced() const noexcept { return replaced_; }  // handed over, never sent

private:
    void start();
    void stop() noexcept;
    void sending() noexcept;

    std::FILE* log_;
    lights_file file_;
    std::unique_ptr<pixel_map> map_;
    std::vector<std::unique_ptr<udp_sender>> senders_;
    std::array<std::uint8_t, 256> level_{};  // channel value -> value sent at the remote's brightness
    bool scaled_ = false;                    // brightness below 100
    bool on_ = true;
    bool dark_ = false;  // the black frame and the terminations of an off went out
    // Three frames of channels: the show fills one, one waits (the newest), the thread sends one.
    // ready_ holds the waiting one's index, with `fresh` while it is unsent, `wake` to stop, and
    // `then_end` when the stream-terminated packets are to follow it (a remote's off).
    static constexpr unsigned fresh = 4, wake = 8, then_end = 16;
    std::array<std::vector<std::uint8_t>, 3> frames_;
    std::vector<std::span<const std::uint8_t>> slices_[3];  // each output's part of each frame
    unsigned filling_ = 0;
    unsigned sent_ = 2;
    std::atomic<unsigned> ready_{1};
    std::atomic<bool> stopping_{false};
    std::uint64_t replaced_ = 0;
    std::thread thread_;
    bool finished_ = false;
};

}  // namespace lights
