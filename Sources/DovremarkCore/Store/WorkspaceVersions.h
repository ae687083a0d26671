#pragma once
// The version archive: snapshots of the workspace document as files in one folder, named by the
// UTC time they were taken and by their reason ("20250102T030405.678Z~Autosave.json"), thinned
// by a retention rule: the 100 newest of the last day, then the newest of each calendar day for
// 30 days, then the newest of each calendar week for a year, nothing older.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Models.h"
#include "Platform/Text/Dates.h"

namespace dovremark {

struct RequestRevision;

struct WorkspaceVersion {
    std::string path;  // of the version file
    Date date;
    std::string reason;

    // The file name.
    std::string id() const;
    friend bool operator==(const WorkspaceVersion&, const WorkspaceVersion&) = default;
};

std::size_t hashValue(const WorkspaceVersion&);

// The calendar by which the retention rule groups versions into days and weeks.
struct RetentionCalendar {
    std::string timeZone = "UTC";        // an IANA zone name
    int firstWeekday = 2;                // 1 Sunday ... 7 Saturday
    int minimumDaysInFirstWeek = 4;      // 1 ... 7
    // The user's current time zone with the first weekday and minimum days of the default locale.
    static RetentionCalendar current();
};

class VersionArchive {
public:
    static constexpr std::size_t recentLimit = 100;
    // Longest file name the archive writes, in bytes.
    static constexpr std::size_t maxFileNameBytes = 255;

    explicit VersionArchive(std::string folderPath);
    const std::string& folderPath() const { return folderPath_; }

    // Newest first; versions of one date in the folder listing's order (names in byte order).
    std::vector<WorkspaceVersion> list() const;
    // Throws FileError or StoreJSON::DecodingError.
    Workspace load(const WorkspaceVersion& version) const;
    // Writes a new version file unless the bytes equal the newest version's. The name is created
    // exclusively: when a version of the same millisecond exists, the stamp moves on by one
    // millisecond until the name is free. Nothing when nothing was written.
    std::optional<WorkspaceVersion> save(std::string_view bytes, const std::string& reason, Date date) const;

    static std::optional<WorkspaceVersion> parse(const std::string& path);
    static std::vector<WorkspaceVersion> expired(
        const std::vector<WorkspaceVersion>& versions, Date now, const RetentionCalendar& calendar);
    // The distinct revisions of one request, newest first: for each version that holds the
    // request (in its first collection that does), the copy, unless it renders exactly like the
    // last revision kept. Versions that cannot be read or decoded are skipped. (RequestRevisions.h)
    std::vector<RequestRevision> revisions(const UUID& requestID) const;
    // Deletes the files of expired versions (with the user's current calendar); failures are ignored.
    void prune(Date now) const;
    void prune(Date now, const RetentionCalendar& calendar) const;

    // Name parts.
    static std::string timeStamp(Date date);                       // 20250102T030405.678Z
    static std::optional<Date> parseTimeStamp(std::string_view text);
    // The percent-encoded first 60 characters of a reason, cut further (whole characters from
    // the end) to at most `maxBytes` bytes.
    static std::string slug(std::string_view reason, std::size_t maxBytes = std::string::npos);
    static std::string fileName(Date date, std::string_view reason);

private:
    std::string folderPath_;
};

} // namespace dovremark

template <>
struct std::hash<dovremark::WorkspaceVersion> {
    std::size_t operator()(const dovremark::WorkspaceVersion& v) const noexcept { return dovremark::hashValue(v); }
};
