// A long WebM encoded in pieces side by side, then joined. VP9 encodes one frame after another and
// finds little to share out within a frame of the show (mostly dark, two tile columns at 540
// pixels wide), so one encoder keeps about three cores busy however many there are. The pieces
// are fixed runs of the file's frames, cut where one encoder puts a key frame anyway (every 128
// frames), each encoded on its own with a fixed thread count: the file is the same for every
// --jobs, every number of cores and every CPU affinity, and about the size one encoder makes.
//
//     render::video_pieces pieces(destination, options, frames, jobs);  // options.part: whole
//     on pieces.side_by_side() threads, each taking the next piece i until there are none:
//         auto sink = pieces.sink(i);     // waits while too many pieces are not yet joined
//         give it file frames pieces.first(i) to pieces.end(i) - 1, in order; sink->finish();
//         pieces.done(i);                 // joined on as soon as every piece before it is
//     (on an error: pieces.abandon(), which wakes the threads waiting in sink())
//     pieces.finish();                    // once every piece is done: the video, in place
//
// Each finished piece (a bare VP9 stream in an IVF file) is appended to one IVF stream beside
// the destination, its time stamps moved on to its place, and removed; at the end ffmpeg copies
// that stream into the WebM without encoding it again, so its time stamps are those one encoder
// would have given. Until finish() the destination is untouched; every file made on the way is
// temporary, removed when the video_pieces goes (and by the run's signal take-back).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "files/temp_file.hpp"
#include "outputs/outputs.hpp"

namespace render {

class video_pieces {
public:
    // The frames in each piece: libvpx's longest run between key frames, where it starts a new one.
    static constexpr std::int64_t piece_frames = 128;

    // Whether a video of `frames` frames is encoded in pieces: a WebM longer than one piece.
    static bool pays(const video_options& o, std::int64_t frames) noexcept;

    // Reserves the joined stream's file beside `destination`, for an export drawn by `jobs`
    // workers in all. Throws std::runtime_error naming the destination when its folder cannot
    // take it.
    video_pieces(std::filesystem::path destination, video_options options, std::int64_t frames, int jobs);
    ~video_pieces();
    video_pieces(const video_pieces&) = delete;
    video_pieces& operator=(const video_pieces&) = delete;

    int count() const noexcept { return count_; }
    // How many pieces are encoded at once: one for every two workers (each piece's encoder runs
    // two threads), at least one, at most six (up to twelve cores kept busy).
    int side_by_side() const noexcept { return side_by_side_; }
    std::int64_t first(int i) const noexcept { return i * piece_frames; }  // the piece's first file frame (from 0)
    std::int64_t end(int i) const noexcept;                                // one past its last

    // A writer of piece i, taking that piece's frames in order. Waits while the pieces finished
    // but not yet joined on would hold too many files; null once abandoned.
    std::unique_ptr<frame_sink> sink(int i);
    // Piece i's writer has finished: it is joined on once every piece before it is. Throws
    // std::runtime_error naming the destination when the joined stream cannot be written.
    void done(int i);
    void abandon() noexcept;  // the run has failed: no more pieces

    // Copies the joined stream into the video at the destination. Throws std::runtime_error
    // naming it when ffmpeg fails or leaves no whole video.
    void finish();

private:
    void append(int i);  // under m_

    std::filesystem::path destination_;
    video_options options_;
    std::int64_t frames_;
    int count_, side_by_side_, window_;
    std::mutex m_;
    std::condition_variable joined_on_;
    std::unique_ptr<detail::temp_file> stream_;                 // the pieces joined so far
    std::map<int, std::unique_ptr<detail::temp_file>> pieces_;  // made and not yet joined
    std::set<int> finished_;                                    // joined on once every piece before is
    int next_ = 0;                                              // the next piece to join on
    std::uint32_t stream_frames_ = 0;
    bool abandoned_ = false;
};

}  // namespace render
