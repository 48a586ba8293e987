// How a problem reading a file is told. Reading (read_file) is with the confined opener, in
// open_beneath.cpp and its Windows variant.
#include "files/read_file.hpp"

#include <cerrno>
#include <cstring>

#include "files/quote.hpp"

namespace engine::detail {

std::string file_bytes::message(std::string_view written) const {
    std::string m = problem;
    if (!written.empty()) m += ' ' + in_quotes(written);
    if (!reason.empty()) m += " (" + reason + ")";
    return m;
}

}  // namespace engine::detail
