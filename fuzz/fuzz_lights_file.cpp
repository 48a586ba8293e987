// libFuzzer harness: a lights file's text, read, checked, mapped and encoded (fuzz_targets.hpp).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto message = fuzz_targets::lights_file(text))
        fuzz_targets::crash_on(fuzz_targets::message_problem(*message, fuzz_targets::fuzz_lights_path));
    return 0;
}
