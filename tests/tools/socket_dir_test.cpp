// The tools' choice of the directory that holds the server's sockets: the
// option over TMPDIR over the service's directory, the last only when it is
// a directory that exists.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "tool_socket_dir.h"

namespace {

using trl::tools::choose_socket_dir;
using trl::tools::DirSource;

class SocketDirChoice : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = base_ + "/run";
        ASSERT_EQ(mkdir(service_.c_str(), 0755), 0);
        file_ = base_ + "/file";
        dir_.write("file", "");
    }
    const trl::test::TempDir dir_{"trl-socket-dir."};
    const std::string base_ = dir_.path();
    std::string service_, file_;
};

TEST_F(SocketDirChoice, OptionThenTmpdirThenAnExistingServiceDirectory) {
    const std::string missing = base_ + "/missing";
    struct Case {
        const char *option;
        const char *tmpdir;
        const char *service;
        DirSource source;
        std::string path;
    } cases[] = {
        {"/opt/a", "/tmp/b", service_.c_str(), DirSource::kOption, "/opt/a"},
        {"/opt/a", nullptr, nullptr, DirSource::kOption, "/opt/a"},
        {nullptr, "/tmp/b", service_.c_str(), DirSource::kTmpdir, "/tmp/b"},
        // An empty TMPDIR is no directory: the service's is taken.
        {nullptr, "", service_.c_str(), DirSource::kService, service_},
        {nullptr, nullptr, service_.c_str(), DirSource::kService, service_},
        {nullptr, nullptr, missing.c_str(), DirSource::kNone, ""},
        {nullptr, nullptr, file_.c_str(), DirSource::kNone, ""},
        {nullptr, "", nullptr, DirSource::kNone, ""},
    };
    for (const Case &c : cases) {
        const trl::tools::SocketDir got = choose_socket_dir(c.option, c.tmpdir, c.service);
        EXPECT_EQ(got.source, c.source) << (c.option ? c.option : "-") << " " << (c.tmpdir ? c.tmpdir : "-");
        EXPECT_EQ(got.path, c.path);
    }
}

// The directory the tools fall back on is the one the unit gives trserv.
TEST(SocketDirDefault, IsTheTmpdirOfTheServiceUnit) {
    std::ifstream unit(TRL_SOURCE_DIR "/packaging/trserv.service.in");
    ASSERT_TRUE(unit.good());
    std::string tmpdir;
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("Environment=TMPDIR=", 0) == 0) tmpdir = line.substr(19);
    }
    EXPECT_EQ(tmpdir, trl::tools::kServiceDir);
}

}  // namespace
