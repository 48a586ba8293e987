// A light string along a path, as a scene declares it in place of an object: read, checked, and
// expanded into the ordinary objects it stands for (its wire, its lights, the object carrying the
// light_string component), so the rest of the engine never knows a path was there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/build.hpp"
#include "files/json_reader.hpp"

namespace engine::detail {

// The sprite of a path as written, read and checked once per build; `at` is its JSON path.
using sprite_reader = std::function<sprite(const std::string& written, const std::string& at)>;

// Whether objects[i] declares a string along a path (it has the key "string").
bool is_string_object(const json::document& v);

// Appends to `out` the objects that the string object `v` at JSON path `path` stands for.
// Throws load_error naming the file (in's), the JSON path and the value.
void expand_string_object(const json::reader& in, const json::document& v, const std::string& path,
                          const registry& types, const sprite_reader& sprite_of, sprite_store& sprites,
                          std::vector<object_desc>& out);

}  // namespace engine::detail
