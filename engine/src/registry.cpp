// The component registry: lookups by scene-file name, and the public fields of each type, read
// once from a probe instance so the loader can check stored values without constructing one.
#include "engine/registry.hpp"

#include <cassert>

namespace engine {
namespace {

// Lists the public fields of a component, in declared order.
class public_field_lister final : public field_visitor {
public:
    explicit public_field_lister(std::vector<field_info>& out) : out_(out) {}
    void field(std::string_view n, field_access a, bool&) override { add(n, a, field_kind::boolean); }
    void field(std::string_view n, field_access a, std::int32_t&) override { add(n, a, field_kind::int32); }
    void field(std::string_view n, field_access a, std::span<float>) override { add(n, a, field_kind::floats); }
    void field(std::string_view n, field_access a, sprite_renderer*&) override {
        add(n, a, field_kind::renderer_reference);
    }
    void field(std::string_view n, field_access a, float&) override { add(n, a, field_kind::number); }
    void field(std::string_view n, field_access a, std::string&) override { add(n, a, field_kind::text); }
    void field(std::string_view n, field_access a, std::vector<palette_colour>&) override {
        add(n, a, field_kind::palette);
    }

private:
    void add(std::string_view n, field_access a, field_kind k) {
        if (a == field_access::public_field) out_.push_back({std::string(n), k});
    }
    std::vector<field_info>& out_;
};

}  // namespace

const component_action* component_type::find_action(std::string_view n) const noexcept {
    for (const auto& a : actions)
        if (a.name == n) return &a;
    return nullptr;
}

component_type& registry::add_type(component_type t) {
    assert(!find(t.name) && "component type registered twice");
    if (t.visit_fields) {
        auto probe = t.create();
        public_field_lister lister(t.public_fields);
        t.visit_fields(*probe, lister);
    }
    types_.push_back(std::make_unique<component_type>(std::move(t)));
    return *types_.back();
}

const component_type* registry::find(std::string_view name) const noexcept {
    for (const auto& t : types_)
        if (t->name == name) return t.get();
    return nullptr;
}

std::vector<std::string> registry::names() const {
    std::vector<std::string> out;
    for (const auto& t : types_) out.push_back(t->name);
    return out;
}

}  // namespace engine
