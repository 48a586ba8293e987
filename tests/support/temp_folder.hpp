// A build folder of a test's own under the system's temporary folder: scenes/ and sprites/
// made, files written into it by relative path, and everything removed when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test_support {

class temp_build_folder {
public:
    explicit temp_build_folder(const std::string& tag = "lightshow-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root_ = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(root_ / "scenes");
        std::filesystem::create_directories(root_ / "sprites");
    }
    ~temp_build_folder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    temp_build_folder(const temp_build_folder&) = delete;
    temp_build_folder& operator=(const temp_build_folder&) = delete;

    const std::filesystem::path& root() const { return root_; }  // canonical
    void write(const std::string& relative, const std::string& bytes) const {
        std::ofstream(root_ / relative, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path root_;
};

}  // namespace test_support
