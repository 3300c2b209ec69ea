// Manual stress tool (not part of ctest): does a running, healthy trserv ever
// make the library answer wrongly? Each scenario starts a real trserv on a
// private directory, the library in a process of its own (trl_init, its loop
// on a thread, question threads), loads it, and counts what an application
// would have seen:
//
//   1  8 threads binding and unbinding at full speed (15 s)
//   2  the same with a busy loop on every core (15 s)
//   3  1 thread binding and unbinding at full speed (10 s)
//   4  500 ranges x 100 periods, 10 reloads that replace every period but
//      change no answer
//   5  200 SIGHUPs, the file flipping between two such schedules
//   6  30 reloads that change every period of a watched range, not its answer
//   7  a watched range that is inside, at each of 5 starts of the library
//   8  trserv killed with SIGKILL and started again, 20 times
//
//   trl_answer_stress [--scenario N] [--seconds S] [--trserv PATH]
//
// --seconds gives scenarios 1 and 2 their length (default 15; scenario 3
// runs two thirds of it); the counts of reloads, signals and starts stay.
// PATH defaults to the trserv of this build tree.
//
// Questions ask about a fixed moment (Wednesday 6 January 2027, 10:00 local),
// so no answer changes at a minute boundary during a run; watches follow the
// present, so the watched range is inside all week in every version. The
// true answers come from the schedule files through the loader trctl uses.
// Prints one table and exits 0: it measures, it does not judge. Columns:
//   wrong      answers 0 or 1 that differ from the schedule's
//   unknown    answers 2 of names bound for good, after their first answer
//              (a name just bound or unbound may rightly answer 2)
//   false cb   watch callbacks of another answer than inside once the watch
//              had settled; in 7 all but one 0 per start, after the
//              leading unknowns of a watch that has no answer yet
//   reconn     connections of the library beyond one per start of it and of
//              the server (counted from the server's log)
//   failed/binds  of the binding threads, which try again at once: while the
//              connection is down the failures pile up at full speed
//   longest q  the longest single question
// and below the table, per scenario, who ended the connections and when the
// client had every binding back.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "stress_support.h"
#include "schedule.h"
#include "schedule_store.h"
#include "trserv_harness.h"

using trl::test::ServerProcess;
using trl::test::TempDir;
using trl::test::wait_until;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kQuestionThreads = 2;
constexpr int kSetupMs = 30000;
constexpr const char *kClientName = "answer-stress";

struct Options {
    int scenario = 0;   // 0: all
    double seconds = 15;
    std::string trserv;
};

// ---- Schedules --------------------------------------------------------------

// What a range answers at the question moment; an all-week range is inside
// at every moment (the watched one).
enum class Kind { kInsideAtMoment, kOutsideAtMoment, kAllWeek };

const char *const kFillerDays[6] = {"Monday", "Tuesday", "Thursday", "Friday", "Saturday", "Sunday"};

std::string two_digits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// A range of `periods` periods (1 to 100). Versions 0 and 1 differ in every
// period and answer alike: the first period decides the answer, the others
// lie on days and hours that never hold the question moment.
std::string range_text(const std::string &name, Kind kind, int version, int periods) {
    const std::string v = std::to_string(version);
    std::string text = "time-range " + name + "\n";
    switch (kind) {
    case Kind::kInsideAtMoment: text += "  periodic Wednesday 09:0" + v + " to 11:0" + v + "\n"; break;
    case Kind::kOutsideAtMoment: text += "  periodic Wednesday 12:0" + v + " to 13:0" + v + "\n"; break;
    case Kind::kAllWeek:
        text += version == 0 ? "  periodic Monday 00:00 to Sunday 23:59\n"
                             : "  periodic Thursday 00:00 to Wednesday 23:59\n";
        break;
    }
    for (int j = 0; j + 1 < periods; ++j) {
        const std::string hour = two_digits(j / 6);
        text += std::string("  periodic ") + kFillerDays[j % 6] + " " + hour + ":1" + v + " to " + hour + ":4" + v +
                "\n";
    }
    return text;
}

// Range 0 is all-week (the watched one), the others alternate inside and
// outside at the question moment.
struct RangeSet {
    std::vector<std::string> names;
    std::vector<Kind> kinds;
    int periods = 1;

    RangeSet(int count, int periods_each) : periods(periods_each) {
        for (int i = 0; i < count; ++i) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "r-%03d", i);
            names.push_back(buf);
            kinds.push_back(i == 0 ? Kind::kAllWeek : i % 2 ? Kind::kInsideAtMoment : Kind::kOutsideAtMoment);
        }
    }
    std::string text(int version) const {
        std::string t;
        for (std::size_t i = 0; i < names.size(); ++i) t += range_text(names[i], kinds[i], version, periods);
        return t;
    }
};

// ---- Child processes --------------------------------------------------------

// Runs `body` in a child process that dies with this one, and returns what
// it wrote to the descriptor it is given. The child is killed after
// `timeout_ms`; false then, or when it failed.
bool run_in_child(const std::function<void(int)> &body, int timeout_ms, std::string &out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    out.clear();
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_all(int fd, const void *data, std::size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The answer of a schedule file for each name at each moment (name by name),
// through the loader and membership test trctl uses. In a child process:
// this one's store must stay empty for its client. Empty when the file does
// not load.
std::vector<int> schedule_answers(const std::string &path, const std::vector<std::string> &names,
                                  const std::vector<std::tm> &moments) {
    std::string bytes;
    const bool ok = run_in_child(
        [&](int fd) {
            trl::tools::Schedule schedule;
            trl::tools::ScheduleError error;
            std::string why;
            if (!trl::tools::load_schedule_file(path, schedule, error) ||
                !trl::tools::load_into_store(schedule, why))
                _exit(1);
            for (const std::string &n : names) {
                for (const std::tm &m : moments) {
                    const char a = static_cast<char>(trl::tools::answer_at(n, m.tm_year + 1900, m.tm_mon + 1,
                                                                            m.tm_mday, m.tm_hour, m.tm_min));
                    write_all(fd, &a, 1);
                }
            }
        },
        60000, bytes);
    std::vector<int> answers;
    if (!ok || bytes.size() != names.size() * moments.size()) return answers;
    for (char c : bytes) answers.push_back(c);
    return answers;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- Counting ---------------------------------------------------------------

// What one scenario measured; travels from its process as raw bytes.
struct Result {
    long long questions = 0, wrong = 0, unknown = 0, false_callbacks = 0, reconnections = 0;
    long long binds = 0, failed_binds = 0;
    long long wrong_while_binding = 0;   // part of `wrong`: asked right after a bind
    double longest_ms = 0;
    double seconds = 0;
    bool ran = false;   // measured to the end (set-up worked)
    char note[320] = "";
};
static_assert(std::is_trivially_copyable_v<Result>, "a result travels between processes as bytes");

void add_note(Result &r, const std::string &text) {
    std::string note = r.note;
    if (!note.empty()) note += "; ";
    note += text;
    std::snprintf(r.note, sizeof r.note, "%s", note.c_str());
}

struct Tally {
    std::atomic<long long> questions{0}, wrong{0}, unknown{0}, binds{0}, failed_binds{0}, longest_ns{0};
    std::atomic<long long> wrong_while_binding{0};
};

// One thread's counts, added to the tally once at its end.
struct Counter {
    long long questions = 0, wrong = 0, unknown = 0, binds = 0, failed_binds = 0, longest_ns = 0;

    // One timed question about `name` at `when`, whose true answer is `truth`.
    // `unknown_is_fault`: the name is bound and has answered before.
    void ask(const char *name, const time_t *when, int truth, bool unknown_is_fault) {
        const auto t0 = SteadyClock::now();
        const int r = trl_is_time_in_time_range(name, when);
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - t0).count();
        longest_ns = std::max(longest_ns, ns);
        ++questions;
        if (r == TRL_RANGE_ERROR) {
            if (unknown_is_fault) ++unknown;
        } else if (r != truth) {
            ++wrong;
        }
    }
    void add_to(Tally &t) const {
        t.questions += questions;
        t.wrong += wrong;
        t.unknown += unknown;
        t.binds += binds;
        t.failed_binds += failed_binds;
        if (binds > 0) t.wrong_while_binding += wrong;
        long long seen = t.longest_ns.load();
        while (longest_ns > seen && !t.longest_ns.compare_exchange_weak(seen, longest_ns)) {
        }
    }
};

// Every answer a watch reported, in order.
struct WatchLog {
    std::mutex mutex;
    std::vector<int> answers;

    static void record(const char *, int answer, void *arg) {
        auto *self = static_cast<WatchLog *>(arg);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->answers.push_back(answer);
    }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> hold(mutex);
        return answers;
    }
};

// Callbacks from `from` on whose answer is not `truth`.
long long false_callbacks(const std::vector<int> &answers, std::size_t from, int truth) {
    long long n = 0;
    for (std::size_t i = from; i < answers.size(); ++i) n += answers[i] != truth;
    return n;
}

// What the server's log says of its clients' connections.
struct ConnectionLog {
    long long connected = 0, dropped = 0, disconnected = 0, reloads = 0;
    std::vector<std::pair<std::string, long long>> drop_reasons;   // in order of first appearance
};

// A line the server's log shows once for N repeats ends "(repeated N times)".
long long multiplicity(std::string &line) {
    const std::size_t at = line.rfind(" (repeated ");
    if (at == std::string::npos || line.back() != ')') return 1;
    const long long n = std::atoll(line.c_str() + at + 11);
    line.erase(at);
    return n > 0 ? n : 1;
}

ConnectionLog read_connection_log(const TempDir &dir) {
    ConnectionLog c;
    std::ifstream in(dir.path() + "/trserv.log");
    std::string line;
    while (std::getline(in, line)) {
        const long long n = multiplicity(line);
        if (line.find(" connected (process ") != std::string::npos) c.connected += n;
        if (line.size() > 13 && line.compare(line.size() - 13, 13, " disconnected") == 0) c.disconnected += n;
        if (line.find("trserv: reload (") != std::string::npos && line.find(") failed") == std::string::npos)
            c.reloads += n;
        if (line.find("trserv: dropped ") != std::string::npos) {
            const std::string reason = line.substr(line.rfind(": ") + 2);
            auto it = std::find_if(c.drop_reasons.begin(), c.drop_reasons.end(),
                                   [&](const auto &e) { return e.first == reason; });
            if (it == c.drop_reasons.end()) it = c.drop_reasons.insert(it, {reason, 0});
            it->second += n;
            c.dropped += n;
        }
    }
    return c;
}

// True once the server lists the library's client with at least `names`
// bindings: a connection it lost near the end is back and whole.
bool client_rebound(const ServerProcess &server, std::size_t names) {
    const std::string clients = server.control("clients");
    const std::string ours = std::string("name ") + kClientName + " ";
    for (std::size_t at = clients.find(ours); at != std::string::npos; at = clients.find(ours, at + 1)) {
        const std::size_t b = clients.find(" bindings ", at);
        if (b != std::string::npos && std::strtoull(clients.c_str() + b + 10, nullptr, 10) >= names) return true;
    }
    return false;
}

// Reconnections beyond the `expected` connections (one per start of the
// library, one per start of the server), who ended the connections, and the
// reloads done. A connection of the tool's own first makes the log show the
// repeats it still holds back.
void count_connections(const TempDir &dir, const ServerProcess &server, long long expected, Result &r) {
    trl::test::RawClient flush;
    if (flush.connect(server.server_path())) {
        ++expected;
        pause_ms(200);
    }
    const ConnectionLog c = read_connection_log(dir);
    r.reconnections = c.connected - expected;
    if (r.reconnections < 0) add_note(r, "the log shows fewer connections than starts: reconnections not counted");
    std::string text = "server dropped " + std::to_string(c.dropped);
    for (std::size_t i = 0; i < c.drop_reasons.size(); ++i)
        text += (i ? ", " : " (") + std::to_string(c.drop_reasons[i].second) + "x " + c.drop_reasons[i].first;
    if (!c.drop_reasons.empty()) text += ")";
    text += ", connections ended by a client " + std::to_string(c.disconnected);
    if (c.reloads > 0) text += ", " + std::to_string(c.reloads) + " reloads";
    add_note(r, text);
}

// ---- One scenario's world ---------------------------------------------------

// Every question asks about this moment.
time_t question_moment() { return trl::test::local_moment(2027, 1, 6, 10, 0); }

// The question moment, and the present and a little later for the watches.
struct Moments {
    std::vector<std::tm> fields;

    Moments() {
        const time_t now = time(nullptr);
        for (time_t t : {question_moment(), now, now + 30 * 60}) {
            std::tm tm{};
            localtime_r(&t, &tm);
            fields.push_back(tm);
        }
    }
};

class World {
public:
    World(const TempDir &dir, const Options &o) : server(dir), dir_(dir) { server.program = o.trserv; }

    // Writes the first `versions` versions of the set once; `use` makes one
    // of them the served file by an atomic rename, so the server never reads
    // half a file.
    void write_versions(const RangeSet &set, int versions) const {
        for (int v = 0; v < versions; ++v) dir_.write("schedule." + std::to_string(v), set.text(v));
    }
    std::string version_path(int version) const { return dir_.path() + "/schedule." + std::to_string(version); }
    void use(int version) const {
        const std::string tmp = dir_.path() + "/schedule.next";
        unlink(tmp.c_str());
        if (link(version_path(version).c_str(), tmp.c_str()) == 0)
            rename(tmp.c_str(), (dir_.path() + "/schedule").c_str());
    }

    // The true answers of a version at the question moment; empty (and a
    // note) when the file does not load, when the watched range is not
    // inside throughout, or when it differs from `other` (another version).
    std::vector<int> truth(const RangeSet &set, int version, Result &r, const std::vector<int> *other = nullptr) const {
        const Moments m;
        const std::vector<int> all = schedule_answers(version_path(version), set.names, m.fields);
        std::vector<int> at_question;
        if (all.empty()) {
            add_note(r, "schedule does not load");
            return at_question;
        }
        const std::size_t per = m.fields.size();
        if (all[1] != TRL_IN_RANGE || all[2] != TRL_IN_RANGE) {
            add_note(r, "watched range not inside now");
            return at_question;
        }
        for (std::size_t i = 0; i < set.names.size(); ++i) at_question.push_back(all[i * per]);
        if (other != nullptr && *other != at_question) {
            add_note(r, "the versions answer differently");
            at_question.clear();
        }
        return at_question;
    }

    // Starts the library, watches range 0, binds the others (the first
    // `bound` of the set) and waits until each has answered as the schedule
    // says. False with a note otherwise.
    bool settle(const RangeSet &set, std::size_t bound, const std::vector<int> &truth, Result &r) {
        if (!trl::test::start_library(kClientName)) {
            add_note(r, "trl_init failed");
            return false;
        }
        if (trl_watch_time_range(set.names[0].c_str(), WatchLog::record, &watch) != 0) {
            add_note(r, "watch refused");
            return false;
        }
        for (std::size_t i = 1; i < bound; ++i) {
            if (!trl::test::bind_with_retry(set.names[i].c_str(), kSetupMs)) {
                add_note(r, "cannot bind " + set.names[i]);
                return false;
            }
        }
        const time_t when = question_moment();
        const bool settled = wait_until(
            [&] {
                for (std::size_t i = 0; i < bound; ++i) {
                    if (trl_is_time_in_time_range(set.names[i].c_str(), &when) != truth[i]) return false;
                }
                const std::vector<int> seen = watch.snapshot();
                return !seen.empty() && seen.back() == TRL_IN_RANGE;
            },
            kSetupMs);
        if (!settled) add_note(r, "answers did not settle");
        return settled;
    }

    // Question threads over the first `count` names, until stop().
    void ask_about(const RangeSet &set, std::size_t count, const std::vector<int> &truth) {
        for (int t = 0; t < kQuestionThreads; ++t) {
            threads_.emplace_back([this, &set, count, &truth, t] {
                Counter c;
                const time_t when = question_moment();
                for (std::size_t i = static_cast<std::size_t>(t) % count; !stopping_.load(std::memory_order_relaxed);
                     i = (i + 1) % count) {
                    c.ask(set.names[i].c_str(), &when, truth[i], true);
                }
                c.add_to(tally_);
            });
        }
    }

    // A thread that binds, asks and unbinds its names at full speed.
    void bind_and_unbind(const RangeSet &set, std::size_t first, std::size_t count, const std::vector<int> &truth) {
        load_.emplace_back([this, &set, first, count, &truth] {
            Counter c;
            const time_t when = question_moment();
            for (std::size_t k = 0; !load_stopping_.load(std::memory_order_relaxed); k = (k + 1) % count) {
                const char *name = set.names[first + k].c_str();
                ++c.binds;
                if (trl_bind_time_range(name) != 0) {
                    ++c.failed_binds;
                    continue;
                }
                // Its answer may not have arrived yet: only a wrong one counts.
                c.ask(name, &when, truth[first + k], false);
                trl_unbind_time_range(name);
            }
            c.add_to(tally_);
        });
    }

    // A busy loop on every core, which ends with the others (or after
    // `seconds` at most).
    void load_every_core(double seconds) {
        const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            load_.emplace_back([this, end] {
                volatile unsigned long spin = 0;
                while (!load_stopping_.load(std::memory_order_relaxed) && SteadyClock::now() < end) {
                    for (int j = 0; j < 100000; ++j) spin = spin + 1;
                }
            });
        }
    }

    void start_clock() {
        watch_mark_ = watch.snapshot().size();
        started_ = SteadyClock::now();
    }

    // Ends the binding threads and busy loops; the questions go on.
    void stop_load() {
        load_stopping_ = true;
        for (std::thread &t : load_) t.join();
        load_.clear();
    }

    // Stops every thread and fills the counts in.
    void stop(Result &r) {
        stop_load();
        stopping_ = true;
        for (std::thread &t : threads_) t.join();
        threads_.clear();
        r.seconds = std::chrono::duration<double>(SteadyClock::now() - started_).count();
        r.questions = tally_.questions;
        r.wrong = tally_.wrong;
        r.unknown = tally_.unknown;
        r.binds = tally_.binds;
        r.failed_binds = tally_.failed_binds;
        r.wrong_while_binding = tally_.wrong_while_binding;
        r.longest_ms = static_cast<double>(tally_.longest_ns) / 1e6;
        r.false_callbacks = false_callbacks(watch.snapshot(), watch_mark_, TRL_IN_RANGE);
        r.ran = true;
    }

    // After the measurement: a lost connection has a while to come back
    // before its reconnection is counted.
    void await_rebound(std::size_t names, Result &r) const {
        const auto t0 = SteadyClock::now();
        const bool back = wait_until([&] { return client_rebound(server, names); }, 20000);
        const double took = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        if (!back) {
            add_note(r, "the client was not back with every binding 20 s after the end");
        } else if (took > 0.1) {
            char text[80];
            std::snprintf(text, sizeof text, "the client was back with every binding %.1f s after the end", took);
            add_note(r, text);
        }
    }

    ServerProcess server;
    WatchLog watch;

private:
    const TempDir &dir_;
    Tally tally_;
    std::vector<std::thread> threads_;   // questions
    std::vector<std::thread> load_;      // binding threads, busy loops
    std::atomic<bool> stopping_{false};
    std::atomic<bool> load_stopping_{false};
    std::size_t watch_mark_ = 0;
    SteadyClock::time_point started_;
};

bool start_server(World &w, Result &r) {
    w.use(0);
    if (w.server.start()) return true;
    add_note(r, "trserv did not start");
    return false;
}

// ---- Scenarios --------------------------------------------------------------

// 1-3: 16 names bound for good (asked all the time), 6 more per binding
// thread, bound and unbound at full speed.
constexpr std::size_t kSteadyNames = 16;
constexpr std::size_t kNamesPerBinder = 6;

Result binding_run(const TempDir &dir, const Options &o, int binders, bool busy, double seconds) {
    Result r;
    const RangeSet set(static_cast<int>(kSteadyNames + 8 * kNamesPerBinder), 20);
    World w(dir, o);
    w.write_versions(set, 1);
    const std::vector<int> truth = w.truth(set, 0, r);
    if (truth.empty()) return r;
    if (!start_server(w, r) || !w.settle(set, kSteadyNames, truth, r)) return r;
    w.start_clock();
    w.ask_about(set, kSteadyNames, truth);
    for (int b = 0; b < binders; ++b)
        w.bind_and_unbind(set, kSteadyNames + static_cast<std::size_t>(b) * kNamesPerBinder, kNamesPerBinder, truth);
    if (busy) w.load_every_core(seconds);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    w.stop_load();
    w.await_rebound(kSteadyNames, r);
    w.stop(r);
    add_note(r, std::to_string(r.wrong_while_binding) + " of the wrong answers right after a bind");
    count_connections(dir, w.server, 1, r);
    return r;
}

// 4-6: the server's file replaced by the other version again and again,
// through the control socket (`storm` false) or by SIGHUPs at 10 ms.
Result reload_run(const TempDir &dir, const Options &o, int ranges, int periods, int changes, bool storm) {
    Result r;
    const RangeSet set(ranges, periods);
    World w(dir, o);
    w.write_versions(set, 2);
    const std::vector<int> truth = w.truth(set, 0, r);
    if (truth.empty() || w.truth(set, 1, r, &truth).empty()) return r;
    if (!start_server(w, r) || !w.settle(set, set.names.size(), truth, r)) return r;
    w.start_clock();
    w.ask_about(set, set.names.size(), truth);
    long long failed_reloads = 0;
    for (int k = 1; k <= changes; ++k) {
        w.use(k % 2);
        if (storm) {
            w.server.signal(SIGHUP);
            pause_ms(10);
        } else {
            if (w.server.control("reload").rfind("ok: ", 0) != 0) ++failed_reloads;
            pause_ms(ranges > 100 ? 300 : 100);
        }
    }
    // The last change reaches the client while the questions go on.
    pause_ms(2000);
    w.await_rebound(set.names.size(), r);
    w.stop(r);
    count_connections(dir, w.server, 1, r);
    if (failed_reloads) add_note(r, std::to_string(failed_reloads) + " reloads refused");
    return r;
}

// 7: each start of the library watches an all-week range while the server
// runs; the one right callback is a single 0.
Result start_run(const TempDir &dir, const Options &o, int starts) {
    Result r;
    const RangeSet set(8, 20);
    World w(dir, o);
    w.write_versions(set, 1);
    if (w.truth(set, 0, r).empty()) return r;
    if (!start_server(w, r)) return r;
    std::string sequences;
    long long outside = 0;
    for (int s = 0; s < starts; ++s) {
        std::string seen;
        const bool ok = run_in_child(
            [&](int fd) {
                WatchLog log;
                if (!trl::test::start_library(kClientName) ||
                    trl_watch_time_range(set.names[0].c_str(), WatchLog::record, &log) != 0)
                    _exit(1);
                wait_until(
                    [&] {
                        const std::vector<int> a = log.snapshot();
                        return !a.empty() && a.back() == TRL_IN_RANGE;
                    },
                    10000);
                pause_ms(300);   // anything that would still follow
                for (int a : log.snapshot()) {
                    const char c = static_cast<char>('0' + a);
                    write_all(fd, &c, 1);
                }
                _exit(0);
            },
            20000, seen);
        if (!ok) {
            add_note(r, "start " + std::to_string(s + 1) + " failed");
            return r;
        }
        // The first callbacks say "unknown" until the server's answer is in:
        // that is the documented start of a watch, not a false answer.
        const std::size_t settled = std::min(seen.find_first_not_of('2'), seen.size());
        const long long zeros = std::count(seen.begin() + settled, seen.end(), '0');
        r.false_callbacks += static_cast<long long>(seen.size() - settled) - zeros + std::max(0LL, zeros - 1);
        outside += std::count(seen.begin(), seen.end(), '1');
        if (!sequences.empty()) sequences += " | ";
        for (std::size_t i = 0; i < seen.size(); ++i) sequences += (i ? "," : "") + std::string(1, seen[i]);
    }
    r.ran = true;
    count_connections(dir, w.server, starts, r);
    add_note(r, "callbacks per start: " + sequences + " (" + std::to_string(outside) + " of them outside)");
    return r;
}

// 8: SIGKILL and a new start of the server on the same schedule, while the
// steady names are asked; each restart brings one expected reconnection.
Result restart_run(const TempDir &dir, const Options &o, int restarts) {
    Result r;
    const RangeSet set(static_cast<int>(kSteadyNames), 20);
    World w(dir, o);
    w.write_versions(set, 1);
    const std::vector<int> truth = w.truth(set, 0, r);
    if (truth.empty()) return r;
    if (!start_server(w, r) || !w.settle(set, kSteadyNames, truth, r)) return r;
    const std::string all_bound = "bindings " + std::to_string(kSteadyNames) + ":";
    w.start_clock();
    w.ask_about(set, kSteadyNames, truth);
    std::mt19937 rng(12345);
    int not_restored = 0;
    for (int k = 0; k < restarts; ++k) {
        pause_ms(static_cast<int>(rng() % 40));
        w.server.stop(SIGKILL);
        pause_ms(static_cast<int>(rng() % 40));
        if (!w.server.start()) {
            add_note(r, "trserv did not start again");
            break;
        }
        if (!wait_until([&] { return w.server.control("clients").find(all_bound) != std::string::npos; }, 10000))
            ++not_restored;
    }
    pause_ms(200);
    w.stop(r);
    count_connections(dir, w.server, 1 + restarts, r);
    if (not_restored) add_note(r, std::to_string(not_restored) + " restarts without every binding back");
    return r;
}

struct Scenario {
    const char *label;
    Result (*run)(const TempDir &, const Options &);
};

const Scenario kScenarios[] = {
    {"1 8 binders", [](const TempDir &d, const Options &o) { return binding_run(d, o, 8, false, o.seconds); }},
    {"2 8 binders, busy cores",
     [](const TempDir &d, const Options &o) { return binding_run(d, o, 8, true, o.seconds); }},
    {"3 1 binder", [](const TempDir &d, const Options &o) { return binding_run(d, o, 1, false, o.seconds * 2 / 3); }},
    {"4 10 reloads, 500x100", [](const TempDir &d, const Options &o) { return reload_run(d, o, 500, 100, 10, false); }},
    {"5 200 SIGHUPs, 500x100",
     [](const TempDir &d, const Options &o) { return reload_run(d, o, 500, 100, 200, true); }},
    {"6 30 reloads, watched", [](const TempDir &d, const Options &o) { return reload_run(d, o, 8, 100, 30, false); }},
    {"7 watch at 5 starts", [](const TempDir &d, const Options &o) { return start_run(d, o, 5); }},
    {"8 kill -9 + restart x20", [](const TempDir &d, const Options &o) { return restart_run(d, o, 20); }},
};
constexpr int kScenarioCount = static_cast<int>(sizeof kScenarios / sizeof kScenarios[0]);

// Beyond --seconds, the longest a scenario's process may take (set-up,
// bounded waits) before it is killed.
constexpr int kScenarioBoundSeconds = 240;

// ---- Main -------------------------------------------------------------------

int usage(const char *program) {
    std::fprintf(stderr, "usage: %s [--scenario N] [--seconds S] [--trserv PATH]\n", program);
    return 2;
}

std::string machine_load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return "load average " + one + " " + five + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scenario" && i + 1 < argc) {
            o.scenario = std::atoi(argv[++i]);
        } else if (a == "--seconds" && i + 1 < argc) {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "--trserv" && i + 1 < argc) {
            o.trserv = argv[++i];
        } else {
            return usage(argv[0]);
        }
    }
    if (o.scenario < 0 || o.scenario > kScenarioCount || o.seconds <= 0 || o.seconds > 600) return usage(argv[0]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char *tz = getenv("TZ");
    std::printf("answer stress, %s, TZ=%s, at start: %s\n",
                o.trserv.empty() ? "trserv of the build tree" : o.trserv.c_str(), tz ? tz : "(unset)",
                machine_load().c_str());

    std::vector<std::pair<const Scenario *, Result>> results;
    for (int i = 0; i < kScenarioCount; ++i) {
        if (o.scenario != 0 && o.scenario != i + 1) continue;
        const Scenario &sc = kScenarios[i];
        std::fprintf(stderr, "scenario %s ...\n", sc.label);
        TempDir dir("trl-tools.", TempDir::kBecomeTmpdir);
        std::string bytes;
        Result r;
        const bool ok = run_in_child(
            [&](int fd) {
                const Result got = sc.run(dir, o);
                write_all(fd, &got, sizeof got);
                std::fflush(nullptr);
                _exit(0);
            },
            static_cast<int>((o.seconds + kScenarioBoundSeconds) * 1000), bytes);
        if (ok && bytes.size() == sizeof r) {
            std::memcpy(static_cast<void *>(&r), bytes.data(), sizeof r);
        } else {
            add_note(r, "its process failed or ran out of time");
        }
        results.emplace_back(&sc, r);
    }

    std::printf("\n%-26s %8s %8s %9s %7s %19s %10s\n", "scenario", "wrong", "unknown", "false cb", "reconn",
                "failed/binds", "longest q");
    for (const auto &[sc, r] : results) {
        if (!r.ran) {
            std::printf("%-26s %s\n", sc->label, "not measured");
            continue;
        }
        char binds[40] = "-";
        if (r.binds > 0) std::snprintf(binds, sizeof binds, "%lld/%lld", r.failed_binds, r.binds);
        char longest[24] = "-";
        if (r.questions > 0) std::snprintf(longest, sizeof longest, "%.1f ms", r.longest_ms);
        char reconnections[24] = "?";
        if (r.reconnections >= 0) std::snprintf(reconnections, sizeof reconnections, "%lld", r.reconnections);
        std::printf("%-26s %8lld %8lld %9lld %7s %19s %10s\n", sc->label, r.wrong, r.unknown, r.false_callbacks,
                    reconnections, binds, longest);
    }
    std::printf("\n");
    for (const auto &[sc, r] : results) {
        std::printf("%s: %lld questions in %.1f s; %s\n", sc->label, r.questions, r.seconds, r.note);
    }
    std::printf("at end: %s\n", machine_load().c_str());
    return 0;
}
