// What a run registers for taking back besides its temporary files: files made outside the
// writers, the folders made for an output (deepest removed first), and the list of inputs no
// output may replace. The end signals' handler (end_signals.cpp) walks the same register.
#include <stdexcept>
#include <system_error>

#include "files/atomic_file.hpp"
#include "files/quote.hpp"
#include "files/temp_file.hpp"

namespace render {

removed_on_signal::removed_on_signal(const std::filesystem::path& file) : slot_(detail::register_path(file)) {}
removed_on_signal::~removed_on_signal() { detail::forget_path(slot_); }

std::vector<std::filesystem::path> detail::missing_folders(const std::filesystem::path& file,
                                                           const std::string& shown) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    std::filesystem::path p = file.parent_path();
    for (; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // The nearest folder that exists must be one.
    if (!p.empty() && !std::filesystem::is_directory(p, ec))
        throw std::runtime_error("cannot write " + engine::path_in_quotes(shown) + ": " + engine::path_in_quotes(p) +
                                 " is not a folder");
    return {missing.rbegin(), missing.rend()};
}

void detail::make_folder(const std::filesystem::path& folder) {
    std::error_code made;
    if (!std::filesystem::create_directory(folder, made)) {
        if (!made) made = std::make_error_code(std::errc::file_exists);
        throw std::runtime_error("cannot create folder " + engine::path_in_quotes(folder) + ": " + made.message());
    }
}

made_folders::made_folders(const std::filesystem::path& file) {
    const std::vector<std::filesystem::path> missing = detail::missing_folders(file, file.string());
    try {
        for (const std::filesystem::path& folder : missing) {
            // Registered first, so a signal just after the mkdir takes it back.
            made_.emplace_back(folder, detail::register_path(folder.string() + "/"));
            try {
                detail::make_folder(folder);
            } catch (...) {
                detail::forget_path(made_.back().second);
                made_.pop_back();
                throw;
            }
        }
    } catch (...) {
        release();
        throw;
    }
}

made_folders::~made_folders() { release(); }

void made_folders::release() noexcept {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        std::error_code ignored;
        if (!kept_ && std::filesystem::is_directory(std::filesystem::symlink_status(it->first, ignored)))
            std::filesystem::remove(it->first, ignored);  // only while empty, as rmdir
        detail::forget_path(it->second);
    }
    made_.clear();
}

void made_folders::keep() noexcept { kept_ = true; }

void protect_inputs(const std::vector<std::filesystem::path>& inputs) {
    std::vector<detail::file_id> ids;
    for (const auto& p : inputs) {
        if (detail::file_id id; detail::identify(p, id)) ids.push_back(id);
    }
    detail::set_run_inputs(std::move(ids));
}

}  // namespace render
