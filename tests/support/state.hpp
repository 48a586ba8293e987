// Reads a component's fields by name through the engine's field visitor, as the trace does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/component.hpp"
#include "engine/registry.hpp"

namespace test_support {

// A snapshot of one component, sorted into one map per field type: read_state fills it in a single
// visit, and the accessors then look fields up by name. Later frames leave the copied numbers and
// flags alone, but refs holds plain pointers it does not own. Asking for a name the visit never
// reported throws std::out_of_range.
struct component_state {
    std::map<std::string, bool> flags;
    std::map<std::string, std::int32_t> ints;
    std::map<std::string, std::vector<float>> floats;
    std::map<std::string, engine::sprite_renderer*> refs;

    bool flag(const std::string& n) const { return flags.at(n); }
    std::int32_t count(const std::string& n) const { return ints.at(n); }
    const std::vector<float>& levels() const { return floats.at("c"); }
    // The one phase flag that is set, or "" when none or several are.
    std::string phase() const {
        std::string found;
        for (const char* f : {"b", "b1", "btek", "bcift"})
            if (flags.at(f)) {
                // With b and btek both set, found is already "b" when btek comes up, so the answer
                // is "".
                if (!found.empty()) return "";
                found = f;
            }
        return found;
    }
};

inline component_state read_state(engine::component& c) {
    struct reader final : engine::field_visitor {
        component_state s;
        void field(std::string_view n, engine::field_access, bool& v) override { s.flags[std::string(n)] = v; }
        void field(std::string_view n, engine::field_access, std::int32_t& v) override { s.ints[std::string(n)] = v; }
        void field(std::string_view n, engine::field_access, std::span<float> v) override {
            // The span only views the component's storage, so its elements are copied out.
            s.floats[std::string(n)].assign(v.begin(), v.end());
        }
        void field(std::string_view n, engine::field_access, engine::sprite_renderer*& v) override {
            s.refs[std::string(n)] = v;
        }
    } r;
    c.type().visit_fields(c, r);
    return r.s;
}

}  // namespace test_support
