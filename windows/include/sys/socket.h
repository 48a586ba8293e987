// The message types lights/sender.hpp holds, declared for the Windows build only (Winsock has
// none of them), where the senders are not built (lights/src/unavailable_win32.cpp says so).
#pragma once

#include <winsock2.h>

#include <cstddef>

struct iovec {
    void* iov_base;
    std::size_t iov_len;
};

struct msghdr {
    void* msg_name;
    int msg_namelen;
    iovec* msg_iov;
    std::size_t msg_iovlen;
};

struct mmsghdr {
    msghdr msg_hdr;
    unsigned msg_len;
};

// Ancillary data, as sender.hpp sizes its UDP segmentation control buffers.
struct cmsghdr {
    std::size_t cmsg_len;
    int cmsg_level;
    int cmsg_type;
};
#define CMSG_ALIGN(n) (((n) + sizeof(std::size_t) - 1) & ~(sizeof(std::size_t) - 1))
#define CMSG_SPACE(n) (CMSG_ALIGN(sizeof(cmsghdr)) + CMSG_ALIGN(n))
