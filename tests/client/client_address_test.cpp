// The client's own address as the server sees it (getpeername): an abstract
// name of TR_CLIENT_ADDR_PREFIX and a random token in lowercase hex, one per
// start of the library, kept by its reconnections.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <string>

#include "client/client_fixture.h"
#include "platform/unix_test_server.h"
#include "support/temp_dir.h"
#include "trl/tr_protocol.h"

namespace trl::test {
namespace {


// The token of a client address, or "" when the address is not one.
std::string token_of(const std::string &addr) {
    const std::string prefix = std::string(1, '\0') + TR_CLIENT_ADDR_PREFIX;
    if (addr.size() != prefix.size() + TR_CLIENT_TOKEN_HEX_LEN || addr.compare(0, prefix.size(), prefix) != 0)
        return "";
    const std::string token = addr.substr(prefix.size());
    for (char c : token)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return "";
    return token;
}

TEST(ClientAddress, EachStartInItsOwnProcessHasItsOwnToken) {
    trl::test::TempDir dir("trl-plat-", trl::test::TempDir::kBecomeTmpdir);
    ASSERT_FALSE(dir.path().empty());
    const std::string tr = dir.path() + TR_SOCKET_DIR;
    ASSERT_EQ(mkdir(tr.c_str(), 0700), 0);
    trl::test::UnixTestServer srv(dir.path() + TR_SERVER_SOCKET_SUFFIX);
    ASSERT_TRUE(srv.listen_now());

    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (pid_t &child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A fresh process: start the library, stay until told to go.
            close(go[1]);
            zt_thread_master *master = zt_thread_master_create();
            const int rc = master != nullptr ? trl_init("child", master) : -1;
            char byte;
            (void)read(go[0], &byte, 1);
            _exit(rc == 0 ? 0 : 1);
        }
    }
    close(go[0]);
    std::string tokens[2];
    for (std::string &token : tokens) {
        ASSERT_TRUE(srv.accept_peer(5000));
        token = token_of(trl::test::peer_address(srv.peer()));
        EXPECT_FALSE(token.empty()) << "not a client address";
    }
    EXPECT_NE(tokens[0], tokens[1]);
    close(go[1]);  // both children read the end and leave
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    srv.close_peer();
}

class AddressReconnectTest : public ClientTest {
protected:
    AddressReconnectTest() : ClientTest(false) {}
};

TEST_F(AddressReconnectTest, ReconnectionKeepsTheToken) {
    trl::test::UnixTestServer srv(server_->socket_path());
    ASSERT_TRUE(srv.listen_now());
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(srv.accept_peer());
    const std::string first = token_of(trl::test::peer_address(srv.peer()));
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(pump_until([&] { return connected(); }));

    srv.close_peer();
    wait_disconnected();
    advance(1);
    ASSERT_TRUE(srv.accept_peer());
    EXPECT_EQ(token_of(trl::test::peer_address(srv.peer())), first);
    ASSERT_TRUE(pump_until([&] { return connected(); }));
}

}  // namespace
}  // namespace trl::test
