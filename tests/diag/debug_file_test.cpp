// The per-process debug file, in a private TMPDIR per test. Whether the debug
// directory has been made is remembered for the whole process, and CTest runs
// each case in a process of its own, so every case starts with it unmade.
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "trl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DebugFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        base_ = tmp_.path();
        use_tmpdir(base_);
        old_umask_ = umask(022);
    }
    void TearDown() override { umask(old_umask_); }
    void use_tmpdir(const fs::path &dir) {
        tmpdir_ = dir;
        ASSERT_EQ(setenv("TMPDIR", dir.c_str(), 1), 0);
    }
    fs::path debug_dir() const { return tmpdir_ / "tr" / "debug"; }
    fs::path debug_file() const { return debug_dir() / std::to_string(getpid()); }
    void make_tr() { ASSERT_TRUE(fs::create_directories(tmpdir_ / "tr")); }

    fs::path base_, tmpdir_;
    trl::test::LogCapture log_;

private:
    // TMPDIR while the test runs (use_tmpdir moves it); put back, and the
    // directory removed, after.
    trl::test::TempDir tmp_{"trl-debug-", trl::test::TempDir::kBecomeTmpdir};
    mode_t old_umask_ = 022;
};

TEST_F(DebugFile, CreatesAnOwnerOnlyDirectoryAndAppends) {
    make_tr();
    umask(0);  // the directory's mode is not the umask's doing
    tr_debug_msg("Error message type %d.\n", 12);
    struct stat st;
    ASSERT_EQ(stat(debug_dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(debug_file()), "Error message type 12.\n");
    ASSERT_EQ(stat(debug_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "the file mode is 0777 less the umask";

    tr_debug_msg("Error, tr_client_connect, MC NULL.\n");
    EXPECT_EQ(read_file(debug_file()), "Error message type 12.\nError, tr_client_connect, MC NULL.\n");
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DebugFile, MessageIsCutToItsFirst1022Characters) {
    make_tr();
    size_t total = 0;
    for (size_t len : {1021u, 1022u, 1023u, 5000u}) {
        SCOPED_TRACE(len);
        std::string text(len, static_cast<char>('a' + len % 26));
        tr_debug_msg("%s", text.c_str());
        std::string content = read_file(debug_file());
        size_t kept = len < 1022 ? len : 1022;
        ASSERT_EQ(content.size(), total + kept);
        EXPECT_EQ(content.substr(total), text.substr(0, kept));
        total += kept;
    }
}

// Past 1 MiB the next message replaces the whole content; at exactly 1 MiB
// it is still appended.
TEST_F(DebugFile, EmptiedOnlyWhenPastOneMebibyte) {
    make_tr();
    tr_debug_msg("first\n");
    ASSERT_TRUE(fs::exists(debug_file()));

    fs::resize_file(debug_file(), 1048576);
    tr_debug_msg("at the cap\n");
    EXPECT_EQ(fs::file_size(debug_file()), 1048576u + 11);
    std::string content = read_file(debug_file());
    EXPECT_EQ(content.substr(1048576), "at the cap\n");

    tr_debug_msg("after\n");
    EXPECT_EQ(read_file(debug_file()), "after\n");

    fs::resize_file(debug_file(), 1048577);
    tr_debug_msg("one past\n");
    EXPECT_EQ(read_file(debug_file()), "one past\n");
}

fs::path path_of_length(const fs::path &base, size_t length) {
    std::string s = base.string() + "/";
    s.append(length - s.size(), 'p');
    return s;
}

TEST_F(DebugFile, TmpdirOf89CharactersWorksOf90DoesNot) {
    const fs::path long90 = path_of_length(base_, 90), long89 = path_of_length(base_, 89);
    ASSERT_EQ(long90.string().size(), 90u);
    ASSERT_EQ(long89.string().size(), 89u);

    use_tmpdir(long90);
    make_tr();
    tr_debug_msg("too long\n");
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0], "Error, can't get path.\n");
    EXPECT_FALSE(fs::exists(debug_dir()));

    use_tmpdir(long89);
    make_tr();
    tr_debug_msg("fits\n");
    EXPECT_EQ(read_file(debug_file()), "fits\n");
    EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(DebugFile, UnsetTmpdirLogsAndWritesNothing) {
    unsetenv("TMPDIR");
    tr_debug_msg("lost\n");
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_FALSE(log_.bad_routing()) << "level 7, module UNKNOW_MODULE, tag DEBUG, option 2";
    EXPECT_EQ(log_.lines()[0], "Error, can't get path.\n");
}

// Only "debug" is created; without "tr" every call fails, logs and retries,
// so the directory appears as soon as "tr" does.
TEST_F(DebugFile, MissingTrDirectoryLogsOnEveryCallUntilItExists) {
    tr_debug_msg("one\n");
    tr_debug_msg("two\n");
    ASSERT_EQ(log_.lines().size(), 2u);
    const std::string expected = std::string("Failed to create directory\"tr/debug\", ") + std::strerror(ENOENT) +
                                 "(" + std::to_string(ENOENT) + ")\n";
    for (const std::string &l : log_.lines()) EXPECT_EQ(l, expected);
    EXPECT_FALSE(log_.bad_routing()) << "level 7, module UNKNOW_MODULE, tag DEBUG, option 2";
    EXPECT_FALSE(fs::exists(tmpdir_ / "tr"));

    make_tr();
    tr_debug_msg("three\n");
    EXPECT_EQ(read_file(debug_file()), "three\n");
    EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(DebugFile, ExistingDirectoryIsUsedAsItIs) {
    ASSERT_TRUE(fs::create_directories(debug_dir()));
    tr_debug_msg("kept\n");
    EXPECT_EQ(read_file(debug_file()), "kept\n");
    EXPECT_TRUE(log_.lines().empty());
}

// A link planted where the file belongs is not followed: the file it points
// at is neither appended to nor emptied.
TEST_F(DebugFile, PlantedLinkIsNotFollowed) {
    ASSERT_TRUE(fs::create_directories(debug_dir()));
    const fs::path victim = base_ / "victim";
    { std::ofstream(victim) << "keep"; }
    fs::resize_file(victim, 1048577);
    fs::create_symlink(victim, debug_file());
    tr_debug_msg("planted\n");
    EXPECT_EQ(fs::file_size(victim), 1048577u);
    EXPECT_EQ(read_file(victim).substr(0, 4), "keep");
}

// Once made, the directory is not made again: messages after its removal
// are dropped without a line.
TEST_F(DebugFile, RemovedDirectoryMakesLaterMessagesVanishSilently) {
    make_tr();
    tr_debug_msg("before\n");
    ASSERT_TRUE(fs::exists(debug_file()));
    fs::remove_all(debug_dir());

    tr_debug_msg("after\n");
    EXPECT_FALSE(fs::exists(debug_dir()));
    EXPECT_TRUE(log_.lines().empty());
}

// A root process must not be led into another user's files: "tr" and
// "tr/debug" are taken only as real directories of this user (or root) that
// nobody else may write to. Each case plants its trap and checks that the
// message is dropped and nothing outside is touched.
class DebugDirTrap : public DebugFile {
protected:
    // A directory only its owner may enter, holding a large file named like
    // ours: a followed link would append to it or empty it.
    fs::path make_secret_dir() {
        const fs::path secret = base_ / "secret";
        fs::create_directory(secret);
        fs::permissions(secret, fs::perms::owner_all);
        {
            std::ofstream(secret / std::to_string(getpid())) << "keep";
        }
        fs::resize_file(secret / std::to_string(getpid()), 1048577);
        return secret;
    }
    void expect_untouched(const fs::path &secret) {
        const fs::path victim = secret / std::to_string(getpid());
        EXPECT_EQ(fs::file_size(victim), 1048577u);
        EXPECT_EQ(read_file(victim).substr(0, 4), "keep");
    }
};

TEST_F(DebugDirTrap, DebugDirectoryThatIsALinkIsRefused) {
    make_tr();
    const fs::path secret = make_secret_dir();
    fs::create_directory_symlink(secret, debug_dir());
    tr_debug_msg("through a link\n");
    expect_untouched(secret);
    EXPECT_TRUE(log_.lines().empty());
}

// A refused "tr" drops the message without a line, on every call: the
// directory failure belongs to a creation that failed, and none was tried.
TEST_F(DebugDirTrap, TrDirectoryThatIsALinkIsRefused) {
    const fs::path secret = make_secret_dir();
    fs::create_directory(secret / "debug");
    fs::permissions(secret / "debug", fs::perms::owner_all);
    fs::create_directory_symlink(secret, tmpdir_ / "tr");
    tr_debug_msg("through a link\n");
    tr_debug_msg("through a link again\n");
    EXPECT_FALSE(fs::exists(secret / "debug" / std::to_string(getpid())));
    expect_untouched(secret);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DebugDirTrap, TrThatIsAFileIsRefusedSilently) {
    { std::ofstream(tmpdir_ / "tr") << "not a directory"; }
    tr_debug_msg("one\n");
    tr_debug_msg("two\n");
    EXPECT_EQ(read_file(tmpdir_ / "tr"), "not a directory");
    EXPECT_TRUE(log_.lines().empty());
}

// An empty TMPDIR names the root: the file is /tr/debug/<pid>. The case runs
// in a child whose root is the test's directory and whose working directory
// is another one, so that a path taken relative to it goes astray.
TEST_F(DebugFile, EmptyTmpdirNamesTheRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change the root directory";
    make_tr();
    ASSERT_TRUE(fs::create_directory(base_ / "elsewhere"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chroot(base_.c_str()) != 0 || chdir("/elsewhere") != 0 || setenv("TMPDIR", "", 1) != 0) _exit(3);
        tr_debug_msg("at the root\n");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not change its root";
    EXPECT_EQ(read_file(base_ / "tr" / "debug" / std::to_string(child)), "at the root\n");
    EXPECT_FALSE(fs::exists(base_ / "elsewhere" / "tr"));
}

TEST_F(DebugDirTrap, GroupOrOtherWritableDirectoriesAreRefused) {
    for (const char *which : {"tr", "debug"}) {
        for (fs::perms extra : {fs::perms::group_write, fs::perms::others_write}) {
            SCOPED_TRACE(std::string(which) + (extra == fs::perms::group_write ? " group" : " others"));
            std::error_code ec;
            fs::remove_all(tmpdir_ / "tr", ec);
            ASSERT_TRUE(fs::create_directories(debug_dir()));
            fs::permissions(tmpdir_ / "tr", fs::perms::owner_all);
            fs::permissions(debug_dir(), fs::perms::owner_all);
            const fs::path loose = std::string(which) == "tr" ? tmpdir_ / "tr" : debug_dir();
            fs::permissions(loose, fs::perms::owner_all | extra);
            tr_debug_msg("loose\n");
            EXPECT_FALSE(fs::exists(debug_file()));

            // The same directories once tightened are used.
            fs::permissions(loose, fs::perms::owner_all);
            tr_debug_msg("tight\n");
            EXPECT_EQ(read_file(debug_file()), "tight\n");
        }
    }
    EXPECT_TRUE(log_.lines().empty());
}

// An unused uid: no account needed, owns nothing else.
constexpr uid_t kOtherUid = 64999;

TEST_F(DebugDirTrap, DirectoriesOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    for (const char *which : {"tr", "debug"}) {
        SCOPED_TRACE(which);
        std::error_code ec;
        fs::remove_all(tmpdir_ / "tr", ec);
        ASSERT_TRUE(fs::create_directories(debug_dir()));
        fs::permissions(tmpdir_ / "tr", fs::perms::owner_all);
        fs::permissions(debug_dir(), fs::perms::owner_all);
        const fs::path foreign = std::string(which) == "tr" ? tmpdir_ / "tr" : debug_dir();
        ASSERT_EQ(chown(foreign.c_str(), kOtherUid, kOtherUid), 0);
        tr_debug_msg("foreign\n");
        EXPECT_FALSE(fs::exists(debug_file()));

        ASSERT_EQ(chown(foreign.c_str(), 0, 0), 0);
        tr_debug_msg("own\n");
        EXPECT_EQ(read_file(debug_file()), "own\n");
    }
    EXPECT_TRUE(log_.lines().empty());
}

// The debug file itself may be emptied only through the descriptor of the
// file we opened: a link in its place leaves the target alone (above), and a
// real file of ours past the cap is emptied.
TEST_F(DebugDirTrap, OwnFilePastTheCapIsEmptiedThroughItsDescriptor) {
    ASSERT_TRUE(fs::create_directories(debug_dir()));
    { std::ofstream(debug_file()) << "old"; }
    fs::resize_file(debug_file(), 1048577);
    const fs::path other = debug_dir() / "other";
    { std::ofstream(other) << "other"; }
    tr_debug_msg("fresh\n");
    EXPECT_EQ(read_file(debug_file()), "fresh\n");
    EXPECT_EQ(read_file(other), "other");
}

}  // namespace
