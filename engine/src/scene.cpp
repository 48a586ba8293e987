// A running scene: objects built afresh from their description, components constructed and given
// their stored values, button bindings resolved, and the name index behind `scene::find` built
// (the search itself is inline, in scene.hpp).
#include "engine/scene.hpp"

#include <algorithm>
#include <bit>
#include <cassert>

#include "engine/errors.hpp"

namespace engine {

scene_object::scene_object(engine::scene& owner, const object_desc& desc)
    : scene_(&owner), name_(desc.name), active_(desc.active), position_(desc.position), scale_(desc.scale) {
    if (desc.renderer)
        renderer_ptr_ = &renderer_.emplace(*this, desc.renderer->sprite, desc.renderer->tint, desc.renderer->order);
}

void scene_object::switch_active(bool on) noexcept {
    active_ = on;
    if (!scene_->slots_.empty())  // else the index is yet to be built, from the flags as they stand
        scene_->update_first_active(scene_->probe(make_key(name_), name_));
}

namespace {

// Applies a component's stored public values, by name, over its construction values. Renderer
// references resolve into `objects`, or to null where there are none (a probe for `check`).
class stored_value_setter final : public field_visitor {
public:
    stored_value_setter(const component_desc& desc, std::deque<scene_object>* objects)
        : desc_(desc), objects_(objects) {}

    void field(std::string_view n, field_access a, bool& v) override { set(n, a, v); }
    void field(std::string_view n, field_access a, std::int32_t& v) override { set(n, a, v); }
    void field(std::string_view n, field_access a, float& v) override { set(n, a, v); }
    void field(std::string_view n, field_access a, std::string& v) override { set(n, a, v); }
    void field(std::string_view n, field_access a, std::vector<palette_colour>& v) override { set(n, a, v); }
    void field(std::string_view n, field_access a, std::span<float>) override { (void)n, (void)a; }
    void field(std::string_view n, field_access a, sprite_renderer*& v) override {
        if (const stored_value* s = stored(n, a))
            if (const auto* ref = std::get_if<std::optional<std::size_t>>(s))
                v = *ref && objects_ ? (*objects_)[**ref].sprite_renderer() : nullptr;
    }

private:
    template <class T>
    void set(std::string_view n, field_access a, T& v) {
        if (const stored_value* s = stored(n, a))
            if (const T* x = std::get_if<T>(s)) v = *x;
    }
    const stored_value* stored(std::string_view n, field_access a) const {
        if (a != field_access::public_field) return nullptr;
        const stored_value* found = nullptr;
        for (const auto& f : desc_.stored)  // the last value written for a name wins
            if (f.name == n) found = &f.value;
        return found;
    }
    const component_desc& desc_;
    std::deque<scene_object>* objects_;
};

}  // namespace

void apply_stored_values(component& c, const component_desc& desc, std::deque<scene_object>* objects) {
    if (!desc.stored.empty() && desc.type->visit_fields) {
        stored_value_setter setter(desc, objects);
        desc.type->visit_fields(c, setter);
    }
    if (desc.type->on_load) desc.type->on_load(c);
}

std::unique_ptr<component> make_probe(const component_desc& desc) {
    std::unique_ptr<component> c = desc.type->create();
    apply_stored_values(*c, desc, nullptr);
    return c;
}

scene::scene(const scene_desc& desc, int build_index, scene_host& host)
    : desc_(&desc), build_index_(build_index), host_(&host) {
    for (const auto& od : desc.objects) objects_.emplace_back(*this, od);

    // Construct every component, then apply stored values (they may reference any object).
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        scene_object& obj = objects_[i];
        for (const auto& cd : desc.objects[i].components) {
            std::unique_ptr<component> c = cd.type->create();
            c->owner_ = &obj;
            c->type_ = cd.type;
            if (cd.type->frame_update) updated_.push_back(c.get());
            obj.components_.push_back(std::move(c));
        }
    }
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const auto& comps = desc.objects[i].components;
        for (std::size_t j = 0; j < comps.size(); ++j) {
            apply_stored_values(*objects_[i].components_[j], comps[j], &objects_);
        }
        if (const auto& bd = desc.objects[i].button) {
            scene_object& target = objects_[bd->target_object];
            assert(bd->target_component < target.components_.size() && "binding resolved at load");
            objects_[i].button_.emplace(engine::button{
                bd->label, bd->size, target.components_[bd->target_component].get(), bd->action, bd->argument});
        }
    }

    // Name index: capacity a power of two at least twice the object count, linear probing.
    const std::size_t cap = std::bit_ceil(std::max<std::size_t>(8, objects_.size() * 2));
    slots_.assign(cap, {});
    mask_ = cap - 1;
    shift_ = 64 - std::countr_zero(cap);
    std::vector<scene_object*> last_of_name(cap, nullptr);  // per slot: the last object so far
    for (scene_object& obj : objects_) {
        const name_key key = make_key(obj.name_);
        name_slot& s = probe(key, obj.name_);
        const std::size_t at = static_cast<std::size_t>(&s - slots_.data());
        if (!s.first)
            s = {key, &obj};
        else
            last_of_name[at]->next_same_name_ = &obj;
        last_of_name[at] = &obj;
    }
    for (name_slot& s : slots_) update_first_active(s);
    errors_.reserve(updated_.size());
}

scene::~scene() = default;

void scene::update_first_active(name_slot& s) noexcept {
    s.first_active = nullptr;
    s.renderer = nullptr;
    for (scene_object* o = s.first; o; o = o->next_same_name_)
        if (o->active_) {
            s.first_active = o;
            s.renderer = o->sprite_renderer();
            return;
        }
}

void scene::update_components() {
    errors_.clear();
    for (component* c : updated_) {
        c->frame_error_.clear();
        if (!c->owner_->active_ || !c->enabled_) continue;
        try {
            c->type_->frame_update(*c);
        } catch (const null_reference_error& e) {
            c->frame_error_ = e.what();
            errors_.push_back({c, c->frame_error_});
        }
    }
}

}  // namespace engine

namespace engine {

std::string scene_name(const scene_desc& s) {
    // The last part of the path as the build lists it, up to its last dot.
    const std::string::size_type slash = s.path.find_last_of('/');
    std::string file = slash == std::string::npos ? s.path : s.path.substr(slash + 1);
    const std::string::size_type dot = file.find_last_of('.');
    if (dot != std::string::npos && dot > 0) file.erase(dot);
    return file;
}

}  // namespace engine
