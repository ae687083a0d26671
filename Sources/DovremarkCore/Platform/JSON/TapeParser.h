#pragma once
// A plain one-pass JSON parser for small documents, writing the same parsed form as simdjson's
// DOM parser (its tape of 64-bit words and its string buffer, word for word and byte for byte),
// so that StoreJSON reads either alike. Opening simdjson maps and relocates it and the shared
// C++ runtime it needs, which costs more than parsing a document of some hundred kilobytes
// here: the small files of a start (the sample workspace, a history file, the token file) are
// read without it.
//
// It takes only what it can parse exactly as simdjson does: well-formed JSON within simdjson's
// depth limit (`maxDepth` levels, the deepest of which holds only empty containers), with no
// integer of more than 18 digits, no number whose double is out of range or subnormal, no
// escaped lone surrogate and no byte order mark. Anything else, valid or not, is left to
// simdjson, which gives its verdict and its error text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace dovremark::TapeParser {

struct Tape {
    // The tape: word 0 (holding the tape's length) and the last word are the root's ('r'); the
    // value starts at word 1.
    std::unique_ptr<std::uint64_t[]> words;
    std::size_t wordCount = 0;
    // Each string as its length (4 bytes, host order), its bytes and a NUL.
    std::unique_ptr<std::uint8_t[]> strings;
    std::size_t stringBytes = 0;

    // The document size the buffers hold room for (they are allocated for the largest one yet).
    std::size_t capacity = 0;
};

// Fills `tape` and answers true, or answers false when the bytes are left to simdjson (the tape
// is then unspecified). The buffers' capacity is kept for the next document.
bool parse(std::string_view bytes, std::size_t maxDepth, Tape& tape);

} // namespace dovremark::TapeParser
