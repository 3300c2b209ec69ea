// The tools' check of a TZ value: a zone file found by name (in a private
// zone directory here) or by path, a valid POSIX rule, or neither, which the
// C library would take for UTC without a word.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "tool_zone_check.h"

namespace {

using trl::tools::check_tz;
using trl::tools::posix_tz_rule;
using trl::tools::TzKind;

TEST(PosixTzRule, WholeRulesAreTakenAndEveryBrokenPartRefused) {
    struct Case {
        const char *rule;
        bool ok;
    } cases[] = {
        {"UTC0", true},
        {"EST5", true},
        {"EST+5", true},
        {"JST-9", true},
        {"IST-5:30", true},
        {"XXX-24", true},
        {"XXX-25", false},
        {"EST5EDT", true},
        {"EST5EDT4", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true},
        {"EST5EDT,M3.2.0/2:00:00,M11.1.0/2:00:00", true},
        {"<+0330>-3:30", true},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true},
        {"AAA3BBB,J60,J300", true},
        {"AAA3BBB,0,365", true},
        {"AAA3BBB,J0,J300", false},      // Jn counts from 1
        {"AAA3BBB,0,366", false},
        {"AAA3BBB,M13.1.0,M10.5.0", false},
        {"AAA3BBB,M3.6.0,M10.5.0", false},
        {"AAA3BBB,M3.5.7,M10.5.0", false},
        {"AAA3BBB,M3.5.0/168,M10.5.0", false},
        {"AAA3BBB,M3.5.0/167,M10.5.0", true},
        {"AAA3BBB,M3.5.0", false},        // one change without the other
        {"AAA3BBB,M3.5.0,M10.5.0x", false},
        {"CET", false},                   // a name without its offset
        {"AB1", false},                   // a name of two letters
        {"<AB>1", false},
        {"<ABC1", false},
        {"UTC0x", false},
        {"IST-5:60", false},
        {"garbage", false},
        {"Europe/Berln", false},
        {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(posix_tz_rule(c.rule), c.ok) << "'" << c.rule << "'";
}

class TzCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((zones_ + "/Test").c_str(), 0755), 0);
        dir_.write("Test/Zone", "TZif2 and the rest of a zone file");
        dir_.write("Test/Text", "not a zone file");
        dir_.write("Short", "TZ");
    }
    const trl::test::TempDir dir_{"trl-zones."};
    const std::string zones_ = dir_.path();
};

TEST_F(TzCheck, ZoneFilesByNameOrPathRulesAndTheRest) {
    const std::string zone = zones_ + "/Test/Zone";
    struct Case {
        const char *tz;
        TzKind kind;
        std::string file;
    } cases[] = {
        {nullptr, TzKind::kUnset, ""},
        {"Test/Zone", TzKind::kZoneFile, zone},
        {":Test/Zone", TzKind::kZoneFile, zone},
        {zone.c_str(), TzKind::kZoneFile, zone},
        {"Test/Zon", TzKind::kUnknown, ""},
        {"Test", TzKind::kUnknown, ""},        // a directory of zones
        {"Test/Text", TzKind::kUnknown, ""},   // a file that is no zone
        {"Short", TzKind::kUnknown, ""},
        {"Test/../Test/Zone", TzKind::kZoneFile, zones_ + "/Test/../Test/Zone"},   // the C library follows it too
        {"CET-1CEST,M3.5.0,M10.5.0/3", TzKind::kPosixRule, ""},
        {":UTC0", TzKind::kPosixRule, ""},
        {"garbage", TzKind::kUnknown, ""},
        {"", TzKind::kUnknown, ""},
    };
    for (const Case &c : cases) {
        const trl::tools::TzCheck got = check_tz(c.tz, zones_);
        EXPECT_EQ(got.kind, c.kind) << (c.tz ? c.tz : "(unset)");
        EXPECT_EQ(got.file, c.file) << (c.tz ? c.tz : "(unset)");
    }
}

}  // namespace
