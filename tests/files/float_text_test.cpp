// Tests of the float text the trace and messages use: the portable search (the WebAssembly build's,
// which has no float std::to_chars) must spell every float exactly as std::to_chars does.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "files/float_text.hpp"

namespace {

std::string portable(float f) {
    char buf[engine::float_text_capacity];
    return std::string(buf, engine::write_float_portable(buf, f));
}

std::string standard(float f) {
    char buf[engine::float_text_capacity];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, f).ptr);
}

float from_bits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(FloatText, SpellsTheCasesWhereNotationsMeet) {
    // Where fixed and scientific notation trade places, exact integers, the ends of the range.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1.0f, "1"},
        {0.1f, "0.1"},
        {1.93f, "1.93"},
        {-2.5f, "-2.5"},
        {1e-3f, "0.001"},
        {1e-4f, "1e-04"},
        {1.5e-5f, "1.5e-05"},
        {1.234e-4f, "0.0001234"},
        {1e4f, "10000"},
        {1e5f, "1e+05"},
        {123456.0f, "123456"},
        {2e7f, "2e+07"},
        {123456789.0f, "123456792"},
        {16777217.0f, "16777216"},
        {1.2345678e10f, "12345677824"},
        {3.4e38f, "3.4e+38"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::min(), "1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portable(c.value), c.text) << c.text;
        EXPECT_EQ(standard(c.value), c.text) << c.text;
    }
}

TEST(FloatText, AgreesWithToCharsOnPowersOfTwoAndTheirNeighbours) {
    // A power of two has a lopsided rounding interval: the shortest digits may lie above the
    // correctly rounded ones.
    for (int e = -149; e <= 127; ++e)
        for (float f : {std::ldexp(1.0f, e), std::nextafter(std::ldexp(1.0f, e), 0.0f),
                        std::nextafter(std::ldexp(1.0f, e), INFINITY)})
            ASSERT_EQ(portable(f), standard(f)) << std::hexfloat << f;
}

TEST(FloatText, AgreesWithToCharsOnRandomBitsAndTheShowsLevels) {
    std::mt19937 random(20261224);
    for (int i = 0; i < 200000; ++i) {
        const float f = from_bits(static_cast<std::uint32_t>(random()));
        if (std::isnan(f)) continue;
        ASSERT_EQ(portable(f), standard(f)) << std::hexfloat << f;
    }
    // The levels and tints a chain writes: sums of small steps from 0 to 2.
    float level = 0.0f;
    for (int i = 0; i < 4000; ++i) {
        level += 0.0025f;
        ASSERT_EQ(portable(level), standard(level)) << std::hexfloat << level;
        ASSERT_EQ(portable(-level), standard(-level)) << std::hexfloat << level;
    }
}

}  // namespace
