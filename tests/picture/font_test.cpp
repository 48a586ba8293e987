// The label face: text set by our own rasteriser from the shipped TrueType file, and what
// happens with text or a font file that is not as expected.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "picture/font.hpp"

namespace {

int inked(const render::detail::text_mask& m) {
    int n = 0;
    for (std::uint8_t c : m.coverage) n += c > 128;
    return n;
}

TEST(LabelFont, SetsTextInTheShippedFace) {
    render::detail::label_font f(render::detail::default_font_file());
    ASSERT_TRUE(f.ready());
    const render::detail::text_mask small = f.draw("Tree", 16);
    const render::detail::text_mask large = f.draw("Tree", 32);
    EXPECT_EQ(small.width, f.text_width("Tree", 16));
    EXPECT_GT(inked(small), 20);
    // Twice the size: about twice as wide and high, about four times the ink.
    EXPECT_NEAR(large.width, 2 * small.width, 3);
    EXPECT_NEAR(large.height, 2 * small.height, 3);
    EXPECT_NEAR(inked(large), 4 * inked(small), inked(small));
    EXPECT_GT(f.text_width("Garland", 16), small.width);
}

TEST(LabelFont, TextThatIsNotPlainLettersStillSets) {
    render::detail::label_font f(render::detail::default_font_file());
    // Accents, a glyph the face lacks, broken UTF-8 (each shows as the replacement mark), a
    // lone continuation byte, an overlong form, and a code point past U+10FFFF.
    for (const std::string text : {"Ağaç", "\xe2\x98\x83", "\xff\xfe", "\x80", "\xc0\xaf", "\xf4\x90\x80\x80", " "}) {
        SCOPED_TRACE(text);
        const render::detail::text_mask m = f.draw(text, 20);
        EXPECT_GT(m.width, 0);
        EXPECT_EQ(m.coverage.size(), static_cast<std::size_t>(m.width) * m.height);
    }
    EXPECT_EQ(f.draw("", 20).width, 0);
    EXPECT_EQ(f.draw("x", 0).width, 0);
}

TEST(LabelFont, AFaceThatCannotBeReadLeavesLabelsOut) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lightshow-font-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "not_a_font.ttf") << "this is not a font";
    std::ofstream(dir / "empty.ttf");
    for (const char* name : {"missing.ttf", "not_a_font.ttf", "empty.ttf"}) {
        SCOPED_TRACE(name);
        ::testing::internal::CaptureStderr();
        render::detail::label_font f(dir / name);
        EXPECT_FALSE(f.ready());
        EXPECT_FALSE(f.ready());  // said once
        EXPECT_EQ(f.draw("Tree", 20).width, 0);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(name), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
