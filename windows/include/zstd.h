// The zstd calls of the sequence files, for the Windows build, which has no zstd: every call fails
// with "zstd is not in the Windows build" (zstd_unavailable.cpp), so an uncompressed sequence file
// is written and read as everywhere and a compressed one is refused in those words.
#pragma once

#include <cstddef>

std::size_t ZSTD_compressBound(std::size_t size);
std::size_t ZSTD_compress(void* dst, std::size_t capacity, const void* src, std::size_t size, int level);
std::size_t ZSTD_decompress(void* dst, std::size_t capacity, const void* src, std::size_t size);
unsigned ZSTD_isError(std::size_t code);
const char* ZSTD_getErrorName(std::size_t code);
