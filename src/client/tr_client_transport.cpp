// Message transport over the connection handler: framing a payload already
// encoded in the send buffer and handing it to the outbound queue, the
// client-info message, and reading whole messages and dispatching them to
// their parsers and callbacks, a range's change set under one hold.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include "client/tr_client_internal.h"
#include "client/trl_watch_internal.h"
#include "base/be.h"
#include "base/trl_lock.h"
#include "base/trl_log.h"
#include "codec/tr_codec_layout.h"
#include "frame_seq.h"
#include "store/trl_search.h"
#include "trl/records.h"
#include "trl/codec.h"
#include "trl/client.h"
#include "trl/diag.h"
#include "zt_log.h"
#include "zt_message_client.h"

namespace {

using namespace trl::detail;

// A store message starts with the range's name field.
constexpr int kNamedLen = TR_MSG_HEADER_LEN + TRL_NAME_SIZE;

bool is_store_type(uint16_t type) {
    return type == TR_MSG_TIME_RANGE_UPDATE || type == TR_MSG_TIME_RANGE_DEL || type == TR_MSG_PERIOD_UPDATE ||
           type == TR_MSG_PERIOD_DEL;
}

bool is_period_type(uint16_t type) { return type == TR_MSG_PERIOD_UPDATE || type == TR_MSG_PERIOD_DEL; }

bool same_name(const uint8_t *a, const uint8_t *b) {
    // Names are decoded from their first TRL_NAME_SIZE - 1 bytes.
    return std::strncmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b), TRL_NAME_SIZE - 1) == 0;
}

// What one hold has taken so far. A delete comes only first; a window
// update after period messages closes the change (the window that reopens
// the range after its periods came).
struct ChangeCount {
    int windows = 0;
    int periods = 0;
    bool closed = false;

    // Counts a message of `type` in, or false when it belongs to the next hold.
    bool take(uint16_t type) {
        if (closed) return false;
        if (type == TR_MSG_TIME_RANGE_UPDATE) {
            if (windows == kChangeSetWindows) return false;
            ++windows;
            closed = periods > 0;
            return true;
        }
        if (is_period_type(type)) {
            if (periods == kChangeSetPeriodMessages) return false;
            ++periods;
            return true;
        }
        return false;  // a delete starts a change of its own
    }
};

// Whether a waiting message, whose header and name field lie at `msg`,
// joins this hold: a store message of the same range that the count takes.
bool joins_hold(const uint8_t *msg, const uint8_t *first, ChangeCount &count) {
    const uint16_t type = get_u16(msg + kHdrType);
    return is_store_type(type) && same_name(msg + TR_MSG_HEADER_LEN, first + TR_MSG_HEADER_LEN) && count.take(type);
}

// A message that was begun ahead but belongs to the next hold: the bytes
// of it read so far lie in the slot after the last one taken.
struct Begun {
    const uint8_t *bytes = nullptr;  // null: none was begun
    int have = 0;                    // bytes read, from 1 up to its whole length
};

struct Ahead {
    int count = 0;  // messages taken into this hold, in slots 0..count-1
    Begun next;     // in slot `count` when one was begun
};

// Reads the whole messages waiting behind the first that change the same
// range and fit this hold into the side slots. Each is read as the first
// one is, header then payload, but only as far as it has arrived: these
// reads cost the same however much waits, where a peek would cost as much
// as every message waiting. The first message that does not join, or has
// not arrived whole, is left begun in `next`. Never waits.
Ahead take_ahead(ChangeSetAhead &ahead, int fd, const uint8_t *first, ChangeCount &count) {
    Ahead got;
    while (got.count < kChangeSetMessages - 1) {
        uint8_t *slot = ahead.msgs[got.count];
        // Nothing waiting, the end or an error: left to the next read.
        const ssize_t n = recv(fd, slot, TR_MSG_HEADER_LEN, MSG_DONTWAIT);
        if (n <= 0) break;
        TRL_LOG_MSG("[TRL]:Recv message.\n");
        got.next = Begun{slot, static_cast<int>(n)};
        if (n < TR_MSG_HEADER_LEN) break;
        const uint16_t len = get_u16(slot + kHdrLen);
        if (len <= TR_MSG_HEADER_LEN || len > TR_MSG_MAX_LEN) break;
        const ssize_t m = recv(fd, slot + TR_MSG_HEADER_LEN, len - TR_MSG_HEADER_LEN, MSG_DONTWAIT);
        if (m > 0) got.next.have += static_cast<int>(m);
        if (got.next.have < len || len < kNamedLen || !joins_hold(slot, first, count)) break;
        ahead.lens[got.count++] = len;
        got.next = Begun{};
    }
    return got;
}

// The same for the last hold of a call: it looks at each waiting message
// before reading it and leaves the first that does not join in the socket.
Ahead peek_ahead(ChangeSetAhead &ahead, int fd, const uint8_t *first, ChangeCount &count) {
    Ahead got;
    while (got.count < kChangeSetMessages - 1) {
        int avail = 0;
        uint8_t peek[kNamedLen];
        if (ioctl(fd, FIONREAD, &avail) != 0 || avail < kNamedLen) break;
        if (recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT) != kNamedLen) break;
        const uint16_t len = get_u16(peek + kHdrLen);
        if (len < kNamedLen || len > TR_MSG_MAX_LEN || avail < len) break;
        if (!joins_hold(peek, first, count)) break;
        // Whole and waiting: the read does not wait.
        TRL_LOG_MSG("[TRL]:Recv message.\n");
        if (readn(fd, ahead.msgs[got.count], len) != len) break;
        ahead.lens[got.count++] = len;
    }
    return got;
}

// The messages that join the hold of the first, read ahead into the side
// slots (none for a handler without slots); `may_begin` lets the reading
// begin a message of the next hold.
Ahead read_ahead(tr_client_handler *handler, int fd, const uint8_t *first, uint16_t first_type, bool may_begin) {
    HandlerSide *side = side_of(handler);
    if (side == nullptr) return Ahead{};
    ChangeCount count;
    count.take(first_type);
    return may_begin ? take_ahead(side->ahead, fd, first, count) : peek_ahead(side->ahead, fd, first, count);
}

// Runs the message's parser and callback; under a period message's run the
// range is searched for once. False when a callback reported a failure.
bool run_parser(tr_client *client, tr_client_handler *handler, const tr_msg_header &header, uint8_t **pos,
                uint16_t *len, int32_t *rc) {
    tr_msg_parser parser = client->parsers[header.type];
    tr_msg_callback callback = client->callbacks[header.type];
    if (parser == nullptr || callback == nullptr) return true;
    client->parse_status = 0;
    if (is_period_type(header.type)) {
        SameNameRun run;
        *rc = parser(pos, len, &header, handler, callback);
    } else {
        *rc = parser(pos, len, &header, handler, callback);
    }
    return client->parse_status == 0;
}

// The messages read ahead, in order, after the first; under the hold.
bool run_ahead(tr_client *client, tr_client_handler *handler, int count, int32_t *rc) {
    if (count == 0) return true;
    ChangeSetAhead &slots = side_of(handler)->ahead;
    for (int i = 0; i < count; ++i) {
        uint8_t *pos = slots.msgs[i];
        uint16_t len = slots.lens[i];
        tr_msg_header header{};
        if (tr_decode_header(&pos, &len, &header) < 0) continue;
        if (!run_parser(client, handler, header, &pos, &len, rc)) return false;
    }
    return true;
}

int parse_failed(int32_t rc, int32_t status) {
    TRL_LOG_DETAIL("[TRL]:Failed to parse, %d, %d.\n", static_cast<int>(rc), static_cast<int>(status));
    return -1;
}

// tr_client_read from the header's read on, whose result is `header`; the
// first `have` bytes of the message (0 or more than the header) already lie
// in recv_buf, and only the rest is read.
int read_after_header(tr_client_handler *handler, int fd, int header, int have) {
    if (header < TR_MSG_HEADER_LEN) {
        TRL_LOG_DETAIL("[TRL]:Failed to read, %d.\n", header);
        return -1;
    }
    uint16_t len = get_u16(handler->recv_buf + kHdrLen);
    if (len > TR_MSG_MAX_LEN) {
        pal_trace_sf(0, kTraceFile, kTraceRecvTooLong);
        return -1;
    }
    if (len < TR_MSG_HEADER_LEN) return -1;
    if (len == TR_MSG_HEADER_LEN) {
        TRL_LOG_DETAIL("[TRL]:Only head, %d.\n", TR_MSG_HEADER_LEN);
        handler->recv_len = TR_MSG_HEADER_LEN;
        return TR_MSG_HEADER_LEN;
    }
    const int from = have > TR_MSG_HEADER_LEN ? have : TR_MSG_HEADER_LEN;
    if (from < len) {
        int got = readn(fd, handler->recv_buf + from, len - from);
        if (got <= 0) {
            TRL_LOG_DETAIL("[TRL]:Failed to read, %d.\n", got);
            return got;
        }
    }
    // readn delivers the whole count or fails.
    handler->recv_len = len;
    return len;
}

// A message begun ahead, moved into recv_buf and read to its end as
// tr_client_read would have read it.
int resume_begun(tr_client_handler *handler, int fd, const Begun &next) {
    handler->recv_len = 0;
    handler->recv_pos = handler->recv_buf;
    std::memcpy(handler->recv_buf, next.bytes, static_cast<std::size_t>(next.have));
    int header = TR_MSG_HEADER_LEN;
    if (next.have < TR_MSG_HEADER_LEN) {
        const int want = TR_MSG_HEADER_LEN - next.have;
        const int got = readn(fd, handler->recv_buf + next.have, want);
        if (got != want) header = got;
    }
    return read_after_header(handler, fd, header, next.have);
}

// What tr_client_read_msg does with one message read with result `got`:
// dispatched, and for a store message under one hold with the messages of
// the same change that wait behind it. A message begun ahead for the next
// hold (only when `may_begin`) is left in *next. Returns the call's result
// for this message.
int dispatch(tr_client *client, tr_client_handler *handler, int fd, int got, bool may_begin, Begun *next) {
    if (got <= 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to read, %d.\n", got);
        return got;
    }

    tr_msg_header header{};
    int32_t rc = tr_decode_header(&handler->recv_pos, &handler->recv_len, &header);
    if (rc < 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to decode, %d.\n", static_cast<int>(rc));
        return -1;
    }
    // Types the library does not receive (and unknown ones) are read and dropped.
    if (header.type >= TR_MSG_TYPE_COUNT) return got;
    if (client->parsers[header.type] == nullptr || client->callbacks[header.type] == nullptr) return got;

    if (!is_store_type(header.type)) {
        // Lib-debug and lib-show take no lock and change nothing a watch sees.
        if (!run_parser(client, handler, header, &handler->recv_pos, &handler->recv_len, &rc))
            return parse_failed(rc, client->parse_status);
        return got;
    }

    // The range's whole change, as far as it has arrived, under one hold:
    // a question sees the range before it or after it, never in between.
    const Ahead ahead =
        got >= kNamedLen ? read_ahead(handler, fd, handler->recv_buf, header.type, may_begin) : Ahead{};
    bool ok;
    {
        ChangeSetLock lock;
        ok = run_parser(client, handler, header, &handler->recv_pos, &handler->recv_len, &rc) &&
             run_ahead(client, handler, ahead.count, &rc);
    }
    // A question that waited for this hold goes before the next change.
    hand_over_library_lock();
    // Watches look once at the whole change, also when a later record failed.
    watch_updates_applied();
    *next = ahead.next;
    if (!ok) return parse_failed(rc, client->parse_status);
    return got;
}

}  // namespace

using namespace trl::detail;

extern "C" {

int tr_client_send_message(tr_client_handler *handler, uint32_t word0, uint32_t word1, uint16_t type,
                           uint16_t payload_len, uint32_t *seq_out) {
    // A refused message uses up its number as well; 0 is never sent.
    const uint32_t seq = trl::common::next_seq(handler->seq);

    // The header is encoded first, so that send_buf always holds the header
    // of the last message asked for, even one refused below for its length.
    // The length field keeps 16 bits; the check uses the wide sum, so that a
    // payload length near 65535 cannot wrap below the limit.
    uint32_t total = static_cast<uint32_t>(payload_len) + TR_MSG_HEADER_LEN;
    tr_msg_header header{};
    header.word0 = word0;
    header.word1 = word1;
    header.type = type;
    header.len = static_cast<uint16_t>(total);
    header.seq = seq;
    uint8_t *cursor = handler->send_buf;
    uint16_t room = TR_MSG_MAX_LEN;
    tr_encode_header(&cursor, &room, &header);
    if (total > TR_MSG_MAX_LEN) {
        pal_trace_sf(0, kTraceFile, kTraceSendTooLong);
        return -1;
    }

    // The message client may end the connection on the loop thread while an
    // application thread sends; it writes the descriptor atomically.
    LibraryLock lock;
    int fd = __atomic_load_n(&handler->mc->sock, __ATOMIC_ACQUIRE);
    int written = -1;
    bool sent = false;
    if (fd < 0)
        errno = EBADF;
    else
        sent = outbound_send(handler, fd, handler->send_buf, total, &written);
    if (!sent) {
        // A full queue or a broken socket: the message is not sent, and the
        // connection is left to the message client, which reports its loss.
        TRL_LOG_DETAIL("[TRL]:Failed to write, %d, %d.\n", written, errno);
        return -1;
    }
    if (seq_out != nullptr) *seq_out = seq;
    return 0;
}

int tr_client_send_client_info(tr_client_handler *handler) {
    if (handler == nullptr) return -1;
    LibraryLock lock;
    if (handler->connected == 0) return -1;
    TRL_LOG_MSG("[TRL]:Send client info message %s.\n", g_trl_top.info.name);

    uint8_t *cursor = handler->send_buf + TR_MSG_HEADER_LEN;
    uint16_t room = static_cast<uint16_t>(handler->send_size - TR_MSG_HEADER_LEN);
    int32_t len = tr_encode_client_info(&cursor, &room, &g_trl_top.info);
    if (len < 0) {
        TRL_LOG_DETAIL("[TRL]:Failed to encode, %d.\n", static_cast<int>(len));
        return len;
    }
    uint32_t seq = 0;
    return tr_client_send_message(handler, 0, 0, TR_MSG_CLIENT_INFO, static_cast<uint16_t>(len), &seq);
}

int tr_client_read(tr_client_handler *handler, int fd) {
    handler->recv_len = 0;
    handler->recv_pos = handler->recv_buf;
    return read_after_header(handler, fd, readn(fd, handler->recv_buf, TR_MSG_HEADER_LEN), 0);
}

int tr_client_read_msg(struct message_client *mc, void *arg, int fd) {
    (void)arg;
    if (mc == nullptr) {
        tr_debug_msg("Error, tr_client_read_msg, MC NULL.\n");
        return -1;
    }
    auto *handler = static_cast<tr_client_handler *>(mc->user_data);
    tr_client *client = handler->client;
    TRL_LOG_MSG("[TRL]:Recv message.\n");

    int got = tr_client_read(handler, fd);
    // Each message begun ahead for the next hold is handled here, as the
    // next call would handle it; the last hold of a call begins none.
    for (int holds = 1;; ++holds) {
        Begun next;
        const int result = dispatch(client, handler, fd, got, holds < kChangeSetsPerCall, &next);
        if (next.bytes == nullptr || result < 0) return result;
        got = resume_begun(handler, fd, next);
    }
}

}  // extern "C"
