#pragma once
// Writes a resolved request as a short program or command line that performs the same
// exchange, in one of seven languages. Stateless; reads no files; never fails.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/RequestBuilder.h"

namespace dovremark {

class CodeGenerator {
public:
    enum class Case { curl, swift, javascript, node, python, go, httpie };

    constexpr CodeGenerator(Case c) noexcept : case_(c) {}  // NOLINT(google-explicit-constructor)

    // The seven generators in display order.
    static constexpr std::array<Case, 7> allCases{Case::curl, Case::swift, Case::javascript, Case::node,
        Case::python, Case::go, Case::httpie};
    // The generator whose display name equals the text exactly; none otherwise.
    static std::optional<CodeGenerator> fromRawValue(std::string_view displayName);

    Case kind() const { return case_; }
    // The display name, such as "cURL" or "Python (requests)".
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }

    // The snippet: lines separated by a single line feed, no trailing line break.
    std::string generate(const ResolvedRequest& request) const;

    friend bool operator==(CodeGenerator a, CodeGenerator b) { return a.case_ == b.case_; }

    // The builders of the seven languages.
    static std::string curl(const ResolvedRequest&);
    static std::string swift(const ResolvedRequest&);
    static std::string javascript(const ResolvedRequest&);
    static std::string node(const ResolvedRequest&);
    static std::string python(const ResolvedRequest&);
    static std::string go(const ResolvedRequest&);
    static std::string httpie(const ResolvedRequest&);

    // Shared helpers.
    // The body as text: none without a body and for multipart; the UTF-8 bytes, else bodyText.
    static std::optional<std::string> bodyString(const ResolvedRequest&);
    // How control characters other than tab, line feed and carriage return are written:
    // `\u{XX}` in Swift, `\uXXXX` in JavaScript, Python and Go.
    enum class ControlEscape { swift, unicode4 };
    // A quoted literal: delimiter, escaped text, delimiter.
    static std::string stringLiteral(std::string_view text, char delimiter = '"',
        ControlEscape controls = ControlEscape::unicode4);
    // A shell word in apostrophes; each apostrophe becomes '\''.
    static std::string shellQuote(std::string_view text);

private:
    Case case_;
};

} // namespace dovremark

template <>
struct std::hash<dovremark::CodeGenerator> {
    std::size_t operator()(dovremark::CodeGenerator g) const noexcept {
        return std::hash<std::string_view>{}(g.rawValue());
    }
};
