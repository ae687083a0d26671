#pragma once
// The small-document parser against simdjson: whatever the first takes, the second must take
// too and lay out alike, word for word on the tape and byte for byte in the string buffer.
#include <simdjson.h>

#include <cstring>
#include <string>
#include <string_view>

#include "Platform/JSON/TapeParser.h"

namespace dovremark::test {

// How the two parses of `bytes` differ, or "" when they agree (or the small parser declined).
// `taken` tells whether the small parser took the bytes.
inline std::string tapeDifference(std::string_view bytes, std::size_t maxDepth, bool& taken) {
    TapeParser::Tape tape;
    taken = TapeParser::parse(bytes, maxDepth, tape);
    if (!taken) return "";
    simdjson::dom::parser parser(bytes.size() + 64);
    if (parser.allocate(bytes.size() + 64, maxDepth) != simdjson::SUCCESS) return "simdjson could not allocate";
    auto result = parser.parse(bytes.data(), bytes.size(), true);
    if (result.error() != simdjson::SUCCESS) {
        return "taken, but simdjson refuses it: error " + std::to_string(int(result.error()));
    }
    const auto& doc = parser.doc;
    const std::size_t words = std::size_t(doc.tape[0] & simdjson::internal::JSON_VALUE_MASK);
    if (words != tape.wordCount) {
        return "tape of " + std::to_string(tape.wordCount) + " words, simdjson's " + std::to_string(words);
    }
    for (std::size_t i = 0; i < words; ++i) {
        if (doc.tape[i] != tape.words[i]) {
            return "word " + std::to_string(i) + " differs: " + std::to_string(tape.words[i]) + " against " +
                   std::to_string(doc.tape[i]);
        }
    }
    if (tape.stringBytes > 0 && std::memcmp(doc.string_buf.get(), tape.strings.get(), tape.stringBytes) != 0) {
        return "the string buffers differ";
    }
    return "";
}

} // namespace dovremark::test
