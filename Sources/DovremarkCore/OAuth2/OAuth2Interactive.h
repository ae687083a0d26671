#pragma once
// Interactive sign-in: how a redirect URI brings the authorization response back, and the PKCE
// values of a browser sign-in. The grants themselves are operations of OAuth2Service, run when
// the caller passes an OAuth2Interaction (OAuth2.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovremark {

// How the authorization response of a browser sign-in comes back.
struct OAuth2RedirectMode {
    enum class Kind {
        loopback,      // an http URL on the loopback host: the receiver listens on 127.0.0.1
        customScheme,  // the host's browser sign-in ends at the redirect URI's scheme
        embedded,      // the host's in-app browser catches the redirect before it loads
    };
    Kind kind = Kind::embedded;
    std::optional<std::uint16_t> port;  // loopback: nothing (or 0 in the URI) means any free port
    std::string path;                   // loopback: percent-encoded, "/" when the URI has none
    std::string scheme;                 // customScheme: lower case

    // Never fails: a text that is not a URL, or has no scheme, is embedded.
    static OAuth2RedirectMode classify(std::string_view redirectURI);
    // One line for display.
    std::string summary() const;

    friend bool operator==(const OAuth2RedirectMode&, const OAuth2RedirectMode&) = default;
};

// PKCE with the S256 method (RFC 7636), over the secure random source.
namespace PKCE {
std::string randomBytes(std::size_t count);
// 32 random bytes as unpadded Base64url: 43 characters.
std::string makeVerifier();
// The unpadded Base64url SHA-256 of the verifier's bytes: 43 characters.
std::string challenge(std::string_view verifier);
} // namespace PKCE

} // namespace dovremark
