// What guards a run's outputs: what a signal takes back (end_signals.cpp ends the run), the list
// of inputs no output may replace, and the check that --out can be written before any frame.
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "files/quote.hpp"
#include "outputs/outputs.hpp"
#include "temp_file.hpp"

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

void check_output(const std::string& out, bool numbered) {
    const pattern_parse p = numbered ? parse_frame_pattern(out) : pattern_parse{std::nullopt, out, {}};
    if (!p.pattern) {
        detail::refuse_input(p.plain, p.plain);
        std::error_code ec;
        if (std::filesystem::is_directory(p.plain, ec))
            throw std::runtime_error("cannot write " + engine::path_in_quotes(p.plain) + ": it is a folder");
        const detail::temp_file probe(p.plain);  // made and removed at once: the folder takes files
        return;
    }
    // Numbered frames: the first frame's name must not be an input, and the nearest folder that
    // exists must take new entries (the writer makes the rest).
    detail::refuse_input(p.pattern->file_for(1), p.pattern->file_for(1));
    std::filesystem::path folder = std::filesystem::path(p.pattern->prefix).parent_path();
    std::error_code ec;
    while (!folder.empty() && !std::filesystem::exists(folder, ec)) folder = folder.parent_path();
    const std::filesystem::path shown = folder.empty() ? std::filesystem::path(".") : folder;
    if (!std::filesystem::is_directory(shown, ec))
        throw std::runtime_error("cannot write " + engine::path_in_quotes(out) + ": " + engine::path_in_quotes(shown) +
                                 " is not a folder");
    if (const std::string why = detail::refuses_entries(shown); !why.empty())
        throw std::runtime_error("cannot write " + engine::path_in_quotes(out) + ": " + engine::path_in_quotes(shown) +
                                 ": " + why);
}

}  // namespace render
