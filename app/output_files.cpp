// The file outputs' guard for `render` and `timeline`: what the run made is taken back on a signal, no
// output replaces one of the run's inputs, and --out is known to be writable before any frame.
#include <set>

#include "commands.hpp"
#include "outputs/outputs.hpp"

namespace app {

std::unique_ptr<render::made_folders> guard_outputs(const engine::build& b, const std::string& out, bool numbered,
                                                    const std::string& lights) {
    std::set<std::filesystem::path> inputs{b.file};
    if (!lights.empty()) inputs.insert(lights);  // an input of the run like the build
    for (const engine::scene_desc& s : b.scenes) {
        inputs.insert(b.root / s.path);
        for (const engine::object_desc& o : s.objects)
            if (o.renderer && o.renderer->sprite) inputs.insert(b.root / o.renderer->sprite->path);
    }
    render::protect_inputs({inputs.begin(), inputs.end()});
    // A missing folder is made for one file as for numbered frames.
    std::unique_ptr<render::made_folders> folders;
    if (!numbered || !render::parse_frame_pattern(out).pattern) folders = std::make_unique<render::made_folders>(out);
    render::check_output(out, numbered);
    return folders;
}

}  // namespace app
