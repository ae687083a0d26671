#pragma once
// Turns a curl command line, as copied from a terminal, a browser's developer tools or API
// documentation, into a new saved request. Stateless; reads no files.
#include <string>
#include <string_view>
#include <vector>

#include "Model/Models.h"
#include "Platform/Utility/Error.h"

namespace dovremark::CurlParser {

class ParseError : public Error {
public:
    enum class Kind { notCurl, missingURL };
    static ParseError notCurl();
    static ParseError missingURL();
    Kind kind() const { return kind_; }
    friend bool operator==(const ParseError& a, const ParseError& b) { return a.kind_ == b.kind_; }

private:
    ParseError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}
    Kind kind_;
};

// Splits the command into words the way a POSIX shell would: apostrophes, double quotes,
// bash's $'...' with its ANSI-C escapes, backslash escapes and line continuations.
std::vector<std::string> tokenize(std::string_view command);

// The new request (fresh ids, enabled rows). Throws ParseError.
APIRequest parse(std::string_view command);

// True when curl reads the next word as the value of this option (its whole option set,
// newer releases included); exposed for tests.
bool takesValue(std::string_view option);

} // namespace dovremark::CurlParser
