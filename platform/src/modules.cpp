// Finding and loading the screen driver modules. They sit beside the program in the build tree
// and in the library folder once installed; each is loaded once, when a command first opens a
// screen of its kind, and stays loaded for the rest of the run.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "module_entry.hpp"
#include "platform/screen.hpp"

namespace platform {
namespace {

std::filesystem::path program_folder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

// The module `name` loaded, or null with `why` saying where it was looked for and what failed.
void* load_module(const char* name, std::string& why) {
    const std::filesystem::path here = program_folder();
    const std::vector<std::filesystem::path> places = {here / name,
                                                       here / LIGHTSHOW_MODULE_DIR_FROM_PROGRAM / name};
    std::string tried;
    for (const std::filesystem::path& p : places) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) continue;
        if (void* m = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return m;
        const char* e = ::dlerror();
        why = "cannot load the window driver: " + std::string(e ? e : p.string());
        return nullptr;
    }
    why = "the window driver " + std::string(name) + " is not installed beside the program (" + here.string() + ")";
    return nullptr;
}

}  // namespace

std::unique_ptr<screen> open_window(const window_request& request, std::string& why) {
    static void* module = nullptr;
    if (!module && !(module = load_module(detail::sdl_window_module, why))) return nullptr;
    auto entry = reinterpret_cast<detail::open_window_entry>(::dlsym(module, detail::sdl_window_entry));
    if (!entry) {
        why = std::string("the window driver has no entry ") + detail::sdl_window_entry;
        return nullptr;
    }
    return std::unique_ptr<screen>(entry(&request, &why));
}

}  // namespace platform
