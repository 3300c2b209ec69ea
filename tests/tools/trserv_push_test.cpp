// A range's changed periods, as trserv plans them for every count around the
// limit of 100: the plan replays to the new list, never holds more than 100
// periods at a message's end, closes the window whenever the list would be
// empty in between, and fits the library's one hold of the lock (at most two
// period messages and two window updates).
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "schedule_diff.h"
#include "trserv_push.h"
#include "trserv_wire.h"

namespace {

// A period told apart by its start time: hour id / 60, minute id % 60.
trl::tools::SchedulePeriod period(int id) {
    trl::tools::SchedulePeriod p;
    p.weekdays = 0x7f;
    // Ids in the test run from 0 to 299, so id 205 becomes 3:25 and the largest, 299, becomes
    // 4:59. Every start therefore stays before the fixed end in hour 23, and id_of can get the id
    // back as hour * 60 + minute.
    p.start.octet[4] = static_cast<uint8_t>(id / 60);
    p.start.octet[5] = static_cast<uint8_t>(id % 60);
    p.end.octet[4] = 23;
    return p;
}
int id_of(const tr_period_msg &m) { return m.start.octet[4] * 60 + m.start.octet[5]; }

// Filled by collect, one id per record of a period message. Replay clears it before each parse, or
// ids of the previous message would be applied again.
std::vector<int> g_records;
int32_t collect(const tr_msg_header *, tr_client_handler *, void *record) {
    g_records.push_back(id_of(*static_cast<const tr_period_msg *>(record)));
    return 0;
}

// When ok is false, why holds the first broken rule, and the set and the counts stand as they were
// at that point.
struct Replay {
    std::set<int> periods;
    int period_messages = 0;
    int windows = 0;
    bool ok = true;
    std::string why;
};

// Plays the client: encodes the plan to bytes, decodes them message by message and applies each to
// `periods`, the list held before the change. The first broken rule ends the replay.
Replay replay(const trl::tools::MessagePlan &plan, std::set<int> periods) {
    Replay r;
    r.periods = std::move(periods);
    std::vector<uint8_t> out;
    uint32_t seq = 0;
    plan.queue_for(out, seq);
    uint8_t *cursor = out.data();
    uint16_t left = static_cast<uint16_t>(out.size());
    bool closed = false;
    while (left > 0) {
        tr_msg_header h{};
        if (tr_decode_header(&cursor, &left, &h) < 0) return r.ok = false, r.why = "bad header", r;
        // The decoders move their own pointer and count, so the cursor later steps by the header's
        // length, however much of the payload they consumed.
        uint8_t *payload = cursor;
        const uint16_t len = static_cast<uint16_t>(h.len - TR_MSG_HEADER_LEN);
        uint16_t room = len;
        if (h.type == TR_MSG_TIME_RANGE_UPDATE) {
            ++r.windows;
            tr_time_range_msg w{};
            if (tr_decode_time_range(&payload, &room, &w) < 0) return r.ok = false, r.why = "window not decoded", r;
            // A first start octet of 0xFF is read as a closed window. The test's own range has 0
            // there, so its real window reads as open.
            closed = w.start.octet[0] == 0xFF;
        } else if (h.type == TR_MSG_PERIOD_UPDATE || h.type == TR_MSG_PERIOD_DEL) {
            ++r.period_messages;
            g_records.clear();
            if (tr_parse_period(&payload, &room, &h, nullptr, collect) != 0)
                return r.ok = false, r.why = "period message not parsed", r;
            for (int id : g_records) {
                if (h.type == TR_MSG_PERIOD_UPDATE) r.periods.insert(id);
                else r.periods.erase(id);
            }
            // Checked after a whole message, not after each record. With 0 kept, 100 removed and
            // 100 added, adding first would reach 200, so the deletes must come first. That
            // empties the list, and the window has to be closed before it and reopened after.
            if (r.periods.size() > 100u) return r.ok = false, r.why = "more than 100 periods", r;
            if (r.periods.empty() && !closed) return r.ok = false, r.why = "no periods with the window open", r;
        } else {
            return r.ok = false, r.why = "unexpected message type " + std::to_string(h.type), r;
        }
        cursor += len;
        left = static_cast<uint16_t>(left - len);
    }
    if (closed) return r.ok = false, r.why = "window left closed", r;
    return r;
}

TEST(TrservPush, EveryPeriodChangeAroundTheLimitFitsOneHoldAndReplaysToTheNewList) {
    const int counts[] = {0, 1, 2, 49, 50, 51, 98, 99, 100};
    int cases = 0;
    for (int kept : counts)
        for (int removed : counts)
            for (int added : counts) {
                // Both the old list (kept + removed) and the new one (kept + added) must fit in
                // 100: 51 kept with 50 removed is skipped, 50 with 50 is run.
                if (kept + removed > 100 || kept + added > 100 || (removed == 0 && added == 0)) continue;
                if (kept + added == 0) continue;  // a range needs periods here to stay a change of periods
                trl::tools::ScheduleRange now;
                now.name = "r";
                now.start.octet[1] = 1;
                now.end.octet[0] = 0x27;
                trl::tools::RangeChange ch;
                ch.name = "r";
                ch.kept = static_cast<std::size_t>(kept);
                std::set<int> before, after;
                // Kept ids start at 0, removed at 100 and added at 200. No count exceeds 100, so
                // the three groups never overlap and a wrong delete or a missing add shows in the
                // final set.
                for (int i = 0; i < kept; ++i) before.insert(i), after.insert(i), now.periods.push_back(period(i));
                for (int i = 0; i < removed; ++i) before.insert(100 + i), ch.removed.push_back(period(100 + i));
                for (int i = 0; i < added; ++i) {
                    after.insert(200 + i);
                    ch.added.push_back(period(200 + i));
                    now.periods.push_back(period(200 + i));
                }
                trl::tools::MessagePlan plan;
                ASSERT_TRUE(trl::tools::plan_changed_range(plan, ch, now));
                const Replay r = replay(plan, before);
                SCOPED_TRACE("kept " + std::to_string(kept) + ", removed " + std::to_string(removed) + ", added " +
                             std::to_string(added));
                EXPECT_TRUE(r.ok) << r.why;
                EXPECT_EQ(r.periods, after);
                EXPECT_LE(r.period_messages, 2);
                EXPECT_LE(r.windows, 2);
                ++cases;
            }
    ASSERT_GT(cases, 0) << "the table generated no case";
}

}  // namespace
