/*
 * Opens directories under a rule on owner and mode bits, first singly and then as a walk through
 * several parts, and checks what is refused and why. The fixture holds a descriptor on a fresh
 * temporary directory, and the tests build their entries relative to it. A call hands back a
 * descriptor, or -1, and fills in a result whose fault, errno and stat data the tests then
 * compare. The owner test takes one of two branches, since only root can give a directory away.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "checked_dir.h"
#include "fd_guard.h"
#include "support/temp_dir.h"

namespace {

namespace cm = trl::common;


class CheckedDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        base_.reset(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(base_.ok());
    }

    // mkdirat's mode is cut by the umask, so the exact mode is set afterwards: under umask 022,
    // 0720 would come out as 0700 and the directory would not be loose. A name such as "tr/log"
    // needs its parent made first.
    void make_dir(const char *name, mode_t mode) {
        ASSERT_EQ(::mkdirat(base_.get(), name, 0700), 0);
        ASSERT_EQ(::fchmodat(base_.get(), name, mode, 0), 0);
    }

    // Declared before base_ and so destroyed after it: the descriptor goes before the directory it
    // refers to.
    trl::test::TempDir dir_{"trl-common-"};
    cm::Fd base_;
};

TEST_F(CheckedDirTest, ModeBitsTheRuleForbidsRefuseTheDirectory) {
    // A case is refused when mode and forbidden share a bit. The sticky bit is no excuse: 01777
    // still has 022 set. The fault is kWritable even when no write bit is involved: 0750 against
    // 077 leaves 050, group read and search.
    struct Case {
        mode_t mode;
        mode_t forbidden;
        cm::DirFault fault;
    } cases[] = {
        {0700, S_IWGRP | S_IWOTH, cm::DirFault::kNone},     {0755, S_IWGRP | S_IWOTH, cm::DirFault::kNone},
        {0720, S_IWGRP | S_IWOTH, cm::DirFault::kWritable}, {0702, S_IWGRP | S_IWOTH, cm::DirFault::kWritable},
        {01777, S_IWGRP | S_IWOTH, cm::DirFault::kWritable}, {0750, 077, cm::DirFault::kWritable},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "d" + std::to_string(n++);
        make_dir(name.c_str(), c.mode);
        cm::DirCheck check;
        cm::DirRule rule;
        rule.forbidden_bits = c.forbidden;
        const cm::Fd fd(cm::open_checked_dir(base_.get(), name.c_str(), rule, check));
        EXPECT_EQ(check.fault, c.fault) << std::oct << c.mode;
        EXPECT_EQ(fd.ok(), c.fault == cm::DirFault::kNone) << std::oct << c.mode;
    }
}

TEST_F(CheckedDirTest, ALinkOrAFileIsNotEnteredAndAMissingOneSaysSo) {
    make_dir("real", 0700);
    ASSERT_EQ(::symlinkat("real", base_.get(), "link"), 0);
    // If openat fails, close(-1) fails too, so this one assertion covers both calls.
    ASSERT_EQ(::close(::openat(base_.get(), "file", O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    for (const char *name : {"link", "file", "missing"}) {
        cm::DirCheck check;
        EXPECT_EQ(cm::open_checked_dir(base_.get(), name, {}, check), -1) << name;
        EXPECT_EQ(check.fault, cm::DirFault::kOpen) << name;
        // Separates an entry that is there but is no real directory from one that is absent, which
        // callers may want to treat differently.
        EXPECT_EQ(cm::refused_entry(check.err), std::string(name) != "missing") << name;
        EXPECT_EQ(check.err == ENOENT, std::string(name) == "missing") << name;
    }
}

// Another user's directory is refused; root's only when the rule allows it.
TEST_F(CheckedDirTest, TheOwnerMustBeThisUserOrRootWhenAllowed) {
    cm::DirRule own_only;
    own_only.root_may_own = false;
    cm::DirCheck check;
    if (::geteuid() == 0) {
        make_dir("theirs", 0700);
        ASSERT_EQ(::fchownat(base_.get(), "theirs", 4242, 4242, 0), 0);
        // The default rule lets root own the directory, yet a third user is refused under both
        // rules.
        for (const cm::DirRule &rule : {cm::DirRule{}, own_only}) {
            EXPECT_EQ(cm::open_checked_dir(base_.get(), "theirs", rule, check), -1);
            EXPECT_EQ(check.fault, cm::DirFault::kOwner);
            EXPECT_EQ(check.st.st_uid, 4242u);
        }
        EXPECT_EQ(cm::dir_refusal_text(check), "its directory belongs to user 4242");
    } else {
        // An ordinary user cannot chown, so "/" stands in as a directory owned by root.
        const cm::Fd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(root.ok());
        EXPECT_TRUE(cm::check_dir(root.get(), {}, check));
        EXPECT_FALSE(cm::check_dir(root.get(), own_only, check));
        EXPECT_EQ(check.fault, cm::DirFault::kOwner);
        EXPECT_EQ(cm::dir_refusal_text(check), "its directory belongs to user 0");
    }
}

// The walk: the base (followed), then each part checked; where it stopped
// and why; the last part made only when asked.
TEST_F(CheckedDirTest, TheWalkOpensEachPartInTurnAndSaysWhereItStopped) {
    make_dir("tr", 0700);
    make_dir("tr/log", 0755);
    const std::string base = dir_.path();
    cm::DirWalkResult result;
    {
        const cm::Fd log(cm::walk_checked_dirs(base.c_str(), {"tr", "log"}, {}, result));
        ASSERT_TRUE(log.ok());
        EXPECT_EQ(result.check.fault, cm::DirFault::kNone);
        // part is a zero-based index: "tr" is 0 and "log" is 1.
        EXPECT_EQ(result.part, 1u);
        EXPECT_EQ(result.check.st.st_mode & 07777, 0755u);
        EXPECT_EQ(result.reason(), "");
    }
    // A missing base, and a missing part that is not to be made.
    const std::string gone = base + "/gone";
    EXPECT_EQ(cm::walk_checked_dirs(gone.c_str(), {"tr"}, {}, result), -1);
    EXPECT_EQ(result.check.fault, cm::DirFault::kBase);
    EXPECT_TRUE(result.missing());
    // This compares pointers, not text: name is the caller's own string, so it must outlive the
    // result.
    EXPECT_EQ(result.name, gone.c_str());
    EXPECT_EQ(cm::walk_checked_dirs(base.c_str(), {"tr", "debug"}, {}, result), -1);
    EXPECT_EQ(result.check.fault, cm::DirFault::kOpen);
    EXPECT_TRUE(result.missing());
    EXPECT_EQ(result.part, 1u);
    EXPECT_STREQ(result.name, "debug");
    // Made when asked, the last part only.
    cm::DirWalk make;
    make.create_last = true;
    make.create_mode = 0700;
    {
        const cm::Fd debug(cm::walk_checked_dirs(base.c_str(), {"tr", "debug"}, make, result));
        ASSERT_TRUE(debug.ok());
        EXPECT_EQ(result.check.st.st_mode & 07777, 0700u);
    }
    // "none" is not the last part, so create_last does not make it and the walk stops at index 0.
    EXPECT_EQ(cm::walk_checked_dirs(base.c_str(), {"none", "debug"}, make, result), -1);
    EXPECT_EQ(result.part, 0u);
    EXPECT_TRUE(result.missing());
    // 300 characters exceed the usual 255-byte limit on a name, so creation itself fails, with an
    // errno other than ENOENT.
    const std::string too_long(300, 'n');
    EXPECT_EQ(cm::walk_checked_dirs(base.c_str(), {"tr", too_long.c_str()}, make, result), -1);
    EXPECT_EQ(result.check.fault, cm::DirFault::kCreate);
    EXPECT_EQ(result.check.err, ENAMETOOLONG);
    EXPECT_FALSE(result.missing());
    // A link is not entered, a loose directory is refused, each with its reason.
    ASSERT_EQ(::symlinkat("tr", base_.get(), "link"), 0);
    EXPECT_EQ(cm::walk_checked_dirs(base.c_str(), {"link", "log"}, {}, result), -1);
    EXPECT_TRUE(result.refused_entry());
    EXPECT_STREQ(result.name, "link");
    make_dir("loose", 0777);
    EXPECT_EQ(cm::walk_checked_dirs(base.c_str(), {"loose"}, {}, result), -1);
    EXPECT_EQ(result.check.fault, cm::DirFault::kWritable);
    // The loose directory was opened and then failed the mode check, so it does not count as a
    // refused entry.
    EXPECT_FALSE(result.refused_entry());
    EXPECT_EQ(result.reason(), "its directory is writable by others");
    // From the working directory, a path as the one part.
    const std::string path = base + "/tr";
    // A null base starts at the working directory, but an absolute path ignores it, so the outcome
    // does not depend on where the test runs.
    const cm::Fd tr(cm::walk_checked_dirs(nullptr, {path.c_str()}, {}, result));
    EXPECT_TRUE(tr.ok());
}

}  // namespace
