// The three light chain variants as the tests and benchmarks know them: the type's scene-file
// name, its lights' name prefix and count, the levels it declares, and the frames of one whole
// cycle of its phases. Typed once here; no test framework needed, so the benchmarks use it too.
#pragma once

#include <ostream>
#include <string_view>

namespace test_support {

struct chain_variant {
    const char* type;
    const char* prefix;
    int lights;
    int declared;
    int cycle;
};

inline constexpr chain_variant chain_variants[] = {
    {"dritat_tek_cift33", "drita", 34, 34, 474},
    {"dritatpasq", "4drita", 34, 34, 474},
    {"dritat_tek_cift40", "-drita", 41, 67, 502},
};

// The variant of a type, or nullptr.
inline const chain_variant* chain_variant_of(std::string_view type) {
    for (const chain_variant& v : chain_variants)
        if (v.type == type) return &v;
    return nullptr;
}

// Test names show the variant by its type (GoogleTest finds this by argument lookup).
inline void PrintTo(const chain_variant& v, std::ostream* os) { *os << v.type; }

}  // namespace test_support
