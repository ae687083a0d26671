// The platform layer under the store: files, the manual clock and queue, and observation.
#include <sys/stat.h>

#include <filesystem>

#include "Doubles/ManualMainQueue.h"
#include "Platform/Time/Clock.h"
#include "Platform/System/Files.h"
#include "Platform/Time/MainQueue.h"
#include "Platform/Utility/Observable.h"
#include "Platform/JSON/StoreJSON.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

// Gives each test a folder of its own and removes it afterwards, whatever the test left inside.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { folder = makeTemporaryFolder(); }
    void TearDown() override {
        // With an error code remove_all doesn't throw, so trouble while cleaning up can't fail a
        // test that has passed.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string path(const std::string& name) const { return Files::join(folder, name); }
    // Directory order is unspecified, hence the sort. Comparing the full list also reveals a
    // temporary file that a write left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string folder;
};

TEST_F(FilesTest, AtomicWriteIsPrivateAndItsIdentityMatchesTheRead) {
    ::umask(0);  // permissions must not depend on the umask
    // The identity returned by the write must equal the one a later read or query reports. That
    // lets a caller recognise its own file without reading it back.
    auto written = Files::writeAtomically(path("a.json"), "hello");
    EXPECT_EQ(mode(path("a.json")), 0600u);
    auto read = Files::read(path("a.json"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "hello");
    EXPECT_EQ(read->identity, written);
    EXPECT_EQ(Files::identity(path("a.json")), written);
    EXPECT_EQ(Files::modificationDate(path("a.json")), written.modificationDate());
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.json"}));

    // A replacement of the same size within one clock tick still differs: another inode.
    auto again = Files::writeAtomically(path("a.json"), "world");
    EXPECT_NE(again, written);
    ::umask(022);
}

TEST_F(FilesTest, ReadBytesArePaddedForTheJSONReaderToParseInPlace) {
    const std::string target = path("document.json");
    // Sizes around the padding and a page, so that the end falls everywhere.
    for (std::size_t size : {0u, 1u, 63u, 64u, 4095u, 4096u, 4097u, 100000u}) {
        // The text is size + 3 bytes long and remains a valid array of one element, however many
        // spaces it holds.
        std::string bytes = "[" + std::string(size, ' ') + "1]";
        Files::writeAtomically(target, bytes);
        auto contents = Files::read(target);
        ASSERT_TRUE(contents);
        EXPECT_EQ(contents->bytes, bytes);
        // The spare room behind the text is what allows the reader to parse in place, so the read
        // has to provide at least readPadding bytes of it.
        EXPECT_GE(Files::paddingOf(contents->bytes), Files::readPadding) << size;
        StoreJSON::Document inPlace(contents->bytes, Files::paddingOf(contents->bytes));
        EXPECT_EQ(inPlace.root().size(), 1u);

        // The same bytes in a buffer of their own, with zeros after them.
        auto padded = Files::readPadded(target);
        ASSERT_TRUE(padded);
        EXPECT_EQ(padded->bytes.view(), bytes);
        EXPECT_EQ(padded->identity, contents->identity);
        // Built with an explicit length, the string covers the bytes behind the text and doesn't
        // stop at the first zero.
        EXPECT_EQ(std::string(padded->bytes.storage.get() + bytes.size(), Files::readPadding),
            std::string(Files::readPadding, '\0'));
        StoreJSON::Document parsed(padded->bytes.view(), Files::readPadding);
        EXPECT_EQ(parsed.root().size(), 1u);
    }
    // A file whose size the system does not tell (st_size 0): read on past the size at hand.
    if (auto kernel = Files::read("/proc/version")) {
        // Where /proc/version doesn't exist the read gives an empty optional and this part is
        // skipped.
        ASSERT_FALSE(kernel->bytes.empty());
        auto padded = Files::readPadded("/proc/version");
        ASSERT_TRUE(padded);
        EXPECT_EQ(padded->bytes.view(), kernel->bytes);
    }
    // Too little padding: the reader copies instead of reading past the end.
    std::string tight = "[true]";
    // shrink_to_fit is only a request, and a short text may sit in the string's own buffer. The
    // room that is really there is therefore measured and passed on, not assumed.
    tight.shrink_to_fit();
    StoreJSON::Document copied(tight, Files::paddingOf(tight));
    EXPECT_TRUE(copied.root().size() == 1u);
}

TEST_F(FilesTest, AWriteInPartsWritesThemOneAfterTheOther) {
    // More parts than one system call takes, empty ones among them, and one large part.
    std::vector<std::string> texts;
    std::string expected;
    // Every seventh part from 0 to 2499 is empty, 358 in all. The 2142 others still exceed the
    // 1024 buffers Linux takes in one vectored write, and part 1234 becomes 3 MiB, so the writer
    // must be able to carry on in the middle of a part.
    for (int i = 0; i < 2500; ++i) {
        texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
        if (i == 1234) texts.back() = std::string(3 << 20, 'x');
        expected += texts.back();
    }
    // The views point into the strings, so they are made only once the list is complete. Growth of
    // the vector would move short strings and leave earlier views dangling.
    std::vector<std::string_view> parts(texts.begin(), texts.end());
    auto written = Files::writeAtomicallyIf(path("parts.json"), parts, [] { return true; });
    ASSERT_TRUE(written);
    auto read = Files::read(path("parts.json"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, expected);
    EXPECT_EQ(read->identity, *written);
    // A condition that answers false gives an empty optional and no exception, and the listing
    // below shows that no temporary file stays behind.
    EXPECT_FALSE(Files::writeAtomicallyIf(path("parts.json"), parts, [] { return false; }));
    EXPECT_EQ(entries(), (std::vector<std::string>{"parts.json"}));
}

TEST_F(FilesTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    // A file can't be renamed over a folder, so the write fails at the target itself and has to
    // clean up what it has already put beside it.
    std::filesystem::create_directory(path("a.json"));
    EXPECT_THROW(Files::writeAtomically(path("a.json"), "x"), FileError);
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.json"}));
    // The parent folder is not created on the way; a caller has to make it first, for instance
    // with createDirectories.
    EXPECT_THROW(Files::writeAtomically(path("missing/a.json"), "x"), FileError);
}

TEST_F(FilesTest, ReadOfMissingAndUnreadableEntries) {
    // Absence, even of the parent folder, is an ordinary empty result, while something that exists
    // but can't be read as a file throws. Callers need the difference to tell a fresh start from a
    // failure.
    EXPECT_FALSE(Files::read(path("missing.json")));
    EXPECT_FALSE(Files::read(path("missing/deeper.json")));
    std::filesystem::create_directory(path("dir"));
    EXPECT_THROW(Files::read(path("dir")), FileError);
    EXPECT_FALSE(Files::readPadded(path("missing.json")));
    EXPECT_THROW(Files::readPadded(path("dir")), FileError);
    EXPECT_FALSE(Files::identity(path("missing.json")));
    // A FIFO in the file's place fails at once instead of blocking.
    ASSERT_EQ(::mkfifo(path("fifo.json").c_str(), 0600), 0);
    EXPECT_THROW(Files::read(path("fifo.json")), FileError);
    EXPECT_THROW(Files::readPadded(path("fifo.json")), FileError);
}

TEST_F(FilesTest, TargetsWithTheLongestNamesAreWrittenAndDescriptionsQuoteThePath) {
    // The temporary file beside a target whose name has all 255 bytes must itself fit.
    for (std::size_t length : {243u, 244u, 250u, 255u}) {
        // Five characters are kept for ".json", so length is the size of the whole name: 255 means
        // 250 letters plus the extension. At that size a temporary name can't be the target's name
        // with something added.
        const std::string name = std::string(length - 5, 'n') + ".json";
        Files::writeAtomically(path(name), "atomic");
        EXPECT_EQ(readFile(path(name)), "atomic") << length;
        const std::string exclusive = std::string(length - 5, 'e') + ".json";
        Files::createExclusively(path(exclusive), "exclusive");
        EXPECT_EQ(readFile(path(exclusive)), "exclusive") << length;
        // With both targets gone, the empty listing after the loop proves that no temporary file
        // remained at any length.
        std::filesystem::remove(path(name));
        std::filesystem::remove(path(exclusive));
    }
    EXPECT_TRUE(entries().empty());

    std::filesystem::create_directory(path("a.json"));
    try {
        Files::writeAtomically(path("a.json"), "x");
        FAIL() << "no error";
    } catch (const FileError& e) {
        // The part after the colon is the system's text for EISDIR, and the path is quoted in
        // full, not just its last component.
        EXPECT_EQ(e.description(), "Couldn't write \u201C" + path("a.json") + "\u201D: Is a directory");
    }
}

TEST_F(FilesTest, CreateExclusivelyRefusesAnExistingName) {
    Files::createExclusively(path("v.json"), "one");
    try {
        // The second call must neither replace the first content nor leave a file of its own,
        // which the checks after the catch confirm.
        Files::createExclusively(path("v.json"), "two");
        FAIL() << "expected EEXIST";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EEXIST);
    }
    EXPECT_EQ(readFile(path("v.json")), "one");
    EXPECT_EQ(mode(path("v.json")), 0600u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"v.json"}));
}

TEST_F(FilesTest, FoldersAreCreatedPrivateAndAFileInTheWayFails) {
    // Each newly made level gets the private mode, not only the innermost one.
    Files::createDirectories(path("a/b/c"));
    EXPECT_EQ(mode(path("a")), 0700u);
    EXPECT_EQ(mode(path("a/b/c")), 0700u);
    Files::createDirectories(path("a/b"));  // exists: fine
    // A plain file on the way is reported and not replaced by a folder.
    writeFile(path("file"), "x");
    EXPECT_THROW(Files::createDirectories(path("file/sub")), FileError);
}

TEST_F(FilesTest, MoveAsideKeepsEveryEarlierCopy) {
    writeFile(path("h.json"), "first");
    // The return value is the new path. The move frees the original name, so the next writeFile
    // creates a new file there and leaves the copy alone.
    EXPECT_EQ(Files::moveAside(path("h.json")), path("h.json.unreadable"));
    writeFile(path("h.json"), "second");
    EXPECT_EQ(Files::moveAside(path("h.json")), path("h.json.unreadable-2"));
    EXPECT_EQ(readFile(path("h.json.unreadable")), "first");
    EXPECT_EQ(readFile(path("h.json.unreadable-2")), "second");
}

// A trailing slash doesn't count as an empty component. The ends are fixed as well: the parent of
// "/a" is the root, and that of a bare name is ".", which is still a usable folder path.
TEST(FilePaths, JoinParentLastComponent) {
    EXPECT_EQ(Files::join("/a", "b"), "/a/b");
    EXPECT_EQ(Files::join("/a/", "b"), "/a/b");
    EXPECT_EQ(Files::parent("/a/b/c.json"), "/a/b");
    EXPECT_EQ(Files::parent("/a/b/"), "/a");
    EXPECT_EQ(Files::parent("/a"), "/");
    EXPECT_EQ(Files::parent("name"), ".");
    EXPECT_EQ(Files::lastComponent("/a/b/c.json"), "c.json");
    EXPECT_EQ(Files::lastComponent("/a/b/"), "b");
}

TEST(ManualMainQueue, RunsDueTasksInOrderAndMovesTheClock) {
    auto clock = std::make_shared<ManualClock>();
    const Date start = clock->now();
    ManualMainQueue queue(clock);
    std::vector<std::string> ran;
    std::vector<double> at;
    // The name is copied into the task, because the parameter is gone by the time the queue runs
    // it. The lists and the clock are taken by reference and live until the end of the test.
    auto seen = [&](std::string name) {
        return [&, name] {
            ran.push_back(name);
            at.push_back(std::chrono::duration<double>(clock->now() - start).count());
        };
    };
    queue.schedule(0.4, seen("b"));
    queue.schedule(0.1, seen("a"));
    auto cancelled = queue.schedule(0.2, seen("never"));
    queue.schedule(0.4, seen("c"));
    // Runs at 0.2 and schedules from there, so "nested" is due at 0.3. The clock must stand at
    // each task's own due time while it runs; if it jumped straight to 0.35, "nested" would be due
    // at 0.45 and miss the first advance.
    queue.schedule(0.2, [&] { queue.schedule(0.1, seen("nested")); });
    cancelled->cancel();
    // Five tasks were scheduled and one was cancelled, which no longer counts as pending.
    EXPECT_EQ(queue.pendingCount(), 4u);
    queue.advance(0.35);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "nested"}));
    queue.advance(0.05);
    // "b" and "c" are both due at 0.4 and run in the order they were scheduled.
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "nested", "b", "c"}));
    // Compared within a microsecond, since sums such as 0.35 + 0.05 need not be exactly 0.4.
    EXPECT_NEAR(at[0], 0.1, 1e-6);
    EXPECT_NEAR(at[1], 0.3, 1e-6);
    EXPECT_NEAR(at[2], 0.4, 1e-6);
    EXPECT_NEAR(std::chrono::duration<double>(clock->now() - start).count(), 0.4, 1e-6);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(NeverMainQueue, DropsEverything) {
    NeverMainQueue queue;
    bool ran = false;
    // A dropped task still yields a handle, so callers can cancel it without asking first whether
    // the queue runs anything.
    queue.async([&] { ran = true; })->cancel();
    EXPECT_FALSE(queue.runsTasks());
    EXPECT_FALSE(ran);
}

TEST(Observable, NotifiesAroundDifferingValuesAndUnsubscribes) {
    enum class Prop { a };
    Observable<Prop> observable;
    std::vector<ChangePhase> phases;
    int value = 1;
    {
        // The subscription lasts as long as the returned object, so the end of this block
        // unsubscribes.
        auto s = observable.subscribe([&](Prop, ChangePhase p) { phases.push_back(p); });
        EXPECT_FALSE(observable.assign(Prop::a, value, 1));
        EXPECT_TRUE(phases.empty());
        EXPECT_TRUE(observable.assign(Prop::a, value, 2));
        EXPECT_EQ(phases, (std::vector<ChangePhase>{ChangePhase::willChange, ChangePhase::didChange}));
        // assignAlways announces the change although the value is already 2, which adds two phases
        // to the two before.
        observable.assignAlways(Prop::a, value, 2);
        EXPECT_EQ(phases.size(), 4u);
    }
    // The value does change here, but nobody is subscribed any more and the count stays at 4.
    observable.assign(Prop::a, value, 3);
    EXPECT_EQ(phases.size(), 4u);
}
