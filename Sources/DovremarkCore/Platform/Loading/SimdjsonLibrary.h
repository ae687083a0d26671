#pragma once
// simdjson, opened on the first parse or UTF-8 check (see SharedLibrary.h) rather than linked:
// `--version` and other runs that read no JSON never load it, nor the C++ runtime library it
// brings. The library's header is used as usual (its parsers, documents and values are inline
// code over a table of virtual functions); its few out-of-line entry points, the active
// implementation and the UTF-8 check, are defined by SimdjsonLibrary.cpp, which forwards them to
// the opened library. When the library cannot be opened every parse fails with
// UNSUPPORTED_ARCHITECTURE and the UTF-8 check runs on text::scalarValidUTF8.
//
// Code that uses simdjson is compiled without its exceptions (SIMDJSON_EXCEPTIONS=0): it reads
// results by their error codes, and it takes error texts from errorMessage() below, never from
// simdjson::error_message().
#include <cstddef>
#include <string_view>

namespace dovremark::SimdjsonLibrary {

// simdjson's own text for one of its error codes, or a sentence saying the library could not
// be opened.
std::string_view errorMessage(int errorCode);

// Whether the library was opened (opening it on first call).
bool available();

} // namespace dovremark::SimdjsonLibrary
