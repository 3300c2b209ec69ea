// The library as an application runs it, once per benchmark process: a test
// server on a private socket, an event loop on a thread of its own, and
// trl_init connecting the client to the server. Every case runs against this
// one started library; the socket case also has the server push updates.
#include "bench_rig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/tr_test_server.h"
#include "trl.h"

namespace trl_bench {
namespace {

struct Rig {
    std::unique_ptr<trl::test::TestServer> server;
    zt_thread_master *master = nullptr;
    std::thread loop;

    Rig() {
        server = std::make_unique<trl::test::TestServer>();  // sets TMPDIR to its directory
        master = zt_thread_master_create();
        if (master == nullptr || trl_init("trl_bench", master) != 0) {
            std::fprintf(stderr, "trl_bench: the library did not start\n");
            std::abort();
        }
        loop = std::thread([m = master] { zt_thread_master_run(m); });
        // Connected once the client has announced itself.
        if (!server->wait_for([this] { return server->message_count() >= 1; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "trl_bench: the client did not connect to the test server\n");
            std::abort();
        }
    }

    ~Rig() {
        zt_thread_master_stop(master);
        loop.join();
        server.reset();
    }
};

Rig &rig() {
    static Rig r;
    return r;
}

}  // namespace

void library_ready() { (void)rig(); }

trl::test::TestServer &test_server() { return *rig().server; }

}  // namespace trl_bench
