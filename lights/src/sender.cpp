// UDP senders for the light outputs. Unicast sockets are connected to their receiver, so an ICMP
// port unreachable comes back as ECONNREFUSED on a later send and can be counted; E1.31 multicast
// sends each universe to its own group from one unconnected socket. On a unicast socket, runs of
// packets of one size go as one datagram that the kernel cuts into them (UDP segmentation
// offload): a million pixels are 2,084 DDP packets a frame, 48 such messages in one sendmmsg.
#include "lights/sender.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/errors.hpp"
#include "files/json_reader.hpp"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace lights {
namespace {

// What one segmented datagram may carry: the kernel's count of segments, and an IP datagram's size.
constexpr std::size_t most_segments = 64;
constexpr std::size_t most_segmented_bytes = 65000;
// Shorter runs go packet by packet: segmenting saves little there, and a capture on the sending
// host (tshark on the loopback) sees a segmented datagram whole, before it is cut.
constexpr std::size_t fewest_segments = 8;

sockaddr_in multicast_group(int universe, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl((239u << 24) | (255u << 16) | (static_cast<unsigned>(universe) & 0xffffu));
    return a;
}

const char* problem_text(send_problem p) {
    switch (p) {
        case send_problem::no_receiver:
            return "no receiver (ICMP unreachable)";
        case send_problem::buffer_full:
            return "send buffer full, packets dropped";
        case send_problem::other:
            return "send error";
        case send_problem::no_route:
            return "no route";
    }
    return "?";
}

}  // namespace

udp_sender::udp_sender(const std::string& file, const output_desc& o, std::FILE* log)
    : file_(file), desc_(o), log_(log), encoder_(make_encoder(o)) {
    if (!o.host.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(o.port);
        const int rc = ::getaddrinfo(o.host.c_str(), port.c_str(), &hints, &found);
        if (rc != 0 || !found)
            throw engine::load_error(file + ": " + engine::json::member_path(o.path, "host") + ": cannot resolve " +
                                     engine::json::quoted(o.host) + " (" + ::gai_strerror(rc) + ")");
        std::memcpy(&target_, found->ai_addr, sizeof target_);
        ::freeaddrinfo(found);
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(where() + ": cannot open a UDP socket: " + std::strerror(errno));
    if (!o.host.empty()) {
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
            const int e = errno;
            ::close(fd_);
            throw std::runtime_error(where() + ": cannot reach it: " + std::strerror(e));
        }
    } else {
        const unsigned char ttl = 1;  // the light network, not beyond the first router
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    if (!o.host.empty()) {  // a kernel without segmentation offload refuses the option
        int size = 0;
        segment_ = ::setsockopt(fd_, SOL_UDP, UDP_SEGMENT, &size, sizeof size) == 0;
    }
    const std::size_t n = encoder_->max_packets();
    messages_.resize(n);
    iov_.resize(n);
    groups_.resize(n);
    segments_.resize(n);
    controls_.resize(n);
}

udp_sender::~udp_sender() {
    if (fd_ >= 0) ::close(fd_);
}

std::string udp_sender::where() const { return file_ + ": " + desc_.path + " (" + desc_.describe() + ")"; }

void udp_sender::met(send_problem p, int error) noexcept {
    const auto k = static_cast<std::size_t>(p);
    if (told_[k]) return;
    told_[k] = true;
    std::FILE* log = log_.load();
    if (p == send_problem::no_route)
        std::fprintf(log, "lightshow: %s: no route %s (%s); the show goes on, counting\n", where().c_str(),
                     desc_.host.empty() ? "to the multicast groups: the system has none for 239.255.0.0/16 (add one, "
                                          "e.g. `ip route add 239.255.0.0/16 dev eth0`, or give the output a host)"
                                        : "to the host's network",
                     std::strerror(error));
    else if (p == send_problem::other)
        std::fprintf(log, "lightshow: %s: %s: %s; the show goes on, counting\n", where().c_str(), problem_text(p),
                     std::strerror(error));
    else
        std::fprintf(log, "lightshow: %s: %s; the show goes on, counting\n", where().c_str(), problem_text(p));
    std::fflush(log);
}

void udp_sender::failed(int e, std::uint64_t packets) noexcept {
    if (e == ENETUNREACH) {
        counts_.no_route += packets;
        met(send_problem::no_route, e);
    } else if (e == ECONNREFUSED || e == EHOSTUNREACH) {
        counts_.no_receiver += packets;
        met(send_problem::no_receiver, e);
    } else if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) {
        counts_.buffer_full += packets;
        met(send_problem::buffer_full, e);
    } else {
        counts_.other += packets;
        counts_.other_errno = e;
        met(send_problem::other, e);
    }
}

// The messages for packets `from` on, as many as fit: with segmentation, a run of packets of one
// size (the last of a run may be shorter) to one place is one message. How many messages.
std::size_t udp_sender::prepare(std::span<const packet> ps, std::size_t from) noexcept {
    std::size_t m = 0;
    for (std::size_t i = from; i < ps.size() && m < messages_.size(); ++m) {
        std::size_t k = 1, bytes = ps[i].size;
        if (segment_)
            while (i + k < ps.size() && k < most_segments && bytes + ps[i + k].size <= most_segmented_bytes &&
                   ps[i + k].size <= ps[i].size && ps[i + k - 1].size == ps[i].size && !ps[i + k].multicast_universe)
                bytes += ps[i + k++].size;
        if (k < fewest_segments) k = 1;
        for (std::size_t j = 0; j < k; ++j)
            iov_[i - from + j] = {const_cast<std::uint8_t*>(ps[i + j].data), ps[i + j].size};
        mmsghdr& h = messages_[m];
        h = {};
        h.msg_hdr.msg_iov = &iov_[i - from];
        h.msg_hdr.msg_iovlen = k;
        segments_[m] = static_cast<std::uint32_t>(k);
        if (ps[i].multicast_universe) {
            groups_[m] = multicast_group(ps[i].multicast_universe, desc_.port);
            h.msg_hdr.msg_name = &groups_[m];
            h.msg_hdr.msg_namelen = sizeof groups_[m];
        }
        if (k > 1) {  // the kernel cuts the datagram into packets of the first one's size
            h.msg_hdr.msg_control = controls_[m].bytes;
            h.msg_hdr.msg_controllen = sizeof controls_[m].bytes;
            cmsghdr* c = CMSG_FIRSTHDR(&h.msg_hdr);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const auto size = static_cast<std::uint16_t>(ps[i].size);
            std::memcpy(CMSG_DATA(c), &size, sizeof size);
        }
        i += k;
    }
    return m;
}

void udp_sender::send_packets(std::span<const packet> ps) noexcept {
    // A failed message is counted and skipped: a refusal reports an earlier packet's ICMP answer
    // and is cleared by being reported, so the next message goes out; a full buffer drops the rest
    // of the frame. A kernel or device that cannot segment says so on the first such send: from
    // then on every packet goes as itself.
    std::size_t done = 0;
    while (done < ps.size()) {
        const std::size_t m = prepare(ps, done);
        const int sent = ::sendmmsg(fd_, messages_.data(), static_cast<unsigned>(m), MSG_DONTWAIT);
        if (sent > 0) {
            for (int k = 0; k < sent; ++k) {
                counts_.packets += segments_[static_cast<std::size_t>(k)];
                done += segments_[static_cast<std::size_t>(k)];
            }
            continue;
        }
        const int e = errno;
        if (sent < 0 && e == EINTR) continue;
        if (segments_[0] > 1 && (e == EIO || e == EINVAL || e == EOPNOTSUPP || e == ENOPROTOOPT)) {
            segment_ = false;
            continue;
        }
        if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) {
            failed(e, ps.size() - done);
            return;
        }
        failed(e, segments_[0]);
        done += segments_[0];
    }
}

void udp_sender::send(std::span<const std::uint8_t> channels) noexcept {
    ++counts_.frames;
    send_packets(encoder_->encode(channels));
}

void udp_sender::terminate() noexcept { send_packets(encoder_->terminate()); }

void udp_sender::report() const {
    std::FILE* log = log_.load();
    const auto line = [&](std::uint64_t count, const char* what) {
        if (count)
            std::fprintf(log, "lightshow: %s: %llu %s %s in %llu frames\n", where().c_str(),
                         static_cast<unsigned long long>(count), count == 1 ? "packet" : "packets", what,
                         static_cast<unsigned long long>(counts_.frames));
    };
    line(counts_.no_receiver, "refused (no receiver)");
    line(counts_.buffer_full, "dropped (send buffer full)");
    line(counts_.no_route, "not sent (no route)");
    if (counts_.other)
        std::fprintf(log, "lightshow: %s: %llu send errors, the last: %s\n", where().c_str(),
                     static_cast<unsigned long long>(counts_.other), std::strerror(counts_.other_errno));
    std::fflush(log);
}

live_output::live_output(const lights_file& f, const engine::build& b, std::FILE* log)
    : log_(log), file_(f), map_(std::make_unique<pixel_map>(f, b)) {
    require_sendable(f);
    for (const output_desc& o : f.outputs) senders_.push_back(std::make_unique<udp_sender>(f.file, o, log));
    start();
}

live_output::~live_output() { finish(); }

void live_output::start() {
    // The thread reads only these, never the map, which a reload may replace meanwhile.
    for (std::size_t k = 0; k < frames_.size(); ++k) {
        frames_[k].assign(map_->channels(), 0);
        slices_[k].clear();
        for (std::size_t i = 0; i < senders_.size(); ++i) slices_[k].push_back(map_->output_channels(frames_[k], i));
    }
    filling_ = 0;
    sent_ = 2;
    ready_.store(1);
    stopping_.store(false);
    thread_ = std::thread([this] { sending(); });
}

void live_output::set_level(int percent, bool on) noexcept {
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    for (int v = 0; v < 256; ++v) level_[v] = static_cast<std::uint8_t>((v * percent + 50) / 100);
    scaled_ = percent != 100;
    if (on && !on_) dark_ = false;
    on_ = on;
}

void live_output::stop() noexcept {
    stopping_.store(true, std::memory_order_release);
    ready_.fetch_or(wake, std::memory_order_acq_rel);
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void live_output::rebuild(const engine::build& b) { map_ = std::make_unique<pixel_map>(file_, b); }

void live_output::reload(const lights_file& f, const engine::build& b) {
    auto map = std::make_unique<pixel_map>(f, b);
    require_sendable(f);
    std::vector<std::unique_ptr<udp_sender>> senders;
    for (const output_desc& o : f.outputs) senders.push_back(std::make_unique<udp_sender>(f.file, o, log_));
    stop();  // the new file is good: the old outputs end as at the show's end
    for (auto& s : senders_) s->terminate();
    for (auto& s : senders_) s->report();
    file_ = f;
    map_ = std::move(map);
    senders_ = std::move(senders);
    start();
}

void live_output::send(const engine::scene& s) noexcept {
    if (finished_ || (!on_ && dark_)) return;
    std::vector<std::uint8_t>& frame = frames_[filling_];
    unsigned end = 0;
    if (!on_) {  // one black frame, then the outputs are told the stream ends
        std::fill(frame.begin(), frame.end(), std::uint8_t{0});
        dark_ = true;
        end = then_end;
    } else {
        map_->fill(s, frame);
        if (scaled_)
            for (std::uint8_t& c : frame) c = level_[c];
    }
    const unsigned was = ready_.exchange(filling_ | fresh | end, std::memory_order_acq_rel);
    if (was & fresh) ++replaced_;  // the thread had not taken it yet
    filling_ = was & 3;
    ready_.notify_one();
}

// The sending thread: takes the newest frame handed over, sends it on every output, waits for
// the next; at the end, sends what is still waiting and stops.
void live_output::sending() noexcept {
    for (;;) {
        const unsigned r = ready_.load(std::memory_order_acquire);
        if (r & fresh) {
            const unsigned taken = ready_.exchange(sent_, std::memory_order_acq_rel);
            sent_ = taken & 3;
            for (std::size_t i = 0; i < senders_.size(); ++i) senders_[i]->send(slices_[sent_][i]);
            if (taken & then_end)
                for (auto& s : senders_) s->terminate();
            continue;
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        ready_.wait(r, std::memory_order_acquire);
    }
}

void live_output::finish(bool counts) noexcept {
    if (finished_) return;
    finished_ = true;
    stop();
    for (auto& s : senders_) s->terminate();
    for (auto& s : senders_) s->report();
    if (!counts) return;
    for (auto& s : senders_) {
        const send_counts& c = s->counts();
        std::fprintf(stderr, "lightshow: %s: %llu frames, %llu packets sent%s\n", s->where().c_str(),
                     static_cast<unsigned long long>(c.frames), static_cast<unsigned long long>(c.packets),
                     s->segmenting() ? " (segmentation offload)" : "");
    }
    std::fprintf(stderr, "lightshow: %s: %llu frames replaced by a newer one before they were sent\n",
                 file_.file.c_str(), static_cast<unsigned long long>(replaced_));
}

}  // namespace lights
