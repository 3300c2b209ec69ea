/* trl: time-range client library.
 * Keeps a local copy of the time-range server's table (500 named ranges, up to
 * 100 weekly periods each), answers "is this moment inside range X?" under one
 * lock, keeps the server informed of the names the application binds, and
 * exports the message codec for both ends of the protocol.
 * Plain C99 and C++ compatible; every function has C linkage.
 * Assembled from its parts under trl/: records and constants, store,
 * membership and next change, codec, client, diagnostics. */
#ifndef TRL_H
#define TRL_H

#include "trl/records.h"
#include "trl/store.h"
#include "trl/membership.h"
#include "trl/codec.h"
#include "trl/client.h"
#include "trl/diag.h"

#define TRL_VERSION_MAJOR 1
#define TRL_VERSION_MINOR 0
#define TRL_VERSION_PATCH 0

/* ======================================================================== *
 *  For applications                                                         *
 * ======================================================================== *
 * Start-up: trl_init once, with the application's event loop, which the
 * application keeps running: everything from the server, every timer and
 * every watch callback runs on that loop's thread.
 * Then bind the names of the ranges the application uses (or watch them),
 * and ask. Every call here is safe from any thread.
 *
 * A TIME-RANGE QUESTION ANSWERS 0 FOR INSIDE and 1 for outside (2: bad
 * argument or no such range). Careful: the lower-level period test
 * trl_is_time_in_period (trl/membership.h) answers the other way round:
 * 1 inside, 0 outside.
 *
 * The questions are in trl/membership.h, start-up, binding and watches in
 * trl/client.h. Each part may also be included on its own. */

#endif /* TRL_H */
