// Start-up: argument checks, the cut client name, the flags bit of the rtc
// variant, a refused second start-up, and retrying after a failed one. Each
// case runs in a process of its own with a private TMPDIR and no server.
#include <gmock/gmock.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "zt_thread.h"

namespace {

using namespace trl::test;
using ::testing::IsEmpty;

// The loop lives as long as the process, like the client that points at it.
zt_thread_master *g_master = nullptr;

class InitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        g_master = zt_thread_master_create();
        ASSERT_NE(g_master, nullptr);
        master_ = g_master;
    }

    static bool apply_list_empty() {
        const void *head = &g_trl_top.apply_list;
        return static_cast<const void *>(g_trl_top.apply_list.next) == head &&
               static_cast<const void *>(g_trl_top.apply_list.prev) == head;
    }

    // TMPDIR while the test runs. The client stays (the library has no
    // shutdown); the directory goes with the fixture.
    trl::test::TempDir dir_{"trl-init-", trl::test::TempDir::kBecomeTmpdir};
    zt_thread_master *master_ = nullptr;
    LogCapture log_;
};

TEST_F(InitTest, NullArgumentsAreRefusedAndChangeNothing) {
    EXPECT_EQ(trl_init(nullptr, master_), -1);
    EXPECT_EQ(trl_init("app", nullptr), -1);
    char line[128];
    std::snprintf(line, sizeof line, "[TRL]:Invalid arg %p, %p.\n", static_cast<const void *>(nullptr),
                  static_cast<void *>(master_));
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[0], line);
    EXPECT_EQ(g_trl_top.info.name[0], '\0');
    EXPECT_EQ(g_trl_top.info.pid, 0u);
    EXPECT_EQ(g_trl_top.info.flags, 0u);
    EXPECT_EQ(g_trl_top.client, nullptr);

    // A refused call does not use up the one start-up.
    EXPECT_EQ(trl_init("app", master_), 0);
}

TEST_F(InitTest, SuccessfulStartUp) {
    ASSERT_EQ(trl_init("app", master_), 0);
    EXPECT_STREQ(g_trl_top.info.name, "app");
    EXPECT_EQ(g_trl_top.info.pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(g_trl_top.info.flags, 0u);
    EXPECT_NE(g_trl_top.client, nullptr);
    EXPECT_TRUE(apply_list_empty());
    EXPECT_EQ(g_trl_top.msg_debug, 0);
    EXPECT_EQ(g_trl_top.detail_debug, 0);
    EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_OTHER], 2u);
    EXPECT_THAT(log_.lines(), IsEmpty()) << "both switches are off";
    // The lock is recursive.
    ASSERT_EQ(pthread_mutex_lock(&g_trl_top.lock), 0);
    ASSERT_EQ(pthread_mutex_lock(&g_trl_top.lock), 0);
    pthread_mutex_unlock(&g_trl_top.lock);
    pthread_mutex_unlock(&g_trl_top.lock);
}

class InitNameTest : public InitTest, public ::testing::WithParamInterface<std::pair<std::size_t, std::size_t>> {};

TEST_P(InitNameTest, NameIsCutToThirtyOneCharactersAndZeroPadded) {
    const std::string name(GetParam().first, 'c');
    ASSERT_EQ(trl_init(name.c_str(), master_), 0);
    EXPECT_EQ(std::string(g_trl_top.info.name), std::string(GetParam().second, 'c'));
    for (std::size_t i = GetParam().second; i < sizeof g_trl_top.info.name; ++i)
        EXPECT_EQ(g_trl_top.info.name[i], '\0') << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Lengths, InitNameTest,
                         ::testing::Values(std::make_pair(std::size_t{40}, std::size_t{31}),
                                           std::make_pair(std::size_t{32}, std::size_t{31}),
                                           std::make_pair(std::size_t{31}, std::size_t{31}),
                                           std::make_pair(std::size_t{1}, std::size_t{1})));

TEST_F(InitTest, RtcVariantKeepsItsBitEvenWhenRefused) {
    EXPECT_EQ(trl_rtc_init("app", nullptr), -1);
    EXPECT_EQ(g_trl_top.info.flags, 1u);
    EXPECT_EQ(g_trl_top.client, nullptr);
    // trl_init never clears it.
    ASSERT_EQ(trl_init("app", master_), 0);
    EXPECT_EQ(g_trl_top.info.flags, 1u);
}

TEST_F(InitTest, RtcVariantStartsUpWithItsBit) {
    ASSERT_EQ(trl_rtc_init("rtc", master_), 0);
    EXPECT_EQ(g_trl_top.info.flags, 1u);
    EXPECT_STREQ(g_trl_top.info.name, "rtc");
}

TEST_F(InitTest, SecondStartUpIsRefusedAndChangesNothingButTheBit) {
    ASSERT_EQ(trl_init("first", master_), 0);
    std::vector<unsigned char> before(sizeof g_trl_top);
    std::memcpy(before.data(), &g_trl_top, sizeof g_trl_top);
    const StoreSnapshot store = snapshot();

    EXPECT_EQ(trl_init("second", master_), -1);
    EXPECT_EQ(std::memcmp(before.data(), &g_trl_top, sizeof g_trl_top), 0);

    EXPECT_EQ(trl_rtc_init("third", master_), -1);
    EXPECT_EQ(g_trl_top.info.flags, 1u);
    g_trl_top.info.flags = 0;
    EXPECT_EQ(std::memcmp(before.data(), &g_trl_top, sizeof g_trl_top), 0);
    EXPECT_TRUE(snapshot() == store);
    EXPECT_STREQ(g_trl_top.info.name, "first");
}

TEST_F(InitTest, FailedStartUpMayBeRepeated) {
    // Every allocation of the start-up fails in turn; each failure leaves no
    // client and no counted object, and a later call may succeed.
    int rc = -1;
    for (unsigned n = 1; n <= 64 && rc != 0; ++n) {
        trl::detail::alloc_fail_nth(n);
        rc = trl_init("app", master_);
        trl::detail::alloc_fail_nth(0);
        if (rc != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(g_trl_top.client, nullptr) << "allocation " << n;
            EXPECT_EQ(g_trl_top.mem_count[TRL_MTYPE_OTHER], 0u) << "allocation " << n;
        }
    }
    ASSERT_EQ(rc, 0);
    EXPECT_NE(g_trl_top.client, nullptr);
    EXPECT_EQ(trl_init("app", master_), -1);
}

}  // namespace
