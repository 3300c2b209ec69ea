// The started library shared by every benchmark case (see bench_rig.cpp).
#ifndef TRL_BENCH_BENCH_RIG_H
#define TRL_BENCH_BENCH_RIG_H

namespace trl::test {
class TestServer;
}

namespace trl_bench {

// Starts the library once: test server, event loop thread, trl_init, and a
// connected client. Aborts the run when that fails.
void library_ready();

// The server the client is connected to.
trl::test::TestServer &test_server();

}  // namespace trl_bench

#endif  // TRL_BENCH_BENCH_RIG_H
