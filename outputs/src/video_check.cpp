// The container checks of a finished video: the top-level boxes of an MP4, the header and
// segment of a WebM, the frames of an IVF piece, read from the file ffmpeg left with the standard library's streams (so the
// same check serves every system).
#include "video_check.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#include "files/quote.hpp"

namespace render::detail {
namespace {

// Reads exactly `n` bytes at `at`, or fewer at the end of the file; -1 on a read error.
long long read_at(std::ifstream& in, unsigned char* out, std::size_t n, std::uint64_t at) {
    in.clear();
    if (!in.seekg(static_cast<std::streamoff>(at))) return -1;
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    if (in.bad()) return -1;
    return static_cast<long long>(in.gcount());
}

std::uint64_t big_endian(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

std::string mp4_problem(std::ifstream& fd, std::uint64_t size) {
    bool index = false, pictures = false;
    std::uint64_t at = 0;
    while (at < size) {
        unsigned char head[16];
        const long long got = read_at(fd, head, sizeof head, at);
        if (got < 8) return "the file ends inside a box header at byte " + std::to_string(at);
        std::uint64_t box = big_endian(head, 4);
        if (box == 1) {  // a 64-bit size follows the type
            if (got < 16) return "the file ends inside a box header at byte " + std::to_string(at);
            box = big_endian(head + 8, 8);
        } else if (box == 0) {  // to the end of the file
            box = size - at;
        }
        if (box < 8 || box > size - at)
            return "a box at byte " + std::to_string(at) + " runs past the end of the file (it is cut short)";
        if (std::memcmp(head + 4, "moov", 4) == 0) index = true;
        if (std::memcmp(head + 4, "mdat", 4) == 0) pictures = true;
        at += box;
    }
    if (!pictures) return "it holds no pictures (no mdat box)";
    if (!index) return "it has no index (no moov box): it was cut short";
    return {};
}

// An EBML element header at `at`: its id and data size (all ones: unknown), and where its data
// starts. False when the bytes are not one.
struct element {
    std::uint64_t id = 0, size = 0, data = 0;
    bool unknown_size = false;
};

bool read_element(std::ifstream& fd, std::uint64_t at, element& e) {
    unsigned char b[12];
    const long long got = read_at(fd, b, sizeof b, at);
    if (got < 2) return false;
    int id_len = 1;
    while (id_len <= 4 && !(b[0] & (0x80 >> (id_len - 1)))) ++id_len;
    if (id_len > 4 || got < id_len + 1) return false;
    e.id = big_endian(b, id_len);
    const unsigned char first = b[id_len];
    int size_len = 1;
    while (size_len <= 8 && !(first & (0x100 >> size_len))) ++size_len;
    if (size_len > 8 || got < id_len + size_len) return false;
    std::uint64_t v = first & (0xffu >> size_len);
    bool all_ones = v == (0xffu >> size_len);
    for (int i = 1; i < size_len; ++i) {
        v = v << 8 | b[id_len + i];
        all_ones = all_ones && b[id_len + i] == 0xff;
    }
    e.size = v;
    e.unknown_size = all_ones;
    e.data = at + static_cast<std::uint64_t>(id_len + size_len);
    return true;
}

std::string webm_problem(std::ifstream& fd, std::uint64_t size) {
    element header, segment;
    if (!read_element(fd, 0, header) || header.id != 0x1a45dfa3 || header.unknown_size ||
        header.data + header.size > size)
        return "it does not start with a whole EBML header";
    if (!read_element(fd, header.data + header.size, segment) || segment.id != 0x18538067)
        return "no segment follows its header";
    if (segment.unknown_size) return "its segment was never closed (its size is unknown): it was cut short";
    if (segment.data + segment.size > size)
        return "its segment runs past the end of the file (it is cut short by " +
               std::to_string(segment.data + segment.size - size) + " bytes)";
    if (segment.data + segment.size < size) return "bytes follow its segment";
    return {};
}

std::uint64_t little_endian(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// A 32-byte file header ("DKIF", its own length), then frames of a 12-byte header (the picture's
// length and time stamp) and the picture.
std::string ivf_problem(std::ifstream& fd, std::uint64_t size) {
    unsigned char head[32];
    if (read_at(fd, head, sizeof head, 0) < 32 || std::memcmp(head, "DKIF", 4) != 0)
        return "it does not start with an IVF header";
    std::uint64_t at = little_endian(head + 6, 2), frames = 0;
    while (at < size) {
        unsigned char frame[12];
        if (read_at(fd, frame, sizeof frame, at) < 12)
            return "the file ends inside a frame header at byte " + std::to_string(at);
        const std::uint64_t length = little_endian(frame, 4);
        if (length > size - at - 12)
            return "a frame at byte " + std::to_string(at) + " runs past the end of the file (it is cut short)";
        at += 12 + length;
        ++frames;
    }
    if (frames == 0) return "it holds no pictures";
    return {};
}

}  // namespace

std::string video_file_problem(const std::filesystem::path& file, video_container kind) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    std::ifstream in;
    if (!ec) in.open(file, std::ios::binary);
    if (ec) return "it cannot be read back: " + engine::lower_first(ec.message());
    if (!in) return "it cannot be read back: " + engine::system_reason(errno);
    if (size == 0) return "it is empty";
    switch (kind) {
        case video_container::mp4:
            return mp4_problem(in, size);
        case video_container::webm:
            return webm_problem(in, size);
        case video_container::ivf:
            return ivf_problem(in, size);
    }
    return {};
}

}  // namespace render::detail
