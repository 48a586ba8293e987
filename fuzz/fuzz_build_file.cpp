// libFuzzer harness: the build file's text, read by the program's loader (fuzz_targets.hpp).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto message = fuzz_targets::build_file(text))
        fuzz_targets::crash_on(fuzz_targets::message_problem(*message, fuzz_targets::build_file_named(*message)));
    return 0;
}
