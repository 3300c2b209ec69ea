// The check of TZ values: zone files by name or path, POSIX rules read
// strictly, and what is said of anything else.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"
#include "tool_zone_check.h"

namespace {

using trl::tools::check_tz;
using trl::tools::TzKind;

// Needs the system's zone files (tzdata), as the tools' other zone tests do.
TEST(ZoneCheck, NamesAndRulesOfTheSystemsZones) {
    struct Case {
        const char *tz;
        bool good;
    } cases[] = {
        {"Europe/Berlin", true},
        {":Europe/Berlin", true},
        {"/usr/share/zoneinfo/Europe/Berlin", true},
        {":/usr/share/zoneinfo/Europe/Berlin", true},
        {"Europe/Berln", false},                   // misspelt zone
        {"Europe", false},                         // a directory of zones
        {"garbage", false},
        {"", false},
        {":", false},
        {":UTC", true},
        {"UTC", true},                             // a zone file
        {"UTC0", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true},
        {"EST5EDT", true},
        {"<+03>-3", true},
        {"/etc/passwd", false},                    // a file, but no zone file
        {"/no/such/zone", false},
    };
    for (const Case &c : cases) {
        const std::string problem = trl::tools::zone_problem(c.tz, nullptr);
        EXPECT_EQ(problem.empty(), c.good) << "TZ='" << c.tz << "': " << problem;
    }
    EXPECT_EQ(trl::tools::zone_problem(nullptr, nullptr), "");
}

TEST(ZoneCheck, RulesAreReadWhole) {
    struct Case {
        const char *rule;
        bool good;
    } cases[] = {
        {"UTC0", true},
        {"UTC+0", true},
        {"UTC-0", true},
        {"EST5", true},
        {"EST5EDT", true},                         // the C library's default change dates
        {"EST5EDT4", true},
        {"EST+5EDT,M3.2.0/2,M11.1.0/2", true},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true},
        {"IST-2IDT,M3.4.4/26,M10.5.0", true},      // a time past 24 hours
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true}, // negative times
        {"NZST-12:00:00NZDT-13:00:00,M9.5.0,M4.1.0/3", true},
        {"XXX3:30", true},
        {"AAA0BBB,J1,J365", true},
        {"AAA0BBB,0,365", true},
        {"<+0330>-3:30", true},
        {"AAA24", true},
        {"", false},
        {"UTC", false},                            // no offset
        {"UT0", false},                            // a name of two letters
        {"U1C0", false},
        {"<+3>-3", false},                         // a quoted name of two characters
        {"<+03-3", false},                         // unclosed
        {"AAA25", false},                          // past 24 hours
        {"AAA123", false},
        {"AAA1:5", false},                         // one digit of minutes
        {"AAA1:60", false},
        {"AAA1:00:60", false},
        {"AAA1:00:00:00", false},
        {"AAA+", false},
        {"AAA0BBB,", false},
        {"AAA0BBB,M3.5.0", false},                 // one date only
        {"AAA0BBB,M3.5.0,M10.5.0,", false},
        {"AAA0BBB,M13.1.0,M10.5.0", false},
        {"AAA0BBB,M0.1.0,M10.5.0", false},
        {"AAA0BBB,M3.6.0,M10.5.0", false},
        {"AAA0BBB,M3.0.0,M10.5.0", false},
        {"AAA0BBB,M3.5.7,M10.5.0", false},
        {"AAA0BBB,J0,J365", false},
        {"AAA0BBB,J1,J366", false},
        {"AAA0BBB,0,366", false},
        {"AAA0BBB,M3.5.0/168,M10.5.0", false},
        {"AAA0BBB,M3.5.0/,M10.5.0", false},
        {"AAA0,M3.5.0,M10.5.0", false},            // change dates without a summer name
        {"AAA0 ", false},
        {"Europe/Berln", false},
        {"garbage", false},
        {"EST+5", true},
        {"JST-9", true},
        {"IST-5:30", true},
        {"XXX-24", true},
        {"XXX-25", false},
        {"EST5EDT,M3.2.0/2:00:00,M11.1.0/2:00:00", true},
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
    };
    for (const Case &c : cases) EXPECT_EQ(trl::tools::posix_tz_rule(c.rule), c.good) << "'" << c.rule << "'";
}

// Relative names are looked up under TZDIR when it is set.
TEST(ZoneCheck, TzdirHoldsTheNamedFiles) {
    const trl::test::TempDir zones("trl-zones.");
    const std::string &dir = zones.path();
    zones.write("Here", "TZif2 and the rest");
    zones.write("Short", "TZi");
    zones.write("Text", "not a zone");
    ASSERT_EQ(mkdir((dir + "/Area").c_str(), 0755), 0);
    EXPECT_EQ(trl::tools::zone_problem("Here", dir.c_str()), "");
    EXPECT_EQ(trl::tools::zone_problem(":Here", dir.c_str()), "");
    EXPECT_NE(trl::tools::zone_problem("Short", dir.c_str()), "");
    EXPECT_NE(trl::tools::zone_problem("Text", dir.c_str()), "");
    EXPECT_NE(trl::tools::zone_problem("Area", dir.c_str()), "");
    EXPECT_NE(trl::tools::zone_problem("Europe/Berlin", dir.c_str()), "");   // not in this TZDIR
    EXPECT_EQ(trl::tools::zone_problem("Europe/Berlin", ""), "");            // an empty TZDIR is unset
    EXPECT_EQ(trl::tools::zone_problem((dir + "/Here").c_str(), nullptr), "");
    EXPECT_EQ(trl::tools::zone_problem("UTC0", dir.c_str()), "");
    EXPECT_EQ(trl::tools::zone_problem("Nowhere", dir.c_str()),
              "TZ='Nowhere' names no zone file (none under " + dir +
                  ") and is no POSIX TZ rule: local time is taken as UTC (+0000); give a zone name, a rule, or unset "
                  "TZ for the system's zone (/etc/localtime)");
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
