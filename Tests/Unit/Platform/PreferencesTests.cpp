// The preferences file: absent values, atomic private writes, other members kept, and an
// unreadable file moved aside rather than written over.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/System/Files.h"
#include "Platform/System/Preferences.h"
#include "Support/TemporaryFolder.h"

using namespace dovremark;

namespace {

// SetUp only composes a path: the Dovremark folder and the file stay absent until write() or the
// code under test makes them.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { file = folder + "/Dovremark/preferences.json"; }
    void write(const std::string& bytes) {
        std::filesystem::create_directories(Files::parent(file));
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // A file that cannot be opened gives an empty string rather than a failure of its own.
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Must stay above folder: members are initialised in declaration order, and folder is built
    // from temporary.path().
    test::TemporaryFolder temporary{"dovremark-prefs"};
    std::string folder = temporary.path(), file;
};

} // namespace

TEST_F(PreferencesTest, AbsentReadsAsZeroAndWritesArePrivate) {
    Preferences prefs(file);
    EXPECT_EQ(prefs.integer("starterVersion"), 0);
    EXPECT_FALSE(Files::exists(file));
    prefs.setInteger("starterVersion", 2);
    EXPECT_EQ(prefs.integer("starterVersion"), 2);
    // A second object on the same path shows that the value reached the disk and is not just
    // remembered by prefs.
    EXPECT_EQ(Preferences(file).integer("starterVersion"), 2);
    EXPECT_EQ(prefs.integer("other"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(Files::parent(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PreferencesTest, OtherMembersAreKept) {
    write(R"({"theme": "dark", "starterVersion": 1})");
    Preferences prefs(file);
    prefs.setInteger("starterVersion", 2);
    const std::string after = read(file);
    // The text searched for has the input's spacing, so laying the member out anew as "theme" :
    // "dark" would fail here.
    EXPECT_NE(after.find("\"theme\": \"dark\""), std::string::npos);
    EXPECT_EQ(prefs.integer("starterVersion"), 2);
}

TEST_F(PreferencesTest, MembersThatAreNotIntegers) {
    struct Case {
        const char* json;
        std::int64_t value;
    };
    // Fractions are cut toward zero, so -1.5 gives -1 and not -2. Integers past 64 signed bits
    // stop at the limit: 2^64 - 1 reads as INT64_MAX. Strings, null, booleans, 1e400, which no
    // double holds, and a root that is not an object read as 0.
    for (const auto& c : std::vector<Case>{{R"({"v": 2.9})", 2}, {R"({"v": -1.5})", -1}, {R"({"v": "2"})", 0},
             {R"({"v": null})", 0}, {R"({"v": true})", 0}, {R"({"v": 18446744073709551615})", INT64_MAX},
             {R"({"v": -9223372036854775808})", INT64_MIN}, {R"({"v": 1e400})", 0}, {R"([1, 2])", 0}}) {
        write(c.json);
        EXPECT_EQ(Preferences(file).integer("v"), c.value) << c.json;
    }
}

TEST_F(PreferencesTest, AnUnreadableFileIsMovedAsideNotOverwritten) {
    write("{ not json");
    Preferences prefs(file);
    EXPECT_EQ(prefs.integer("starterVersion"), 0);
    prefs.setInteger("starterVersion", 2);
    EXPECT_EQ(read(file + ".unreadable"), "{ not json");
    EXPECT_EQ(prefs.integer("starterVersion"), 2);
}

TEST_F(PreferencesTest, AFailedWriteThrowsAndLeavesNothingHalfWritten) {
    // A file where the folder should be.
    std::ofstream(folder + "/Dovremark") << "in the way";
    Preferences prefs(file);
    EXPECT_THROW(prefs.setInteger("starterVersion", 2), FileError);
    // The value that could not be stored must not show up in the object that tried to store it.
    EXPECT_EQ(prefs.integer("starterVersion"), 0);
}

TEST_F(PreferencesTest, DefaultPathFollowsXDGConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before the first setenv, which may invalidate the pointer; afterwards saved is tested
    // for null but no longer read through.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(Preferences::defaultPath(), "/cfg/Dovremark/preferences.json");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(Preferences::defaultPath(), Files::homeFolder() + "/.config/Dovremark/preferences.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Preferences::defaultPath(), Files::homeFolder() + "/.config/Dovremark/preferences.json");
    // A variable that was unset at the start is already unset again here.
    if (saved) ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}
