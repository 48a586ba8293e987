// libFuzzer harness: a scene file and a sprite PNG beside it, read by the program's loader and
// run for a few frames (fuzz_targets.hpp).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto message = fuzz_targets::scene_file(input))
        fuzz_targets::crash_on(fuzz_targets::message_problem(*message, fuzz_targets::fuzz_scene_path));
    return 0;
}
