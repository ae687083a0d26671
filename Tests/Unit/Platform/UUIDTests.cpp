/*
 * Checks UUIDs as drawn, parsed, printed, ordered and hashed. Ids are drawn from a block held in
 * the process, so one test forks and compares the child's id, sent back through a pipe, with the
 * parent's next one. Parsing accepts either case, while string() prints capitals.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <unordered_set>

#include "Platform/Text/UUID.h"

using namespace dovremark;

TEST(UUID, RandomIsVersion4InUpperCase) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 200; ++i) {
        UUID id = UUID::random();
        std::string s = id.string();
        ASSERT_EQ(s.size(), 36u);
        EXPECT_EQ(s[14], '4');
        EXPECT_TRUE(s[19] == '8' || s[19] == '9' || s[19] == 'A' || s[19] == 'B') << s;
        for (char c : s) EXPECT_FALSE(c >= 'a' && c <= 'z') << s;
        EXPECT_EQ(UUID::parse(s), id);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(UUID, AForkedChildDoesNotRepeatItsParentsIDs) {
    // Ids are drawn in blocks; the child must not hand out the rest of its parent's block.
    UUID::random();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UUID id = UUID::random();
        // _exit leaves without running the test framework's teardown or flushing buffers copied
        // from the parent.
        _exit(write(fds[1], id.bytes.data(), id.bytes.size()) == 16 ? 0 : 1);
    }
    // Without this the read below would wait forever if the child ended without writing, since the
    // parent itself would hold a write end open.
    close(fds[1]);
    UUID fromChild;
    ssize_t n = read(fds[0], fromChild.bytes.data(), fromChild.bytes.size());
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(n, 16);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A child that went on with the copied block would have drawn this same id.
    EXPECT_NE(UUID::random(), fromChild);
}

TEST(UUID, ParsesEitherCaseStrictly) {
    auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(upper->lowercaseString(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // Several entries keep the length at 36, with a moved hyphen or a space or plus in a digit's
    // place, so checking the length alone would let them through.
    const char* bad[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FA",
        "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5 ",
        "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",
    };
    for (const char* b : bad) EXPECT_FALSE(UUID::parse(b)) << b;
}

TEST(UUID, OrderAndHash) {
    auto a = *UUID::parse("00000000-0000-0000-0000-000000000001");
    auto b = *UUID::parse("00000000-0000-0000-0000-000000000002");
    EXPECT_LT(a, b);
    EXPECT_NE(std::hash<UUID>{}(a), std::hash<UUID>{}(b));
    EXPECT_EQ(std::hash<UUID>{}(a), std::hash<UUID>{}(*UUID::parse("00000000-0000-0000-0000-000000000001")));
}
