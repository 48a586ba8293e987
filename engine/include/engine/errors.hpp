// The engine's two kinds of failure: a null reference met while a component runs (taken by the
// engine per component call), and a bad input file (turned into a message and exit code by main).
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

// Raised by the engine's accessors when a component reaches through a reference to something the
// scene does not hold (no active object so named, no sprite renderer). The engine catches it
// around each per-frame call, records it and goes on with the next component.
class null_reference_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A build or scene file that cannot be used. The message names the file, the place in it and
// the offending value, e.g. `scenes/tree.json: objects[12].sprite_renderer.sprite: no such file
// "sprites/bulb.png"`.
class load_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input that names something the running scene does not have (a click on an object without a
// button, a scene index the build lacks). Reported like a load error.
class input_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace engine
