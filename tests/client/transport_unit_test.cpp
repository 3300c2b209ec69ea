// The transport on its own: a handler whose socket is one end of a
// socketpair, the test holding the other. Sequence numbers, the size limit,
// write failures, the two reads and their length checks, and dispatch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client_fixture.h"
#include "support/temp_dir.h"
#include "client/tr_client_internal.h"
#include "trl.h"
#include "zt_message_client.h"
#include "zt_thread.h"

namespace trl::test {
namespace {

// Works on a copy because tr_decode_header takes a writable cursor and a count of remaining bytes,
// both passed by address. The caller's bytes stay as they are for further comparisons.
tr_msg_header decode(const std::vector<uint8_t> &bytes) {
    tr_msg_header h{};
    std::vector<uint8_t> copy(bytes);
    uint8_t *cursor = copy.data();
    auto room = static_cast<uint16_t>(copy.size());
    tr_decode_header(&cursor, &room, &h);
    return h;
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(dir_.ok());
        ASSERT_EQ(::mkdir(dir_.file("tr").c_str(), 0700), 0);

        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&g_trl_top.lock, &attr);
        pthread_mutexattr_destroy(&attr);
        trl_lib_init();

        master_ = zt_thread_master_create();
        client_ = tr_client_create(master_, 0);
        ASSERT_NE(client_, nullptr);
        h_ = client_->handler;
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
        saved_sock_ = h_->mc->sock;
        h_->mc->sock = sv_[0];
        h_->connected = 1;
    }

    void TearDown() override {
        h_->mc->sock = saved_sock_;
        tr_client_delete(client_);
        zt_thread_master_free(master_);
        ::close(sv_[0]);
        if (sv_[1] >= 0) ::close(sv_[1]);
    }

    // Everything the peer has received so far.
    std::vector<uint8_t> peer_read() {
        std::vector<uint8_t> out;
        uint8_t buf[8192];
        for (;;) {
            ssize_t n = ::recv(sv_[1], buf, sizeof buf, MSG_DONTWAIT);
            // Nothing waiting, end of stream and an error all end the loop alike, so an empty
            // result does not tell whether the connection is still open.
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    void peer_write(const std::vector<uint8_t> &bytes) {
        // Expects the whole message to be taken in one send; a partial one would leave the reader
        // with a cut message.
        ASSERT_EQ(::send(sv_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // What is still unread on the handler's side.
    std::size_t unread() {
        int n = 0;
        uint8_t buf[8192];
        // Peeking leaves the bytes in the socket, so the check does not disturb a later read. An
        // ended stream and an error both count as 0.
        ssize_t r = ::recv(sv_[0], buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
        n = r > 0 ? static_cast<int>(r) : 0;
        return static_cast<std::size_t>(n);
    }

    TempDir dir_{"trl-unit-", TempDir::kBecomeTmpdir};
    LogCapture log_;
    zt_thread_master *master_ = nullptr;
    tr_client *client_ = nullptr;
    tr_client_handler *h_ = nullptr;
    int sv_[2] = {-1, -1};
    int saved_sock_ = -1;
};

TEST_F(TransportTest, SequenceNumbersStartAtOneAndWrapToOne) {
    uint32_t seq = 0;
    ASSERT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_BIND_TIME_RANGE, 0, &seq), 0);
    // The handler's counter starts at 0 and is raised before use, so 0 is not given to the first
    // message.
    EXPECT_EQ(seq, 1u);
    // The caller may pass no place for the number; the message still uses up number 2, as the
    // decoded header shows below.
    ASSERT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_BIND_TIME_RANGE, 0, nullptr), 0);
    // Puts the counter two steps before the wrap: the next message gets UINT32_MAX, and the one
    // after it gets 1, not 0.
    h_->seq = UINT32_MAX - 1;
    ASSERT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_BIND_TIME_RANGE, 0, &seq), 0);
    EXPECT_EQ(seq, UINT32_MAX);
    ASSERT_EQ(tr_client_send_message(h_, 0xA1B2C3D4u, 5, TR_MSG_UNBIND_TIME_RANGE, 0, &seq), 0);
    EXPECT_EQ(seq, 1u);

    std::vector<uint8_t> got = peer_read();
    ASSERT_EQ(got.size(), 4u * 16);
    EXPECT_EQ(decode({got.begin(), got.begin() + 16}).seq, 1u);
    EXPECT_EQ(decode({got.begin() + 16, got.begin() + 32}).seq, 2u);
    EXPECT_EQ(decode({got.begin() + 32, got.begin() + 48}).seq, UINT32_MAX);
    const std::vector<uint8_t> last(got.begin() + 48, got.end());
    // The header is big-endian: the two 32-bit arguments, 16 bits of type, 16 bits of total length
    // including the header, then the 32-bit sequence number.
    const std::vector<uint8_t> expected = {0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 5, 0, 1, 0, 16, 0, 0, 0, 1};
    EXPECT_EQ(last, expected);
}

TEST_F(TransportTest, LargestPayloadGoesOutAndOneMoreIsRefused) {
    // The payload is written straight into the send buffer behind the 16 bytes kept for the
    // header. The varying pattern would reveal shifted or missing bytes.
    for (int i = 0; i < 4080; ++i) h_->send_buf[16 + i] = static_cast<uint8_t>(i * 7);
    uint32_t seq = 0;
    ASSERT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, 4080, &seq), 0);
    std::vector<uint8_t> got = peer_read();
    ASSERT_EQ(got.size(), 4096u);
    // Bytes 10 and 11 hold the length: 0x1000 is 4096, the 4080 bytes of payload plus the header.
    EXPECT_EQ(got[10], 0x10);
    EXPECT_EQ(got[11], 0x00);
    EXPECT_EQ(got[4095], static_cast<uint8_t>(4079 * 7));
    EXPECT_TRUE(log_.traces().empty());

    // Refused, traced, nothing written, and its number is used up.
    seq = 77;
    EXPECT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, 4081, &seq), -1);
    // The caller's number is written only on success, so the old value stays.
    EXPECT_EQ(seq, 77u);
    // The refused message's header was encoded before the check: type 8,
    // length 4097, number 2.
    EXPECT_EQ(h_->send_buf[8], 0x00);
    EXPECT_EQ(h_->send_buf[9], TR_MSG_LIB_SHOW);
    EXPECT_EQ(h_->send_buf[10], 0x10);
    EXPECT_EQ(h_->send_buf[11], 0x01);
    EXPECT_EQ(h_->send_buf[15], 0x02);
    // A length whose sum with the header would wrap 16 bits is refused too.
    EXPECT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, 65535, &seq), -1);
    // 65521 + 16 is 65537, which is 1 in 16 bits, and 65535 + 16 would become 15. Both would pass
    // a limit check made on the wrapped sum.
    EXPECT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, 65521, &seq), -1);
    EXPECT_EQ(log_.traces(), (std::vector<int>{288, 288, 288}));
    EXPECT_TRUE(peer_read().empty());
    ASSERT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, 0, &seq), 0);
    // The first message took number 1 and the three refused ones 2, 3 and 4, so the peer sees a
    // gap in the numbers.
    EXPECT_EQ(seq, 5u);
}

TEST_F(TransportTest, FailedWriteReportsWhatTheWriteReturned) {
    g_trl_top.detail_debug = 1;
    ::close(sv_[1]);
    sv_[1] = -1;
    uint32_t seq = 42;
    EXPECT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_BIND_TIME_RANGE, 49, &seq), -1);
    // As with a refused size, a failed write leaves the caller's number alone.
    EXPECT_EQ(seq, 42u);
    ASSERT_EQ(log_.lines().size(), 1u);
    // 23 is the length of the prefix. The value after it is left open, and only the errno at the
    // end of the line is checked.
    EXPECT_EQ(log_.lines()[0].compare(0, 23, "[TRL]:Failed to write, "), 0) << log_.lines()[0];
    EXPECT_NE(log_.lines()[0].find(", " + std::to_string(EPIPE) + ".\n"), std::string::npos) << log_.lines()[0];
    g_trl_top.detail_debug = 0;
}

// A peer that stops reading: what the socket does not take waits in the
// outbound queue; once the queue cannot take a whole message, that message
// is refused at once (EAGAIN, not the I/O bound's ETIMEDOUT) and the
// connection stays. When the peer reads again, the queue empties and every
// message taken arrives whole and in order; the refused one never does.
TEST_F(TransportTest, StalledPeerFillsTheQueueThenRefusesWholeMessagesAndKeepsTheConnection) {
    g_trl_top.detail_debug = 1;
    for (std::size_t size : {4080u, 49u}) {
        SCOPED_TRACE(size);
        if (size != 4080u) {
            // A fresh connection for the small messages.
            ::close(sv_[0]);
            ::close(sv_[1]);
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
            h_->mc->sock = sv_[0];
            LibraryLock lock;
            trl::detail::outbound_clear(h_);
        }
        log_.clear();
        const uint32_t first_seq = h_->seq + 1;
        const std::size_t whole = size + 16;
        int rc = 0;
        int sent = 0;
        for (; sent < 100000 && rc == 0; ++sent)
            rc = tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, static_cast<uint16_t>(size), nullptr);
        ASSERT_EQ(rc, -1) << "the peer never filled up";
        const int taken = sent - 1;
        EXPECT_GT(taken, 1);
        EXPECT_EQ(log_.lines(), std::vector<std::string>{"[TRL]:Failed to write, -1, " + std::to_string(EAGAIN) + ".\n"});
        EXPECT_EQ(h_->connected, 1u);
        std::size_t queued = 0;
        {
            LibraryLock lock;
            queued = trl::detail::outbound_queued(h_);
        }
        EXPECT_LE(queued, trl::detail::kOutboundQueueBytes);
        EXPECT_GT(queued + whole, trl::detail::kOutboundQueueBytes) << "refused while there was room";
        // Refused again while nothing moves, still whole.
        EXPECT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, static_cast<uint16_t>(size), nullptr), -1);

        // The peer reads; the loop's writable event drains the queue.
        std::vector<uint8_t> arrived;
        for (;;) {
            std::vector<uint8_t> more = peer_read();
            arrived.insert(arrived.end(), more.begin(), more.end());
            LibraryLock lock;
            if (trl::detail::outbound_queued(h_) == 0 && more.empty()) break;
            trl::detail::outbound_flush(h_, sv_[0]);
        }
        ASSERT_EQ(arrived.size(), static_cast<std::size_t>(taken) * whole);
        for (int i = 0; i < taken; ++i) {
            const std::vector<uint8_t> head(arrived.begin() + static_cast<long>(i * whole),
                                            arrived.begin() + static_cast<long>(i * whole + 16));
            ASSERT_EQ(decode(head).seq, first_seq + static_cast<uint32_t>(i)) << "message " << i;
            ASSERT_EQ(decode(head).len, whole);
        }
        char byte;
        EXPECT_EQ(::recv(sv_[1], &byte, 1, MSG_DONTWAIT), -1) << "the connection was ended";
        // Room again: the next message goes out at once.
        uint32_t seq = 0;
        ASSERT_EQ(tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, static_cast<uint16_t>(size), &seq), 0);
        EXPECT_EQ(peer_read().size(), whole);
    }
    g_trl_top.detail_debug = 0;
}

TEST_F(TransportTest, ClientInfoOnlyWhileConnected) {
    std::strcpy(g_trl_top.info.name, "unit");
    g_trl_top.info.pid = 0x01020304;
    g_trl_top.info.flags = 1;
    h_->connected = 0;
    EXPECT_EQ(tr_client_send_client_info(h_), -1);
    // A null handler is refused like an unconnected one.
    EXPECT_EQ(tr_client_send_client_info(nullptr), -1);
    EXPECT_TRUE(peer_read().empty());
    // Refused before a number is taken, unlike a message of excessive size, which uses one up.
    EXPECT_EQ(h_->seq, 0u);

    h_->connected = 1;
    ASSERT_EQ(tr_client_send_client_info(h_), 0);
    std::vector<uint8_t> got = peer_read();
    // 16 bytes of header, 32 of name and 4 each for pid and flags.
    ASSERT_EQ(got.size(), 56u);
    tr_msg_header hdr = decode(got);
    EXPECT_EQ(hdr.type, TR_MSG_CLIENT_INFO);
    EXPECT_EQ(hdr.len, 56);
    EXPECT_EQ(hdr.seq, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&got[16])), "unit");
    const std::vector<uint8_t> tail(got.begin() + 48, got.end());
    // The pid and the flags follow the name at byte 48, both big-endian.
    EXPECT_EQ(tail, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 1}));
}

// One input for tr_client_read with the state expected afterwards in the return value, the
// handler, the socket and the trace list.
struct ReadCase {
    const char *label;
    std::vector<uint8_t> bytes;
    bool hang_up;          // the peer closes after writing
    int result;            // expected result; 1 means "0 or less"
    uint16_t recv_len;     // expected afterwards
    std::size_t left;      // bytes left unread in the socket
    std::vector<int> traces;
};

// Names the case in test listings.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.label; }

// Takes the left side by value and appends to that copy, so the shared payloads in the case table
// are not changed.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<ReadCase> read_cases() {
    const std::vector<uint8_t> ten(10, 0xEE);
    const std::vector<uint8_t> payload = TestServer::encode_time_range("abc", mibtime(2024, 1, 1), mibtime(2024, 2, 1));
    std::vector<uint8_t> cut(payload.begin(), payload.begin() + 20);
    return {
        {"Whole", frame_header(3, 65) + payload, false, 65, 65, 0, {}},
        {"HeaderOnly", frame_header(8, 16), false, 16, 16, 0, {}},
        {"Largest", frame_header(3, 4096) + std::vector<uint8_t>(4080, 1), false, 4096, 4096, 0, {}},
        {"LengthAbove4096", frame_header(3, 4097) + ten, false, -1, 0, 10, {528}},
        {"LengthFFFF", frame_header(3, 0xFFFF) + ten, false, -1, 0, 10, {528}},
        {"LengthBelow16", frame_header(3, 10) + ten, false, -1, 0, 10, {}},
        {"LengthZero", frame_header(3, 0) + ten, false, -1, 0, 10, {}},
        {"ShortHeader", ten, true, -1, 0, 0, {}},
        {"CutPayload", frame_header(3, 65) + cut, true, 1, 0, 0, {}},
        {"NothingThenEnd", {}, true, -1, 0, 0, {}},
    };
}

class ReadTest : public TransportTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTest, ReadsOneMessageOrRefusesIt) {
    const ReadCase &c = GetParam();
    if (!c.bytes.empty()) peer_write(c.bytes);
    // Closes only the sending direction, so the reader gets the bytes already written and then the
    // end of the stream instead of waiting for the rest.
    if (c.hang_up) ::shutdown(sv_[1], SHUT_WR);
    int r = tr_client_read(h_, sv_[0]);
    if (c.result == 1) {
        EXPECT_LE(r, 0);
    } else {
        EXPECT_EQ(r, c.result);
    }
    EXPECT_EQ(h_->recv_len, c.recv_len);
    // The read position is back at the start of the buffer whatever the outcome, ready for the
    // parser or the next message.
    EXPECT_EQ(h_->recv_pos, h_->recv_buf);
    EXPECT_EQ(unread(), c.left);
    EXPECT_EQ(log_.traces(), c.traces);
    // Only cases with a payload are compared; the buffer must then hold header and payload in one
    // piece.
    if (c.result > 16) {
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), h_->recv_buf));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadTest, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.label; });

// Dispatch through a callback of the test's own.
int g_calls = 0;
// Starts at -1 so that the 0 expected later can only have come from a call of the callback.
int32_t g_status_seen = -1;
int32_t g_set_status = 0;

// Notes the parse status found on entry, then leaves the one chosen by the test for the dispatcher
// to judge. The fixed 7 makes the return value recognisable in the log line.
int32_t recording_callback(const tr_msg_header *, tr_client_handler *handler, void *record) {
    ++g_calls;
    g_status_seen = handler->client->parse_status;
    handler->client->parse_status = g_set_status;
    (void)record;
    return 7;
}

TEST_F(TransportTest, DispatchByTypeAndParseStatus) {
    g_trl_top.detail_debug = 1;
    tr_client_set_callback(client_, TR_MSG_LIB_SHOW, recording_callback);
    const std::vector<uint8_t> show = frame_header(TR_MSG_LIB_SHOW, 20) + std::vector<uint8_t>{0, 0, 0, 9};

    // A callback that reports a failure.
    g_set_status = 5;
    peer_write(show);
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), -1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(log_.count("[TRL]:Failed to parse, 7, 5.\n"), 1);

    // The next message starts with a clear status.
    g_set_status = 0;
    peer_write(show);
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), 20);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_status_seen, 0);

    // Types without a parser or callback, and unknown ones, are read whole
    // and dropped; the stream stays in step.
    peer_write(frame_header(TR_MSG_CLIENT_INFO, 56) + std::vector<uint8_t>(40, 'c'));
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), 56);
    peer_write(frame_header(9, 24) + std::vector<uint8_t>(8, 'u'));
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), 24);
    peer_write(frame_header(0xFFFF, 16));
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), 16);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(unread(), 0u);

    // A bare header of a known type: the parser finds no payload and calls nothing.
    peer_write(frame_header(TR_MSG_LIB_SHOW, 16));
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), 16);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(log_.count("[TRL]:Only head, 16.\n"), 2);

    // A refused length: -1 after the header.
    peer_write(frame_header(TR_MSG_LIB_SHOW, 5000) + std::vector<uint8_t>(4, 0));
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), -1);
    EXPECT_EQ(log_.count("[TRL]:Failed to read, -1.\n"), 1);
    g_trl_top.detail_debug = 0;
}


// Changes of several ranges that wait together: one call applies each in a
// hold of its own, up to kChangeSetsPerCall of them, and reads nothing of
// the change after the last. The last change is whole even when it spans
// several messages, and whatever a call leaves is read whole by the next.
std::vector<uint8_t> window_message(const std::string &name) {
    return frame(TR_MSG_TIME_RANGE_UPDATE,
                 TestServer::encode_time_range(name, mibtime(2000, 1, 1), mibtime(2099, 1, 1)));
}

const trl_period kAllDay = period(TRL_PERIOD_DAYS, 0x7f, 0, mibtime(0, 0, 0, 0, 0), mibtime(0, 0, 0, 23, 59));

std::vector<uint8_t> periods_message(const std::string &name) {
    return frame(TR_MSG_PERIOD_UPDATE, TestServer::encode_periods(name, {kAllDay}));
}

// A window that lets nothing in, then the periods, then the open window:
// one change in three messages.
std::vector<uint8_t> three_message_change(const std::string &name) {
    trl_mibtime closed{};
    for (auto &o : closed.octet) o = 0xFF;
    return frame(TR_MSG_TIME_RANGE_UPDATE, TestServer::encode_time_range(name, closed, {})) +
           periods_message(name) + window_message(name);
}

// The periods and the window start of `name`: -1 periods when it is not in the table.
struct RangeState {
    int periods = -1;
    bool open = false;
    bool operator==(const RangeState &o) const { return periods == o.periods && open == o.open; }
};
RangeState state_of(const std::string &name) {
    LibraryLock lock;
    const trl_time_range *tr = trl_lookup_time_range(name.c_str());
    if (tr == nullptr) return {};
    const trl_mibtime open = mibtime(2000, 1, 1);
    return {static_cast<int>(tr->period_count), std::memcmp(&tr->start, &open, sizeof open) == 0};
}

TEST_F(TransportTest, ChangesOfSeveralRangesWaitingTogetherAreAllAppliedByOneCall) {
    g_trl_top.msg_debug = 1;
    const std::vector<uint8_t> show = frame_header(TR_MSG_LIB_SHOW, 20) + std::vector<uint8_t>{0, 0, 0, 77};
    peer_write(window_message("a") + periods_message("a") + window_message("b") + three_message_change("c") +
               periods_message("d") + show);
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), static_cast<int>(show.size()));
    EXPECT_EQ(unread(), 0u);
    EXPECT_EQ(state_of("a"), (RangeState{1, true}));
    EXPECT_EQ(state_of("b"), (RangeState{0, true}));
    EXPECT_EQ(state_of("c"), (RangeState{1, true}));
    EXPECT_EQ(state_of("d"), RangeState{}) << "periods of a range not in the table";
    EXPECT_EQ(log_.count("[TRL]:Unknown type, 77.\n"), 1);
    EXPECT_EQ(log_.count("[TRL]:Recv message.\n"), 8) << "one read line per message";
    g_trl_top.msg_debug = 0;
}

struct CapCase {
    const char *label;
    int singles;  // one-message changes ahead of the three-message one
};
void PrintTo(const CapCase &c, std::ostream *os) { *os << c.label; }

class ChangeCapTest : public TransportTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ChangeCapTest, OneCallAppliesAtMostTheBoundOfChangesEachWhole) {
    const int singles = GetParam().singles;
    const int cap = trl::detail::kChangeSetsPerCall;
    // Names of the case's own: the table outlives each test.
    const std::string p = GetParam().label;
    const std::string tail_name = p + "-tail", after_name = p + "-after";
    std::vector<uint8_t> bytes;
    for (int i = 0; i < singles; ++i) bytes = bytes + window_message(p + std::to_string(i));
    const std::vector<uint8_t> tail = three_message_change(tail_name);
    const std::vector<uint8_t> after = window_message(after_name);
    bytes = bytes + tail + after;
    peer_write(bytes);

    EXPECT_GT(tr_client_read_msg(h_->mc, nullptr, sv_[0]), 0);
    // Changes in order: the singles, the tail, the one after; the first
    // `cap` are applied.
    const int applied = std::min(singles + 2, cap);
    for (int i = 0; i < singles; ++i)
        EXPECT_EQ(state_of(p + std::to_string(i)).periods, i < applied ? 0 : -1) << p << i;
    const bool tail_applied = singles + 1 <= cap;
    EXPECT_EQ(state_of(tail_name), tail_applied ? (RangeState{1, true}) : RangeState{});
    EXPECT_EQ(state_of(after_name).periods, singles + 2 <= cap ? 0 : -1);
    const std::size_t left = (tail_applied ? 0 : tail.size()) + (singles + 2 <= cap ? 0 : after.size());
    EXPECT_EQ(unread(), left) << "the call read into a change it did not apply";

    // The next call takes up at a message boundary.
    if (left > 0) {
        EXPECT_GT(tr_client_read_msg(h_->mc, nullptr, sv_[0]), 0);
    }
    EXPECT_EQ(unread(), 0u);
    EXPECT_EQ(state_of(tail_name), (RangeState{1, true}));
    EXPECT_EQ(state_of(after_name).periods, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeCapTest,
                         ::testing::Values(CapCase{"AllFit", trl::detail::kChangeSetsPerCall - 2},
                                           CapCase{"LastIsTheThreeMessageOne", trl::detail::kChangeSetsPerCall - 1},
                                           CapCase{"ThreeMessageOneIsNext", trl::detail::kChangeSetsPerCall}),
                         [](const ::testing::TestParamInfo<CapCase> &info) { return info.param.label; });

// A message of the next change that has only partly come when it is read
// ahead (cut inside its header, after it, inside its payload): the call
// applies the change ahead of it first, then reads it to its end as a call
// of its own would. The rest comes while the change ahead is applied.
class CutNextTest : public TransportTest, public ::testing::WithParamInterface<int> {};

TEST_P(CutNextTest, NextChangeWhoseRestComesLaterIsReadToItsEnd) {
    const int cut = GetParam();
    const std::string name = "cut" + std::to_string(cut);
    g_trl_top.msg_debug = 1;
    const std::vector<uint8_t> next = periods_message(name);
    const std::vector<uint8_t> first_part(next.begin(), next.begin() + cut);
    const std::vector<uint8_t> rest(next.begin() + cut, next.end());
    bool rest_sent = false;
    log_.on_line([&](const std::string &line) {
        if (line != "[TRL]:Recv time range update message, " + name + ".\n") return;
        EXPECT_EQ(state_of(name).periods, -1);
        peer_write(rest);
        rest_sent = true;
    });
    peer_write(window_message(name) + first_part);
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), static_cast<int>(next.size()));
    log_.on_line(nullptr);
    EXPECT_TRUE(rest_sent);
    EXPECT_EQ(unread(), 0u);
    EXPECT_EQ(state_of(name), (RangeState{1, true}));
    EXPECT_EQ(log_.count("[TRL]:Recv message.\n"), 2);
    g_trl_top.msg_debug = 0;
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutNextTest, ::testing::Values(1, 7, TR_MSG_HEADER_LEN, TR_MSG_HEADER_LEN + 5));

// The header of the next change announces a refused length: the change
// ahead of it is applied and the call fails as the next call would have,
// with nothing read past that header.
TEST_F(TransportTest, NextChangeWithARefusedLengthFailsAfterTheChangeAhead) {
    peer_write(window_message("refused") + frame_header(TR_MSG_TIME_RANGE_UPDATE, 5000) + std::vector<uint8_t>(10, 0));
    EXPECT_EQ(tr_client_read_msg(h_->mc, nullptr, sv_[0]), -1);
    EXPECT_EQ(state_of("refused"), (RangeState{0, true}));
    EXPECT_EQ(log_.traces(), std::vector<int>{528});
    EXPECT_EQ(unread(), 10u);
}

// A handler that the caller built itself (the record is public) ends at its
// record: the library has no queue and no read-ahead slots for it. It sits
// here at the start of a block whose rest is a canary, where the side block
// of a created handler would be; nothing the transport does may touch it.
struct HandBuilt {
    tr_client_handler handler;
    uint8_t canary[trl::detail::kSideOffset - sizeof(tr_client_handler) + sizeof(trl::detail::HandlerSide)];
};
constexpr uint8_t kCanary = 0xA5;

class HandBuiltTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, own_), 0);
        block_ = std::make_unique<HandBuilt>();
        std::memset(&block_->handler, 0, sizeof block_->handler);
        std::memset(block_->canary, kCanary, sizeof block_->canary);
        mc_ = message_client_create(master_, 0);
        ASSERT_NE(mc_, nullptr);
        mc_->sock = own_[0];
        mc_->user_data = &block_->handler;
        tr_client_handler &h = block_->handler;
        h.client = client_;
        h.mc = mc_;
        h.connected = 1;
        h.send_size = TR_MSG_MAX_LEN;
        h.recv_size = TR_MSG_MAX_LEN;
        h.recv_pos = h.recv_buf;
        h.send_pos = h.send_buf;
    }
    void TearDown() override {
        mc_->sock = -1;
        message_client_delete(mc_);
        ::close(own_[0]);
        ::close(own_[1]);
        TransportTest::TearDown();
    }
    bool canary_intact() const {
        for (uint8_t b : block_->canary)
            if (b != kCanary) return false;
        return true;
    }
    std::vector<uint8_t> own_peer_read() {
        std::vector<uint8_t> out;
        uint8_t buf[8192];
        for (ssize_t n; (n = ::recv(own_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.insert(out.end(), buf, buf + n);
        return out;
    }

    std::unique_ptr<HandBuilt> block_;
    message_client *mc_ = nullptr;
    int own_[2] = {-1, -1};
};

TEST_F(HandBuiltTest, HasNoSideBlockWhileCreatedHandlersHaveOne) {
    EXPECT_EQ(trl::detail::side_of(&block_->handler), nullptr);
    EXPECT_EQ(trl::detail::side_of(nullptr), nullptr);
    EXPECT_NE(trl::detail::side_of(h_), nullptr);
    // A second created handler, then the first again (not the one created last).
    tr_client_handler *other = tr_client_handler_create(client_, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(trl::detail::side_of(other), nullptr);
    EXPECT_NE(trl::detail::side_of(h_), nullptr);
    tr_client_handler_free(other);
    EXPECT_EQ(trl::detail::side_of(other), nullptr) << "a freed handler is still taken for one of ours";
    EXPECT_NE(trl::detail::side_of(h_), nullptr);
}

// Every message goes out whole or not at all: taken ones arrive whole and in
// order, a refused one at once (EAGAIN, nothing of it written, never queued),
// and the memory past the record stays untouched.
TEST_F(HandBuiltTest, SendsWholeMessagesOrRefusesThemAndNeverQueues) {
    g_trl_top.detail_debug = 1;
    tr_client_handler &h = block_->handler;
    uint32_t seq = 0;
    ASSERT_EQ(tr_client_send_message(&h, 0, 0, TR_MSG_LIB_SHOW, 4080, &seq), 0);
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(own_peer_read().size(), 4096u);

    int taken = 0;
    int rc = 0;
    while (rc == 0 && taken < 100000) {
        rc = tr_client_send_message(&h, 0, 0, TR_MSG_LIB_SHOW, 4080, nullptr);
        if (rc == 0) ++taken;
    }
    ASSERT_EQ(rc, -1) << "the peer never filled up";
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"[TRL]:Failed to write, -1, " + std::to_string(EAGAIN) + ".\n"});
    EXPECT_EQ(h.connected, 1u);
    const std::vector<uint8_t> arrived = own_peer_read();
    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(taken) * 4096u) << "part of a message went out";
    for (int i = 0; i < taken; ++i)
        ASSERT_EQ(decode({arrived.begin() + i * 4096L, arrived.begin() + i * 4096L + 16}).seq, 2u + i);
    EXPECT_TRUE(canary_intact());
    // Nothing was queued: with room again, the next message is the only one.
    ASSERT_EQ(tr_client_send_message(&h, 0, 0, TR_MSG_LIB_SHOW, 0, &seq), 0);
    EXPECT_EQ(seq, static_cast<uint32_t>(taken) + 3u);  // the refused one used its number
    EXPECT_EQ(own_peer_read().size(), 16u);
    {
        LibraryLock lock;
        EXPECT_EQ(trl::detail::outbound_queued(&h), 0u);
        trl::detail::outbound_flush(&h, own_[0]);
        trl::detail::outbound_clear(&h);
    }
    EXPECT_EQ(trl::detail::tr_client_write_ready(mc_, nullptr, own_[0]), 0);
    EXPECT_TRUE(own_peer_read().empty());
    EXPECT_TRUE(canary_intact());
    g_trl_top.detail_debug = 0;
}

// Two messages of one range waiting together: without slots, each is read
// and applied on its own call, and the second stays in the socket meanwhile.
TEST_F(HandBuiltTest, ReadsOneMessageAtATimeWithoutReadAhead) {
    const std::vector<uint8_t> window = TestServer::encode_time_range("abc", mibtime(2000, 1, 1), mibtime(2099, 1, 1));
    const std::vector<uint8_t> periods = TestServer::encode_periods(
        "abc", {period(TRL_PERIOD_DAYS, 0x7f, 0, mibtime(0, 0, 0, 0, 0), mibtime(0, 0, 0, 23, 59))});
    const std::vector<uint8_t> first = frame_header(TR_MSG_TIME_RANGE_UPDATE, 16 + window.size()) + window;
    const std::vector<uint8_t> second = frame_header(TR_MSG_PERIOD_UPDATE, 16 + periods.size()) + periods;
    const std::vector<uint8_t> both = first + second;
    ASSERT_EQ(::send(own_[1], both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));

    EXPECT_EQ(tr_client_read_msg(mc_, nullptr, own_[0]), static_cast<int>(first.size()));
    uint8_t buf[8192];
    EXPECT_EQ(::recv(own_[0], buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK), static_cast<ssize_t>(second.size()));
    EXPECT_TRUE(canary_intact());
    EXPECT_EQ(tr_client_read_msg(mc_, nullptr, own_[0]), static_cast<int>(second.size()));
    EXPECT_EQ(::recv(own_[0], buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK), -1);
    EXPECT_TRUE(canary_intact());
    // The end of its connection leaves the memory past it alone too.
    EXPECT_EQ(tr_client_disconnect(mc_), 0);
    EXPECT_EQ(block_->handler.connected, 0u);
    EXPECT_TRUE(canary_intact());
}

// The same on a heap block of exactly the record's size, where a reach
// past the record is an overflow that the address sanitizer reports.
TEST_F(HandBuiltTest, OfExactlyItsRecordsSizeSendsAndReads) {
    struct FreeHandler {
        void operator()(tr_client_handler *h) const { std::free(h); }
    };
    std::unique_ptr<tr_client_handler, FreeHandler> h(
        static_cast<tr_client_handler *>(std::calloc(1, sizeof(tr_client_handler))));
    ASSERT_NE(h, nullptr);
    std::memcpy(h.get(), &block_->handler, sizeof *h);
    mc_->user_data = h.get();
    const std::vector<uint8_t> window = TestServer::encode_time_range("abc", mibtime(2000, 1, 1), mibtime(2099, 1, 1));
    const std::vector<uint8_t> one = frame_header(TR_MSG_TIME_RANGE_UPDATE, 16 + window.size()) + window;
    const std::vector<uint8_t> two = one + one;
    ASSERT_EQ(::send(own_[1], two.data(), two.size(), MSG_NOSIGNAL), static_cast<ssize_t>(two.size()));

    EXPECT_EQ(tr_client_send_message(h.get(), 0, 0, TR_MSG_LIB_SHOW, 100, nullptr), 0);
    EXPECT_EQ(own_peer_read().size(), 116u);
    h->recv_pos = h->recv_buf;
    EXPECT_EQ(tr_client_read_msg(mc_, nullptr, own_[0]), static_cast<int>(one.size()));
    EXPECT_EQ(tr_client_read_msg(mc_, nullptr, own_[0]), static_cast<int>(one.size()));
    EXPECT_EQ(tr_client_disconnect(mc_), 0);
    mc_->user_data = &block_->handler;
}

// Handlers come and go on one thread while another sends through the
// library's handler: that one keeps its queue throughout (never taken for a
// stranger), and each created one is known until it is freed.
TEST_F(TransportTest, HandlersComeAndGoWhileAnotherThreadSends) {
    std::atomic<bool> stop{false};
    std::atomic<int> churned{0};
    std::atomic<int> lost{0};
    std::thread churn([&] {
        while (!stop) {
            tr_client_handler *h = tr_client_handler_create(client_, 0);
            if (h == nullptr || trl::detail::side_of(h) == nullptr) ++lost;
            tr_client_handler_free(h);
            if (trl::detail::side_of(h) != nullptr) ++lost;
            ++churned;
        }
    });
    // Both sides overlap: the sender goes on until the other thread has
    // come and gone a few hundred times.
    int missing = 0;
    for (int i = 0; i < 2000 || churned < 300; ++i) {
        if (trl::detail::side_of(h_) == nullptr) ++missing;
        if (tr_client_send_message(h_, 0, 0, TR_MSG_LIB_SHOW, 0, nullptr) != 0) ++missing;
        peer_read();
    }
    stop = true;
    churn.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(lost.load(), 0);
}

}  // namespace
}  // namespace trl::test
