// Pictures: one frame of a shipped scene drawn by the painter at the phone's two common sizes,
// and one drawn frame encoded as a PNG file and as a frame of an animated GIF, as `lightshow
// render` writes them. The show is stepped between iterations, outside the timing. Also the PNG
// export as it was before, the reference of bench/check's export budgets.
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "bench_support.hpp"
#include "engine/world.hpp"
#include "outputs/outputs.hpp"
#include "picture/painter.hpp"

namespace bench {
namespace {

struct size {
    int width, height;
};
constexpr size sizes[] = {{540, 960}, {1080, 1920}, {3840, 2160}, {7680, 4320}};

// A file name of this process in the temporary folder, removed when the benchmark ends.
class scratch_file {
public:
    explicit scratch_file(const std::string& extension)
        : path_(std::filesystem::temp_directory_path() /
                ("lightshow_bench_" + std::to_string(::getpid()) + extension)) {}
    ~scratch_file() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// A painter, canvas and running show for one size and scene, warmed up over a whole cycle of the
// show so that every sprite the painter shows at that size has been prepared. Kept for the whole
// run, so the repetitions of a benchmark share the warm-up.
struct drawing {
    render::painter painter{shipped_build()};
    render::canvas canvas;
    engine::world world{shipped_build()};

    drawing(size s, int index) : canvas(s.width, s.height) {
        world.start(index);
        for (int f = 0; f < 502; ++f) {  // the longer of the two chain cycles
            world.step();
            painter.draw(world.current(), canvas);
        }
    }
    static drawing& of(size s, int index) {
        static std::map<std::tuple<int, int, int>, std::unique_ptr<drawing>> kept;
        auto& d = kept[{s.width, s.height, index}];
        if (!d) d = std::make_unique<drawing>(s, index);
        return *d;
    }
};

// draw/<w>x<h>/shipped_scene_<n>: background, every sprite in draw order, then the buttons.
void draw_shipped_scene(benchmark::State& state, size s, int index) {
    drawing& d = drawing::of(s, index);
    frame_counters counters;
    for (auto _ : state) {
        counters.pause(state);
        d.world.step();
        counters.resume(state);
        d.painter.draw(d.world.current(), d.canvas);
        benchmark::ClobberMemory();
    }
    counters.finish_allocations(state);
}

// encode/png: one drawn 540x960 frame of shipped scene 0 written as a PNG file.
void encode_png(benchmark::State& state) {
    render::painter painter(shipped_build());
    render::canvas canvas(540, 960);
    engine::world w(shipped_build());
    w.start(0);
    const scratch_file file(".png");
    frame_counters counters;
    for (auto _ : state) {
        counters.pause(state);
        w.step();
        painter.draw(w.current(), canvas);
        counters.resume(state);
        render::write_png(file.path(), canvas);
    }
    counters.finish_allocations(state);
}

// encode/gif: one drawn 540x960 frame of shipped scene 0 added to an animated GIF: mapped to the
// palette, the changed rectangle found and compressed. Every show frame is a GIF frame here.
void encode_gif(benchmark::State& state) {
    render::painter painter(shipped_build());
    render::canvas canvas(540, 960);
    engine::world w(shipped_build());
    w.start(0);
    render::palette_builder palette;
    for (int f = 1; f <= 474; ++f) {  // the palette from frames spread over one cycle
        w.step();
        if (f % 15 == 0) {
            painter.draw(w.current(), canvas);
            palette.add(canvas);
        }
    }
    render::gif_options options;
    options.fps = 30;                        // one GIF frame per show frame here
    options.frames = std::int64_t{1} << 40;  // never finished: the writer removes its file
    options.palette = palette.build(255);
    const scratch_file file(".gif");
    render::gif_writer gif(file.path(), 540, 960, std::move(options));
    frame_counters counters;
    for (auto _ : state) {
        counters.pause(state);
        w.step();
        painter.draw(w.current(), canvas);
        counters.resume(state);
        gif.add(canvas, w.frame());
    }
    counters.finish_allocations(state);
}

// The PNG writer the program had before its own encoder: libpng with the Sub filter at zlib level
// 3, fed the canvas rows with their alpha byte dropped. Kept here only as the reference that
// bench/check compares the export's speed with, side by side on the same machine.
bool write_png_before(const char* path, const render::canvas& c) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(c.width()), static_cast<png_uint_32>(c.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < c.height(); ++y) png_write_row(png, c.pixels() + static_cast<std::ptrdiff_t>(y) * c.stride());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

// export/png_before: one frame of a PNG export as the program made it before (step, draw, encode
// with libpng, write the file), at 540x960, shipped scene 0: the "before" of the export budgets.
void export_png_before(benchmark::State& state) {
    drawing& d = drawing::of({540, 960}, 0);
    const scratch_file file(".png");
    for (auto _ : state) {
        d.world.step();
        d.painter.draw(d.world.current(), d.canvas);
        if (!write_png_before(file.path().c_str(), d.canvas)) {
            state.SkipWithError("cannot write the reference PNG");
            break;
        }
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

[[maybe_unused]] const bool registered = [] {
    for (const size& s : sizes)
        for (int i = 0; i < static_cast<int>(shipped_build().scenes.size()); ++i)
            benchmark::RegisterBenchmark(("draw/" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                          "/shipped_scene_" + std::to_string(i))
                                             .c_str(),
                                         draw_shipped_scene, s, i)
                ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("encode/png", encode_png)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("encode/gif", encode_gif)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("export/png_before", export_png_before)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

}  // namespace
}  // namespace bench
