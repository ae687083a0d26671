// The floor of reading a workspace document: a fresh process that loads the file into simdjson's
// padded buffer, parses it and exits. Prints the number of bytes parsed, or exits with 1.
//
// Usage: simdjson-parse <file>
#include <simdjson.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    auto bytes = simdjson::padded_string::load(argv[1]);
    if (bytes.error()) return 1;
    simdjson::dom::parser parser;
    auto document = parser.parse(bytes.value_unsafe());
    if (document.error()) return 1;
    std::printf("%zu\n", bytes.value_unsafe().size());
    return 0;
}
