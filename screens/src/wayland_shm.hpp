// Shared-memory buffers for Wayland surfaces: memory the painter draws in and the compositor
// shows, held by the compositor from a commit until it sends release.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// One shared-memory buffer the painter draws in and the compositor shows.
struct shm_buffer {
    wl_buffer* buffer = nullptr;
    std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    int width = 0;
    int height = 0;
    bool busy = false;  // the compositor holds it until it sends release

    ~shm_buffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (data) munmap(data, bytes);
    }
};

inline void on_shm_buffer_release(void* b, wl_buffer*) { static_cast<shm_buffer*>(b)->busy = false; }
inline const wl_buffer_listener shm_buffer_listener = {on_shm_buffer_release};

// A buffer of width x height XRGB pixels.
inline std::unique_ptr<shm_buffer> make_shm_buffer(wl_shm* shm, int width, int height) {
    auto b = std::make_unique<shm_buffer>();
    b->width = width;
    b->height = height;
    b->bytes = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
    const int fd = memfd_create("lightshow-background", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("cannot make a shared-memory buffer: ") + std::strerror(errno));
    if (ftruncate(fd, static_cast<off_t>(b->bytes)) != 0) {
        close(fd);
        throw std::runtime_error(std::string("cannot size a shared-memory buffer: ") + std::strerror(errno));
    }
    void* data = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        throw std::runtime_error(std::string("cannot map a shared-memory buffer: ") + std::strerror(errno));
    }
    b->data = static_cast<std::uint8_t*>(data);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(b->bytes));
    // XRGB8888 is B, G, R, X in memory on every byte order: the painter's bgra, alpha ignored.
    b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(b->buffer, &shm_buffer_listener, b.get());
    return b;
}

}  // namespace platform
