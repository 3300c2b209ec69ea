// trctl's command line as a script sees it: one table of exit codes for
// every command through each of its outcomes (against a real trserv where a
// server is involved), standard input for every command that reads a
// schedule file, options before or after the command and as --opt=value,
// one date form everywhere, {"error": ...} on stdout under --json, and usage
// errors that name what is wrong (trctl's and trserv's).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "tool_run.h"
#include "trserv_fixture.h"

using trl::test::SplitRun;
using trl::test::TempDir;

namespace {

// The exit codes of trctl(1), the same for every command.
constexpr int kSuccess = 0;     // eval: inside
constexpr int kNegative = 1;    // eval: outside; a check, reload, show or debug that failed
constexpr int kUsage = 2;       // bad usage, every command
constexpr int kNoRange = 3;     // the range is not in the file, or not served
constexpr int kFileError = 4;   // the schedule file cannot be read or loaded
constexpr int kNoServer = 5;    // no answer from trserv

// Runs `tool args` through the shell (killed after 20 s), with `input` as
// standard input, and keeps stdout and stderr apart.
SplitRun run(const TempDir &dir, const std::string &tool, const std::string &args, const std::string &input = "") {
    return trl::test::run_split(dir.path(), "env TZ=UTC " + tool + " " + args, input);
}

constexpr const char kSchedule[] =
    "time-range office\n"
    "  periodic weekdays 08:00 to 17:30\n"
    "time-range night\n"
    "  periodic daily 22:00 to 06:00\n";

// What trctl says when no server listens in the directory TMPDIR names.
constexpr const char kCannotConnect[] =
    "cannot connect to @DIR/tr/.trctl: no server listens there (No such file or directory; the directory came from "
    "TMPDIR)";
constexpr const char kWhereTrservListens[] =
    "trserv listens under the TMPDIR or --dir it runs with (the service: /run/trl/tr/.trctl); see 'systemctl status "
    "trserv', or name the server's directory with --dir DIR";
constexpr const char kBad[] = "time-range a\n  periodic funday 08:00 to 09:00\n";

class TrctlCli : public trl::test::TrservFixture {
protected:
    TrctlCli() : TrservFixture(kSchedule) {}
    void SetUp() override {
        TrservFixture::SetUp();
        dir.write("bad", kBad);
    }
    SplitRun trctl(const std::string &args, const std::string &input = "") const {
        return run(dir, TRCTL_PATH, args, input);
    }
    SplitRun trserv(const std::string &args) const { return run(dir, TRSERV_PATH, args); }
    const std::string bad = dir.path() + "/bad";
    const std::string missing = dir.path() + "/missing";
};

// One outcome of one command: its arguments (@FILE, @BAD and @MISSING stand for
// the paths), standard input, and what it must print and exit with. `out`
// or `err` ending in "..." is a prefix; `err` empty means nothing on stderr.
struct Case {
    Case(std::string a, int s, std::string o, std::string e, std::string i = "")
        : args(std::move(a)), status(s), out(std::move(o)), err(std::move(e)), input(std::move(i)) {}
    std::string args;
    int status;
    std::string out;
    std::string err;
    std::string input;
};

std::string replaced(std::string s, const std::string &from, const std::string &to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// `want` ending in "..." is a prefix of `got`, else all of it.
void expect_text(const std::string &got, const std::string &want, const std::string &what) {
    if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(got.rfind(want.substr(0, want.size() - 3), 0), 0u) << what << ": " << got;
    } else {
        EXPECT_EQ(got, want) << what;
    }
}

void expect_case(const Case &c, const std::function<SplitRun(const std::string &, const std::string &)> &tool,
                 const std::function<std::string(const std::string &)> &paths) {
    const std::string args = paths(c.args);
    const SplitRun r = tool(args, c.input);
    EXPECT_EQ(r.status, c.status) << args << "\nstdout: " << r.out << "\nstderr: " << r.err;
    const std::string out = paths(c.out), err = paths(c.err);
    expect_text(r.out, out, args + " (stdout)");
    expect_text(r.err, err, args + " (stderr)");
}

const std::string kEvalUsage = "usage: trctl eval [--json] FILE NAME [YYYY-MM-DD HH:MM]\n";
const std::string kWeekUsage = "usage: trctl week FILE NAME [YYYY-MM-DD]\n";
const std::string kNextUsage = "usage: trctl next [--json] FILE NAME [COUNT] [--from 'YYYY-MM-DD HH:MM']\n";
const std::string kMissingText = "@MISSING: cannot read: No such file or directory";
const std::string kBadText =
    "@BAD:2: unknown day 'funday' (did you mean 'Sunday'?): write 'periodic DAYS HH:MM to HH:MM' or 'periodic DAY HH:MM to DAY HH:MM'";

// The commands on a schedule file, each through each outcome. 4 January
// 2027 is a Monday.
TEST_F(TrctlCli, FileCommandsExitWithOneCodePerOutcome) {
    const Case cases[] = {
        // eval: 0 inside, 1 outside, 2 usage, 3 unknown range, 4 file error.
        {"eval @FILE office 2027-01-04 08:00", kSuccess, "office at 2027-01-04 08:00 UTC (+0000), TZ=UTC: inside\n", ""},
        {"eval @FILE office 2027-01-04 18:00", kNegative, "office at 2027-01-04 18:00 UTC (+0000), TZ=UTC: outside\n",
         ""},
        {"eval @FILE", kUsage, "", "trctl: missing NAME for eval\n" + kEvalUsage},
        {"eval @FILE office 2027-13-01 08:00", kUsage, "", "trctl: expected a date and time as YYYY-MM-DD HH:MM\n"},
        {"eval @FILE nothing 2027-01-04 08:00", kNoRange, "", "trctl: @FILE has no time range 'nothing'\n"},
        {"eval @MISSING office 2027-01-04 08:00", kFileError, "", "trctl: " + kMissingText + "\n"},
        {"eval @BAD a 2027-01-04 08:00", kFileError, "", "trctl: " + kBadText + "\n"},
        {"eval - office 2027-01-04 08:00", kSuccess, "office at 2027-01-04 08:00 UTC (+0000), TZ=UTC: inside\n", "",
         kSchedule},
        {"eval - nothing 2027-01-04 08:00", kNoRange, "", "trctl: <stdin> has no time range 'nothing'\n", kSchedule},
        {"eval - a 2027-01-04 08:00", kFileError, "", "trctl: " + replaced(kBadText, "@BAD", "<stdin>") + "\n", kBad},
        // week: 0 drawn, 2 usage, 3 unknown range, 4 file error.
        {"week @FILE night 2027-01-06", kSuccess, "time range night, week of Monday 2027-01-04...", ""},
        {"week - night 2027-01-06", kSuccess, "time range night, week of Monday 2027-01-04...", "", kSchedule},
        {"week @FILE night 2027-01-06 extra", kUsage, "", "trctl: unexpected argument 'extra' for week\n" + kWeekUsage},
        {"week @FILE night 06.01.2027", kUsage, "", "trctl: expected a date as YYYY-MM-DD\n"},
        {"week @FILE nothing", kNoRange, "", "trctl: @FILE has no time range 'nothing'\n"},
        {"week @MISSING night", kFileError, "", "trctl: " + kMissingText + "\n"},
        {"week @BAD a", kFileError, "", "trctl: " + kBadText + "\n"},
        // next: 0 listed, 2 usage, 3 unknown range, 4 file error.
        {"next @FILE office 1 --from '2027-01-04 12:00'", kSuccess,
         "office from 2027-01-04 12:00 UTC (+0000), TZ=UTC: inside\n  2027-01-04 17:31 UTC (+0000)  outside\n", ""},
        {"next - office 1 --from '2027-01-04 12:00'", kSuccess,
         "office from 2027-01-04 12:00 UTC (+0000), TZ=UTC: inside\n  2027-01-04 17:31 UTC (+0000)  outside\n", "",
         kSchedule},
        {"next @FILE", kUsage, "", "trctl: missing NAME for next\n" + kNextUsage},
        {"next @FILE office --from 12:00", kUsage, "", "trctl: expected --from 'YYYY-MM-DD HH:MM'\n"},
        {"next @FILE nothing", kNoRange, "", "trctl: @FILE has no time range 'nothing'\n"},
        {"next @MISSING office", kFileError, "", "trctl: " + kMissingText + "\n"},
        {"next @BAD a", kFileError, "", "trctl: " + kBadText + "\n"},
        // check: 0 good, 1 bad or unreadable (the check failed), 2 usage.
        {"check @FILE", kSuccess, "@FILE: ok, 2 time ranges, 3 periods\n", ""},
        {"check -", kSuccess, "<stdin>: ok, 2 time ranges, 3 periods\n", "", kSchedule},
        {"check @BAD", kNegative, "", "trctl: " + kBadText + "\ntrctl: @BAD: 1 error\n"},
        {"check @MISSING", kNegative, "", "trctl: " + kMissingText + "\n"},
        {"check", kUsage, "", "trctl: missing FILE for check\nusage: trctl check [--strict] FILE|-\n"},
        {"check @FILE @FILE", kUsage, "", "trctl: unexpected argument '@FILE' for check\nusage: trctl check [--strict] FILE|-\n"},
    };
    for (const Case &c : cases) {
        expect_case(
            c, [this](const std::string &a, const std::string &in) { return trctl(a, in); },
            [this](std::string s) {
                s = replaced(s, "@MISSING", missing);
                s = replaced(s, "@BAD", bad);
                return replaced(s, "@FILE", file);
            });
    }
}

// The commands through the server, each through each outcome: first with
// no server, then against a real one.
TEST_F(TrctlCli, ServerCommandsExitWithOneCodePerOutcome) {
    const std::string cannot = "trctl: " + std::string(kCannotConnect) + "\ntrctl: " + kWhereTrservListens + "\n";
    auto paths = [this](std::string s) {
        s = replaced(s, "@DIR", dir.path());
        s = replaced(s, "@PID", std::to_string(getpid()));
        return replaced(s, "@FILE", file);
    };
    auto tool = [this](const std::string &a, const std::string &in) { return trctl(a, in); };
    const Case no_server[] = {
        {"clients", kNoServer, "", cannot},
        {"ranges", kNoServer, "", cannot},
        {"ranges night", kNoServer, "", cannot},
        {"show app table", kNoServer, "", cannot},
        {"debug app msg on", kNoServer, "", cannot},
        {"reload", kNoServer, "", cannot},
        // Usage is told before any connection is tried.
        {"clients extra", kUsage, "", "trctl: unexpected argument 'extra' for clients\nusage: trctl clients [--json]\n"},
        {"reload now", kUsage, "", "trctl: unexpected argument 'now' for reload\nusage: trctl reload\n"},
    };
    for (const Case &c : no_server) expect_case(c, tool, paths);

    ASSERT_TRUE(server.start()) << server.log();
    auto app = client("app");
    ASSERT_EQ(bind(*app, "office", 4).size(), 4u);
    const std::string show_usage = "usage: trctl show CLIENT table|stat\n";
    const std::string debug_usage = "usage: trctl debug CLIENT msg|detail|both on|off\n";
    const Case with_server[] = {
        {"clients", kSuccess, "ok: 1 client\npid @PID name app flags 0 bindings 1: office\n", ""},
        {"ranges night", kSuccess, "# served from @FILE: time range night (1 of 2 time ranges)\n...", ""},
        {"ranges nothing", kNoRange, "", "trctl: fail: no time range 'nothing' is served\n"},
        {"ranges night office", kUsage, "",
         "trctl: unexpected argument 'office' for ranges\nusage: trctl ranges [--json] [NAME]\n"},
        // The raw client keeps no copy of its log: trctl says where the show went.
        {"show app table", kSuccess, "ok: sent show to #1 app (pid @PID)\n", "trctl: pid @PID's show went to ..."},
        {"show nobody table", kNegative, "", "trctl: fail: no client with the name or pid 'nobody'\n"},
        {"show app", kUsage, "", "trctl: missing table|stat for show\n" + show_usage},
        {"show app tables", kUsage, "", "trctl: show takes table or stat, not 'tables'\n" + show_usage},
        {"debug app msg on", kSuccess, "ok: sent debug to #1 app (pid @PID)\n", ""},
        {"debug nobody msg on", kNegative, "", "trctl: fail: no client with the name or pid 'nobody'\n"},
        {"debug app all on", kUsage, "", "trctl: debug takes msg, detail or both, not 'all'\n" + debug_usage},
        {"debug app msg maybe", kUsage, "", "trctl: debug takes on or off, not 'maybe'\n" + debug_usage},
        {"debug app msg", kUsage, "", "trctl: missing on|off for debug\n" + debug_usage},
        {"reload", kSuccess, "ok: ...", ""},
    };
    for (const Case &c : with_server) expect_case(c, tool, paths);

    // A refused reload is a failure of what was asked; the old schedule stays.
    dir.write("schedule", "time-range office\n  periodic mon 08:00\n");
    const SplitRun r = trctl("reload");
    EXPECT_EQ(r.status, kNegative) << r.err;
    EXPECT_EQ(r.err.rfind("trctl: fail: " + file + ":2: expected 'to' after the start time", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

// ranges NAME heads its output with what it prints; ranges alone as before.
TEST_F(TrctlCli, RangesHeadsItsOutputWithWhatItPrints) {
    ASSERT_TRUE(server.start()) << server.log();
    SplitRun r = trctl("ranges night");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "# served from " + file + ": time range night (1 of 2 time ranges)\n"
                     "time-range night\n  periodic daily 22:00 to 06:00\n# bound by: no client\n");
    // What it prints still reads back as a schedule file.
    dir.write("printed", r.out);
    EXPECT_EQ(trctl("check " + dir.path() + "/printed").out, dir.path() + "/printed: ok, 1 time range, 2 periods\n");
    r = trctl("ranges");
    EXPECT_EQ(r.out.rfind("# served from " + file + ": 2 time ranges\ntime-range office\n", 0), 0u) << r.out;
}

// Options go before the command as well as after it, as --opt=value as
// well as --opt value; a date and time is one word or two in eval and in
// next --from alike.
TEST_F(TrctlCli, OptionsAndDatesReadAlikeEverywhere) {
    ASSERT_TRUE(server.start()) << server.log();
    const SplitRun after = trctl("clients --json");
    ASSERT_EQ(after.status, 0) << after.err;
    const SplitRun before = trctl("--json clients");
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, after.out);
    EXPECT_EQ(trctl("--json ranges night").out, trctl("ranges --json night").out);

    const std::string eval_out = "office at 2027-01-04 08:00 UTC (+0000), TZ=UTC: inside\n";
    for (const char *moment : {"2027-01-04 08:00", "'2027-01-04 08:00'"}) {
        const SplitRun r = trctl("eval " + file + " office " + moment);
        EXPECT_EQ(r.status, 0) << moment << ": " << r.err;
        EXPECT_EQ(r.out, eval_out) << moment;
    }
    const std::string next_out =
        "office from 2027-01-04 12:00 UTC (+0000), TZ=UTC: inside\n  2027-01-04 17:31 UTC (+0000)  outside\n";
    for (const std::string from : {"--from '2027-01-04 12:00'", "--from 2027-01-04 12:00", "--from='2027-01-04 12:00'",
                                    "--from=2027-01-04 12:00"}) {
        for (const std::string &args : {"next " + file + " office 1 " + from, "next " + from + " " + file + " office 1",
                                        from + " next " + file + " office 1"}) {
            const SplitRun r = trctl(args);
            EXPECT_EQ(r.status, 0) << args << ": " << r.err;
            EXPECT_EQ(r.out, next_out) << args;
        }
    }
    // The JSON answers read the same whichever spelling.
    EXPECT_EQ(trctl("--json eval " + file + " office '2027-01-04 08:00'").out,
              trctl("eval " + file + " office 2027-01-04 08:00 --json").out);

    const Case refused[] = {
        {"--json=yes clients", kUsage, "", "trctl: --json takes no value\nusage: trctl clients [--json]\n"},
        {"next @FILE office --from", kUsage, "", "trctl: --from needs a value\n" + kNextUsage},
        {"next @FILE office --from '2027-01-04 12:00' --from '2027-01-05 12:00'", kUsage, "",
         "trctl: --from is given twice\n" + kNextUsage},
        {"--from '2027-01-04 12:00' eval @FILE office", kUsage, "", "trctl: unknown option --from for eval\n" + kEvalUsage},
        {"eval @FILE office 2027-01-04", kUsage, "",
         "trctl: expected a date and time as YYYY-MM-DD HH:MM: the time is missing after '2027-01-04'\n"},
    };
    for (const Case &c : refused) {
        const std::string args = replaced(c.args, "@FILE", file);
        const SplitRun r = trctl(args);
        EXPECT_EQ(r.status, c.status) << args << ": " << r.err;
        EXPECT_EQ(r.err, replaced(c.err, "@FILE", file)) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    // "--" ends the options: what follows is a word, "-" standard input.
    const SplitRun r = trctl("check -- -", kSchedule);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<stdin>: ok, 2 time ranges, 3 periods\n");
    // --help and --version before the command as well.
    EXPECT_EQ(trctl("--help eval").out, trctl("eval --help").out);
    EXPECT_EQ(trctl("--help eval").out.rfind(kEvalUsage, 0), 0u);
    EXPECT_EQ(trctl("--version").out.rfind("trctl ", 0), 0u);
}

// Under --json an error prints {"error": "..."} on stdout as well as the
// text on stderr, with the same exit code; the text escaped as JSON.
TEST_F(TrctlCli, JsonErrorsPrintAnErrorObjectOnStdout) {
    struct JsonCase {
        std::string args;
        int status;
        std::string error;   // the text, as on stderr after "trctl: "
        bool usage;          // stderr has the command's usage after it
    } cases[] = {
        {"eval --json @MISSING office 2027-01-04 08:00", kFileError, kMissingText, false},
        {"eval --json @FILE 'a\"b' 2027-01-04 08:00", kNoRange, "@FILE has no time range 'a\"b'", false},
        {"eval --json @FILE", kUsage, "missing NAME for eval", true},
        {"next --json @FILE office --from nonsense", kUsage, "expected --from 'YYYY-MM-DD HH:MM'", false},
        {"--json next @BAD a", kFileError, kBadText, false},
        {"--json week @FILE night", kUsage, "unknown option --json for week", true},
        {"--json", kUsage, "no command given", true},
        {"--json --frob", kUsage, "unknown option --frob, and no command given", true},
        {"--json frobnicate", kUsage, "unknown command 'frobnicate'", true},
        {"clients --json", kNoServer, std::string(kCannotConnect) + "\n" + kWhereTrservListens, false},
        {"--json ranges night", kNoServer, std::string(kCannotConnect) + "\n" + kWhereTrservListens, false},
    };
    auto paths = [this](std::string s) {
        s = replaced(s, "@MISSING", missing);
        s = replaced(s, "@BAD", bad);
        s = replaced(s, "@DIR", dir.path());
        return replaced(s, "@FILE", file);
    };
    auto json_text = [](const std::string &s) { return replaced(replaced(s, "\"", "\\\""), "\n", "\\u000a"); };
    for (const JsonCase &c : cases) {
        const std::string args = paths(c.args), error = paths(c.error);
        const SplitRun r = trctl(args);
        EXPECT_EQ(r.status, c.status) << args << ": " << r.err;
        EXPECT_EQ(r.out, "{\"error\": \"" + json_text(error) + "\"}\n") << args;
        // Each line of the text on stderr under the program's name.
        const std::string said = "trctl: " + replaced(error, "\n", "\ntrctl: ") + "\n";
        EXPECT_EQ(r.err.rfind(said, 0), 0u) << args << ": " << r.err;
        if (!c.usage) {
            EXPECT_EQ(r.err, said) << args;
        }
    }
    // A server's negative answer too; an answer that is no error stays as it was.
    ASSERT_TRUE(server.start()) << server.log();
    SplitRun r = trctl("ranges --json nothing");
    EXPECT_EQ(r.status, kNoRange);
    EXPECT_EQ(r.out, "{\"error\": \"fail: no time range 'nothing' is served\"}\n");
    EXPECT_EQ(r.err, "trctl: fail: no time range 'nothing' is served\n");
    r = trctl("eval --json " + file + " office 2027-01-04 18:00");
    EXPECT_EQ(r.status, kNegative);
    EXPECT_EQ(r.out.rfind("{\"range\": \"office\"", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    // A multi-line error is one JSON string.
    dir.write("two", "bogus\nworse\n");
    r = trctl("eval --json " + dir.path() + "/two a 2027-01-04 08:00");
    EXPECT_EQ(r.status, kFileError);
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

// The help lists the exit codes, the same table for every command.
TEST_F(TrctlCli, HelpListsTheExitCodes) {
    const SplitRun r = trctl("--help");
    ASSERT_EQ(r.status, 0);
    for (const char *line : {"Exit status, the same for every command:\n", "\n  0  success", "\n  1  ",
                             "\n  2  bad usage", "\n  3  unknown range", "\n  4  ", "\n  5  "}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in:\n" << r.out;
    }
    // A bare trctl says what is wrong, then the whole usage.
    const SplitRun bare = trctl("");
    EXPECT_EQ(bare.status, kUsage);
    EXPECT_EQ(bare.err, "trctl: no command given\n" + r.out);
}

// trserv's usage errors say what is wrong before the usage.
TEST_F(TrctlCli, TrservUsageErrorsNameWhatIsWrong) {
    const Case cases[] = {
        {"", kUsage, "", "trserv: no SCHEDULE_FILE given\nusage: trserv ..."},
        {"a b", kUsage, "", "trserv: one SCHEDULE_FILE expected, not 2 words ('a', 'b')\nusage: trserv ..."},
        {"--check", kUsage, "", "trserv: --check needs a SCHEDULE_FILE\nusage: trserv --check SCHEDULE_FILE\n"},
        {"--check a b", kUsage, "",
         "trserv: --check takes one SCHEDULE_FILE, not 2 words ('a', 'b')\nusage: trserv --check SCHEDULE_FILE\n"},
        {"@FILE --syslog", kUsage, "", "trserv: options go before SCHEDULE_FILE: '--syslog' comes after '@FILE'\nusage: trserv ..."},
        {"--syslog=yes @FILE", kUsage, "", "trserv: --syslog takes no value\nusage: trserv ..."},
        {"--queue-limit=4096 --queue-total=8192 --check @FILE", kSuccess, "trserv: @FILE: ok, 2 time ranges\n", ""},
        {"--queue-limit=100 @FILE", kUsage, "",
         "trserv: --queue-limit takes a byte count from 4096 to 18446744073709551615, not '100'\n"},
    };
    for (const Case &c : cases) {
        const std::string args = replaced(c.args, "@FILE", file);
        const std::string err = replaced(c.err, "@FILE", file);
        const SplitRun r = trserv(args);
        EXPECT_EQ(r.status, c.status) << args << ": " << r.err;
        EXPECT_EQ(r.out, replaced(c.out, "@FILE", file)) << args;
        if (err.size() > 3 && err.compare(err.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(r.err.rfind(err.substr(0, err.size() - 3), 0), 0u) << args << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, err) << args;
        }
    }
}

}  // namespace
