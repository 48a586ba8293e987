// The trace line of a frame: what `lightshow trace` prints after each step and the web page's
// trace hook shows, one JSON object and a newline per frame.
#pragma once

#include <string>
#include <string_view>

#include "engine/world.hpp"

namespace trace {

// Appends the frame `w` last stepped as one JSON line (ending in '\n') to out.
void append_frame(std::string& out, engine::world& w);

// Appends s as a JSON string, quotes included: the trace's own escaping, for anything else the
// trace's readers parse.
void append_json_string(std::string& out, std::string_view s);

}  // namespace trace
