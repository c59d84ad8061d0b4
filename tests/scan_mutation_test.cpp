// Every edit of mutate.h at every token of the golden sources, replayed from
// a fixed seed: sources in the middle of an edit must keep the scan's
// invariants (a result or one message, lines within the text, the same
// result every time), also under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/mutate.h"
#include "fuzz/scan_invariants.h"
#include "golden_files.h"
#include "wire/lines.h"

namespace {

using rscan::testing::Edit;

TEST(ScanMutation, EveryEditOfTheGoldenSourcesKeepsTheInvariants) {
  const std::vector<std::filesystem::path> files = golden::sources("ok");
  ASSERT_FALSE(files.empty());
  size_t scanned = 0;
  size_t accepted = 0;
  for (const auto& file : files) {
    const std::string source = golden::read_file(file);
    const auto tokens = rscan::testing::token_extents(source);
    rscan::testing::Random random{tokens.size()};
    for (size_t at = 0; at < tokens.size(); ++at) {
      for (size_t e = 0; e < static_cast<size_t>(Edit::count); ++e) {
        const std::string mutant = rscan::testing::mutate(source, tokens, static_cast<Edit>(e), at, random);
        if (!rscan::is_valid_utf8(mutant)) continue;
        const std::string violation = rscan::testing::scan_invariant_violation(mutant);
        ASSERT_EQ(violation, "") << file.filename() << ", edit " << e << " at token " << at << ":\n" << mutant;
        ++scanned;
        rscan::Scan scan;
        std::string error;
        accepted += rscan::scan_source(mutant, scan, error);
      }
    }
  }
  // Most edits break a source, some do not: both sides are exercised.
  EXPECT_GT(scanned, 1000u);
  EXPECT_GT(accepted, scanned / 20);
  EXPECT_LT(accepted, scanned - scanned / 20);
}

}  // namespace
