/* Constants of the time-range protocol that the library, the server and the
 * tools share, so that both ends name each value once. The header length,
 * the message limit and the message types are in trl.h (TR_MSG_HEADER_LEN,
 * TR_MSG_MAX_LEN, TR_MSG_*). Plain C: usable from C99 and C++. */
#ifndef TRL_TR_PROTOCOL_H
#define TRL_TR_PROTOCOL_H

/* The sockets live in the directory TR_SOCKET_DIR below $TMPDIR. */
#define TR_SOCKET_DIR "/tr"
#define TR_SERVER_SOCKET_NAME ".trserv"  /* library clients */
#define TR_CONTROL_SOCKET_NAME ".trctl"  /* operator commands */
/* What follows $TMPDIR in each socket's path. */
#define TR_SERVER_SOCKET_SUFFIX TR_SOCKET_DIR "/" TR_SERVER_SOCKET_NAME
#define TR_CONTROL_SOCKET_SUFFIX TR_SOCKET_DIR "/" TR_CONTROL_SOCKET_NAME

/* Each start of the library in a process binds its client socket, before it
 * connects, to the abstract address "\0" TR_CLIENT_ADDR_PREFIX followed by
 * TR_CLIENT_TOKEN_HEX_LEN lowercase hex digits chosen at random by trl_init.
 * A server reads it with getpeername: the token tells one start of the
 * library from another in the same process (for example after an exec),
 * while reconnections of one start keep it. A peer without it is simply a
 * client the server cannot tell apart from a new one; the wire is unchanged. */
#define TR_CLIENT_ADDR_PREFIX "trl-client-"
#define TR_CLIENT_TOKEN_HEX_LEN 32

/* Show type of a lib-show message: what the library prints. */
enum { TR_SHOW_TIME_RANGE = 1, TR_SHOW_STAT = 2 };

/* Debug type of a lib-debug message: which switch; types from
 * TR_DEBUG_TYPE_COUNT on are refused. The operation is the switch's value. */
enum { TR_DEBUG_MSG = 0, TR_DEBUG_DETAIL = 1, TR_DEBUG_BOTH = 2, TR_DEBUG_TYPE_COUNT = 3 };
enum { TR_DEBUG_OFF = 0, TR_DEBUG_ON = 1 };

#endif /* TRL_TR_PROTOCOL_H */
