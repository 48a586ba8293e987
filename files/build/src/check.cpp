// The static check of a loaded build: for each component, what its type says it will look up
// (its own renderer, named objects with renderers, scenes to load) against what the scene has.
// It reads descriptions only; nothing is constructed or run.
#include "files/check.hpp"

#include <string_view>
#include <unordered_map>

#include "engine/scene.hpp"
#include "files/quote.hpp"

namespace engine {
namespace {

// For each name, the first active object so named, and whether an inactive one exists.
struct name_lookup {
    struct entry {
        const object_desc* first_active = nullptr;
        bool some_inactive = false;
    };
    std::unordered_map<std::string_view, entry> names;

    explicit name_lookup(const scene_desc& s) {
        for (const auto& o : s.objects) {
            entry& e = names[o.name];
            if (!o.active)
                e.some_inactive = true;
            else if (!e.first_active)
                e.first_active = &o;
        }
    }
    const entry* find(std::string_view n) const {
        const auto it = names.find(n);
        return it == names.end() ? nullptr : &it->second;
    }
};

}  // namespace

std::vector<std::string> check_build(const build& b) {
    std::vector<std::string> problems;
    // Asked of a probe made with the component's stored values, as they may shape what it needs.
    const auto needs_of = [](const component_desc& c) {
        scene_needs n;
        c.type->describe_needs(*make_probe(c), n);
        return n;
    };
    const std::size_t scene_count = b.scenes.size();

    for (const scene_desc& s : b.scenes) {
        const name_lookup lookup(s);
        for (const object_desc& o : s.objects) {
            for (const component_desc& c : o.components) {
                if (!c.type || !c.type->describe_needs) continue;
                const scene_needs n = needs_of(c);
                const std::string who = s.path + ": " + in_quotes(o.name) + " (" + c.type->name + "): ";

                // Scene loads are reached through buttons, which work on inactive objects too.
                for (int index : n.scenes_loaded)
                    if (index < 0 || static_cast<std::size_t>(index) >= scene_count)
                        problems.push_back(who + "loads scene " + std::to_string(index) + ", but the build has " +
                                           std::to_string(scene_count) + (scene_count == 1 ? " scene" : " scenes"));

                if (!o.active) continue;  // no per-frame call, so no lookups
                if (n.own_sprite_renderer && !o.renderer)
                    problems.push_back(who + "its own object has no sprite renderer");
                for (const std::string& name : n.objects_with_renderer) {
                    const name_lookup::entry* e = lookup.find(name);
                    if (!e || !e->first_active) {
                        std::string p = who + "no active object named " + in_quotes(name);
                        if (e && e->some_inactive) p += " (an object so named is inactive)";
                        problems.push_back(std::move(p));
                    } else if (!e->first_active->renderer) {
                        problems.push_back(who + "object " + in_quotes(name) + " has no sprite renderer");
                    }
                }
            }
        }
    }
    return problems;
}

}  // namespace engine
