// A loopback UDP sink for bench/check's LED figures: counts every datagram that reaches it (and
// what the kernel dropped for want of room), so a figure says what a receiver got, not what the
// sender believed it sent. Also the loopback's own limit: the most datagrams a second one sender
// gets through to it.
//
//     lightshow_led_sink                 prints "port N", then on each "count" line read from stdin
//                                        prints "DATAGRAMS BYTES DROPPED FIRST_NS NOW_NS" (the
//                                        monotonic clock); ends at end of input
//     lightshow_led_sink blast SECONDS   the loopback's limit: sends 1450-byte datagrams to a
//                                        sink of its own as fast as it takes them, prints
//                                        "DATAGRAMS_PER_SECOND"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

struct sink {
    int fd = -1;
    int port = 0;
    std::atomic<std::uint64_t> datagrams{0}, bytes{0}, dropped{0};
    std::atomic<std::int64_t> first{0};
    std::atomic<bool> stop{false};

    sink() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        int size = 256 << 20;  // room for a few frames of a million pixels while the thread catches up
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
        timeval tv{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }

    // Receives in batches until told to stop; the drop count comes with each datagram.
    void run() {
        constexpr int batch = 256;
        std::vector<std::uint8_t> space(batch * 2048);
        std::vector<mmsghdr> msgs(batch);
        std::vector<iovec> iov(batch);
        std::vector<std::uint8_t> control(batch * 64);
        while (!stop.load()) {
            for (int i = 0; i < batch; ++i) {
                iov[i] = {&space[i * 2048], 2048};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_control = &control[i * 64];
                msgs[i].msg_hdr.msg_controllen = 64;
            }
            const int n = ::recvmmsg(fd, msgs.data(), batch, MSG_WAITFORONE, nullptr);
            if (n <= 0) continue;
            if (first.load() == 0) first.store(now_ns());
            std::uint64_t b = 0;
            for (int i = 0; i < n; ++i) {
                b += msgs[i].msg_len;
                for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                        std::uint32_t d = 0;
                        std::memcpy(&d, CMSG_DATA(c), sizeof d);
                        dropped.store(d);
                    }
            }
            datagrams += static_cast<std::uint64_t>(n);
            bytes += b;
        }
    }
};

int blast(double seconds) {
    sink s;
    std::thread receiving([&] { s.run(); });
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(s.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    constexpr int per = 44;  // one segmented datagram of 44 x 1450 bytes, as the DDP sender sends
    std::vector<std::uint8_t> data(per * 1450, 1);
    std::uint16_t segment = 1450;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof segment)] = {};
    iovec iov{data.data(), data.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof segment);
    std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    // Paced by what arrives: never more than a few thousand datagrams ahead of the receiver.
    const std::int64_t end = now_ns() + static_cast<std::int64_t>(seconds * 1e9);
    const std::int64_t t0 = now_ns();
    std::uint64_t sent = 0;
    while (now_ns() < end) {
        if (sent > s.datagrams.load() + 20000) {
            std::this_thread::yield();
            continue;
        }
        if (::sendmsg(fd, &m, 0) > 0) sent += per;
    }
    const double took = static_cast<double>(now_ns() - t0) / 1e9;
    ::usleep(300000);
    s.stop = true;
    receiving.join();
    std::printf("%.0f\n", static_cast<double>(s.datagrams.load()) / took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "blast") return blast(std::stod(argv[2]));
    sink s;
    std::printf("port %d\n", s.port);
    std::fflush(stdout);
    std::thread receiving([&] { s.run(); });
    std::string line;
    while (std::getline(std::cin, line)) {
        std::printf("%llu %llu %llu %lld %lld\n", static_cast<unsigned long long>(s.datagrams.load()),
                    static_cast<unsigned long long>(s.bytes.load()), static_cast<unsigned long long>(s.dropped.load()),
                    static_cast<long long>(s.first.load()), static_cast<long long>(now_ns()));
        std::fflush(stdout);
    }
    s.stop = true;
    receiving.join();
    return 0;
}
