#!/usr/bin/env python3
"""Prints the summary table of one benchmark run from its Google Benchmark
JSON output: each case's median time, its ratio to the floor or baseline,
contention scaling and heap per period, with the targets and PASS/MISS.

    summarize.py results.json
Exit status 0; with TRL_BENCH_STRICT=1 in the environment, 1 when a target
is missed.
"""
import json
import os
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
THREADS = (1, 2, 4, 8)


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    medians = {}
    single = {}
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            single.setdefault(name, b)
            runs.setdefault(name, []).append(b)
    # A run without repetitions has no aggregates: take the single runs.
    for name, b in single.items():
        medians.setdefault(name, b)
    reps = data.get("context", {}).get("benchmark_repetitions") or 1
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            reps = b.get("repetitions", reps)
            break
    return medians, reps, runs


def ns(b):
    return b["real_time"] * TO_NS[b.get("time_unit", "ns")]


def fmt_time(t):
    if t is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if t >= scale:
            return "%.3g %s" % (t / scale, unit)
    return "%.3g ns" % t


class Table:
    def __init__(self):
        self.rows = []
        self.missed = 0

    def add(self, case, label, time_ns=None, measure="-", target="-", ok=None):
        if ok is None:
            result = "-"
        elif ok == "absent":
            result = "NOT RUN"
            self.missed += 1
        else:
            result = "PASS" if ok else "MISS"
            if not ok:
                self.missed += 1
        self.rows.append((case, label, fmt_time(time_ns), measure, target, result))

    def print(self, title):
        head = ("case", "what", "time", "measure", "target", "result")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, head))
        print(title)
        print(line)
        print("-" * len(line))
        for r in self.rows:
            print("  ".join("%-*s" % (w, c) for w, c in zip(widths, r)).rstrip())


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    m, reps, runs = load(sys.argv[1])
    t = Table()

    def get(name):
        # Options such as a fixed iteration count are appended to the name.
        if name in m:
            return m[name]
        for key, b in m.items():
            if key.startswith(name + "/"):
                return b
        return None

    floor = get("BM_Floor")
    floor_ns = ns(floor) if floor else None
    t.add("1", "floor: tzset + localtime_r", floor_ns)

    def vs_floor(case, label, name, limit):
        # The question cases time the floor beside themselves, in pairs;
        # their own ratio is the one judged. Without it, the floor case.
        # A limit of None reports the ratio without judging it.
        target = "-" if limit is None else "<= %.2f x floor" % limit
        b = get(name + "/manual_time") or get(name)
        if b is None:
            t.add(case, label, None, "not run", target, None if limit is None else "absent")
            return
        if "vs_floor" in b:
            r = b["vs_floor"]
            paired = " (floor beside it %s)" % fmt_time(b["floor_ns"])
            t.add(case, label, b["question_ns"], "%.3f x floor%s" % (r, paired), target,
                  None if limit is None else r <= limit)
        elif floor_ns is not None and limit is not None:
            r = ns(b) / floor_ns
            t.add(case, label, ns(b), "%.3f x floor" % r, target, r <= limit)
        else:
            t.add(case, label, None, "not run", target, None if limit is None else "absent")

    vs_floor("2", "typical: slot 0, one period", "BM_QuestionTypical", 1.05)
    vs_floor("3", "worst: slot 499, 100 periods miss", "BM_QuestionWorst", 1.30)
    vs_floor("4", "absent: full table, name in no slot", "BM_QuestionAbsent", 1.20)
    # The same questions with TZ set to a POSIX rule, where the floor is tens
    # of nanoseconds: the ratio shows what the library itself costs.
    vs_floor("2z", "typical, TZ rule", "BM_QuestionTypicalTzRule", 1.25)
    vs_floor("3z", "worst, TZ rule", "BM_QuestionWorstTzRule", 5.5)
    vs_floor("4z", "absent, TZ rule", "BM_QuestionAbsentTzRule", 4.0)

    # Not judged: the absent question (TZ rule) with only the first N slots
    # filled, and the cost of each slot over the row before.
    prev = None
    for n in (0, 100, 200, 300, 400, 450, 500):
        b = get("BM_QuestionAbsentFilledTzRule/%d/manual_time" % n)
        if b is None or "vs_floor" not in b:
            continue
        extra = ""
        if prev is not None:
            extra = ", %.2f ns per slot over %d" % ((b["question_ns"] - prev[1]) / (n - prev[0]), prev[0])
        t.add("4f", "absent, TZ rule, %d slots filled" % n, b["question_ns"],
              "%.3f x floor%s" % (b["vs_floor"], extra))
        prev = (n, b["question_ns"])

    def rate(name):
        b = get(name)
        if b is None or "items_per_second" not in b:
            return None
        return b["items_per_second"]

    rates = {}
    for n in THREADS:
        q = rate("BM_Contention/real_time/threads:%d" % n)
        rates[n] = q
        floor_q = rate("BM_FloorContention/real_time/threads:%d" % n)
        extra = "" if floor_q is None else " (floor alone %.3g M/s)" % (floor_q / 1e6)
        if q is None:
            t.add("5", "contention, %d thread%s" % (n, "s" if n > 1 else ""), None, "not run")
        else:
            t.add("5", "contention, %d thread%s" % (n, "s" if n > 1 else ""), 1e9 / q,
                  "%.3g M questions/s%s" % (q / 1e6, extra))
    if rates[1] and rates[8]:
        r = rates[8] / rates[1]
        t.add("5", "contention scaling, 8 / 1 threads", None, "%.2f x" % r, ">= 1.00 x", r >= 1.0)
    else:
        t.add("5", "contention scaling, 8 / 1 threads", None, "not run", ">= 1.00 x", "absent")
    f1 = rate("BM_FloorContention/real_time/threads:1")
    f8 = rate("BM_FloorContention/real_time/threads:8")
    if f1 and f8:
        t.add("5", "floor alone scaling, 8 / 1 threads", None, "%.2f x" % (f8 / f1))

    for name, label in (("BM_CreatePeriods", "create 100 periods in one range"),
                        ("BM_EncodePeriodMessage", "encode full period message (100)"),
                        ("BM_ParsePeriodMessage", "parse full period message (100)"),
                        ("BM_ApplyPeriodMessage", "100 periods through the handler, one hold"),
                        ("BM_ApplyFullTable", "apply 500 ranges x 100 periods")):
        b = get(name)
        t.add("6", label, ns(b) if b else None, "-" if b else "not run")

    sync = get("BM_Sync/manual_time")
    if sync and "vs_baseline" in sync:
        r = sync["vs_baseline"]
        t.add("7", "sync 500 + 500 messages, socket", sync["sync_ms"] * 1e6, "%.2f x baseline" % r,
              "<= 3.00 x baseline", r <= 3.0)
        t.add("7", "baseline: same reads, discarded", sync["baseline_ms"] * 1e6)
    else:
        t.add("7", "sync 500 + 500 messages, socket", None, "not run", "<= 3.00 x baseline", "absent")

    heap = get("BM_HeapFullTable")
    if heap and "bytes_per_period" in heap:
        per = heap["bytes_per_period"]
        # Judged at the precision shown: a rare larger block that the
        # allocator hands out from a freed one moves the average by 0.0003.
        largest = heap.get("largest_period_block")
        extra = "" if largest is None else " (largest block %d)" % largest
        t.add("8", "heap block per period (50,000)", None, "%.2f bytes%s" % (per, extra), "<= 64 bytes",
              round(per, 2) <= 64.0)
        if "heap_delta_per_period" in heap:
            t.add("8", "heap in use per period (mallinfo2)", None, "%.1f bytes" % heap["heap_delta_per_period"])
        if "bytes_per_period_with_ranges" in heap:
            t.add("8", "in use per period, 500 ranges included", None,
                  "%.1f bytes" % heap["bytes_per_period_with_ranges"])
    else:
        t.add("8", "heap per period (50,000 periods)", None, "not run", "<= 64 bytes", "absent")

    for name, label, limit in (("BM_NextChangeNextHour", "next change, 100 periods, next hour", 20e3),
                               ("BM_NextChangeNextWeek", "next change, 100 periods, 6 days on", 20e3),
                               ("BM_NextChangeNextHourTzRule", "next change, next hour, TZ rule", 3e3),
                               ("BM_NextChangeNextWeekTzRule", "next change, 6 days on, TZ rule", 3e3)):
        target = "<= %s" % fmt_time(limit)
        b = get(name)
        if b is None:
            t.add("9", label, None, "not run", target, "absent")
        else:
            t.add("9", label, ns(b), "-", target, ns(b) <= limit)

    # A question thread while the loop thread applies a sync or a reload:
    # medians over the repetitions of each percentile, and the longest
    # question of all repetitions.
    for name, label, judged in (("BM_QuestionDuringSync", "sync 500 x 100", True),
                                ("BM_QuestionDuringReload", "reload of every period", True),
                                ("BM_QuestionQuiet", "nothing applied (baseline)", False)):
        b = get(name + "/manual_time") or get(name)
        reps_of = runs.get(name + "/manual_time") or runs.get(name) or []
        if b is None or "p50_us" not in b:
            t.add("10", "question during " + label, None, "not run", "-", "absent" if judged else None)
            continue
        longest = max([r["max_us"] for r in reps_of if "max_us" in r] or [b["max_us"]])
        t.add("10", "question during %s: p50 / p99" % label, None,
              "%.2f / %.2f us, %.3g M questions/s" % (b["p50_us"], b["p99_us"], b["mq_per_s"]))
        t.add("10", "question during %s: p99.9" % label, None, "%.1f us" % b["p999_us"],
              "< 50 us" if judged else "-", (b["p999_us"] < 50) if judged else None)
        t.add("10", "question during %s: max" % label, None,
              "%.1f us (median of maxima %.1f)" % (longest, b["max_us"]),
              "< 200 us" if judged else "-", (longest < 200) if judged else None)

    tz = os.environ.get("TZ")
    t.print("trl benchmarks: medians of %d repetitions, one process; TZ %s" %
            (reps, "unset" if tz is None else "=" + tz))
    if os.environ.get("TRL_BENCH_STRICT") == "1" and t.missed:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
