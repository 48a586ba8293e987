// The program's component types, for every test that builds scenes in code.
#pragma once

#include "app/components.hpp"

namespace test_support {

inline const engine::registry& program_types() { return app::components(); }

}  // namespace test_support
