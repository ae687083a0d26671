/*
 * Turns the text inside a generated placeholder into its value: the call is split into a name and
 * arguments, then the name picks a branch that appends to the caller's string. Each branch settles
 * whether it can succeed before it touches the output, so a false result leaves that string as it
 * was. Dates with a pattern go through a small per-thread cache of ICU formatters, shared by all
 * calls on that thread.
 */
#include "Model/Variables.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>

#include "Model/IntegerText.h"
#include "Platform/JSON/JSONNumber.h"
#include "Platform/Loading/SecureRandom.h"
#include "Platform/Text/Base64.h"

namespace dovremark {

namespace {

// The views point into the text given to splitCall, so a Call must not outlive that text.
struct Call {
    std::string_view name;
    std::vector<std::string_view> arguments;
};

Call splitCall(std::string_view call) {
    Call result;
    std::size_t open = call.find('(');
    // Text without a closing parenthesis becomes the name as a whole, so "date(" matches no
    // generator.
    if (open == std::string_view::npos || call.empty() || call.back() != ')') {
        result.name = call;
        return result;
    }
    result.name = call.substr(0, open);
    // Leaves out both parentheses: "randomInt(1,6)" has 14 characters with "(" at 9, so 3
    // characters from 10 give "1,6".
    std::string_view args = call.substr(open + 1, call.size() - open - 2);
    std::size_t start = 0;
    while (true) {
        std::size_t comma = args.find(',', start);
        std::string_view piece = args.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        piece = Placeholders::trimName(piece);
        if (!piece.empty()) result.arguments.push_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return result;
}

} // namespace

// The generated value {{$name(arguments)}} appended to `out`; false, with nothing appended,
// for a generator that is not known or cannot be used with these arguments.
bool VariableResolver::dynamic(std::string& out, std::string_view callText) const {
    Call call = splitCall(callText);
    // A missing argument and one that is not an integer both give nothing, so value_or supplies
    // the default in either case.
    auto arg = [&](std::size_t i) -> std::optional<std::int64_t> {
        if (i >= call.arguments.size()) return std::nullopt;
        return integerText::parse(call.arguments[i]);
    };
    std::string_view name = call.name;
    if (name == "uuid" || name == "guid") {
        out.append(UUID::random().lowercaseString());
        return true;
    }
    if (name == "timestamp" || name == "timestampMs") {
        const double seconds = dates::secondsSince1970(now());
        // Scaling comes before truncation to keep the milliseconds: 12.75 seconds gives 12 or
        // 12750.
        const double value = std::trunc(name == "timestamp" ? seconds : seconds * 1000);
        JSONNumber::append(out, value, JSONNumber::Integral::digits);  // plain digits within the 64-bit range
        return true;
    }
    if (name == "isoTimestamp") {
        out.append(dates::iso8601(now()));
        return true;
    }
    if (name == "date") {
        std::string_view pattern = call.arguments.empty() ? std::string_view("yyyy-MM-dd") : call.arguments[0];
        auto formatted = formatDate(now(), pattern);
        if (!formatted) return false;
        out.append(*formatted);
        return true;
    }
    if (name == "randomInt") {
        std::int64_t lo = arg(0).value_or(0);
        std::int64_t hi = arg(1).value_or(1000000);
        JSONNumber::append(out, secureRandom::uniformBetween(lo, hi));
        return true;
    }
    if (name == "randomString") {
        // Without a usable argument the length is 16; zero and negative lengths become 1.
        std::int64_t length = std::clamp<std::int64_t>(arg(0).value_or(16), 1, maxRandomStringLength);
        out.append(secureRandom::string(static_cast<std::size_t>(length),
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        return true;
    }
    if (name == "base64") {
        std::string joined;
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            if (i > 0) joined.push_back(',');
            joined.append(call.arguments[i]);
        }
        out.append(base64::encode(joined));
        return true;
    }
    if (name == "env") {
        if (call.arguments.empty()) return false;
        std::string variable(call.arguments[0]);
        const char* value = std::getenv(variable.c_str());
        // An unset variable fails, while one set to the empty text succeeds and appends nothing.
        if (!value) return false;
        out.append(value);
        return true;
    }
    return false;
}

std::optional<std::string> formatDate(Date date, std::string_view pattern) {
    struct Cached {
        std::string pattern;
        std::unique_ptr<icu::SimpleDateFormat> format;
    };
    // ICU date formatters must not be formatted with from several threads at once, so each thread
    // keeps its own.
    thread_local std::list<Cached> cache;  // most recent first, a few patterns
    auto it = std::find_if(cache.begin(), cache.end(), [&](const Cached& c) { return c.pattern == pattern; });
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString p = icu::UnicodeString::fromUTF8(
            icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
        auto format = std::make_unique<icu::SimpleDateFormat>(p, icu::Locale("en_US_POSIX"), status);
        // Leaving before the insertion keeps a rejected pattern out of the cache.
        if (U_FAILURE(status)) return std::nullopt;
        cache.push_front(Cached{std::string(pattern), std::move(format)});
        // A ninth pattern drops the one unused for longest, which is at the back because hits move
        // to the front.
        if (cache.size() > 8) cache.pop_back();
        it = cache.begin();
    } else if (it != cache.begin()) {
        // Relinks the node without copying the formatter.
        cache.splice(cache.begin(), cache, it);
        it = cache.begin();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString formatted;
    it->format->format(static_cast<UDate>(ms), formatted);
    std::string out;
    formatted.toUTF8String(out);
    return out;
}

} // namespace dovremark
