// Sequence files through our own reader: every combination of compression, sparse ranges and a
// media header reads back frame for frame; zstd blocks are sized as players' writers size them;
// sparse ranges merge and stay within what a header holds; the same frames give the same id.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lights/fseq.hpp"

namespace {

// Writes the frames to a temporary file and returns its bytes. Each frame is handed over at full
// width even when the options name sparse ranges; picking out the channels is the writer's work.
std::vector<std::uint8_t> written(lights::fseq_options o, const std::vector<std::vector<std::uint8_t>>& frames) {
    std::FILE* f = std::tmpfile();
    {
        // The writer gets only the descriptor, and f reads through it afterwards. The block ends
        // the writer's life before the reading starts.
        lights::fseq_writer w(::fileno(f), std::move(o), "t.fseq");
        for (const auto& fr : frames) w.add(fr);
        w.finish();
    }
    std::vector<std::uint8_t> bytes;
    std::rewind(f);
    // fgetc returns an int so that EOF stays distinct from a byte of 0xff; narrowing it before the
    // comparison would end the reading early.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return bytes;
}

TEST(FseqFile, EveryCombinationReadsBackFrameForFrame) {
    constexpr std::uint32_t channels = 700;
    std::vector<std::vector<std::uint8_t>> frames(400, std::vector<std::uint8_t>(channels));
    // A slip of one frame changes each byte by 7 and a slip of one channel by 13, modulo 256, so
    // misplaced data cannot pass. Frame 1, channel 2 holds 7 + 26 = 33.
    for (std::size_t k = 0; k < frames.size(); ++k)
        for (std::size_t c = 0; c < channels; ++c) frames[k][c] = static_cast<std::uint8_t>((k * 7 + c * 13) % 256);
    // The last range ends at 700, exactly at the end of the frame.
    const std::vector<lights::fseq_range> ranges = {{3, 10}, {100, 250}, {690, 10}};
    for (const bool zstd : {false, true})
        for (const bool sparse : {false, true})
            for (const bool media : {false, true}) {
                lights::fseq_options o;
                o.frames = static_cast<std::uint32_t>(frames.size());
                o.step_ms = 17;
                o.compression = zstd ? lights::fseq_compression::zstd : lights::fseq_compression::none;
                o.producer = "lightshow test";
                if (media) o.media = "song.mp3";
                if (sparse) o.ranges = ranges;
                // A sparse file counts only the channels it stores: 10 + 250 + 10 = 270.
                o.channels = sparse ? 270 : channels;
                const std::string what =
                    std::string(zstd ? "zstd" : "plain") + (sparse ? " sparse" : "") + (media ? " media" : "");
                const auto bytes = written(o, frames);
                const lights::fseq_file f = lights::read_fseq(bytes, "t.fseq");
                EXPECT_EQ(f.channels, o.channels) << what;
                EXPECT_EQ(f.frames, 400u) << what;
                EXPECT_EQ(f.step_ms, 17) << what;
                EXPECT_EQ(f.compression, zstd ? 1 : 0) << what;
                EXPECT_EQ(f.ranges.size(), sparse ? 3u : 0u) << what;
                std::vector<std::pair<std::string, std::string>> want_variable;
                // The explicit length keeps the closing zero, which is part of the stored value: 8
                // characters and the zero make 9. The media header is expected before the
                // producer's.
                if (media) want_variable.emplace_back("mf", std::string("song.mp3\0", 9));
                want_variable.emplace_back("sp", std::string("lightshow test\0", 15));
                EXPECT_EQ(f.variable, want_variable) << what;
                for (std::size_t k = 0; k < frames.size(); ++k) {
                    std::vector<std::uint8_t> want;
                    if (!sparse) want = frames[k];
                    // A sparse frame is its ranges' bytes joined in the order of the ranges, with
                    // nothing for the channels between.
                    for (const auto& r : sparse ? ranges : std::vector<lights::fseq_range>{})
                        want.insert(want.end(), frames[k].begin() + r.start, frames[k].begin() + r.start + r.count);
                    // The reader returns all frames back to back, o.channels bytes each, so sparse
                    // frame 2 starts at byte 540.
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), f.data.begin() + k * o.channels))
                        << what << " frame " << k;
                }
                // The id is the content's: the same frames give the same file, others another id.
                EXPECT_EQ(written(o, frames), bytes) << what;
                auto changed = frames;
                // Channel 5 lies in the first sparse range (3 to 12). A change outside the ranges
                // would never reach the sparse file, and its id would rightly stay the same.
                changed[399][5] ^= 1;
                EXPECT_NE(lights::read_fseq(written(o, changed), "t.fseq").id, f.id) << what;
            }
}

TEST(FseqFile, BlocksStartSmallThenHoldAtLeast64KiBAndNeverPass255) {
    // The first block takes up to 10 frames, later ones as many as reach 65536 bytes. At 327
    // channels that is 201 frames, hence the start at 211. A million frames would need too many
    // blocks, so the 999990 left over are spread over 254 blocks of up to 3937, hence 3947.
    const struct {
        std::uint32_t frames, channels;
        std::vector<std::uint32_t> first_starts;
        std::size_t blocks;
    } cases[] = {
        {5, 100, {0}, 1},  // shorter than a first block
        {10, 100, {0}, 1},
        {11, 100, {0, 10}, 2},
        {1000, 1000, {0, 10, 76, 142}, 16},   // 66 frames of 1000 channels make 64 KiB
        {316, 327, {0, 10, 211}, 3},          // the shipped lights file's cycle
        {1000000, 1000, {0, 10, 3947}, 255},  // by count: never more than 255 blocks
    };
    for (const auto& c : cases) {
        const auto s = lights::fseq_block_starts(c.frames, c.channels);
        EXPECT_EQ(s.size(), c.blocks) << c.frames << " x " << c.channels;
        // The table lists only the leading starts, so the comparison ends with the table's list;
        // the count above covers the rest.
        EXPECT_TRUE(std::equal(c.first_starts.begin(), c.first_starts.end(), s.begin()))
            << c.frames << " x " << c.channels << ": " << (s.size() > 2 ? s[2] : 0);
    }
}

TEST(FseqFile, SparseRangesMergeWhereTheyTouchAndFitTheHeader) {
    // Input may come in any order. 0-5 and 6-8 only touch and become one, 30-39 and 35-44 overlap
    // and become one, and the empty range at 50 is dropped.
    EXPECT_EQ(lights::fseq_sparse_ranges({{30, 10}, {0, 6}, {6, 3}, {35, 10}, {50, 0}}).size(), 2u);
    const auto merged = lights::fseq_sparse_ranges({{30, 10}, {0, 6}, {6, 3}, {35, 10}});
    EXPECT_EQ(merged[0].start, 0u);
    EXPECT_EQ(merged[0].count, 9u);
    EXPECT_EQ(merged[1].start, 30u);
    EXPECT_EQ(merged[1].count, 15u);
    // 300 runs apart: the nearest are joined until 255 remain, every used channel still in.
    std::vector<lights::fseq_range> many;
    // The shift of every third run makes the gaps 6, 7 and 8 channels wide in turn. Coming down
    // from 300 to 255 takes 45 joins, and there are 100 gaps of the narrowest kind.
    for (std::uint32_t i = 0; i < 300; ++i) many.push_back({i * 10 + (i % 3 == 0 ? 1 : 0), 3});
    const auto fit = lights::fseq_sparse_ranges(many);
    EXPECT_EQ(fit.size(), 255u);
    // Each original run must lie whole inside a single range; being covered by two ranges together
    // would not count.
    for (const auto& u : many)
        EXPECT_TRUE(std::any_of(fit.begin(), fit.end(), [&](const lights::fseq_range& r) {
            return r.start <= u.start && u.start + u.count <= r.start + r.count;
        }));
}

TEST(FseqFile, TheReaderRefusesWhatIsNotWhole) {
    lights::fseq_options o;
    o.channels = 10;
    o.frames = 20;
    o.compression = lights::fseq_compression::zstd;
    o.producer = "p";
    const auto bytes = written(o, std::vector<std::vector<std::uint8_t>>(20, std::vector<std::uint8_t>(10, 1)));
    // A file cut 3 bytes short and one cut to its first 20 bytes must both throw rather than give
    // back partial frames.
    EXPECT_THROW(lights::read_fseq(std::span(bytes).first(bytes.size() - 3), "t.fseq"), std::runtime_error);
    EXPECT_THROW(lights::read_fseq(std::span(bytes).first(20), "t.fseq"), std::runtime_error);
    // A copy, so that the one altered byte is the only difference from a file the writer made
    // whole.
    auto wrong = bytes;
    wrong[8] = 0;  // the variable headers' start no longer agrees with the tables
    EXPECT_THROW(lights::read_fseq(wrong, "t.fseq"), std::runtime_error);
}

}  // namespace
