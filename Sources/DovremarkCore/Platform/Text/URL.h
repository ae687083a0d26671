#pragma once
// A strict URL reference (RFC 3986) split into its parts without changing one character of the
// text it was given: no case folding, no dot-segment removal, no re-encoding. Texts that are not
// URL references (a space, a non-ASCII character, a "%" without two hexadecimal digits, a bad
// port, a character out of place) are refused. Also the percent-encoding helpers of the engine.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovremark {

class URL {
public:
    // Gives nothing for a text that is not a URL reference (absolute or relative).
    static std::optional<URL> parse(std::string_view text);

    const std::string& string() const { return text_; }
    // Empty for a relative reference; as written (compare ignoring case).
    std::string_view scheme() const { return part(scheme_); }
    bool hasAuthority() const { return authority_.present; }
    std::optional<std::string_view> userInfo() const { return optionalPart(userInfo_); }
    // As written; an IP literal keeps its brackets. Empty without an authority.
    std::string_view host() const { return part(host_); }
    std::optional<std::string_view> port() const { return optionalPart(port_); }
    std::string_view path() const { return part(path_); }
    std::optional<std::string_view> query() const { return optionalPart(query_); }
    std::optional<std::string_view> fragment() const { return optionalPart(fragment_); }

    // The same URL with its query replaced (nothing removes it, "?" included); the fragment stays.
    URL withQuery(std::optional<std::string_view> query) const;
    // The reference resolved against this URL as its base (RFC 3986 section 5.2). Characters that
    // may not stand in a URL are percent-encoded first, as a redirect's Location may hold them.
    std::optional<URL> resolve(std::string_view reference) const;

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

private:
    struct Range {
        std::size_t pos = 0;
        std::size_t len = 0;
        bool present = false;
    };
    std::string_view part(const Range& r) const {
        return r.present ? std::string_view(text_).substr(r.pos, r.len) : std::string_view();
    }
    std::optional<std::string_view> optionalPart(const Range& r) const {
        if (!r.present) return std::nullopt;
        return std::string_view(text_).substr(r.pos, r.len);
    }

    std::string text_;
    Range scheme_, authority_, userInfo_, host_, port_, path_, query_, fragment_;
};

namespace url {

// Characters that stand for themselves in a query: ASCII letters and digits and
// ! $ & ' ( ) * + , - . / : ; = ? @ _ ~
bool isQueryCharacter(unsigned char c);
// Every byte outside the query character set becomes "%" and two upper-case hex digits
// ("%" itself included).
std::string percentEncodeQuery(std::string_view text);
// One name or value of a query item: as percentEncodeQuery, and "&" is encoded too;
// with encodePlus also "+" (a "+" in a query is read as a space by many servers).
std::string encodeQueryComponent(std::string_view text, bool encodePlus);
void appendQueryComponent(std::string& out, std::string_view text, bool encodePlus);
// Every byte that may not stand in a URL reference at all (outside the unreserved and reserved
// characters and "%") becomes "%" and two upper-case hex digits.
std::string encodeInvalidCharacters(std::string_view text);
// "%" and the two upper-case hexadecimal digits of the byte.
void appendPercentEscaped(std::string& out, unsigned char byte);
// One name or value in application/x-www-form-urlencoded form: letters, marks and digits of every
// script and "-._*" stay (non-ASCII ones as their UTF-8 bytes), a space becomes "+", every other
// byte (each byte of an ill-formed sequence included) becomes "%XX".
void appendFormComponent(std::string& out, std::string_view text);
// "%XX" sequences decoded; nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);
// percentDecode for text: also nothing when the decoded bytes are not UTF-8.
std::optional<std::string> percentDecodeText(std::string_view text);

} // namespace url

} // namespace dovremark
