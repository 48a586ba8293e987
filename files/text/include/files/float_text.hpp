// Floats as the trace and the messages write them: the shortest decimal that reads back as the
// same 32-bit float, spelt exactly as std::to_chars(first, last, float) spells it. Where the
// standard library lacks that overload (the WebAssembly build's), a portable search writes it.
#pragma once

#include <cstddef>
#include <string>

namespace engine {

inline constexpr std::size_t float_text_capacity = 64;  // enough for any finite float's text

char* write_float(char* out, float f);           // writes f's shortest text at out; returns its end
char* write_float_portable(char* out, float f);  // the same text without std::to_chars (tests compare them)
std::string float_text(float f);                 // f's shortest text as a string

}  // namespace engine
