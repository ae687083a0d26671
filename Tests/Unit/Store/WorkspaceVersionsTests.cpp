// The version archive: file names, listing, saving, the retention rule on a fixed calendar, and
// the store's snapshots and restore.
#include <filesystem>

#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

namespace {

// Builds a Date from calendar fields taken as UTC, so the results do not depend on the time zone
// of the machine.
Date at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millis = 0) {
    using namespace std::chrono;
    auto d = sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) + seconds(second) +
             milliseconds(millis);
    return Date(duration_cast<Date::duration>(d.time_since_epoch()));
}

// Moves a date by seconds; negative values go back. The cast is needed because a duration held in
// a double does not convert implicitly to an integral clock duration.
Date plusSeconds(Date d, double s) {
    return d + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(s));
}

// The path need not exist: the retention rule works on the values alone and touches no file. The
// name comes back as id(), the last part of the path.
WorkspaceVersion version(Date date, std::string name) { return WorkspaceVersion{"/v/" + name, date, "Autosave"}; }

std::vector<std::string> names(const std::vector<WorkspaceVersion>& versions) {
    std::vector<std::string> out;
    for (const auto& v : versions) out.push_back(v.id());
    return out;
}

// Time zone, first weekday and a week-numbering value. Weekdays count from Sunday as 1, so 2
// starts the week on Monday, and 3 on Tuesday in the test that varies it.
const RetentionCalendar isoUTC{"UTC", 2, 4};

} // namespace

// Gives each test an archive folder inside a fresh temporary one. The "versions" part is not
// created here, so the archive has to do that on its first save.
class VersionArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { folder = Files::join(makeTemporaryFolder(), "versions"); }
    void TearDown() override {
        std::error_code ec;
        // Removes the temporary parent, not just the archive folder. The error code overload keeps
        // a failed removal from throwing.
        std::filesystem::remove_all(Files::parent(folder), ec);
    }
    std::string folder;
};

TEST(VersionNames, TimeStampAndSlug) {
    EXPECT_EQ(VersionArchive::timeStamp(at(2025, 1, 2, 3, 4, 5, 678)), "20250102T030405.678Z");
    EXPECT_EQ(VersionArchive::slug("Edited \u201CLogin\u201D"), "Edited%20%E2%80%9CLogin%E2%80%9D");
    // The tilde separates stamp and reason in a file name, so one inside a reason is encoded.
    // Slashes and dots are encoded as well, which leaves nothing that could act as a path.
    EXPECT_EQ(VersionArchive::slug("a~b/../c"), "a%7Eb%2F%2E%2E%2Fc");
    // Letters beyond ASCII stay readable, while spaces and the curly quotes above become the
    // percent codes of their UTF-8 bytes.
    EXPECT_EQ(VersionArchive::slug("Café 42 ß"), "Café%2042%20ß");
    EXPECT_EQ(VersionArchive::fileName(at(2025, 1, 2, 3, 4, 5, 678), "Autosave"), "20250102T030405.678Z~Autosave.json");
}

TEST(VersionNames, ParseTable) {
    // One file name and the reason expected from it; no reason means that the name must be
    // rejected as a version.
    struct Case {
        std::string name;
        std::optional<std::string> reason;
    };
    // Leading tildes are skipped, the stamp comes next, and everything after the following tilde
    // is the reason, so "a~b" stays whole. Rejected are an upper-case extension, month 13, 30
    // February, a stamp in another form and the name of a temporary file.
    const std::vector<Case> cases{
        {"20250102T030405.678Z.json", "Autosave"},
        {"20250102T030405.678Z~.json", "Autosave"},
        {"~~20250102T030405.678Z~Hello.json", "Hello"},
        {"20250102T030405.678Z~Before%20deleting%20%E2%80%9CX%E2%80%9D.json", "Before deleting \u201CX\u201D"},
        {"20250102T030405.678Z~a~b.json", "a~b"},
        {"20250102T030405.678Z~100%.json", "100%"},          // not valid percent-encoding: as it stands
        {"20250102T030405.678Z~%FF%FE.json", "%FF%FE"},      // decodes to no text: as it stands
        {"20250102T030405.678Z~Autosave.JSON", std::nullopt},
        {"20251302T030405.678Z~Autosave.json", std::nullopt},
        {"20250230T030405.678Z~Autosave.json", std::nullopt},
        {"2025-01-02~Autosave.json", std::nullopt},
        {".20250102T030405.678Z~x.json.AbC123.tmp", std::nullopt},
        {"~.json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = VersionArchive::parse("/f/" + c.name);
        EXPECT_EQ(v.has_value(), c.reason.has_value()) << c.name;
        // Checked before dereferencing, so that a wrong result is reported by the line above and
        // the loop goes on to the other cases.
        if (v && c.reason) {
            EXPECT_EQ(v->reason, *c.reason) << c.name;
            EXPECT_EQ(v->date, at(2025, 1, 2, 3, 4, 5, 678)) << c.name;
            EXPECT_EQ(v->id(), c.name);
        }
    }
}

TEST_F(VersionArchiveTest, SameBytesTwiceWriteOneFile) {
    VersionArchive archive(folder);
    EXPECT_TRUE(archive.list().empty());  // no folder yet
    auto first = archive.save("{}", "Autosave", at(2025, 1, 1));
    ASSERT_TRUE(first);
    // Nothing is written for bytes that are already archived, even with a later date. An empty
    // result therefore means "no new version" here, not a failed write.
    EXPECT_FALSE(archive.save("{}", "Autosave", at(2025, 1, 2)));
    EXPECT_EQ(archive.list().size(), 1u);
    EXPECT_EQ(mode(first->path), 0600u);
    EXPECT_EQ(mode(folder), 0700u);
}

TEST_F(VersionArchiveTest, LongReasonsAreCutToSixtyCharactersAndTheNameFits) {
    VersionArchive archive(folder);
    const std::string seventy(70, 'r');
    // The extra 456 microseconds are finer than the stamp in the file name, so they are lost when
    // the version is listed.
    auto v = archive.save("{\"a\":1}", seventy, at(2025, 1, 1, 0, 0, 0, 0) + std::chrono::microseconds(456));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->reason, seventy);  // the whole reason in the value returned
    auto listed = archive.list();
    ASSERT_EQ(listed.size(), 1u);
    // Listing knows a reason from the file name alone, so it sees the shortened one while the
    // value returned by save() has all 70 characters.
    EXPECT_EQ(listed[0].reason, std::string(60, 'r'));
    EXPECT_EQ(listed[0].date, at(2025, 1, 1));  // to the millisecond of the stamp

    // Sixty characters that each encode to many bytes: whole characters are dropped until the
    // name fits in 255 bytes.
    std::string wide;
    for (int i = 0; i < 60; ++i) wide += "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one family emoji each
    auto w = archive.save("{\"a\":2}", wide, at(2025, 1, 2));
    ASSERT_TRUE(w);
    const std::string name = w->id();
    // 255 bytes is the usual limit for one file name. A family takes 18 bytes even before
    // encoding, so sixty of them come to 1080 and cannot fit.
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(std::filesystem::exists(w->path));
    auto back = VersionArchive::parse(w->path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(wide.starts_with(back->reason));  // a prefix of whole characters
    // Each whole family has 18 bytes, so n characters must give 18n bytes. A cut inside a family
    // would still count as a character but leave fewer bytes.
    EXPECT_EQ(text::characterCount(back->reason) * std::string("\U0001F468\u200D\U0001F469\u200D\U0001F467").size(),
        back->reason.size());
}

TEST_F(VersionArchiveTest, AReasonWhoseSlugFillsTheNameIsStillWritten) {
    // Each rocket encodes to 12 bytes: the slug is cut to the words and 16 rockets (221 bytes),
    // the name to 247 bytes; its temporary file, a dozen bytes longer, must still be creatable.
    std::string rockets;
    for (int i = 0; i < 60; ++i) rockets += "\U0001F680";
    VersionArchive archive(folder);
    auto v = archive.save("{\"r\":1}", "Before deleting \u201C" + rockets + "\u201D", at(2025, 4, 1));
    ASSERT_TRUE(v);
    // The stamp takes 20 bytes, the tilde 1 and ".json" 5, which with the slug of 221 makes 247. A
    // seventeenth rocket would bring it to 259, over the limit.
    EXPECT_EQ(v->id().size(), 247u);
    EXPECT_LE(v->id().size(), 255u);
    EXPECT_EQ(readFile(v->path), "{\"r\":1}");
    ASSERT_EQ(archive.list().size(), 1u);
    // The cut fell between two encoded rockets, so the name still decodes to readable text.
    EXPECT_TRUE(archive.list().front().reason.starts_with("Before deleting \u201C\U0001F680"));
}

TEST_F(VersionArchiveTest, TwoVersionsInOneMillisecondBothSurvive) {
    VersionArchive archive(folder);
    const Date when = at(2025, 3, 1, 12, 0, 0, 5);
    auto one = archive.save("{\"n\":1}", "Autosave", when);
    // Date and reason are the same, so the plain file name would be the same too. The bytes
    // differ, so this version must be written, and without replacing the first.
    auto two = archive.save("{\"n\":2}", "Autosave", when);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_NE(one->path, two->path);
    EXPECT_EQ(readFile(one->path), "{\"n\":1}");
    EXPECT_EQ(readFile(two->path), "{\"n\":2}");
    EXPECT_EQ(archive.list().size(), 2u);
    // The second stamp ends in .006 instead of .005, which also makes the order of the two
    // definite in the list.
    EXPECT_EQ(archive.list().front().path, two->path);  // its stamp moved on by a millisecond
}

TEST_F(VersionArchiveTest, TheReasonNeverReachesThePathUnencoded) {
    VersionArchive archive(folder);
    auto v = archive.save("{}", "../../escape/x", at(2025, 1, 1));
    ASSERT_TRUE(v);
    // Had the slashes survived, the file would have landed outside the archive folder.
    EXPECT_EQ(Files::parent(v->path), folder);
    EXPECT_EQ(archive.list().front().reason, "../../escape/x");
}

TEST_F(VersionArchiveTest, ListIsNewestFirstAndSkipsOtherFiles) {
    VersionArchive archive(folder);
    // Saved out of date order, so the list has to be sorted by stamp and not by the time of
    // writing.
    archive.save("{\"v\":1}", "Old", at(2025, 1, 1));
    archive.save(encodeWorkspaceDocument(Workspace{}), "New", at(2025, 1, 3));
    archive.save("{\"v\":3}", "Middle", at(2025, 1, 2));
    writeFile(Files::join(folder, "notes.txt"), "x");
    // Its stamp is the newest of all, so if the upper-case extension were accepted it would head
    // the list.
    writeFile(Files::join(folder, "20250104T000000.000Z~Upper.JSON"), "{}");
    auto list = archive.list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].reason, "New");
    EXPECT_EQ(list[1].reason, "Middle");
    EXPECT_EQ(list[2].reason, "Old");
    // "New" is the one entry here saved from a real workspace document, and so the one that can be
    // loaded.
    EXPECT_EQ(archive.load(list[0]).version, 1);
}

TEST_F(VersionArchiveTest, LoadOfAMissingOrDamagedVersionFails) {
    VersionArchive archive(folder);
    // Saving takes any bytes without checking them; damage shows when the version is loaded.
    auto v = archive.save("not json", "Broken", at(2025, 1, 1));
    ASSERT_TRUE(v);
    EXPECT_THROW(archive.load(*v), StoreJSON::DecodingError);
    std::filesystem::remove(v->path);
    // A missing file and an undecodable one raise different exceptions, so callers can tell them
    // apart. The version value itself outlives its file.
    EXPECT_THROW(archive.load(*v), FileError);
}

// ---- Retention ----

TEST(VersionRetention, KeepsTheHundredNewestOfTheLastDay) {
    const Date now = at(2025, 6, 15, 12);
    std::vector<WorkspaceVersion> versions;
    // One version a minute, from v0 at now to v149 less than two and a half hours back, so all of
    // them fall within the last day and the limit of 100 decides.
    for (int i = 0; i < 150; ++i) versions.push_back(version(plusSeconds(now, -60.0 * i), "v" + std::to_string(i)));
    auto dropped = VersionArchive::expired(versions, now, isoUTC);
    ASSERT_EQ(dropped.size(), 50u);
    EXPECT_EQ(dropped.front().id(), "v100");
    EXPECT_EQ(dropped.back().id(), "v149");
}

TEST(VersionRetention, NewestOfEachDayAndWeek) {
    const Date now = at(2025, 6, 15, 12);  // a Sunday
    std::vector<WorkspaceVersion> versions{
        version(at(2025, 6, 13, 9), "day-0900"),
        version(at(2025, 6, 13, 17), "day-1700"),
        // 40 and 42 days back: Tuesday 6 May and Sunday 4 May 2025 fall in different ISO weeks;
        // Wednesday 7 May and Monday 5 May share one.
        version(at(2025, 5, 7, 12), "week-newer"),
        version(at(2025, 5, 5, 12), "week-older"),
    };
    // 13 June lies two days back, where the newest version of a day stays: 17:00 wins over 09:00.
    // The two May versions are past thirty days, where the newest of a week stays.
    auto dropped = names(VersionArchive::expired(versions, now, isoUTC));
    EXPECT_EQ(dropped, (std::vector<std::string>{"day-0900", "week-older"}));

    // With weeks starting on Tuesday, 5 May and 7 May fall into different weeks.
    const RetentionCalendar tuesday{"UTC", 3, 4};
    // Monday 5 May now ends the week that began on 29 April, and 7 May belongs to the one
    // beginning on 6 May. Each is the newest of its week, so both stay.
    EXPECT_EQ(names(VersionArchive::expired(versions, now, tuesday)), (std::vector<std::string>{"day-0900"}));
}

TEST(VersionRetention, BandBoundariesFutureDatesAndOrder) {
    const Date now = at(2025, 6, 15, 12);
    // An age exactly on a limit belongs to the older band: 86400 seconds is one day, 2592000
    // thirty days and 31536000 a full year, which is dropped, while one second less is kept. A
    // future date counts as recent.
    std::vector<WorkspaceVersion> versions{
        version(plusSeconds(now, -31536000), "a-year"),       // dropped
        version(plusSeconds(now, -86400), "one-day"),         // day band
        version(plusSeconds(now, 3600), "future"),            // recent band
        version(plusSeconds(now, -2592000), "thirty-days"),   // week band
        version(plusSeconds(now, -31535999), "almost-year"),  // week band
    };
    // The day band's only version and the newest of each week are kept; dropped ones come in
    // the order given.
    auto dropped = names(VersionArchive::expired(versions, now, isoUTC));
    EXPECT_EQ(dropped, (std::vector<std::string>{"a-year"}));

    std::vector<WorkspaceVersion> shuffled{
        version(plusSeconds(now, -400 * 86400.0), "z-old"),
        version(plusSeconds(now, -500 * 86400.0), "a-older"),
    };
    // Both are older than a year. The result follows the input, sorted neither by name nor from
    // the oldest.
    EXPECT_EQ(names(VersionArchive::expired(shuffled, now, isoUTC)), (std::vector<std::string>{"z-old", "a-older"}));
}

TEST(VersionRetention, DaysFollowTheCalendarsTimeZone) {
    // 23:30 and 00:30 UTC are one day in New York (UTC-4 in June) but two in UTC.
    const Date now = at(2025, 6, 20, 12);
    // Both are about a week old, in the range where the newest version of each day is kept.
    std::vector<WorkspaceVersion> versions{
        version(at(2025, 6, 14, 0, 30), "after-midnight-utc"),
        version(at(2025, 6, 13, 23, 30), "before-midnight-utc"),
    };
    EXPECT_TRUE(VersionArchive::expired(versions, now, isoUTC).empty());
    const RetentionCalendar newYork{"America/New_York", 1, 1};
    // In New York the two times are 20:30 and 19:30 on 13 June, one day, so the earlier one goes.
    EXPECT_EQ(names(VersionArchive::expired(versions, now, newYork)), (std::vector<std::string>{"before-midnight-utc"}));
}

TEST_F(VersionArchiveTest, PruneDeletesExpiredFiles) {
    VersionArchive archive(folder);
    const Date now = at(2025, 6, 15, 12);
    auto kept = archive.save("{\"k\":1}", "Kept", plusSeconds(now, -10));
    auto old = archive.save("{\"k\":2}", "Old", plusSeconds(now, -400 * 86400.0));
    ASSERT_TRUE(kept && old);
    // The current time is passed in, so the ages of ten seconds and 400 days hold whenever the
    // test runs.
    archive.prune(now, isoUTC);
    EXPECT_TRUE(std::filesystem::exists(kept->path));
    EXPECT_FALSE(std::filesystem::exists(old->path));
}

// ---- The store's versions ----

class StoreVersionsTest : public StoreFixture {};

TEST_F(StoreVersionsTest, SnapshotOfUnchangedWorkspaceWritesNothingButCounts) {
    auto& store = open();
    // With no version to compare against, even an empty workspace is written.
    store.snapshotVersion("First");
    EXPECT_EQ(store.versionsRevision(), 1);
    clock->advance(5);
    store.snapshotVersion("Second");
    EXPECT_EQ(store.versionsRevision(), 1);
    // The time of the last snapshot moves on although no file was written and the revision stayed
    // the same.
    EXPECT_EQ(store.versionKeeper().lastAt(), clock->now());
    EXPECT_EQ(store.versions().list().size(), 1u);
}

TEST_F(StoreVersionsTest, SnapshotIfEditedTakesAVersionOnlyForAChangedRequest) {
    auto& store = open();
    // An id that belongs to no request is ignored and takes no version.
    store.snapshotVersionIfEdited(UUID::random());
    EXPECT_EQ(store.versionsRevision(), 0);
    auto c = store.addCollection(makeCollection("C", {CollectionItem(makeRequest("Login"))}));  // Autosave: before
    const UUID id = c.items[0].id();
    // Moving the clock gives the next version a later stamp, so that front() below is certain to
    // be that one.
    clock->advance(1);
    store.snapshotVersionIfEdited(id);  // added since the last version
    const auto revision = store.versionsRevision();
    EXPECT_EQ(store.versions().list().front().reason, "Edited \u201CLogin\u201D");
    clock->advance(1);
    store.snapshotVersionIfEdited(id);  // unchanged since
    EXPECT_EQ(store.versionsRevision(), revision);
}

TEST_F(StoreVersionsTest, RestoreIsOneUndoStepAndFailsCleanlyOnDamage) {
    auto& store = open();
    store.addCollection(makeCollection("Kept"));
    clock->advance(1);
    store.snapshotVersion("Marker");
    // Kept as a value: it is restored now, and its file is damaged later to test the failing path.
    const auto marker = store.versions().list().front();
    const Workspace atMarker = store.workspace();
    clock->advance(1);
    store.addCollection(makeCollection("Later"));
    clock->advance(1);

    store.restoreVersion(marker);
    EXPECT_EQ(store.workspace(), atMarker);
    EXPECT_EQ(store.undoLabel(), "Restore Version");
    // The current state is archived before the old one replaces it, so a restore loses nothing.
    EXPECT_EQ(store.versions().list().front().reason, "Before restoring a version");
    store.undo();
    // One undo brings back both "Kept" and "Later", so the whole restore was a single step.
    EXPECT_EQ(store.workspace().collections.size(), 2u);

    // The file keeps its name and so stays in the list; the damage shows when it is decoded.
    writeFile(marker.path, "damaged");
    const Workspace before = store.workspace();
    const auto steps = store.undoStack().undoCount();
    const auto count = store.versions().list().size();
    EXPECT_THROW(store.restoreVersion(marker), StoreJSON::DecodingError);
    EXPECT_EQ(store.workspace(), before);
    EXPECT_EQ(store.undoStack().undoCount(), steps);
    // The version has to be loaded before anything else happens. Archiving the current state first
    // would leave an extra entry here after a restore that failed.
    EXPECT_EQ(store.versions().list().size(), count);
}
