// The shortest round-trip text of a float. Native builds use std::to_chars; the portable search
// finds the fewest significant digits that read back as the same float (the correctly rounded
// digits, and at a power of two, whose rounding interval is lopsided, their two neighbours too),
// then chooses fixed or scientific notation as to_chars does: the shorter, fixed on a tie, and a
// fixed integer written out exactly.
#include "files/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace engine {
namespace {

struct decimal {
    std::uint64_t digits;  // significant digits, no trailing zero
    int length;            // how many
    int exponent;          // of the first digit: value = d.ddd x 10^exponent
};

int digit_count(std::uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

bool reads_back(std::uint64_t m, int scale, float f) {  // m x 10^scale parses to f
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llue%d", static_cast<unsigned long long>(m), scale);
    return std::strtof(buf, nullptr) == f;
}

long double distance(std::uint64_t m, int scale, float f) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llue%d", static_cast<unsigned long long>(m), scale);
    return std::fabs(std::strtold(buf, nullptr) - static_cast<long double>(f));
}

decimal shortest_decimal(float f) {  // f finite and positive
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const bool lopsided = (bits & 0x7fffffu) == 0 && (bits >> 23) > 1;  // a power of two, not subnormal
    for (int precision = 1;; ++precision) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.*e", precision - 1, static_cast<double>(f));
        std::uint64_t m = 0;
        const char* p = buf;
        for (; *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9') m = m * 10 + static_cast<std::uint64_t>(*p - '0');
        const int exponent = std::atoi(p + 1);
        const int scale = exponent - (precision - 1);  // value = m x 10^scale

        // Where the interval is even (every float but a power of two), the correctly rounded
        // digits are the closest, and no neighbour reads back unless they do. Below a power of two
        // the interval is half as wide, and the digits above may read back when those do not.
        bool found = false;
        std::uint64_t best = m;
        if (!lopsided) {
            found = reads_back(m, scale, f);
        } else {
            long double best_distance = 0;
            for (const std::uint64_t c : {m, m - 1, m + 1}) {
                if (c == 0 || !reads_back(c, scale, f)) continue;
                const long double d = distance(c, scale, f);
                if (!found || d < best_distance) {
                    found = true;
                    best = c;
                    best_distance = d;
                }
            }
        }
        if (!found) continue;
        int s = scale;
        while (best % 10 == 0) {
            best /= 10;
            ++s;
        }
        const int length = digit_count(best);
        return {best, length, s + length - 1};
    }
}

char* write_exponent(char* out, int e) {
    *out++ = 'e';
    *out++ = e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
    *out++ = static_cast<char>('0' + e / 10 % 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
}

}  // namespace

char* write_float_portable(char* out, float f) {
    if (std::isnan(f)) return std::strcpy(out, "nan") + 3;
    if (std::signbit(f)) {
        *out++ = '-';
        f = -f;
    }
    if (std::isinf(f)) return std::strcpy(out, "inf") + 3;
    if (f == 0) {
        *out++ = '0';
        return out;
    }
    const decimal d = shortest_decimal(f);
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(d.digits));
    const int n = d.length;
    const int e = d.exponent;

    const int scientific_length = n + (n > 1 ? 1 : 0) + (e <= -100 || e >= 100 ? 5 : 4);
    const int fixed_length = e >= n - 1 ? e + 1 : e >= 0 ? n + 1 : 1 - e + n;
    if (fixed_length <= scientific_length) {
        if (e >= n - 1) {  // an integer: written out exactly, as printf("%.0f") does
            const int written = std::snprintf(out, float_text_capacity, "%.0f", static_cast<double>(f));
            return out + written;
        }
        if (e >= 0) {
            std::memcpy(out, digits, static_cast<std::size_t>(e + 1));
            out += e + 1;
            *out++ = '.';
            std::memcpy(out, digits + e + 1, static_cast<std::size_t>(n - e - 1));
            return out + (n - e - 1);
        }
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -e - 1; ++i) *out++ = '0';
        std::memcpy(out, digits, static_cast<std::size_t>(n));
        return out + n;
    }
    *out++ = digits[0];
    if (n > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, static_cast<std::size_t>(n - 1));
        out += n - 1;
    }
    return write_exponent(out, e);
}

char* write_float(char* out, float f) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    return std::to_chars(out, out + float_text_capacity, f).ptr;
#else
    return write_float_portable(out, f);
#endif
}

std::string float_text(float f) {
    char buf[float_text_capacity];
    return std::string(buf, write_float(buf, f));
}

}  // namespace engine
