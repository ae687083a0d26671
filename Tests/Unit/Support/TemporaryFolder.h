#pragma once
// A fresh folder under the system's temporary folder, for tests that need real files.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dovremark::test {

// Creates "<temp>/<prefix>-XXXXXX" with mode 0700; throws when it cannot.
inline std::string makeTemporaryFolder(std::string_view prefix = "dovremark-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Removes a folder and everything in it, ignoring failures.
inline void removeFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A temporary folder for the life of the object: made on construction, removed with its
// contents on destruction.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "dovremark-test") : path_(makeTemporaryFolder(prefix)) {}
    ~TemporaryFolder() { removeFolder(path_); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace dovremark::test
