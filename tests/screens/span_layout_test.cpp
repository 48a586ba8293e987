// One picture across outputs laid out in the desktop: the box they span and each one's part.
#include "span_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::output_place;
using platform::span_box;

TEST(SpanLayout, BoundingBoxOfOutputsAsTheyLie) {
    struct row {
        const char* layout;
        std::vector<output_place> places;
        span_box box;
    };
    const row rows[] = {
        {"side by side, tops apart", {{0, 0, 640, 480, 1}, {640, 80, 320, 400, 1}}, {0, 0, 960, 480, 1}},
        {"one left of and above the origin",
         {{0, 0, 800, 600, 1}, {-400, -100, 400, 300, 1}},
         {-400, -100, 1200, 700, 1}},
        {"the largest scale wins", {{0, 0, 1920, 1080, 2}, {1920, 0, 1280, 1024, 1}}, {0, 0, 3200, 1080, 2}},
        {"past what a buffer holds, cut", {{0, 0, 8000, 100, 1}, {8000, 0, 8000, 100, 2}}, {0, 0, 8192, 100, 2}},
        {"no output", {}, {0, 0, 0, 0, 1}},
    };
    for (const row& r : rows) EXPECT_EQ(platform::bounding_box(r.places), r.box) << r.layout;
}

// Each pixel holds its own place in the picture, so a part taken from the wrong place shows.
std::vector<std::uint8_t> numbered(int width, int height) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * width + x) * 4];
            px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = 1, px[3] = 255;
        }
    return p;
}

TEST(SpanLayout, EachOutputGetsItsPartAndBlackPastThePicture) {
    // Two outputs, the second 2x3 at 4,1 (units of the box, scale 2): the box is 6x4.
    const std::vector<output_place> places = {{0, 0, 4, 4, 2}, {4, 1, 2, 3, 2}};
    const span_box box = platform::bounding_box(places);
    ASSERT_EQ(box, (span_box{0, 0, 6, 4, 2}));
    const std::vector<std::uint8_t> picture = numbered(12, 8);
    // A buffer wider than its part (the compositor's size may run ahead of the box's).
    std::vector<std::uint8_t> part(5 * 7 * 4, 0xaa);
    platform::copy_part(picture.data(), box, places[1], part.data(), 5, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint8_t* px = &part[(static_cast<std::size_t>(y) * 5 + x) * 4];
            const bool inside = x < 4 && y < 6;  // the picture ends 12 - 8 pixels right of the part's edge
            EXPECT_EQ(px[0], inside ? 8 + x : 0) << x << "," << y;
            EXPECT_EQ(px[1], inside ? 2 + y : 0) << x << "," << y;
            EXPECT_EQ(px[2], inside ? 1 : 0) << x << "," << y;
        }
}

}  // namespace
