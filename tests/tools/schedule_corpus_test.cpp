// Replays the schedule fuzz target's seed corpus through its checks (parse,
// load into the table, print and read back), so that every seed also runs in
// the sanitizer build and on the big-endian target.
#include "schedule_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(ScheduleCorpus, EverySeedPassesTheChecks) {
    const fs::path dir = fs::path(TRL_FUZZ_CORPUS_DIR) / "schedule";
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int seeds = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const char *error = trl::fuzz::run_schedule_input(bytes.data(), bytes.size());
        EXPECT_EQ(error, nullptr) << entry.path() << ": " << (error ? error : "");
        // The file cut at each line end and in the middle of each line.
        std::size_t line_start = 0;
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            if (bytes[n] != '\n') continue;
            for (std::size_t cut : {(line_start + n) / 2, n}) {
                error = trl::fuzz::run_schedule_input(bytes.data(), cut);
                EXPECT_EQ(error, nullptr) << entry.path() << " cut to " << cut << ": " << (error ? error : "");
            }
            line_start = n + 1;
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << dir;
}

}  // namespace
