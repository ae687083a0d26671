#pragma once
// The programs that some tests drive as peers: Node.js with the npm packages of the end-to-end
// tests, Python with requests, Go, HTTPie and curl. scripts/setup installs all of them. A test
// that needs one asserts that it is there, so that a machine without it fails with a message
// that names scripts/setup instead of passing over the test. Test programs that include this
// header carry the ctest label "peers".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dovremark::test {

// The npm packages of the end-to-end tests, which the unit tests' Node.js scripts use too.
inline std::filesystem::path nodeModules() {
    return std::filesystem::path(DOVREMARK_SOURCE_DIR) / "Tests" / "EndToEnd" / "node_modules";
}

// Empty when the shell check (such as "command -v go") succeeds; otherwise why the peer is
// missing and what installs it.
inline std::string missingPeer(const std::string& check) {
    if (std::system((check + " >/dev/null 2>&1").c_str()) == 0) return {};
    return "a peer of this test is missing (" + check + " failed): run scripts/setup";
}

// The same for an npm package, which needs Node.js.
inline std::string missingNpmPeer(const std::string& package) {
    if (auto node = missingPeer("node --version"); !node.empty()) return node;
    if (std::filesystem::exists(nodeModules() / package)) return {};
    return package + " is not installed in " + nodeModules().string() + ": run scripts/setup";
}

inline ::testing::AssertionResult peerInstalled(const std::string& check) {
    std::string missing = missingPeer(check);
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << missing;
}

inline ::testing::AssertionResult npmPeerInstalled(const std::string& package) {
    std::string missing = missingNpmPeer(package);
    if (missing.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << missing;
}

} // namespace dovremark::test
