// The check that --out can be written before any frame is made: its folder takes a new file (or,
// for numbered frames, the missing folders), and it is none of the run's inputs.
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "files/quote.hpp"
#include "files/temp_file.hpp"
#include "outputs/outputs.hpp"

namespace render {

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
