// Paths under $TMPDIR: the limit on the TMPDIR part and the room for the
// whole path, each at its edge, and a refused path always left empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/trl_tmpdir_path.h"

namespace {

// TMPDIR as a case sets it, the old value back afterwards.
class TmpdirGuard {
public:
    explicit TmpdirGuard(const char *value) {
        const char *old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value == nullptr) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", value, 1);
        }
    }
    ~TmpdirGuard() {
        if (had_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    TmpdirGuard(const TmpdirGuard &) = delete;
    TmpdirGuard &operator=(const TmpdirGuard &) = delete;

private:
    bool had_ = false;
    std::string old_;
};

struct Case {
    const char *what;
    std::size_t dir_len;      // a TMPDIR of this many characters
    std::size_t max_dir_len;
    const char *suffix;
    std::size_t size;         // of the output buffer
    bool ok;
};

constexpr Case kCases[] = {
    {"short", 4, 87, "/tr", 64, true},
    {"TMPDIR at its limit", 87, 87, "/tr", 128, true},
    {"TMPDIR one over its limit", 88, 87, "/tr", 128, false},
    {"far over its limit", 300, 87, "/tr", 512, false},
    {"path filling the buffer but its NUL", 10, 87, "/tr", 14, true},
    {"path one over the buffer", 10, 87, "/tr", 13, false},
    {"limit 0, TMPDIR of one character", 1, 0, "/x", 16, false},
    {"empty suffix at the buffer's edge", 15, 87, "", 16, true},
    {"empty suffix one over", 16, 87, "", 16, false},
};

TEST(TmpdirPath, LimitsOfTheDirectoryAndOfTheBuffer) {
    for (const Case &c : kCases) {
        std::string dir = "/";
        dir.resize(c.dir_len, 'd');
        const TmpdirGuard tmpdir(dir.c_str());
        char out[600];
        std::memset(out, 'x', sizeof out);
        ASSERT_LE(c.size, sizeof out);
        EXPECT_EQ(trl::detail::tmpdir_path(out, c.size, c.max_dir_len, c.suffix), c.ok) << c.what;
        EXPECT_EQ(std::string(out), c.ok ? dir + c.suffix : "") << c.what;
        EXPECT_EQ(out[c.size], 'x') << c.what << ": wrote past the buffer";
    }
}

TEST(TmpdirPath, UnsetTmpdirGivesNoPath) {
    const TmpdirGuard tmpdir(nullptr);
    char out[32] = "left over";
    EXPECT_FALSE(trl::detail::tmpdir_path(out, sizeof out, 87, "/tr"));
    EXPECT_STREQ(out, "");
}

TEST(TmpdirPath, ABufferOfNoBytesIsNotTouched) {
    const TmpdirGuard tmpdir("/tmp");
    char out[1] = {'x'};
    EXPECT_FALSE(trl::detail::tmpdir_path(out, 0, 87, "/tr"));
    EXPECT_EQ(out[0], 'x');
}

}  // namespace
