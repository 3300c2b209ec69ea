// trctl's bash completion, sourced into a real bash: the words it offers
// (COMPREPLY) for commands, each command's options and fixed words, client
// names and pids from a real trserv, served range names, and the range
// names of a FILE argument.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "trserv_fixture.h"

using trl::test::RawClient;

namespace {

constexpr const char kSchedule[] =
    "time-range office\n  periodic weekdays 08:00 to 17:30\n"
    "time-range night\n  periodic daily 22:00 to 06:00\n"
    "time-range offsite\n  periodic Friday 13:00 to 17:00\n";

class TrctlCompletion : public trl::test::TrservFixture {
protected:
    TrctlCompletion() : TrservFixture(kSchedule) {}

    // The completion of the last of `words` (the words after "trctl"; the
    // last one is the word being typed, "" for a new one), as a set.
    std::set<std::string> complete(const std::vector<std::string> &words) {
        std::string script = "set -u\nsource '" TRCTL_COMPLETION "'\nCOMP_WORDS=('" TRCTL_PATH "'";
        for (const std::string &w : words) script += " '" + w + "'";
        script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
                  "\n_trctl\n[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        dir.write("complete.sh", script);
        FILE *p = popen(("cd '" + dir.path() + "' && bash --norc --noprofile complete.sh 2>&1").c_str(), "r");
        std::set<std::string> out;
        if (p == nullptr) return out;
        char line[512];
        while (std::fgets(line, sizeof line, p) != nullptr) {
            std::string l = line;
            if (!l.empty() && l.back() == '\n') l.pop_back();
            out.insert(l);
        }
        const int st = pclose(p);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << script;
        return out;
    }
};

using Words = std::set<std::string>;

TEST_F(TrctlCompletion, CommandsOptionsAndFixedWords) {
    struct Case {
        std::vector<std::string> words;
        Words expected;
    } cases[] = {
        {{""}, {"clients", "ranges", "show", "debug", "reload", "check", "eval", "week", "next", "diff", "explain",
                "doctor", "--dir", "--help", "--version"}},
        {{"c"}, {"clients", "check"}},
        {{"re"}, {"reload"}},
        {{"d"}, {"debug", "diff", "doctor"}},
        {{"--"}, {"--dir", "--help", "--version"}},
        {{"x"}, {}},
        {{"check", "--"}, {"--dir", "--help", "--strict"}},
        {{"check", "-"}, {"-", "--dir", "--help", "--strict"}},
        {{"eval", "-", "-"}, {"--dir", "--help", "--json"}},
        {{"clients", "-"}, {"--dir", "--help", "--json"}},
        {{"next", "--"}, {"--dir", "--help", "--json", "--from"}},
        {{"week", "--"}, {"--dir", "--help"}},
        {{"diff", "--"}, {"--dir", "--help", "--json", "--server"}},
        {{"explain", "--j"}, {"--json"}},
        {{"doctor", "--"}, {"--dir", "--help", "--user"}},
        {{"doctor", "--user", "roo"}, {"root"}},
        {{"--dir", "/nowhere-at-all", "cl"}, {"clients"}},
        {{"diff", "--server", "a.sched", ""}, {}},
        {{"show", "demo", ""}, {"table", "stat"}},
        {{"debug", "demo", "d"}, {"detail"}},
        {{"debug", "demo", "msg", "o"}, {"on", "off"}},
        {{"debug", "demo", "msg", "on", ""}, {}},
        {{"next", "--from", ""}, {}},
        {{"reload", ""}, {}},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &w : c.words) shown += " '" + w + "'";
        EXPECT_EQ(complete(c.words), c.expected) << "trctl" << shown;
    }
}

// Client names and pids from the server, range names from the server and
// from the FILE argument; files for FILE.
TEST_F(TrctlCompletion, NamesFromTheServerAndFromTheFile) {
    start();
    const std::unique_ptr<RawClient> a = client("demo"), b = client("dialer", 77);
    ASSERT_NE(server.control("clients").find("name dialer"), std::string::npos);
    const std::string me = std::to_string(getpid());
    EXPECT_EQ(complete({"show", ""}), (Words{"demo", "dialer", me}));
    EXPECT_EQ(complete({"debug", "di"}), (Words{"dialer"}));
    EXPECT_EQ(complete({"ranges", "of"}), (Words{"office", "offsite"}));
    EXPECT_EQ(complete({"ranges", "--json", "n"}), (Words{"night"}));

    dir.write("other.sched", "# comment\ntime-range lunch # noon\n  periodic daily 12:00 to 13:00\n"
                             "  time-range  late\n");
    EXPECT_EQ(complete({"eval", "other.sched", ""}), (Words{"lunch", "late"}));
    EXPECT_EQ(complete({"week", file, "n"}), (Words{"night"}));
    EXPECT_EQ(complete({"next", "--json", file, "o"}), (Words{"office", "offsite"}));
    EXPECT_EQ(complete({"explain", file, "n"}), (Words{"night"}));
    EXPECT_EQ(complete({"explain", "--server", "of"}), (Words{"office", "offsite"}));
    EXPECT_EQ(complete({"explain", "--server", "office", ""}), Words{});
    EXPECT_EQ(complete({"eval", "missing.sched", ""}), Words{});
    EXPECT_EQ(complete({"check", "oth"}), (Words{"other.sched"}));

    // Without a server: nothing to offer, and no error shown.
    server.stop();
    EXPECT_EQ(complete({"show", ""}), Words{});
}

}  // namespace
