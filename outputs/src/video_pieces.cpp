// A WebM in pieces: each piece's temporary file and writer, the IVF stream the finished pieces
// are joined on in order, and ffmpeg's copy of that stream into the WebM.
#include "outputs/video_pieces.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/quote.hpp"
#include "files/read_file.hpp"
#include "files/write_all.hpp"

namespace render {
namespace {

// An IVF file: a header (its length in bytes 6-7, the frame count in bytes 24-27), then frames
// of a 12-byte head (the picture's length, then its time stamp) and the picture, all little-endian.
constexpr std::size_t ivf_header = 32, frame_head = 12;

std::uint64_t read_le(const std::string& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

void write_le(std::string& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i, v >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
}

// A piece is at most a few megabytes even at 8K; anything near this is not a piece.
constexpr std::size_t largest_piece = std::size_t{1} << 31;

}  // namespace

bool video_pieces::pays(const video_options& o, std::int64_t frames) noexcept {
    return o.kind == output_kind::webm && o.part == video_part::whole && frames > piece_frames;
}

video_pieces::video_pieces(std::filesystem::path destination, video_options options, std::int64_t frames, int jobs)
    : destination_(std::move(destination)),
      options_(std::move(options)),
      frames_(frames),
      count_(static_cast<int>((frames + piece_frames - 1) / piece_frames)),
      side_by_side_(std::clamp(jobs / 2, 1, std::min(count_, 6))),
      // Enough finished pieces may wait for a slower one before them to keep every encoder busy.
      window_(2 * side_by_side_),
      stream_(std::make_unique<detail::temp_file>(destination_)) {}

video_pieces::~video_pieces() = default;

std::int64_t video_pieces::end(int i) const noexcept { return std::min(frames_, (i + 1) * piece_frames); }

std::unique_ptr<frame_sink> video_pieces::sink(int i) {
    std::unique_lock lock(m_);
    joined_on_.wait(lock, [&] { return abandoned_ || i < next_ + window_; });
    if (abandoned_) return nullptr;
    // Named by us and beside the video (through a symbolic link, in its target's folder), so the
    // pieces are on the disk the video goes to; the writer puts its finished piece in place there.
    const std::filesystem::path beside = stream_->path().parent_path();
    auto& file = pieces_[i] =
        std::make_unique<detail::temp_file>(beside / ("lightshow-piece-" + std::to_string(i) + ".ivf"));
    file->close_fd();
    video_options o = options_;
    o.part = video_part::piece;
    o.shown = destination_;
    return std::make_unique<video_writer>(file->path(), o);
}

void video_pieces::done(int i) {
    std::lock_guard lock(m_);
    finished_.insert(i);
    while (finished_.erase(next_) > 0) {
        append(next_);
        pieces_.erase(next_);  // its file goes with it
        ++next_;
    }
    joined_on_.notify_all();
}

void video_pieces::abandon() noexcept {
    std::lock_guard lock(m_);
    abandoned_ = true;
    joined_on_.notify_all();
}

void video_pieces::append(int i) {
    const std::string where = "cannot write " + engine::path_in_quotes(destination_) + ": piece " + std::to_string(i);
    const engine::detail::file_bytes read = engine::detail::read_file(pieces_.at(i)->path(), largest_piece);
    if (!read.problem.empty()) throw std::runtime_error(where + ": " + read.message());
    const std::string& piece = read.bytes;
    if (piece.size() < ivf_header || piece.compare(0, 4, "DKIF") != 0)
        throw std::runtime_error(where + " is not an IVF stream");
    std::string out;
    std::size_t at = read_le(piece, 6, 2);
    if (i == 0) {  // the stream's header, counting the whole video's frames
        out.assign(piece, 0, ivf_header);
        write_le(out, 24, static_cast<std::uint64_t>(frames_), 4);
    }
    while (at < piece.size()) {
        if (piece.size() - at < frame_head) throw std::runtime_error(where + " ends inside a frame");
        const std::size_t length = read_le(piece, at, 4);
        if (length > piece.size() - at - frame_head) throw std::runtime_error(where + " ends inside a frame");
        const std::size_t head = out.size();
        out.append(piece, at, frame_head + length);
        write_le(out, head + 4, read_le(piece, at + 4, 8) + static_cast<std::uint64_t>(first(i)), 8);
        at += frame_head + length;
        ++stream_frames_;
    }
    if (const int err = engine::write_all(stream_->fd(), out.data(), out.size()))
        throw std::runtime_error("cannot write " + engine::path_in_quotes(destination_) + ": " +
                                 engine::system_reason(err));
}

void video_pieces::finish() {
    std::lock_guard lock(m_);
    if (next_ != count_ || static_cast<std::int64_t>(stream_frames_) != frames_)
        throw std::runtime_error("cannot write " + engine::path_in_quotes(destination_) + ": its pieces hold " +
                                 std::to_string(stream_frames_) + " of its " + std::to_string(frames_) + " frames");
    stream_->close_fd();
    video_options o = options_;
    o.part = video_part::join;
    o.stream = stream_->path();
    video_writer joined(destination_, o);
    joined.finish();
}

}  // namespace render
