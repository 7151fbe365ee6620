// New GUIDs: random version 4 identifiers, unique across the blocks of random bytes they are
// cut from, across threads, and in a forked child, which must not repeat its parent's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <thread>
#include <vector>

#include <kiv/data/Guid.h>

namespace {

using Veltrane::Oristal::Data::Guid;

TEST(GuidTest, NewGuidsAreDistinctVersionFourIdentifiers) {
    std::set<Guid> seen;
    // Several blocks of random bytes, so that refilling is crossed.
    for (int i = 0; i < 1000; ++i) {
        const Guid guid = Guid::NewGuid();
        EXPECT_EQ(guid.Bytes()[6] >> 4, 4);
        EXPECT_EQ(guid.Bytes()[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(guid).second);
    }
}

TEST(GuidTest, ThreadsDrawDifferentGuids) {
    std::vector<Guid> first(200), second(200);
    std::thread a([&] { for (auto& guid : first) guid = Guid::NewGuid(); });
    std::thread b([&] { for (auto& guid : second) guid = Guid::NewGuid(); });
    a.join();
    b.join();
    std::set<Guid> seen(first.begin(), first.end());
    for (const Guid& guid : second) EXPECT_TRUE(seen.insert(guid).second);
}

TEST(GuidTest, AForkedChildDoesNotRepeatItsParentsGuids) {
    (void)Guid::NewGuid();  // the parent holds a partly used block
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Guid guid = Guid::NewGuid();
        const bool written = write(pipeEnds[1], guid.Bytes().data(), guid.Bytes().size()) ==
                             static_cast<ssize_t>(guid.Bytes().size());
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::array<std::uint8_t, 16> bytes{};
    const ssize_t read = ::read(pipeEnds[0], bytes.data(), bytes.size());
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(read, 16);
    const Guid parentNext = Guid::NewGuid();
    EXPECT_NE(Guid(bytes), parentNext);
}

}  // namespace
