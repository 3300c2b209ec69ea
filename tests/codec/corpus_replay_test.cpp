// Replays the fuzz seed corpus through the fuzz targets' checks, so every
// seed also runs in the sanitizer build and on the big-endian target.
#include "fuzz_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

class CorpusReplay : public ::testing::TestWithParam<trl::fuzz::TargetName> {};

TEST_P(CorpusReplay, EverySeedPassesTheChecks) {
    const fs::path dir = fs::path(TRL_FUZZ_CORPUS_DIR) / GetParam().name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int seeds = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const char *error = trl::fuzz::run_input(GetParam().target, bytes.data(), bytes.size());
        EXPECT_EQ(error, nullptr) << entry.path() << ": " << (error ? error : "");
        // Every prefix too: the same message cut short at each length.
        for (size_t n = 0; n < bytes.size(); ++n) {
            error = trl::fuzz::run_input(GetParam().target, bytes.data(), n);
            EXPECT_EQ(error, nullptr) << entry.path() << " cut to " << n << ": " << (error ? error : "");
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(trl::fuzz::kTargets),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
