/*
 * Checks how source text is prepared for lexing and how byte offsets in it map to lines and
 * columns. The parameterized cases feed raw text to prepare_source and compare what remains, while
 * the LineTable tests call build on a text before they query it. Columns also need that same text
 * passed in again.
 */
#include <gtest/gtest.h>

#include <string>

#include "syntax/source.h"

namespace rscan::syntax {
namespace {

// Kept as a literal of its own so that it joins its neighbours after escapes are read: in one
// literal, `\xBF` followed by `fn` would take the `f` as another hex digit.
#define BOM "\xEF\xBB\xBF"

struct PrepareCase {
  const char* input;
  const char* expected;
};

class PrepareTest : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareTest, DropsOnlyWhatItShould) {
  const std::string_view source = GetParam().input;
  const std::string_view prepared = prepare_source(source);
  EXPECT_EQ(prepared, GetParam().expected) << "input: " << source;
  // The prepared text is a suffix view of the source.
  EXPECT_EQ(prepared.data() + prepared.size(), source.data() + source.size());
}

// At most two leading marks go, so three leave one; a mark after other text stays.
INSTANTIATE_TEST_SUITE_P(ByteOrderMarks, PrepareTest,
                         testing::Values(PrepareCase{BOM "fn x", "fn x"}, PrepareCase{BOM BOM "fn x", "fn x"},
                                         PrepareCase{BOM BOM BOM "fn x", BOM "fn x"}, PrepareCase{"x" BOM, "x" BOM},
                                         PrepareCase{BOM "#!/bin/sh\nx", "\nx"},
                                         // The second mark hides the interpreter line, which then stays.
                                         PrepareCase{BOM BOM "#!x\ny", "#!x\ny"}));

// A dropped line keeps its line feed, so later line numbers hold, but loses a carriage return
// before it. The line stays when `[` is the first thing after `#!` past whitespace and ordinary
// comments, even on a later line. Doc comments are not skipped: `#!/// doc` is dropped although
// `[x]` follows.
INSTANTIATE_TEST_SUITE_P(
    InterpreterLines, PrepareTest,
    testing::Values(PrepareCase{"#!/usr/bin/env x\nfn main(){}", "\nfn main(){}"},
                    PrepareCase{"#!/usr/bin/env x\r\nfn", "\nfn"}, PrepareCase{"#!/usr/bin/x", ""},
                    PrepareCase{"#!", ""}, PrepareCase{"#! [x", "#! [x"},
                    PrepareCase{"#![allow(x)]\nfn", "#![allow(x)]\nfn"}, PrepareCase{"#!  \n\t [x]", "#!  \n\t [x]"},
                    PrepareCase{"#!\u00A0\u200E\u2028[x]", "#!\u00A0\u200E\u2028[x]"},
                    PrepareCase{"#!// note\n[x]", "#!// note\n[x]"},
                    PrepareCase{"#!//// note\n[x]", "#!//// note\n[x]"},
                    PrepareCase{"#!/* a /* b */ c */ /**/ /*** d */[x]", "#!/* a /* b */ c */ /**/ /*** d */[x]"},
                    PrepareCase{"#!/// doc\n[x]", "\n[x]"}, PrepareCase{"#!//! doc\n[x]", "\n[x]"},
                    PrepareCase{"#!/** doc */[x]", ""}, PrepareCase{"#!/*! doc */[x]\ny", "\ny"},
                    PrepareCase{"#!/* unclosed [x]", ""}, PrepareCase{"#!/* unclosed\n[x]", "\n[x]"},
                    PrepareCase{"#!// note", ""}, PrepareCase{"#!x [\ny", "\ny"}));

TEST(LineTableTest, OnlyLineFeedEndsALine) {
  // Each text has `a` on line 1, `b` on line 2, `c` on line 3.
  for (std::string_view text : {"a\nb\nc", "a\r\nb\r\nc", "a\n\u2028b\n\u0085\v\fc", "a\n\rb\r\nc"}) {
    LineTable lines;
    lines.build(text);
    EXPECT_EQ(lines.line_of(static_cast<uint32_t>(text.find('a'))), 1u) << text;
    EXPECT_EQ(lines.line_of(static_cast<uint32_t>(text.find('b'))), 2u) << text;
    EXPECT_EQ(lines.line_of(static_cast<uint32_t>(text.find('c'))), 3u) << text;
  }
}

TEST(LineTableTest, LineStartsAndEnds) {
  const std::string_view text = "ab\n\ncd\n";
  LineTable lines;
  lines.build(text);
  // The line feed belongs to the line it ends; the next offset starts a line.
  const uint64_t expected[] = {1, 1, 1, 2, 3, 3, 3, 4};
  // The end offset is queried too, so `expected` needs size + 1 entries: 8 for these 7 bytes.
  for (uint32_t pos = 0; pos <= text.size(); ++pos) {
    EXPECT_EQ(lines.line_of(pos), expected[pos]) << "pos " << pos;
  }
  LineTable empty;
  empty.build("");
  EXPECT_EQ(empty.line_of(0), 1u);
}

TEST(LineTableTest, ColumnsCountCharacters) {
  const std::string_view text = "x\né€\tz";
  LineTable lines;
  lines.build(text);
  EXPECT_EQ(lines.column_of(text, 0), 1u);
  EXPECT_EQ(lines.column_of(text, 2), 1u);
  EXPECT_EQ(lines.column_of(text, static_cast<uint32_t>(text.find("€"))), 2u);
  // `z` is at byte 8 and its line starts at byte 2, yet its column is 4: é, € and the tab count
  // one each.
  EXPECT_EQ(lines.column_of(text, static_cast<uint32_t>(text.find('z'))), 4u);
  EXPECT_EQ(lines.column_of(text, static_cast<uint32_t>(text.size())), 5u);
}

}  // namespace
}  // namespace rscan::syntax
