// The weekly periods of a time range: a newest-first singly linked list of
// at most 100 records. Creation assigns indices and refuses duplicates;
// deletion goes by index or by content, through the content index while a
// period message is applied (trl_period_index.h), by a walk otherwise.
// Nothing here locks: the library's own callers hold the library lock (see
// trl_store.h).
#include <cstdint>
#include <cstring>

#include "base/trl_mibtime.h"
#include "base/trl_alloc.h"
#include "base/trl_log.h"
#include "store/trl_own_calls.h"
#include "store/trl_period_index.h"
#include "store/trl_period_pool.h"
#include "store/trl_period_walk.h"
#include "store/trl_search.h"
#include "trl/records.h"
#include "trl/store.h"

using namespace trl::detail;

namespace {

bool index_in_use(const trl_period *first, uint64_t index) {
    for (const trl_period *p = first; p != nullptr; p = p->next)
        if (p->index == index) return true;
    return false;
}

// The smallest index above the head's that no period carries; when that
// would pass the largest 64-bit value, the smallest free index from 1 up, so
// that a stored index is never 0. The list holds at most 100 periods, so a
// free one is always near.
uint64_t next_free_index(const trl_period *first) {
    if (first == nullptr) return 1;
    uint64_t candidate = first->index;
    while (candidate != UINT64_MAX) {
        ++candidate;
        if (!index_in_use(first, candidate)) return candidate;
    }
    for (candidate = 1; index_in_use(first, candidate); ++candidate) {
    }
    return candidate;
}

// The content a duplicate must share with a request. The times are compared
// for equality only, so their bytes are loaded as they lie in memory, and the
// start (where periods of one list differ most often) comes first.
uint64_t time_bytes(const trl_mibtime &v) {
    uint64_t bytes;
    std::memcpy(&bytes, v.octet, sizeof bytes);
    return bytes;
}

bool same_content(const trl_period *stored, const trl_period *request) {
    return time_bytes(stored->start) == time_bytes(request->start) &&
           time_bytes(stored->end) == time_bytes(request->end) && stored->type == request->type &&
           stored->weekdays == request->weekdays &&
           (request->type != TRL_PERIOD_SPAN || stored->end_day == request->end_day);
}

bool day_in_mask(uint32_t day, uint32_t mask) { return day >= 1 && day <= 7 && (mask & (1u << (day - 1))) != 0; }

// Deletion by content: equal times and mask, and the type rule.
bool matches_for_delete(const trl_period *p, uint32_t type, uint32_t weekdays, uint32_t end_day,
                        const trl_mibtime *start, const trl_mibtime *end) {
    if (time_bytes(p->start) != time_bytes(*start) || time_bytes(p->end) != time_bytes(*end) ||
        p->weekdays != weekdays)
        return false;
    if (p->type == type) return type != TRL_PERIOD_SPAN || p->end_day == end_day;
    return type != TRL_PERIOD_DAYS && day_in_mask(end_day, weekdays);
}

bool same_content_test(const trl_period *stored, const void *request) {
    return same_content(stored, static_cast<const trl_period *>(request));
}

// What a delete by content asks for.
struct DeleteRequest {
    uint32_t type, weekdays, end_day;
    const trl_mibtime *start, *end;
};

bool delete_test(const trl_period *p, const void *arg) {
    const auto *r = static_cast<const DeleteRequest *>(arg);
    return matches_for_delete(p, r->type, r->weekdays, r->end_day, r->start, r->end);
}

// Unlinks the period after `before` (null: the head) and frees it.
void unlink_and_free(trl_time_range *tr, const trl_period *before) {
    trl_period **link = before == nullptr ? &tr->periods : &const_cast<trl_period *>(before)->next;
    trl_period *p = *link;
    period_index_note_unlinking(tr, p, before);
    *link = p->next;
    count_down(TRL_MTYPE_PERIOD);
    period_block_give(p);
    --tr->period_count;
}

trl_period *set_code(int32_t *code_out, int32_t code, trl_period *result) {
    if (code_out != nullptr) *code_out = code;
    return result;
}

}  // namespace

extern "C" trl_period *trl_create_period(const char *name, trl_period *request, int32_t *code_out) {
    trl_time_range *tr = find_time_range(name);
    if (tr == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Time range %s not found.\n", name ? name : "");
        return set_code(code_out, TRL_ERR_NOT_FOUND, nullptr);
    }
    // In list order: a period carrying the requested index refuses the
    // request, unless an earlier one already holds the same content. The same
    // walk tells whether the usual new index (one above the head's) is taken,
    // so that a second walk is needed only when it is.
    const uint64_t usual_index = tr->periods != nullptr ? tr->periods->index + 1 : 1;
    const uint64_t asked_index = request->index;
    bool usual_taken = false;
    const trl_period *met = nullptr;
    IndexedPeriod same{};
    // During a period message the index finds a duplicate without the walk;
    // the usual index is then walked for only when the index cannot tell.
    bool usual_free = false;
    if (asked_index == 0 &&
        period_index_find_with_free(tr, period_key(request->start, request->end, request->weekdays),
                                    same_content_test, request, usual_index, &same, &usual_free)) {
        met = same.period;
        usual_taken = met == nullptr && !usual_free && index_in_use(tr->periods, usual_index);
    } else {
        met = find_period(tr->periods, [&](const trl_period *p) {
            usual_taken |= p->index == usual_index;
            return (asked_index != 0 && p->index == asked_index) || same_content(p, request);
        });
    }
    if (met != nullptr) {
        if (asked_index != 0 && met->index == asked_index) {
            TRL_LOG_DETAIL("[TRL]:Wrong index, %d.\n", static_cast<int>(asked_index));
            return set_code(code_out, TRL_ERR_INVALID, nullptr);
        }
        TRL_LOG_DETAIL("[TRL]:Period already exists.\n");
        return set_code(code_out, TRL_OK, const_cast<trl_period *>(met));
    }
    if (tr->period_count >= TRL_PERIOD_MAX) {
        TRL_LOG_DETAIL("[TRL]:Reach period limit %d.\n", static_cast<int>(tr->period_count));
        return set_code(code_out, TRL_ERR_FULL, nullptr);
    }
    trl_period *p = period_block_take();
    if (p == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Failed to create period.\n");
        return set_code(code_out, TRL_ERR_NOMEM, nullptr);
    }
    count_up(TRL_MTYPE_PERIOD);
    mibtime_copy(&p->start, &request->start);
    mibtime_copy(&p->end, &request->end);
    p->weekdays = request->weekdays;
    p->type = request->type;
    // A days period ends on the day it starts; its end day only has to be a
    // valid day, and the caller sees the value stored.
    if (request->type == TRL_PERIOD_DAYS && (request->end_day < 1 || request->end_day > 7)) request->end_day = 7;
    p->end_day = request->end_day;
    if (request->index != 0)
        p->index = request->index;
    else if (usual_index != 0 && !usual_taken)  // 0: the head's index is the largest value
        p->index = usual_index;
    else
        p->index = next_free_index(tr->periods);
    p->next = tr->periods;
    tr->periods = p;
    ++tr->period_count;
    period_index_note_created(tr, p);
    return set_code(code_out, TRL_OK, p);
}
trl_period *trl::detail::own_create_period(const char *, trl_period *, int32_t *)
    TRL_OWN_ALIAS_OF(trl_create_period);

extern "C" int trl_del_period(const char *name, uint64_t index, uint32_t type, uint32_t weekdays,
                              uint32_t end_day, trl_mibtime *start, const trl_mibtime *end) {
    if (name == nullptr || start == nullptr || end == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Invalid arg %p, %p, %p.\n", static_cast<const void *>(name),
                       static_cast<const void *>(start), static_cast<const void *>(end));
        return TRL_ERR_INVALID;
    }
    trl_time_range *tr = find_time_range(name);
    if (tr == nullptr) return TRL_ERR_NOT_FOUND;
    // Stored periods are times of day: the request's start is compared
    // without its date, and the caller's value keeps that change.
    mibtime_clear_date(start);
    const trl_period *before = nullptr;
    const trl_period *hit = nullptr;
    const DeleteRequest asked{type, weekdays, end_day, start, end};
    IndexedPeriod found{};
    if (index == 0 && period_index_find(tr, period_key(*start, *end, weekdays), delete_test, &asked, &found)) {
        hit = found.period;
        before = found.before;
    } else {
        hit = find_period(
            tr->periods,
            [&](const trl_period *p) { return index != 0 ? p->index == index : delete_test(p, &asked); },
            &before);
    }
    if (hit == nullptr) return TRL_ERR_NOT_FOUND;
    // The list is the range's own: the period ahead of the one found is one of its records.
    unlink_and_free(tr, before);
    return TRL_OK;
}
int trl::detail::own_del_period(const char *, uint64_t, uint32_t, uint32_t, uint32_t, trl_mibtime *,
                                const trl_mibtime *) TRL_OWN_ALIAS_OF(trl_del_period);

extern "C" int trl_del_period_chain(trl_period *first) {
    period_index_drop();
    while (first != nullptr) {
        trl_period *next = first->next;
        count_down(TRL_MTYPE_PERIOD);
        period_block_give(first);
        first = next;
    }
    return 0;
}
int trl::detail::own_del_period_chain(trl_period *) TRL_OWN_ALIAS_OF(trl_del_period_chain);

extern "C" void trl_period_walk_through(trl_time_range *time_range, trl_period_walk_fn fn, void *arg) {
    if (fn == nullptr) {
        TRL_LOG_DETAIL("[TRL]:Callback function NULL.\n");
        return;
    }
    for (trl_period *p = time_range->periods; p != nullptr; p = p->next) {
        const int rc = fn(p, arg);
        if (rc != 0) {
            TRL_LOG_DETAIL("[TRL]:Period walk, operation returned %d.\n", rc);
            return;
        }
    }
}
