// Keeps every path that a build or scene file writes inside the build folder: checked once as
// written (absolute, climbing `..`) and once as the file system resolves it (symbolic links).
#include "paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "quote.hpp"

namespace engine::detail {
namespace fs = std::filesystem;

namespace {

std::string lower_first(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

resolved_path refused(std::string what, std::string_view written, const std::error_code& ec = {}) {
    std::string problem = std::move(what) + ' ' + in_quotes(written);
    if (ec) problem += " (" + lower_first(ec.message()) + ")";
    return {{}, std::move(problem)};
}

// True when `p` is `root` or lies below it; both are canonical or lexically normal.
bool lies_within(const fs::path& root, const fs::path& p) {
    return std::mismatch(root.begin(), root.end(), p.begin(), p.end()).first == root.end();
}

}  // namespace

resolved_path resolve_inside(const fs::path& root, std::string_view written) {
    if (written.empty()) return {{}, "empty path"};
    if (written.find('\0') != std::string_view::npos)
        return refused("path with a NUL byte", written);

    const fs::path relative{std::string(written)};
    if (relative.has_root_directory() || relative.has_root_name())
        return refused("absolute path not allowed", written);

    // Lexically: no `..` may climb above the root, even if a later part comes back into it.
    int depth = 0;
    for (const auto& part : relative) {
        if (part == "..") {
            if (--depth < 0) return refused("path leaves the build folder", written);
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }

    // As resolved: symbolic links (also one met before a `..`) must not lead out of the root.
    std::error_code ec;
    const fs::path full = root / relative;
    const fs::path resolved = fs::weakly_canonical(full, ec);
    if (ec) return refused("cannot resolve", written, ec);
    if (!lies_within(root, resolved))
        return refused("symbolic link leads outside the build folder", written);

    const fs::file_status st = fs::status(resolved, ec);
    if (st.type() == fs::file_type::not_found) return refused("no such file", written);
    if (ec) return refused("cannot read", written, ec);
    if (st.type() != fs::file_type::regular) return refused("not a regular file", written);
    return {resolved, {}};
}

std::string file_bytes::message(std::string_view written) const {
    std::string m = problem;
    if (!written.empty()) m += ' ' + in_quotes(written);
    if (!reason.empty()) m += " (" + reason + ")";
    return m;
}

file_bytes read_file(const fs::path& file, std::size_t limit) {
    file_bytes out;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        out.problem = "cannot read";
        out.reason = lower_first(std::strerror(errno));
        return out;
    }
    // Read in chunks up to one byte past the limit: the size on disk may differ from what a
    // special or growing file yields.
    char chunk[64 * 1024];
    while (in) {
        in.read(chunk, sizeof chunk);
        out.bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (out.bytes.size() > limit) {
            out.bytes.clear();
            out.problem = "file too large";
            out.reason = "more than " + (limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                                                 : std::to_string(limit) + " bytes");
            return out;
        }
    }
    if (in.bad()) {
        out.bytes.clear();
        out.problem = "cannot read";
        out.reason = "input/output error";
    }
    return out;
}

}  // namespace engine::detail
