#pragma once
// Base of every error the library throws: description() is the user-facing text.
#include <exception>
#include <string>

namespace dovremark {

class Error : public std::exception {
public:
    explicit Error(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

} // namespace dovremark
