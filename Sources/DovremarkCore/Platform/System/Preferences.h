#pragma once
// The user's preferences of the library: one JSON object in a file of our own, in place of a
// platform's user preference domain. By default $XDG_CONFIG_HOME/Dovremark/preferences.json, or
// ~/.config/Dovremark/preferences.json without that variable (or with a relative one).
//
// Every read goes to the file, so another process's writes are seen at once. A missing file or
// member reads as 0. A write keeps the other members, creates the folder (0700) when missing
// and replaces the file atomically (0600); a file that exists but cannot be read as a JSON
// object is moved aside ("preferences.json.unreadable", then "-2", ...) first, never written
// over. Main thread, like the store that uses it.
#include <cstdint>
#include <string>
#include <string_view>

namespace dovremark {

class Preferences {
public:
    explicit Preferences(std::string path);
    static std::string defaultPath();
    const std::string& path() const { return path_; }

    // The member as an integer: a JSON integer (clamped to 64 bits) or a number truncated
    // toward zero; 0 when the file or member is missing, the member is no number, or the file
    // cannot be read as a JSON object. Never throws.
    std::int64_t integer(std::string_view key) const;
    // Stores the integer. Throws FileError when the folder or file cannot be written; the file
    // is then as it was (or moved aside when it was unreadable).
    void setInteger(std::string_view key, std::int64_t value);

private:
    std::string path_;
};

} // namespace dovremark
