// libFuzzer harness: the command line's OBJECT@FRAME parsing (fuzz_targets.hpp).
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_targets::crash_on(fuzz_targets::click_problem({reinterpret_cast<const char*>(data), size}));
    return 0;
}
