// The export pipeline with a sink that records what it gets: frames come out in order and equal
// for any number of workers, and a sink that fails part way ends the export with its error while
// workers are still reading the frames before it.
#include "outputs/export_pipeline.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/build.hpp"
#include "engine/world.hpp"
#include "files/load.hpp"
#include "picture/painter.hpp"
#include "support/types.hpp"

namespace {

// Two passes like a GIF's: the first keeps a digest of the canvas, the second needs the frame
// before's and folds it in, so any frame drawn from the wrong state or paired with the wrong
// neighbour changes every later result.
class recording_sink final : public render::frame_sink {
public:
    explicit recording_sink(std::int64_t fail_at = -1) : fail_at_(fail_at) {}
    std::unique_ptr<render::frame_encoder> make_encoder() const override { return std::make_unique<encoder>(); }
    bool two_pass() const noexcept override { return true; }
    void write(const render::encoded_frame& f) override {
        if (f.number == fail_at_) throw std::runtime_error("disk full at " + std::to_string(f.number));
        numbers.push_back(f.number);
        results.push_back(f.bytes);
    }
    void finish() override {}

    std::vector<std::int64_t> numbers;
    std::vector<std::vector<std::uint8_t>> results;

private:
    struct encoder final : render::frame_encoder {
        void encode(const render::canvas_view& c, render::encoded_frame& out) override {
            std::uint64_t h = 1469598103934665603u;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width * 4; ++x) h = (h ^ c.row(y)[x]) * 1099511628211u;
            out.pixels.assign(reinterpret_cast<const std::uint8_t*>(&h), reinterpret_cast<const std::uint8_t*>(&h) + 8);
            out.pixels.resize(64 * 1024, 7);  // large enough that reading a freed one shows
        }
        void encode_after(const render::encoded_frame* previous, render::encoded_frame& out) override {
            out.bytes.assign(out.pixels.begin(), out.pixels.begin() + 8);
            if (previous) out.bytes.insert(out.bytes.end(), previous->pixels.begin(), previous->pixels.begin() + 8);
        }
    };
    std::int64_t fail_at_;
};

const engine::build& shipped_build() {
    static const engine::build b = engine::load_build(engine::default_build_file(), test_support::program_types());
    return b;
}

// Frames 1..upto of the tree scene, with its button pressed at 30 (a scene switch mid-export),
// handed to `pipeline` as one pass for `sink`.
void pass(render::export_pipeline& pipeline, render::frame_sink& sink, std::int64_t upto = 60) {
    pipeline.begin(sink);
    engine::world w(shipped_build());
    w.start(1);
    for (std::int64_t f = 1; f <= upto; ++f) {
        if (f == 30) w.queue_click("to_garland");
        w.step();
        pipeline.add(w.current(), f);
    }
}

// Frames 1..60 as above on a pipeline of their own, finished.
void run(render::frame_sink& sink, int jobs) {
    render::export_pipeline pipeline(shipped_build(), 54, 96, jobs);
    pass(pipeline, sink);
    pipeline.finish();
}

TEST(ExportPipeline, WritesEveryFrameInOrderTheSameForAnyNumberOfWorkers) {
    recording_sink one;
    run(one, 1);
    ASSERT_EQ(one.numbers.size(), 60u);
    for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(one.numbers[i], static_cast<std::int64_t>(i) + 1);
    EXPECT_NE(one.results[10], one.results[11]) << "the show moves from frame to frame";
    for (const int jobs : {2, 5, 16}) {
        recording_sink many;
        run(many, jobs);
        EXPECT_EQ(many.numbers, one.numbers) << jobs << " workers";
        EXPECT_EQ(many.results, one.results) << jobs << " workers";
    }
}

// A GIF's two passes on one pipeline: the palette counted by the workers apart comes out as if
// one builder had seen every frame, and the second pass is what a fresh pipeline gives. A pass
// given up part way lets its sink go at once, and the next pass is whole.
TEST(ExportPipeline, ServesPassesInTurnAndGivesUpAPassCleanly) {
    render::palette_builder direct;
    {
        render::painter paint(shipped_build());
        render::canvas c(54, 96);
        engine::world w(shipped_build());
        w.start(1);
        for (std::int64_t f = 1; f <= 60; ++f) {
            if (f == 30) w.queue_click("to_garland");
            w.step();
            paint.draw(w.current(), c.view());
            direct.add(c.view());
        }
    }
    const render::gif_palette expected = direct.build(255);
    recording_sink fresh;
    run(fresh, 1);

    for (const int jobs : {1, 4}) {
        render::export_pipeline pipeline(shipped_build(), 54, 96, jobs);
        auto abandoned = std::make_unique<recording_sink>();
        pass(pipeline, *abandoned, 25);
        pipeline.cancel();
        abandoned.reset();  // no worker may touch it now

        render::palette_builder counted;
        render::palette_sampler sampler(counted);
        pass(pipeline, sampler);
        pipeline.finish();
        const render::gif_palette got = counted.build(255, jobs);
        EXPECT_EQ(got.size, expected.size) << jobs << " workers";
        EXPECT_EQ(got.colors, expected.colors) << jobs << " workers";

        recording_sink second;
        pass(pipeline, second);
        pipeline.finish();
        EXPECT_EQ(second.numbers, fresh.numbers) << jobs << " workers";
        EXPECT_EQ(second.results, fresh.results) << jobs << " workers";
    }
}

TEST(ExportPipeline, EndsWithTheSinksErrorAndKeepsWhatWasWrittenBefore) {
    for (const int jobs : {1, 4}) {
        recording_sink failing(20);
        try {
            run(failing, jobs);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "disk full at 20") << jobs << " workers";
        }
        EXPECT_EQ(failing.numbers.size(), 19u) << jobs << " workers";
    }
}

}  // namespace
