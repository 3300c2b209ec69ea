// What a real trserv tells its service manager, read from a real datagram
// socket given as NOTIFY_SOCKET: READY=1 with the status line once serving,
// the status again when the client count changes, and RELOADING=1 ...
// READY=1 around each reload, good or refused.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "trserv_fixture.h"

using trl::test::RawClient;

namespace {

constexpr const char kSchedule[] =
    "time-range lunch\n  periodic daily 12:00 to 13:00\n"
    "time-range office\n  periodic weekdays 08:00 to 17:30\n";

class TrservStatus : public trl::test::TrservFixture {
protected:
    TrservStatus() : TrservFixture(kSchedule) {}
    void SetUp() override {
        TrservFixture::SetUp();
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        const std::string path = dir.path() + "/notify";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
        server.env.emplace_back("NOTIFY_SOCKET", path);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }

    // The next notice; "" when none comes within the limit, which only ends
    // a test that would otherwise hang.
    std::string notice() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return "";
        char buf[1024];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    // Whether a notice is waiting now (the server has answered the request
    // that caused it, so it has been sent).
    bool quiet() {
        char buf[1024];
        return recv(fd_, buf, sizeof buf, MSG_DONTWAIT) < 0;
    }

    std::string status(std::size_t ranges, std::size_t clients) const {
        return "serving " + std::to_string(ranges) + (ranges == 1 ? " time range" : " time ranges") + " from " +
               file + ", " + std::to_string(clients) + (clients == 1 ? " client" : " clients");
    }

    int fd_ = -1;
};

TEST_F(TrservStatus, ReadyWithWhatIsServedThenTheClientCount) {
    start();
    EXPECT_EQ(notice(), "READY=1\nSTATUS=" + status(2, 0));
    std::unique_ptr<RawClient> a = client("a");
    EXPECT_EQ(notice(), "STATUS=" + status(2, 1));
    std::unique_ptr<RawClient> b = client("b");
    EXPECT_EQ(notice(), "STATUS=" + status(2, 2));
    // A turn that changes nothing says nothing.
    ASSERT_EQ(bind(*a, "office", 4).size(), 4u);
    EXPECT_TRUE(quiet());
    a->close();
    EXPECT_EQ(notice(), "STATUS=" + status(2, 1));
}

TEST_F(TrservStatus, ReloadingThenReadyAroundEachReload) {
    start();
    ASSERT_EQ(notice(), "READY=1\nSTATUS=" + status(2, 0));
    const std::regex reloading("RELOADING=1\nMONOTONIC_USEC=[1-9][0-9]*");

    dir.write("schedule", "time-range office\n  periodic weekdays 08:00 to 17:30\n");
    ASSERT_EQ(server.control("reload").rfind("ok: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(notice(), reloading));
    EXPECT_EQ(notice(), "READY=1\nSTATUS=" + status(1, 0));

    // Refused: still ready, on the old schedule, and the status says why.
    dir.write("schedule", "time-range office\n  periodic someday 08:00 to 17:30\n");
    ASSERT_EQ(server.control("reload").rfind("fail: ", 0), 0u);
    EXPECT_TRUE(std::regex_match(notice(), reloading));
    const std::string after = notice();
    EXPECT_EQ(after.rfind("READY=1\nSTATUS=" + status(1, 0) + "; the last reload failed: " + file + ":2: ", 0), 0u)
        << after;

    // The next good one clears it; SIGHUP takes the same path.
    dir.write("schedule", kSchedule);
    server.signal(SIGHUP);
    EXPECT_TRUE(std::regex_match(notice(), reloading));
    EXPECT_EQ(notice(), "READY=1\nSTATUS=" + status(2, 0));
}

}  // namespace
