// Drawing a render's frames into its file (render_export.hpp): a pass of the show through the
// export pipeline, and a WebM's pieces side by side.
#include "render_export.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors.hpp"
#include "engine/world.hpp"
#include "player/headless.hpp"

namespace app {

void progress_bar::advance() {
    std::lock_guard lock(m_);
    ++done_;
    if (!shown_) return;
    const auto now = clock::now();
    if (done_ < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double left = elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_);
    constexpr int width = 30;
    const int filled = static_cast<int>(width * std::min(done_, total_) / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::fprintf(stderr, "\rrender  [%s] %lld/%lld frames  %.1f s left ", bar.c_str(), static_cast<long long>(done_),
                 static_cast<long long>(total_), left);
    std::fflush(stderr);
}

void progress_bar::finish() {
    std::lock_guard lock(m_);
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
}

void run_export(const export_show& show, render::export_pipeline& pipeline, render::frame_sink& sink, progress_bar* bar,
                error_reporter* errors, const export_range& range) {
    const export_plan& plan = show.plan;
    const std::int64_t to = range.to < 0 ? plan.frames : range.to;
    pipeline.begin(sink);
    // Left by an exception, the workers put down their frames before the caller's sink goes.
    struct pass_guard {
        render::export_pipeline& p;
        ~pass_guard() { p.cancel(); }
    } guard{pipeline};
    std::int64_t k = 0;
    try {
        run_headless(
            show.build, show.scene, show.clicks, plan.first, plan.show_frame(to - 1),
            [&](engine::world& w) {
                for (; k < to && plan.show_frame(k) == w.frame(); ++k) {
                    if (k < range.from) continue;
                    const std::int64_t number = plan.first + k;
                    if ((!range.take || range.take(k)) && sink.wants(number)) pipeline.add(w.current(), number);
                    if (bar) bar->advance();
                }
            },
            errors);
    } catch (const engine::input_error&) {
        // The show stopped (a click on no button): the frames before it are still written.
        pipeline.finish();
        throw;
    }
    pipeline.finish();
}

namespace {

// Thrown into a piece's pass when another piece has failed: the run is over.
struct stopped {};

}  // namespace

void export_in_pieces(const export_show& show, render::video_pieces& pieces, int jobs, progress_bar* bar,
                      error_reporter* errors) {
    const int count = pieces.count(), side_by_side = pieces.side_by_side();
    const int workers = std::max(1, jobs / side_by_side);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> errors_met(static_cast<std::size_t>(count));
    const auto encode_pieces = [&] {
        for (int i; !failed && (i = next.fetch_add(1)) < count;) {
            try {
                const std::unique_ptr<render::frame_sink> sink = pieces.sink(i);
                if (!sink) return;
                render::export_pipeline pipeline(show.build, show.width, show.height, workers, show.buttons);
                export_range range{pieces.first(i), pieces.end(i), [&](std::int64_t) {
                                       if (failed) throw stopped{};
                                       return true;
                                   }};
                run_export(show, pipeline, *sink, bar, i == count - 1 ? errors : nullptr, range);
                sink->finish();
                pieces.done(i);
            } catch (const stopped&) {
            } catch (...) {
                errors_met[static_cast<std::size_t>(i)] = std::current_exception();
                failed = true;
                pieces.abandon();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < side_by_side; ++t) threads.emplace_back(encode_pieces);
    encode_pieces();
    for (std::thread& t : threads) t.join();
    // The earliest piece's error: a click on no button stops every piece after it at the same
    // frame, and the first is the one a one-pass export would have met.
    for (const std::exception_ptr& e : errors_met)
        if (e) std::rethrow_exception(e);
    pieces.finish();
}

}  // namespace app
