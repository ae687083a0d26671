/*
 * Keeps versions of the workspace as files in one folder, with the date and reason of each held in
 * its file name, so there is no separate index. Saving builds the name from a UTC time stamp and
 * an encoded reason; listing parses the names back and sorts them newest first. Pruning lists the
 * folder, lets a calendar-based rule pick what has expired and deletes those files. The archive
 * holds only the folder path, so each call sees the folder as it is then.
 */
#include "Store/WorkspaceVersions.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <unordered_set>

#include "Platform/System/Files.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark {

namespace {

constexpr std::string_view extension = ".json";
// 8 date digits, T, 6 time digits, a point, 3 millisecond digits and Z. parseTimeStamp() accepts
// this length only, and fileName() reserves it.
constexpr std::size_t stampLength = 20;  // 20250102T030405.678Z

std::int64_t millisecondsSince1970(Date date) {
    // Floor rounds towards the past on both sides of 1970: half a millisecond before it gives -1,
    // not 0.
    return std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

// Letters, marks and numbers of any script stay readable. All else is escaped, including the
// slash, the point, the percent sign and the tilde, so a slug cannot break the path or the name's
// own layout.
bool keepsAsIs(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

void percentEncode(std::string& out, std::string_view character) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The byte must be unsigned: a negative char would index outside the table. A space, 0x20,
    // becomes %20 and a tilde, 0x7E, becomes %7E.
    for (unsigned char byte : character) {
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
}

// The encoded form of each user-perceived character of the text, in order.
std::vector<std::string> encodedCharacters(std::string_view reason, std::size_t limit) {
    // One piece per character lets slug() shorten the text without cutting through a character or
    // an escape.
    std::vector<std::string> pieces;
    text::forEachCharacter(text::firstCharacters(reason, limit), [&](std::string_view character) {
        std::string piece;
        // Each code point is judged by itself, so a letter and its combining accent both stay,
        // while an emoji of four UTF-8 bytes becomes twelve ASCII characters.
        for (char32_t c : text::toUTF32(character)) {
            std::string utf8;
            text::appendUTF8(utf8, c);
            if (keepsAsIs(static_cast<UChar32>(c)))
                piece += utf8;
            else
                percentEncode(piece, utf8);
        }
        pieces.push_back(std::move(piece));
        return true;
    });
    return pieces;
}


// Builds a Gregorian calendar whatever the user's locale, so only the time zone and the week rules
// vary. Returns null when ICU reports a failure.
std::unique_ptr<icu::Calendar> makeCalendar(const RetentionCalendar& rules) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString zoneID = icu::UnicodeString::fromUTF8(rules.timeZone);
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(zoneID));
    // The calendar takes ownership of the zone, hence release().
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return nullptr;
    // ICU numbers weekdays from 1 for Sunday to 7 for Saturday; the clamp keeps other values out
    // of the cast.
    calendar->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(std::clamp(rules.firstWeekday, 1, 7)));
    calendar->setMinimalDaysInFirstWeek(static_cast<uint8_t>(std::clamp(rules.minimumDaysInFirstWeek, 1, 7)));
    return calendar;
}

void sortNewestFirst(std::vector<WorkspaceVersion>& versions) {
    // Stable, so versions with equal dates keep the order they came in.
    std::stable_sort(versions.begin(), versions.end(),
        [](const WorkspaceVersion& a, const WorkspaceVersion& b) { return a.date > b.date; });
}

} // namespace

// ---- WorkspaceVersion ----

std::string WorkspaceVersion::id() const { return Files::lastComponent(path); }

std::size_t hashValue(const WorkspaceVersion& v) {
    std::size_t h = std::hash<std::string>{}(v.path);
    // The shifts make the order of the parts count, so swapping two values gives a different hash.
    auto mix = [&h](std::size_t x) { h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::int64_t>{}(v.date.time_since_epoch().count()));
    mix(std::hash<std::string>{}(v.reason));
    return h;
}

RetentionCalendar RetentionCalendar::current() {
    RetentionCalendar rules;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    // toUTF8String appends, so the default zone must be cleared first.
    rules.timeZone.clear();
    id.toUTF8String(rules.timeZone);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_SUCCESS(status) && calendar) {
        rules.firstWeekday = static_cast<int>(calendar->getFirstDayOfWeek(status));
        rules.minimumDaysInFirstWeek = calendar->getMinimalDaysInFirstWeek();
    }
    // Also reached when the calendar exists but a query on it failed; weeks then start on Sunday
    // and week 1 is the one with January 1.
    if (U_FAILURE(status)) {
        rules.firstWeekday = 1;
        rules.minimumDaysInFirstWeek = 1;
    }
    return rules;
}

// ---- Names ----

std::string VersionArchive::timeStamp(Date date) {
    const std::int64_t ms = millisecondsSince1970(date);
    std::int64_t seconds = ms / 1000;
    std::int64_t millis = ms % 1000;
    // Division truncates towards zero, so times before 1970 leave a negative rest. For -1 ms,
    // seconds 0 and millis -1 become -1 and 999, which prints as 19691231T235959.999Z.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buffer[64];
    // Fixed widths with leading zeros make the names sort by time for years of four digits.
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return buffer;
}

std::optional<Date> VersionArchive::parseTimeStamp(std::string_view s) {
    if (s.size() != stampLength || s[8] != 'T' || s[15] != '.' || s[19] != 'Z') return std::nullopt;
    // Returns -1 for anything but digits, which the range checks below turn down; signs and spaces
    // are not accepted.
    auto number = [&](std::size_t from, std::size_t count) -> int {
        int v = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    int year = number(0, 4), month = number(4, 2), day = number(6, 2);
    int hour = number(9, 2), minute = number(11, 2), second = number(13, 2), millis = number(16, 3);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || millis < 0)
        return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
        std::chrono::day(static_cast<unsigned>(day))};
    // Catches days that the month does not have: 20250230 passes the checks above and is refused
    // here.
    if (!ymd.ok()) return std::nullopt;
    auto point = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis);
    return Date(duration_cast<Date::duration>(point.time_since_epoch()));
}

// Limits the reason twice: to 60 characters, then to maxBytes once encoded. An empty reason gives
// an empty slug.
std::string VersionArchive::slug(std::string_view reason, std::size_t maxBytes) {
    auto pieces = encodedCharacters(reason, 60);
    std::size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    // Three euro signs encode to 9 bytes each, 27 in all; with room for 20, one is dropped and 18
    // bytes remain.
    while (!pieces.empty() && total > maxBytes) {  // whole characters from the end
        total -= pieces.back().size();
        pieces.pop_back();
    }
    std::string out;
    out.reserve(total);
    for (const auto& p : pieces) out += p;
    return out;
}

std::string VersionArchive::fileName(Date date, std::string_view reason) {
    // The stamp, the tilde and the extension take 20 + 1 + 5 = 26 bytes, and the slug gets the
    // rest. The reason "Before edit" ends the name as ~Before%20edit.json.
    const std::size_t room = maxFileNameBytes - stampLength - 1 - extension.size();
    return timeStamp(date) + "~" + slug(reason, room) + std::string(extension);
}

// ---- Archive ----

VersionArchive::VersionArchive(std::string folderPath) : folderPath_(std::move(folderPath)) {}

// Reads the date and reason from the name alone, without opening the file. Names without a valid
// stamp give nullopt, which is how list() passes over other files in the folder.
std::optional<WorkspaceVersion> VersionArchive::parse(const std::string& path) {
    std::string name = Files::lastComponent(path);
    if (name.size() <= extension.size() || !name.ends_with(extension))
        return std::nullopt;
    std::string_view stem(name.data(), name.size() - extension.size());
    while (!stem.empty() && stem.front() == '~') stem.remove_prefix(1);
    if (stem.empty()) return std::nullopt;
    // The first tilde is the separator, as slug() escapes those in the reason. Without one, the
    // whole stem must be the stamp.
    auto tilde = stem.find('~');
    std::string_view first = stem.substr(0, tilde);
    std::string_view second = tilde == std::string_view::npos ? std::string_view() : stem.substr(tilde + 1);
    auto date = parseTimeStamp(first);
    if (!date) return std::nullopt;
    WorkspaceVersion v;
    v.path = path;
    v.date = *date;
    // A missing or empty reason reads as an autosave; text that cannot be decoded is shown as it
    // stands in the name.
    if (second.empty())
        v.reason = "Autosave";
    else if (auto decoded = url::percentDecodeText(second))
        v.reason = *decoded;
    else
        v.reason = std::string(second);
    return v;
}

// A missing or unreadable folder counts as an archive without versions, not as an error.
std::vector<WorkspaceVersion> VersionArchive::list() const {
    std::vector<WorkspaceVersion> versions;
    std::optional<std::vector<std::string>> names;
    try {
        names = Files::list(folderPath_);
    } catch (const std::exception&) {
        return versions;
    }
    if (!names) return versions;
    for (const auto& name : *names)
        if (auto v = parse(Files::join(folderPath_, name))) versions.push_back(std::move(*v));
    sortNewestFirst(versions);
    return versions;
}

Workspace VersionArchive::load(const WorkspaceVersion& version) const {
    auto contents = Files::read(version.path);
    // A version may have been deleted since it was listed, so absence is reported as a file error
    // with the path.
    if (!contents) throw FileError(text::quotedName("Couldn't read ", version.path) + ": No such file or directory", ENOENT);
    return decodeWorkspaceDocument(contents->bytes, Files::paddingOf(contents->bytes));
}

// Returns nullopt both when the newest version already holds these bytes and when no file could be
// written.
std::optional<WorkspaceVersion> VersionArchive::save(std::string_view bytes, const std::string& reason, Date date) const {
    auto versions = list();
    // Only the newest version is compared: after A and then B, saving A again makes a third
    // version.
    if (!versions.empty()) {
        try {
            // Only a file of the same size can hold the same bytes.
            auto identity = Files::identity(versions.front().path);
            if (identity && identity->size == static_cast<std::int64_t>(bytes.size())) {
                auto newest = Files::read(versions.front().path);
                if (newest && newest->bytes == bytes) return std::nullopt;
            }
        } catch (const std::exception&) {
            // An unreadable newest version counts as different.
        }
    }
    try {
        Files::createDirectories(folderPath_);
    } catch (const std::exception&) {
    }
    // Two versions of one millisecond never overwrite each other: the stamp moves on.
    for (int shift = 0; shift < 1000; ++shift) {
        // Names clash only when stamp and slug are both the same. The shifted time is also the
        // date returned, so that it agrees with the name.
        const Date at = date + std::chrono::duration_cast<Date::duration>(std::chrono::milliseconds(shift));
        const std::string path = Files::join(folderPath_, fileName(at, reason));
        try {
            Files::createExclusively(path, bytes);
            return WorkspaceVersion{path, at, reason};
        } catch (const FileError& e) {
            // Only an existing file is worth another try a millisecond later; any other failure
            // ends the save.
            if (e.code() != EEXIST) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Returns the versions to delete and touches no file. It goes from newest to oldest, so the first
// version seen in a day or week is the newest one, and that one is kept.
std::vector<WorkspaceVersion> VersionArchive::expired(
    const std::vector<WorkspaceVersion>& versions, Date now, const RetentionCalendar& rules) {
    auto ordered = versions;
    sortNewestFirst(ordered);
    auto calendar = makeCalendar(rules);
    std::size_t recent = 0;
    std::unordered_set<std::string> kept;
    std::set<std::tuple<int, int, int>> days;
    std::set<std::pair<int, int>> weeks;
    for (const auto& v : ordered) {
        const double age = std::chrono::duration<double>(now - v.date).count();
        // Under a day old, the newest recentLimit versions stay. A date in the future has a
        // negative age and falls here too. These versions do not take up the slot of their
        // calendar day.
        if (age < 86400) {
            if (recent < recentLimit) kept.insert(v.id());
            ++recent;
            continue;
        }
        // 31536000 seconds are 365 days; versions of that age or older are not kept.
        if (age >= 31536000 || !calendar) continue;
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(static_cast<UDate>(millisecondsSince1970(v.date)), status);
        if (U_FAILURE(status)) continue;
        // Under 30 days, one version per calendar day in the rules' time zone: of two from the
        // same day, at 09:00 and 17:00, the later stays.
        if (age < 2592000) {
            auto day = std::make_tuple(calendar->get(UCAL_YEAR, status), calendar->get(UCAL_MONTH, status),
                calendar->get(UCAL_DATE, status));
            if (U_SUCCESS(status) && days.insert(day).second) kept.insert(v.id());
        } else {
            // The week's own year is used, not the calendar year, so a week that spans New Year
            // counts as one week and keeps one version.
            auto week = std::make_pair(calendar->get(UCAL_YEAR_WOY, status), calendar->get(UCAL_WEEK_OF_YEAR, status));
            if (U_SUCCESS(status) && weeks.insert(week).second) kept.insert(v.id());
        }
    }
    std::vector<WorkspaceVersion> dropped;
    // Walks the list as given, so the result keeps the caller's order.
    for (const auto& v : versions)
        if (!kept.count(v.id())) dropped.push_back(v);
    return dropped;
}

void VersionArchive::prune(Date now) const { prune(now, RetentionCalendar::current()); }

void VersionArchive::prune(Date now, const RetentionCalendar& calendar) const {
    // A file that cannot be removed does not stop the others; it is still listed at the next
    // prune.
    for (const auto& v : expired(list(), now, calendar)) {
        try {
            Files::removeFile(v.path);
        } catch (const std::exception&) {
        }
    }
}

} // namespace dovremark
