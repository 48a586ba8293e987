// Hostile input beyond the loader's own tests: every input kept in fixtures/fuzz_regressions/ is
// replayed through the fuzz target it was found with and must give a one-line load error, not a
// crash; and what a build's files take in all is held to totals, so that a few small files named
// over and over cannot exhaust memory or time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/png_decoders.hpp"
#include "fuzz_targets.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = LIGHTSHOW_FUZZ_FIXTURES;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegressions, EveryKeptInputGivesALoadErrorNotACrash) {
    int replayed = 0;
    for (const char* harness : {"fuzz_build_file", "fuzz_scene_file", "fuzz_click"}) {
        const fs::path dir = fixtures / "fuzz_regressions" / harness;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            const std::string input = read_bytes(entry.path());
            ++replayed;
            if (std::string(harness) == "fuzz_click") {
                EXPECT_EQ(fuzz_targets::click_problem(input), "");
                continue;
            }
            const bool build = std::string(harness) == "fuzz_build_file";
            const auto message = build ? fuzz_targets::build_file(input) : fuzz_targets::scene_file(input);
            ASSERT_TRUE(message.has_value()) << "loaded";
            EXPECT_EQ(fuzz_targets::message_problem(
                          *message, build ? fuzz_targets::build_file_named(*message) : fuzz_targets::fuzz_scene_path),
                      "");
        }
    }
    EXPECT_GT(replayed, 0);
}

TEST(SpriteBudget, StopsDecodingAtTheBuildsTotal) {
    // Three spellings of one 8 KiB file that decodes to 256 MiB: two fit in 512 MiB, the third
    // is refused from its header, before its pixels take any memory.
    const auto message =
        fuzz_targets::scene_file(read_bytes(fixtures / "fuzz_regressions" / "fuzz_scene_file" / "sprite_budget"));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message,
              "scenes/fuzz.json: objects[2].sprite_renderer.sprite: sprites too large in total "
              "\"sprites/./fuzz.png\" (its 8192x8192 pixels would take the build's decoded sprites past 512 MiB)");

    // The allowance is what decoding may still take: the 2x2 fixture needs 16 bytes.
    const std::string rgba = read_bytes(fixtures / "load" / "sprites" / "rgba.png");
    EXPECT_EQ(engine::decode_png(rgba, "p.png", "here", 16)->rgba.size(), 16u);
    try {
        engine::decode_png(rgba, "p.png", "here", 15);
        FAIL() << "decoded";
    } catch (const engine::load_error& e) {
        EXPECT_STREQ(e.what(),
                     "here: sprites too large in total \"p.png\" (its 2x2 pixels would take the build's "
                     "decoded sprites past 512 MiB)");
    }

    // The store counts what it holds once per written path.
    engine::sprite_store store;
    store.add(engine::decode_png(rgba, "a.png", "here"));
    store.add(engine::decode_png(rgba, "b.png", "here"));
    store.add(engine::decode_png(rgba, "a.png", "here"));
    EXPECT_EQ(store.pixel_bytes(), 32u);
}

// A build folder under the temporary folder, removed afterwards.
struct temp_folder : test_support::temp_build_folder {
    temp_folder() : temp_build_folder("lightshow-hostile") {}
};

std::string load_error_of(const fs::path& build_file) {
    try {
        engine::load_build(build_file, fuzz_targets::components());
    } catch (const engine::load_error& e) {
        return e.what();
    }
    return "loaded";
}

TEST(BuildTotals, ASceneListedOverAndOverStopsAtTheTotal) {
    // Seven listings of a scene of 4 MiB and a little fit in 32 MiB; the eighth does not.
    temp_folder dir;
    dir.write("scenes/big.json", R"({"objects": []})" + std::string(std::size_t{4} << 20, ' '));
    std::string list;
    for (int i = 0; i < 8; ++i) list += std::string(i ? ", " : "") + "\"scenes/big.json\"";
    dir.write("build.json", "{\"scenes\": [" + list + "]}");
    const fs::path file = dir.root() / "build.json";
    EXPECT_EQ(load_error_of(file), file.string() +
                                       ": scenes[7]: scene files too large in total \"scenes/big.json\" "
                                       "(the build's scenes would take more than 32 MiB)");
}

TEST(BuildTotals, ASpriteFileNamedOverAndOverStopsAtTheTotal) {
    // A 2x2 PNG padded to 16 MiB with a private chunk decodes to 16 bytes; sixteen spellings of
    // it fit in the 256 MiB that a build's sprite files may take, the seventeenth does not.
    const std::string rgba = read_bytes(fixtures / "load" / "sprites" / "rgba.png");
    std::string chunk = "prVt" + std::string((std::size_t{16} << 20) - 100, '\0');
    const auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
    const std::size_t after_header = 8 + 25;  // the signature, then IHDR
    temp_folder dir;
    dir.write("sprites/padded.png", rgba.substr(0, after_header) + be32(static_cast<std::uint32_t>(chunk.size() - 4)) +
                                        chunk + be32(crc) + rgba.substr(after_header));
    std::string objects;
    for (int i = 0; i < 17; ++i) {
        std::string spelling;
        for (int j = 0; j < i; ++j) spelling += "./";
        objects += std::string(i ? ", " : "") + "{\"name\": \"o\", \"sprite_renderer\": {\"sprite\": \"" + spelling +
                   "sprites/padded.png\"}}";
    }
    dir.write("scenes/s.json", "{\"objects\": [" + objects + "]}");
    dir.write("build.json", R"({"scenes": ["scenes/s.json"]})");

    const std::string m = load_error_of(dir.root() / "build.json");
    EXPECT_EQ(m.rfind("scenes/s.json: objects[16].sprite_renderer.sprite: sprite files too large in total \"././", 0),
              0u)
        << m;
    EXPECT_NE(m.find("(the build's sprite files would take more than 256 MiB)"), std::string::npos) << m;
}

}  // namespace
