#pragma once
// HTTP status codes: the reason phrase of each (the record's statusText, the server's replies)
// and a guide to what a code means and what to do about it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dovremark {

// What a response status code means and what to do about it.
struct StatusGuide {
    std::int64_t code = 0;
    std::string title;
    std::string summary;
    std::vector<std::string> tips;  // in display order; may be empty

    // The code's page in a public HTTP reference: https, the reference's host, the path
    // "/en-US/docs/Web/HTTP/Status/" and the code in decimal.
    std::string docsURL() const;

    friend bool operator==(const StatusGuide&, const StatusGuide&) = default;
};

namespace HTTPStatus {
// The 34 codes with a reason phrase of their own, built once on first use.
const std::map<std::int64_t, std::string>& phrases();
// The code's phrase from the table; for any other code the description a desktop HTTP stack
// gives (by name, else by class) with each word capitalized, empty where that description is
// "no error".
std::string reasonPhrase(std::int64_t status);

// The guide of any code: 32 codes have their own; the others get the guide of their class
// (1xx to 5xx), and a code outside 100 to 599 is "Non-standard status code.". The title is the
// reason phrase, or "Unknown" for a code outside the classes that has none.
StatusGuide guide(std::int64_t code);
} // namespace HTTPStatus

} // namespace dovremark
