// The file outputs as a viewer meets them: a GIF that decodes to the frames drawn, loops and keeps
// the show's speed; PNG frames named by pattern and read back; a video ffprobe can count; and no
// partial file left behind when a write fails.
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/png_encoder.hpp"
#include "outputs/formats.hpp"
#include "outputs/outputs.hpp"
#include "picture/painter.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh empty folder per test, removed afterwards.
class OutputFolder : public ::testing::Test {
protected:
    // A folder of this run's own: two test runs at once (two build folders) never share one.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lightshow-outputs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir_).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

// Step `step` of a small synthetic show: a dark background and a bright square moving right,
// with a second square changing colour every step.
void fill(render::canvas& c, render::rect r, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, c.height()); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, c.width()); ++x) {
            std::uint8_t* p = c.pixels() + y * c.stride() + x * 4;
            p[0] = red;
            p[1] = green;
            p[2] = blue;
            p[3] = 255;
        }
}

render::canvas synthetic_frame(int step) {
    render::canvas c(40, 30);
    fill(c, {0, 0, 40, 30}, 6, 6, 20);
    fill(c, {2 + 3 * step, 4, 6, 6}, 255, 200, 60);
    static const std::uint8_t colors[][3] = {{255, 40, 40}, {40, 255, 90}, {60, 90, 255}};
    const std::uint8_t* k = colors[step % 3];
    fill(c, {10, 18, 8, 8}, k[0], k[1], k[2]);
    return c;
}

std::array<std::uint8_t, 3> pixel(const render::canvas& s, int x, int y) {
    const std::uint8_t* p = s.pixels() + y * s.stride() + x * 4;
    return {p[0], p[1], p[2]};
}

// Each delay is frame k's end less its start, rounded down to centiseconds: the delays add up
// to the file's real time, whatever the rate.
TEST(GifTiming, KeepsTheFilesRateExactlyWithWholeCentiseconds) {
    struct row {
        int fps;
        std::int64_t frames;
        std::vector<int> first_delays;
    };
    for (const row& r :
         {row{30, 237, {3, 3, 4, 3, 3, 4}}, row{25, 10, {4, 4, 4}}, row{24, 48, {4, 4, 4, 4, 4, 5}},
          row{50, 7, {2, 2, 2}}, row{1, 3, {100, 100, 100}}, row{30, 1, {3}}, row{7, 5, {14, 14, 14, 15}}}) {
        SCOPED_TRACE(std::to_string(r.fps) + " fps, " + std::to_string(r.frames) + " frames");
        const render::gif_timing t(r.fps, r.frames);
        ASSERT_EQ(t.frames(), r.frames);
        std::int64_t sum = 0;
        for (std::int64_t g = 0; g < t.frames(); ++g) {
            EXPECT_GE(t.delay_cs(g), 2) << "frame " << g;  // browsers honour it
            if (g < static_cast<std::int64_t>(r.first_delays.size())) {
                EXPECT_EQ(t.delay_cs(g), r.first_delays[static_cast<std::size_t>(g)]) << "frame " << g;
            }
            sum += t.delay_cs(g);
        }
        EXPECT_EQ(sum, r.frames * 100 / r.fps);  // the real duration, to the centisecond
        EXPECT_EQ(sum, t.total_cs());
    }
}

// Frames of many colours, some 30,000 bins' worth.
render::canvas many_colours(int frame) {
    render::canvas c(256, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = c.pixels() + y * c.stride() + x * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(2 * y + frame * 37);
            p[2] = static_cast<std::uint8_t>(x * y / 64 + frame * 11);
            p[3] = 255;
        }
    return c;
}

// The colours counted by one builder, or in tallies split any way and added in any order, give
// one palette, on one thread or several.
TEST(GifPalette, IsTheSameHoweverItsColoursWereCountedAndOnAnyNumberOfThreads) {
    render::palette_builder whole;
    for (int f = 0; f < 3; ++f) whole.add(many_colours(f));
    const render::gif_palette expected = whole.build(255);
    EXPECT_EQ(expected.size, 255);

    render::palette_builder split;
    render::palette_builder::tally first, rest;
    first.add(many_colours(0));
    rest.add(many_colours(1));
    rest.add(many_colours(2));
    rest.add_to(split);
    first.add_to(split);
    for (const int threads : {1, 3, 8}) {
        const render::gif_palette got = split.build(255, threads);
        EXPECT_EQ(got.size, expected.size) << threads << " threads";
        EXPECT_EQ(got.colors, expected.colors) << threads << " threads";
    }
}

TEST_F(OutputFolder, GifDecodesToTheFramesDrawnLoopsAndLastsTheShowsTime) {
    constexpr int frames = 6;  // at 30 frames a second, showing steps 0, 2, ... 10 of the show
    render::palette_builder pb;
    for (int s = 0; s < 2 * frames; ++s) pb.add(synthetic_frame(s));
    render::gif_options o;
    o.fps = 30;
    o.frames = frames;
    o.palette = pb.build(255);
    const fs::path file = dir_ / "show.gif";
    {
        render::gif_writer w(file, 40, 30, o);
        for (int g = 0; g < frames; ++g) w.add(synthetic_frame(2 * g), 20 + g);
        w.finish();
    }
    EXPECT_EQ(files(), std::vector<std::string>{"show.gif"});

    int err = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &err);
    ASSERT_NE(gif, nullptr) << GifErrorString(err);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    ASSERT_EQ(gif->ImageCount, frames);
    EXPECT_EQ(gif->SWidth, 40);
    EXPECT_EQ(gif->SHeight, 30);

    // Loop forever: NETSCAPE2.0 with loop count 0, before the first image.
    const SavedImage& first = gif->SavedImages[0];
    bool loops = false;
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i) {
        const ExtensionBlock& e = first.ExtensionBlocks[i];
        const ExtensionBlock& next = first.ExtensionBlocks[i + 1];
        if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
            std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount == 3 && next.Bytes[0] == 1 &&
            next.Bytes[1] == 0 && next.Bytes[2] == 0)
            loops = true;
    }
    EXPECT_TRUE(loops);

    // Composite the frames as a viewer does and compare with the steps they show: 0, 2, ... 10.
    std::vector<int> delays;
    std::vector<GifByteType> screen(40 * 30, 0);
    for (int g = 0; g < gif->ImageCount; ++g) {
        GraphicsControlBlock gcb;
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, g, &gcb), GIF_OK);
        delays.push_back(gcb.DelayTime);
        EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
        const SavedImage& im = gif->SavedImages[g];
        const GifImageDesc& d = im.ImageDesc;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const GifByteType c = im.RasterBits[y * d.Width + x];
                if (c != gcb.TransparentColor) screen[(d.Top + y) * 40 + d.Left + x] = c;
            }
        const render::canvas expected = synthetic_frame(2 * g);
        const ColorMapObject* map = gif->SColorMap;
        int wrong = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const GifColorType k = map->Colors[screen[y * 40 + x]];
                const auto want = pixel(expected, x, y);
                wrong += std::abs(k.Red - want[0]) + std::abs(k.Green - want[1]) + std::abs(k.Blue - want[2]) > 6;
            }
        EXPECT_EQ(wrong, 0) << "GIF frame " << g;
    }
    EXPECT_EQ(delays, (std::vector<int>{3, 3, 4, 3, 3, 4}));  // 20 cs = 6 frames of 1/30 s
    DGifCloseFile(gif, &err);
}

TEST(FramePattern, AcceptsOneFrameNumberAndRejectsEveryOtherConversion) {
    struct good {
        const char* text;
        const char* prefix;
        const char* suffix;
        int width;
    };
    for (const good g : {good{"f%d.png", "f", ".png", 0}, good{"frames/f%04d.png", "frames/f", ".png", 4},
                         good{"100%%/a%%b%03d.png", "100%/a%b", ".png", 3}, good{"%d.png", "", ".png", 0}}) {
        const render::pattern_parse p = render::parse_frame_pattern(g.text);
        ASSERT_TRUE(p.pattern) << g.text << ": " << p.error;
        EXPECT_EQ(p.pattern->prefix, g.prefix);
        EXPECT_EQ(p.pattern->suffix, g.suffix);
        EXPECT_EQ(p.pattern->width, g.width);
    }
    const render::frame_pattern f{"frames/f", ".png", 4};
    EXPECT_EQ(f.file_for(7), "frames/f0007.png");
    EXPECT_EQ(f.file_for(123456), "frames/f123456.png");

    // A name that asks for no frame number is taken as written, every `%` in it included.
    for (const char* literal : {"50%%.png", "100%.png", "f%s.png", "f%x.png", "f%n.png", "f%.png", "f%"}) {
        const render::pattern_parse plain = render::parse_frame_pattern(literal);
        EXPECT_FALSE(plain.pattern) << literal;
        EXPECT_TRUE(plain.error.empty()) << literal;
        EXPECT_EQ(plain.plain, literal);
    }

    for (const char* bad : {"f%d%d.png", "f%5d.png", "f%0d.png", "f%019d.png", "run%d/f.png", "f%-4d.png", "f%ld.png",
                            "f%d%s.png", "f%i.png"}) {
        const render::pattern_parse p = render::parse_frame_pattern(bad);
        EXPECT_FALSE(p.pattern) << bad;
        EXPECT_NE(p.error.find(bad), std::string::npos) << bad << ": " << p.error;
    }
}

// --out's extension picks the row, in any case; only the last extension counts. A picture format
// has a sink; the sequence format (the lights' pixels) is written without one.
TEST(OutputFormats, AreFoundByTheirExtensionInAnyCaseAndSayHowTheyAreWritten) {
    struct row {
        const char* file;
        const char* format;  // null: none
    };
    for (const row r : {row{"a.png", "png"}, row{"dir.gif/A.PNG", "png"}, row{"f%04d.Png", "png"}, row{"x.gif", "gif"},
                        row{"x.MP4", "mp4"}, row{"x.webm", "webm"}, row{"lights.FSEQ", "fseq"},
                        row{"a.gif.txt", nullptr}, row{"png", nullptr}, row{".png.", nullptr}, row{"a.jpg", nullptr}}) {
        const render::output_format* f = render::format_of(r.file);
        if (!r.format) {
            EXPECT_EQ(f, nullptr) << r.file;
            EXPECT_FALSE(render::output_kind_of(r.file)) << r.file;
            continue;
        }
        ASSERT_NE(f, nullptr) << r.file;
        EXPECT_STREQ(f->name, r.format) << r.file;
        EXPECT_EQ(render::output_kind_of(r.file), f->kind) << r.file;
    }
    for (const render::output_format& f : render::output_formats()) {
        EXPECT_EQ(f.make_sink == nullptr, f.lights) << f.name;
        EXPECT_GE(f.passes, 1) << f.name;
        EXPECT_EQ(render::format_of(std::string("out.") + f.name), &f) << f.name;  // -o - names its file so
    }
}

// Reads a PNG back as RGBA.
std::vector<std::uint8_t> read_png(const fs::path& file, int& w, int& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    return px;
}

TEST_F(OutputFolder, PngFramesAreNamedByShowFrameAndReadBackExactly) {
    const std::string pattern = (dir_ / "run/f%03d.png").string();  // the folder is made on demand
    const render::frame_pattern names = *render::parse_frame_pattern(pattern).pattern;
    render::png_frames_writer w(names);
    for (int f = 8; f <= 10; ++f) w.add(synthetic_frame(f - 8), f);
    w.finish();
    EXPECT_EQ(files(), (std::vector<std::string>{"run/f008.png", "run/f009.png", "run/f010.png"}));
    for (int f = 8; f <= 10; ++f) {
        int width = 0, height = 0;
        const auto px = read_png(names.file_for(f), width, height);
        ASSERT_EQ(width, 40);
        ASSERT_EQ(height, 30);
        const render::canvas want = synthetic_frame(f - 8);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const auto k = pixel(want, x, y);
                const std::uint8_t* got = &px[(y * 40 + x) * 4];
                ASSERT_TRUE(got[0] == k[0] && got[1] == k[1] && got[2] == k[2] && got[3] == 255)
                    << "frame " << f << " pixel " << x << "," << y;
            }
    }
}

// The encoder's own filter and chunks, read back by libpng: odd sizes, rows with padding between
// them, and every byte value next to every other so the Sub filter's differences wrap around.
TEST(PngEncoder, DecodesToThePixelsGivenAtAnySizeAndRowPitch) {
    struct shape {
        int w, h, pad;
    };
    render::detail::png_encoder encoder;  // one encoder for all: its buffers are reused
    for (const shape s : {shape{1, 1, 0}, shape{3, 2, 4}, shape{257, 5, 0}, shape{64, 17, 12}, shape{2, 300, 8}}) {
        const std::ptrdiff_t pitch = s.w * 4 + s.pad;
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(pitch) * s.h, 0xee);
        std::uint32_t seed = 12345;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w * 4; ++x) {
                seed = seed * 1664525u + 1013904223u;
                rgba[y * pitch + x] = static_cast<std::uint8_t>(seed >> 24);
            }
        const auto file = encoder.encode(rgba.data(), s.w, s.h, pitch);

        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << s.w << "x" << s.h;
        EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u) << "the show is opaque: no alpha channel";
        image.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> got(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, got.data(), 0, nullptr)) << image.message;
        ASSERT_EQ(static_cast<int>(image.width), s.w);
        ASSERT_EQ(static_cast<int>(image.height), s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got[(y * s.w + x) * 3 + c], rgba[y * pitch + x * 4 + c])
                        << s.w << "x" << s.h << " pixel " << x << "," << y << " channel " << c;
    }
}

TEST_F(OutputFolder, AFailedWriteLeavesNoFileBehind) {
    // A folder that does not exist: the error names the file.
    try {
        render::write_png(dir_ / "missing/shot.png", synthetic_frame(0));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing/shot.png"), std::string::npos) << e.what();
    }
    // A GIF abandoned half way (the render failed) and one finished short of its frames.
    render::palette_builder pb;
    pb.add(synthetic_frame(0));
    render::gif_options o;
    o.frames = 10;
    o.palette = pb.build(255);
    {
        render::gif_writer w(dir_ / "abandoned.gif", 40, 30, o);
        w.add(synthetic_frame(0), 1);
    }
    {
        render::gif_writer w(dir_ / "short.gif", 40, 30, o);
        w.add(synthetic_frame(0), 1);
        EXPECT_THROW(w.finish(), std::runtime_error);
    }
    // A video program that is missing, and one that fails.
    render::video_options v;
    v.width = 40;
    v.height = 30;
    v.program = "lightshow-test-no-such-program";
    try {
        render::video_writer w(dir_ / "missing.mp4", v);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos) << e.what();
    }
    v.program = "false";
    EXPECT_THROW(
        {
            render::video_writer w(dir_ / "failed.mp4", v);
            for (int s = 0; s < 50; ++s) w.add(synthetic_frame(s % 10), s + 1);
            w.finish();
        },
        std::runtime_error);
    EXPECT_EQ(files(), std::vector<std::string>{});
}

bool have_program(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST_F(OutputFolder, VideoHasEveryFrameWhenFfmpegIsPresent) {
    if (!have_program("ffmpeg") || !have_program("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    for (const auto kind : {render::output_kind::mp4, render::output_kind::webm}) {
        const fs::path file = dir_ / (kind == render::output_kind::mp4 ? "-clip.mp4" : "clip.webm");
        render::video_options v;
        v.kind = kind;
        v.fps = 30;
        v.width = 40;
        v.height = 30;
        {
            render::video_writer w(file, v);
            for (int s = 0; s < 12; ++s) w.add(synthetic_frame(s % 10), s + 1);
            w.finish();
        }
        ASSERT_TRUE(fs::exists(file));
        const std::string cmd =
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=nb_read_frames -of csv=p=0 'file:" +
            file.string() + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[64] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
        ::pclose(p);
        EXPECT_EQ(std::string(buf, n), "12\n") << file;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"-clip.mp4", "clip.webm"}));
}

}  // namespace
