// The host log's recent-lines copy, $TMPDIR/tr/log/<pid>: what reaches it,
// its owner-only modes, its size bound, and the paths it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "zt_log.h"

namespace {

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t mode_of(const std::string &path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

void log_line(const std::string &text) { printk_syslog_ext(7, "UNKNOW_MODULE", "DEBUG", 2, "%s", text.c_str()); }

// Standard error to /dev/null for the lines the default receiver also prints
// there (ZT_LOG=stderr keeps them off syslog).
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2)) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

class RecentLines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        dir_ = tmp_.path();
        tr_ = dir_ + "/tr";
        log_dir_ = tr_ + "/log";
        file_ = log_dir_ + "/" + std::to_string(getpid());
        ASSERT_EQ(mkdir(tr_.c_str(), 0700), 0);
        setenv("ZT_LOG", "stderr", 1);
    }
    void TearDown() override { unsetenv("ZT_LOG"); }
    // TMPDIR while the test runs; put back, and the directory removed, after.
    trl::test::TempDir tmp_{"trl-recent.", trl::test::TempDir::kBecomeTmpdir};
    std::string dir_, tr_, log_dir_, file_;
};

// Even under a umask that leaves everything open the lines stay the user's.
TEST_F(RecentLines, KeepsEachLineWithOwnerOnlyModes) {
    const mode_t old_mask = umask(0);
    {
        QuietStderr quiet;
        log_line("Client app:\n");
        log_line("\rtime-range entry: office (active)\r\n");
    }
    umask(old_mask);
    EXPECT_EQ(read_file(file_), "Client app:\n\rtime-range entry: office (active)\r\n");
    EXPECT_EQ(mode_of(log_dir_), 0700u);
    EXPECT_EQ(mode_of(file_), 0600u);
}

// A file left by an earlier process of the same pid is emptied and closed to
// others; a log directory opened by hand is closed again.
TEST_F(RecentLines, StartsAfreshInAFileLeftBehind) {
    ASSERT_EQ(mkdir(log_dir_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(log_dir_.c_str(), 0755), 0);
    {
        std::ofstream(file_) << "old line\n";
    }
    ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
    {
        QuietStderr quiet;
        log_line("new line\n");
    }
    EXPECT_EQ(read_file(file_), "new line\n");
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(mode_of(log_dir_), 0700u);
}

TEST_F(RecentLines, StaysWithinItsCapAndKeepsTheNewestLines) {
    const std::string line(999, 'x');
    QuietStderr quiet;
    off_t previous = 0;
    bool emptied = false;
    for (int i = 0; i < 3 * ZT_LOG_RECENT_CAP / 1000; ++i) {
        const std::string text = std::to_string(i % 10) + line + "\n";
        log_line(text);
        struct stat st{};
        ASSERT_EQ(stat(file_.c_str(), &st), 0);
        ASSERT_LE(st.st_size, ZT_LOG_RECENT_CAP) << "after line " << i;
        if (st.st_size < previous) emptied = true;
        previous = st.st_size;
        // Whole lines only, the newest one last.
        ASSERT_EQ(st.st_size % 1001, 0) << "after line " << i;
    }
    EXPECT_TRUE(emptied);
    const std::string kept = read_file(file_);
    const std::string last = std::to_string((3 * ZT_LOG_RECENT_CAP / 1000 - 1) % 10) + line + "\n";
    EXPECT_EQ(kept.substr(kept.size() - last.size()), last);
}

std::string numbered_line(int i) {
    char head[16];
    std::snprintf(head, sizeof head, "line %05d ", i);
    return head + std::string(999 - std::strlen(head), 'x') + "\n";
}

// At the cap the file is renamed to <pid>.1 and begun anew: a reader that
// holds it open reads the old one to its end, then the new one, and has
// every line, in order, none twice.
TEST_F(RecentLines, AFullFileIsRenamedSoAReaderLosesNoLine) {
    QuietStderr quiet;
    log_line("first\n");
    const int held = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct stat before{};
    ASSERT_EQ(fstat(held, &before), 0);
    std::string all = "first\n";
    const int lines = ZT_LOG_RECENT_CAP / 1000 + 10;
    for (int i = 0; i < lines; ++i) {
        log_line(numbered_line(i));
        all += numbered_line(i);
    }
    std::string old;
    char buf[65536];
    for (ssize_t n; (n = read(held, buf, sizeof buf)) > 0;) old.append(buf, static_cast<std::size_t>(n));
    close(held);
    const std::string fresh = read_file(file_);
    EXPECT_EQ(old + fresh, all);
    EXPECT_EQ(fresh, numbered_line(lines - 10) + numbered_line(lines - 9) + numbered_line(lines - 8) +
                         numbered_line(lines - 7) + numbered_line(lines - 6) + numbered_line(lines - 5) +
                         numbered_line(lines - 4) + numbered_line(lines - 3) + numbered_line(lines - 2) +
                         numbered_line(lines - 1));
    struct stat renamed{};
    ASSERT_EQ(lstat((file_ + ".1").c_str(), &renamed), 0);
    EXPECT_EQ(renamed.st_ino, before.st_ino);
    EXPECT_EQ(renamed.st_mode & 07777, 0600u);
    EXPECT_LE(old.size(), static_cast<std::size_t>(ZT_LOG_RECENT_CAP));
}

// Where the rename cannot be done (a directory holds the name), the file is
// emptied instead and stays within its cap.
TEST_F(RecentLines, WithoutARenameAFullFileIsEmptied) {
    QuietStderr quiet;
    log_line("first\n");
    ASSERT_EQ(mkdir((file_ + ".1").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((file_ + ".1/in").c_str(), 0700), 0);
    for (int i = 0; i < ZT_LOG_RECENT_CAP / 1000 + 10; ++i) log_line(numbered_line(i));
    const std::string kept = read_file(file_);
    EXPECT_EQ(kept.size(), 10u * 1000u);
    EXPECT_EQ(kept.substr(0, 1000), numbered_line(ZT_LOG_RECENT_CAP / 1000));
    EXPECT_EQ(mode_of(file_ + ".1") & 0777, 0700u) << "left as it was";
}

// A line longer than the cap is cut to it rather than growing the file.
TEST_F(RecentLines, ALineLongerThanTheCapIsCut) {
    {
        QuietStderr quiet;
        log_line(std::string(ZT_LOG_RECENT_CAP + 5000, 'y') + "\n");
    }
    EXPECT_EQ(read_file(file_), std::string(ZT_LOG_RECENT_CAP, 'y'));
}

// A link anywhere on the way, a directory others may write to, or a file
// with a second name: nothing is written through it.
TEST_F(RecentLines, RefusesLinksAndDirectoriesOthersMayWrite) {
    struct Case {
        const char *what;
        void (*plant)(const std::string &dir, const std::string &target);
    } cases[] = {
        {"the file is a symbolic link",
         [](const std::string &dir, const std::string &target) {
             mkdir((dir + "/tr/log").c_str(), 0700);
             symlink(target.c_str(), (dir + "/tr/log/" + std::to_string(getpid())).c_str());
         }},
        {"the file has a second name",
         [](const std::string &dir, const std::string &target) {
             mkdir((dir + "/tr/log").c_str(), 0700);
             link(target.c_str(), (dir + "/tr/log/" + std::to_string(getpid())).c_str());
         }},
        {"the log directory is a symbolic link",
         [](const std::string &dir, const std::string &) {
             mkdir((dir + "/elsewhere").c_str(), 0700);
             symlink((dir + "/elsewhere").c_str(), (dir + "/tr/log").c_str());
         }},
        {"the log directory is writable by others",
         [](const std::string &dir, const std::string &) {
             mkdir((dir + "/tr/log").c_str(), 0700);
             chmod((dir + "/tr/log").c_str(), 0777);
         }},
        {"tr is writable by others",
         [](const std::string &dir, const std::string &) { chmod((dir + "/tr").c_str(), 0777); }},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case under a TMPDIR of its own, as the copy is kept per TMPDIR.
        const std::string dir = dir_ + "/case" + std::to_string(round++);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/tr").c_str(), 0700), 0);
        const std::string target = dir + "/target";
        {
            std::ofstream(target) << "keep\n";
        }
        c.plant(dir, target);
        setenv("TMPDIR", dir.c_str(), 1);
        {
            QuietStderr quiet;
            log_line("a line\n");
        }
        EXPECT_EQ(read_file(target), "keep\n");
        EXPECT_EQ(read_file(dir + "/elsewhere/" + std::to_string(getpid())), "");
        EXPECT_EQ(read_file(dir + "/tr/log/" + std::to_string(getpid())),
                  std::string(c.what).find("file") != std::string::npos ? "keep\n" : "");
    }
}

// Lines routed elsewhere are not copied: ZT_LOG=off, or a receiver of the
// program's own.
TEST_F(RecentLines, OnlyLinesOfTheDefaultReceiverAreCopied) {
    setenv("ZT_LOG", "off", 1);
    log_line("dropped\n");
    zt_log_set_sink([](void *, int, const char *, const char *, int, const char *) {}, nullptr);
    setenv("ZT_LOG", "stderr", 1);
    log_line("taken by the program\n");
    zt_log_set_sink(nullptr, nullptr);
    {
        QuietStderr quiet;
        log_line("kept\n");
    }
    EXPECT_EQ(read_file(file_), "kept\n");
}

// A forked child writes its own file, not through the descriptor it
// inherited into its parent's.
TEST_F(RecentLines, AForkedChildKeepsItsOwnFile) {
    QuietStderr quiet;
    log_line("parent before\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        log_line("child\n");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    log_line("parent after\n");
    EXPECT_EQ(read_file(file_), "parent before\nparent after\n");
    EXPECT_EQ(read_file(log_dir_ + "/" + std::to_string(child)), "child\n");
}

}  // namespace
