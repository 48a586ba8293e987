// No zstd in the Windows build (include/zstd.h): every call is an error that says so.
#include <zstd.h>

namespace {
constexpr std::size_t unavailable = static_cast<std::size_t>(-1);
}

std::size_t ZSTD_compressBound(std::size_t size) { return size; }
std::size_t ZSTD_compress(void*, std::size_t, const void*, std::size_t, int) { return unavailable; }
std::size_t ZSTD_decompress(void*, std::size_t, const void*, std::size_t) { return unavailable; }
unsigned ZSTD_isError(std::size_t code) { return code == unavailable; }
const char* ZSTD_getErrorName(std::size_t) { return "zstd is not in the Windows build"; }
