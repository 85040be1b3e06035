// Replays a fuzz target's seed corpus as ordinary tests: every file of the
// corpus folder is one test case, run through the target's one-input function.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quelt::fuzz {

void Expect(bool holds, const char* what) {
    if (!holds) {
        ADD_FAILURE() << what;
    }
}

namespace {

std::vector<std::filesystem::path> CorpusFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(QUELT_FUZZ_CORPUS)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A test name made of the file name's letters and digits.
std::string CaseName(const ::testing::TestParamInfo<std::filesystem::path>& info) {
    std::string name;
    for (const char c : info.param.filename().string()) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    }
    return name;
}

class Corpus : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(Corpus, RunsCleanly) {
    const std::optional<std::string> bytes = ReadFile(GetParam());
    ASSERT_TRUE(bytes) << GetParam();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, Corpus, ::testing::ValuesIn(CorpusFiles()), CaseName);

}  // namespace

}  // namespace quelt::fuzz
