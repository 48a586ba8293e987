// UDP senders for the light outputs. Unicast sockets are connected to their receiver, so an ICMP
// port unreachable comes back as ECONNREFUSED on a later send and can be counted; E1.31 multicast
// sends each universe to its own group from one unconnected socket.
#include "lights/sender.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/errors.hpp"
#include "files/json_reader.hpp"

namespace lights {
namespace {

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
    const std::size_t n = encoder_->max_packets();
    messages_.resize(n);
    iov_.resize(n);
    groups_.resize(n);
}

udp_sender::~udp_sender() {
    if (fd_ >= 0) ::close(fd_);
}

std::string udp_sender::where() const { return file_ + ": " + desc_.path + " (" + desc_.describe() + ")"; }

void udp_sender::met(send_problem p, int error) noexcept {
    const auto k = static_cast<std::size_t>(p);
    if (told_[k]) return;
    told_[k] = true;
    if (p == send_problem::no_route)
        std::fprintf(log_, "lightshow: %s: no route %s (%s); the show goes on, counting\n", where().c_str(),
                     desc_.host.empty() ? "to the multicast groups: the system has none for 239.255.0.0/16 (add one, "
                                          "e.g. `ip route add 239.255.0.0/16 dev eth0`, or give the output a host)"
                                        : "to the host's network",
                     std::strerror(error));
    else if (p == send_problem::other)
        std::fprintf(log_, "lightshow: %s: %s: %s; the show goes on, counting\n", where().c_str(), problem_text(p),
                     std::strerror(error));
    else
        std::fprintf(log_, "lightshow: %s: %s; the show goes on, counting\n", where().c_str(), problem_text(p));
    std::fflush(log_);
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

void udp_sender::send_packets(std::span<const packet> ps) noexcept {
    const std::size_t n = std::min(ps.size(), messages_.size());
    for (std::size_t i = 0; i < n; ++i) {
        iov_[i] = {const_cast<std::uint8_t*>(ps[i].data), ps[i].size};
        mmsghdr& m = messages_[i];
        m = {};
        m.msg_hdr.msg_iov = &iov_[i];
        m.msg_hdr.msg_iovlen = 1;
        if (ps[i].multicast_universe) {
            groups_[i] = multicast_group(ps[i].multicast_universe, desc_.port);
            m.msg_hdr.msg_name = &groups_[i];
            m.msg_hdr.msg_namelen = sizeof groups_[i];
        }
    }
    // A failed packet is counted and skipped: a refusal reports an earlier packet's ICMP answer
    // and is cleared by being reported, so the next packet goes out; a full buffer drops the rest
    // of the frame.
    std::size_t done = 0;
    while (done < n) {
        const int sent = ::sendmmsg(fd_, messages_.data() + done, static_cast<unsigned>(n - done), MSG_DONTWAIT);
        if (sent > 0) {
            counts_.packets += static_cast<std::uint64_t>(sent);
            done += static_cast<std::size_t>(sent);
            continue;
        }
        const int e = errno;
        if (sent < 0 && e == EINTR) continue;
        if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) {
            failed(e, n - done);
            return;
        }
        failed(e, 1);
        ++done;
    }
}

void udp_sender::send(std::span<const std::uint8_t> channels) noexcept {
    ++counts_.frames;
    send_packets(encoder_->encode(channels));
}

void udp_sender::terminate() noexcept { send_packets(encoder_->terminate()); }

void udp_sender::report() const {
    const auto line = [&](std::uint64_t count, const char* what) {
        if (count)
            std::fprintf(log_, "lightshow: %s: %llu %s %s in %llu frames\n", where().c_str(),
                         static_cast<unsigned long long>(count), count == 1 ? "packet" : "packets", what,
                         static_cast<unsigned long long>(counts_.frames));
    };
    line(counts_.no_receiver, "refused (no receiver)");
    line(counts_.buffer_full, "dropped (send buffer full)");
    line(counts_.no_route, "not sent (no route)");
    if (counts_.other)
        std::fprintf(log_, "lightshow: %s: %llu send errors, the last: %s\n", where().c_str(),
                     static_cast<unsigned long long>(counts_.other), std::strerror(counts_.other_errno));
    std::fflush(log_);
}

live_output::live_output(const lights_file& f, const engine::build& b, std::FILE* log)
    : map_(f, b), channels_(map_.channels()) {
    require_sendable(f);
    for (const output_desc& o : f.outputs) senders_.push_back(std::make_unique<udp_sender>(f.file, o, log));
}

live_output::~live_output() { finish(); }

void live_output::set_level(int percent, bool on) noexcept {
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    for (int v = 0; v < 256; ++v) level_[v] = static_cast<std::uint8_t>((v * percent + 50) / 100);
    scaled_ = percent != 100;
    if (on && !on_) dark_ = false;
    on_ = on;
}

void live_output::send(const engine::scene& s) noexcept {
    if (!on_) {
        if (dark_) return;
        dark_ = true;
        std::fill(channels_.begin(), channels_.end(), std::uint8_t{0});
        for (std::size_t i = 0; i < senders_.size(); ++i) senders_[i]->send(map_.output_channels(channels_, i));
        for (auto& sender : senders_) sender->terminate();
        return;
    }
    map_.fill(s, channels_);
    if (scaled_)
        for (std::uint8_t& c : channels_) c = level_[c];
    for (std::size_t i = 0; i < senders_.size(); ++i) senders_[i]->send(map_.output_channels(channels_, i));
}

void live_output::finish() noexcept {
    if (finished_) return;
    finished_ = true;
    for (auto& s : senders_) s->terminate();
    for (auto& s : senders_) s->report();
}

}  // namespace lights
