// Tables of request lines with what decode_request makes of them, and of
// replies with their exact text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/json.h"

namespace rscan {
namespace {

using namespace std::string_literals;

// 1 followed by `zeros` zeros.
std::string power_of_ten(size_t zeros) { return std::string("1").append(zeros, '0'); }

// The string holds depth opening brackets followed by as many closing ones, so the innermost array
// is empty: 1 gives [] and 3 gives [[[]]]. The depth must not be negative, as the cast to size_t
// would turn it into a huge length.
std::string nested_arrays(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// A request whose "excluded" and "source" are fine, with `extra` as one more
// key's value.
std::string with_ignored_value(const std::string& extra) {
  // The text before the value is 37 characters long, so the value starts at column 38, which the
  // expected error positions below rely on. The enclosing object is nesting level 1, so
  // nested_arrays(126) in here reaches level 127, and the 128th level of nested_arrays(127) opens
  // at column 38 + 126 = 164.
  return R"({"excluded":[],"source":"","ignored":)" + extra + "}";
}

// One request line that must decode, with the fields it must decode to.
struct Accepted {
  std::string line;
  // The first and last number of each range, in the order of the request. Plain pairs can be
  // compared as whole vectors in one expectation.
  std::vector<std::pair<uint64_t, uint64_t>> excluded;
  std::string source;
};

// Besides the syntax, the cases pin down rules that are easy to change by accident: the last of
// several equal keys wins, keys are compared after their escapes are decoded and with regard to
// case, and a range such as [9,3] passes because decoding does not compare its ends.
TEST(DecodeRequest, AcceptsWellFormedRequests) {
  // The ignored values sit at the limits of what is still accepted. 126 arrays, or 125 arrays
  // around an object, make 127 levels with the request itself. 1e-400 is too small for a double
  // but is no range error, and 1 with 308 zeros is still below the largest double, about 1.8e308.
  const Accepted cases[] = {
      {R"({"excluded":[],"source":""})", {}, ""},
      {R"({"excluded":[[1,2],[9,3]],"source":"fn main() {}"})", {{1, 2}, {9, 3}}, "fn main() {}"},
      // Key order, extra keys of every type and all four whitespace bytes.
      {" \t{ \"source\" :\r\"x\" ,\n\"other\" : [1, -2.5e-3, {\"a\": null}, true, false, \"s\"] ,"
       " \"excluded\" : [ [ 1 , 2 ] ] }\r ",
       {{1, 2}},
       "x"},
      {R"({"excluded":[],"source":"first","source":"second"})", {}, "second"},
      {R"({"excluded":[[1,1]],"excluded":[[2,2]],"source":""})", {{2, 2}}, ""},
      // Only the winning "excluded" has to have the right shape.
      {R"({"excluded":null,"excluded":[[5,6]],"source":""})", {{5, 6}}, ""},
      {R"({"excluded":[],"sour\u0063e":"escaped key"})", {}, "escaped key"},
      {R"({"excluded":[],"source":"x","Source":1,"source ":2})", {}, "x"},
      {R"({"excluded":[[0,18446744073709551615]],"source":""})", {{0, 18446744073709551615u}}, ""},
      {R"({"excluded":[[0,0]],"source":""})", {{0, 0}}, ""},
      {R"({"excluded":[],"source":"\"\\\/\b\f\n\r\t"})", {}, "\"\\/\b\f\n\r\t"},
      {R"({"excluded":[],"source":"\u00e9\u00C9 é"})", {}, "\xC3\xA9\xC3\x89 \xC3\xA9"},
      {R"({"excluded":[],"source":"\ud83d\ude00\uD83D\uDE00"})", {}, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {R"({"excluded":[],"source":"a\u0000b\u001f\u007f"})", {}, "a\0b\x1f\x7f"s},
      {R"({"excluded":[],"source":"\uffff\u0800\u07ff"})", {}, "\xEF\xBF\xBF\xE0\xA0\x80\xDF\xBF"},
      {with_ignored_value(nested_arrays(126)), {}, ""},
      {with_ignored_value(std::string(125, '[') + "{}" + std::string(125, ']')), {}, ""},
      {with_ignored_value("1e-400"), {}, ""},
      {with_ignored_value("-1.7976931348623157e308"), {}, ""},
      {with_ignored_value("123456789012345678901234567890"), {}, ""},
      {with_ignored_value("0.0000000000000000000000000000000001E+10"), {}, ""},
      {with_ignored_value(power_of_ten(308)), {}, ""},
      {with_ignored_value("\"\\ud800\\udc00\""), {}, ""},
  };
  for (const Accepted& c : cases) {
    // Some lines are hundreds of characters long, so the trace shows at most their first 200.
    SCOPED_TRACE(c.line.substr(0, 200));
    // A new Request for each case keeps the fields of an earlier line from hiding one that was not
    // filled in.
    Request request;
    const DecodeResult result = decode_request(c.line, request);
    // A failed assertion leaves the whole test, so the fields of a request that did not decode are
    // not compared and the later cases do not run.
    ASSERT_TRUE(result.ok()) << result.message();
    std::vector<std::pair<uint64_t, uint64_t>> excluded;
    for (const ExcludedRange& range : request.excluded) excluded.emplace_back(range.first, range.last);
    EXPECT_EQ(excluded, c.excluded);
    EXPECT_EQ(request.source, c.source);
  }
}

// One request line that must fail, with the step that must report it.
struct Rejected {
  std::string line;
  // A line can be wrong in several ways, so this also fixes which check comes first: a line with
  // neither key, such as [], fails at the "excluded" step and not at "source".
  DecodeStep step;
  // The message or a part of it.
  std::string message;
};

// The table fixes both the step and the wording of each failure, so a changed message in the
// decoder needs a change here too.
TEST(DecodeRequest, RejectsMalformedRequestsAtTheirStep) {
  const DecodeStep json = DecodeStep::json;
  const DecodeStep excluded = DecodeStep::excluded;
  const DecodeStep source = DecodeStep::source;
  // Both prefixes end just before the description of the value found, which each case appends.
  // Numbers are quoted as written in the request, so 2.0, -0 and 1e2 show up unchanged, while
  // strings, arrays and objects are described by their type.
  const std::string pair_expected = "expected an array of two unsigned integers, found ";
  const std::string integer_expected = "expected an unsigned 64-bit integer, found ";
  // Columns start at 1 and count characters, not bytes: in the case with two two-byte letters in
  // "source", the bracket is byte 18 but column 16. A newline starts a new line at column 1. An
  // error at the end of the line is placed one past the last character, so three whitespace
  // characters give column 4. A number out of range is reported where it starts, while 01 is
  // reported at its second digit, because 0 is already a complete number.
  const Rejected cases[] = {
      // Not exactly one JSON value.
      {"", json, "line 1, column 1: expected a JSON value, found the end of the line"},
      {" \t ", json, "line 1, column 4: expected a JSON value, found the end of the line"},
      {"\f{}", json, "line 1, column 1: expected a JSON value"},
      {"\xEF\xBB\xBF{}", json, "line 1, column 1: expected a JSON value"},
      {R"({"excluded":[] "source":""})", json, "line 1, column 16: expected `,` or `}`"},
      {R"({"excluded":[],"source":""} {"excluded":[],"source":""})", json,
       "line 1, column 29: expected the end of the line after the JSON value"},
      {R"({"excluded":[],"source":"",})", json, "line 1, column 28: expected a string key"},
      {R"({"excluded":[1,],"source":""})", json, "line 1, column 16: expected a JSON value"},
      {R"({'excluded':[],'source':''})", json, "line 1, column 2: expected a string key"},
      {R"({excluded:[],source:""})", json, "line 1, column 2: expected a string key"},
      {R"({"excluded" [],"source":""})", json, "line 1, column 13: expected `:`"},
      {"// comment\n{}", json, "line 1, column 1: expected a JSON value"},
      {"{\n\"a\" 1}", json, "line 2, column 5: expected `:`"},
      {"{\"source\":\"\xC3\xA9\xC3\xA9\" ]", json, "line 1, column 16: expected `,` or `}`"},
      {"tru", json, "line 1, column 1: expected a JSON value"},
      {"True", json, "line 1, column 1: expected a JSON value"},
      {"nulll", json, "line 1, column 5: expected the end of the line after the JSON value"},
      {R"({"excluded":[],"source":"abc)", json,
       "line 1, column 29: expected `\"` to end the string, found the end of the line"},
      {R"({"excluded":[],"source":"a\qb"})", json, "line 1, column 27: invalid escape `\\q`"},
      {R"({"excluded":[],"source":"a\x41"})", json, "line 1, column 27: invalid escape `\\x`"},
      {R"({"excluded":[],"source":"a\)", json,
       "line 1, column 28: expected an escape after `\\`, found the end of the line"},
      {"{\"excluded\":[],\"source\":\"a\0b\"}"s, json,
       "line 1, column 27: control character U+0000 must be escaped in a string"},
      {"{\"excluded\":[],\"source\":\"a\tb\"}", json,
       "line 1, column 27: control character U+0009 must be escaped in a string"},
      {"{\"excluded\":[],\"source\":\"a\x1f\"}", json, "control character U+001f must be escaped"},
      {R"({"excluded":[],"source":"\ud800"})", json,
       "line 1, column 26: leading surrogate \\ud800 is not followed by a trailing one"},
      {R"({"excluded":[],"source":"\ud800\u0041"})", json, "leading surrogate \\ud800 is not followed"},
      {R"({"excluded":[],"source":"\udbff\ud800"})", json, "leading surrogate \\udbff is not followed"},
      {R"({"excluded":[],"source":"\ud800\n"})", json, "leading surrogate \\ud800 is not followed"},
      {R"({"excluded":[],"source":"\udc00"})", json, "line 1, column 26: unpaired trailing surrogate \\udc00"},
      {R"({"excluded":[],"source":"\ud800\udc0"})", json, "line 1, column 32: expected four hex digits after `\\u`"},
      {R"({"excluded":[],"source":"\u12"})", json, "line 1, column 26: expected four hex digits after `\\u`"},
      {R"({"excluded":[],"source":"\u12g4"})", json, "expected four hex digits"},
      {with_ignored_value("01"), json, "line 1, column 39: expected `,` or `}`"},
      {with_ignored_value("1."), json, "line 1, column 40: expected a digit after `.`"},
      {with_ignored_value(".5"), json, "line 1, column 38: expected a JSON value"},
      {with_ignored_value("-"), json, "line 1, column 39: expected a digit"},
      {with_ignored_value("+1"), json, "line 1, column 38: expected a JSON value"},
      {with_ignored_value("1e"), json, "line 1, column 40: expected a digit in the exponent"},
      {with_ignored_value("1e+"), json, "line 1, column 41: expected a digit in the exponent"},
      {with_ignored_value("0x10"), json, "line 1, column 39: expected `,` or `}`"},
      {with_ignored_value("1e400"), json, "line 1, column 38: number out of range"},
      {with_ignored_value("-1e400"), json, "number out of range"},
      {with_ignored_value("1.8e308"), json, "number out of range"},
      {with_ignored_value(power_of_ten(400)), json, "number out of range"},
      {with_ignored_value(nested_arrays(127)), json,
       "line 1, column 164: arrays and objects nest deeper than 127 levels"},
      {nested_arrays(128), json, "line 1, column 128: arrays and objects nest deeper than 127 levels"},
      {R"({"excluded":[[1,2]],"source":""})" + std::string(1, ' ') + "x", json, "expected the end of the line"},

      // "excluded" missing or of the wrong shape.
      {R"({"source":""})", excluded, "expected an array of excluded ranges, found null (no \"excluded\" key)"},
      {"[]", excluded, "the request is not an object"},
      {"42", excluded, "the request is not an object"},
      {R"("source")", excluded, "the request is not an object"},
      {nested_arrays(127), excluded, "the request is not an object"},
      {R"({"excluded":null,"source":""})", excluded, "expected an array of excluded ranges, found null"},
      {R"({"excluded":"1-2","source":""})", excluded, "expected an array of excluded ranges, found a string"},
      {R"({"excluded":7,"source":""})", excluded, "expected an array of excluded ranges, found 7"},
      {R"({"excluded":{},"source":""})", excluded, "expected an array of excluded ranges, found an object"},
      {R"({"excluded":[[1,2]],"excluded":true,"source":""})", excluded,
       "expected an array of excluded ranges, found true"},
      {R"({"excluded":[1,2],"source":""})", excluded, pair_expected + "1"},
      {R"({"excluded":[null],"source":""})", excluded, pair_expected + "null"},
      {R"({"excluded":[[1,2],{"first":1}],"source":""})", excluded, pair_expected + "an object"},
      {R"({"excluded":[[]],"source":""})", excluded, pair_expected + "an array of 0 elements"},
      {R"({"excluded":[[1]],"source":""})", excluded, pair_expected + "an array of 1 element"},
      {R"({"excluded":[[1,2,3]],"source":""})", excluded, pair_expected + "an array of 3 elements"},
      {R"({"excluded":[[1,2.0]],"source":""})", excluded, integer_expected + "2.0"},
      {R"({"excluded":[[1,-1]],"source":""})", excluded, integer_expected + "-1"},
      {R"({"excluded":[[1,-0]],"source":""})", excluded, integer_expected + "-0"},
      {R"({"excluded":[[1e2,5]],"source":""})", excluded, integer_expected + "1e2"},
      {R"({"excluded":[["1","2"]],"source":""})", excluded, integer_expected + "a string"},
      {R"({"excluded":[[1,[2]]],"source":""})", excluded, integer_expected + "an array"},
      {R"({"excluded":[[1,false]],"source":""})", excluded, integer_expected + "false"},
      {R"({"excluded":[[0,18446744073709551616]],"source":""})", excluded, integer_expected + "18446744073709551616"},
      {R"({"excluded":[[0,99999999999999999999999]],"source":""})", excluded,
       integer_expected + "99999999999999999999999"},
      // The first misfit is the one reported.
      {R"({"excluded":[[1,2],[3],[-1,2]],"source":""})", excluded, pair_expected + "an array of 1 element"},
      // JSON errors come before shape errors, wherever they are.
      {R"({"excluded":null,"source":"","x":1e999})", json, "number out of range"},
      {R"({"excluded":[[1,2,3e999]],"source":""})", json, "number out of range"},

      // "source" missing or not a string.
      {R"({"excluded":[]})", source, "missing or not a string"},
      {R"({"excluded":[],"source":null})", source, "missing or not a string"},
      {R"({"excluded":[],"source":42})", source, "missing or not a string"},
      {R"({"excluded":[],"source":["fn main() {}"]})", source, "missing or not a string"},
      {R"({"excluded":[],"source":{"text":""}})", source, "missing or not a string"},
      {R"({"excluded":[],"source":"","source":false})", source, "missing or not a string"},
      {R"({"excluded":[],"inner":{"source":""}})", source, "missing or not a string"},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 200));
    Request request;
    const DecodeResult result = decode_request(c.line, request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.step(), c.step);
    // A search for a part of the message lets a case leave out the position or the end of the text
    // where these do not matter.
    EXPECT_NE(result.message().find(c.message), std::string::npos) << result.message();
    // Messages of the JSON step must start with their position even if the case does not spell it
    // out. With 0 as its second argument, rfind matches at the very start or not at all.
    if (c.step == DecodeStep::json) {
      EXPECT_EQ(result.message().rfind("line ", 0), 0u) << result.message();
    }
  }
}

TEST(DecodeRequest, RejectsPartialUnicodeEscapesAtTheEndOfTheLine) {
  // Every prefix of a line that ends in the middle of an escape fails at the
  // JSON step without reading past the line.
  const std::string line = R"({"excluded":[],"source":"\ud83d\ude00"})";
  // The line has 39 characters, so the lengths run from 0 to 37. The longest prefix ends right
  // after the second escape, with the string still open. Length 26 ends after the first backslash,
  // and length 31 leaves a complete leading surrogate with nothing behind it.
  for (size_t length = 0; length + 1 < line.size(); ++length) {
    // The prefix is a copy of its own, so the rest of the escape does not follow it in memory and
    // cannot make a cut escape look complete.
    const std::string prefix = line.substr(0, length);
    Request request;
    const DecodeResult result = decode_request(prefix, request);
    ASSERT_FALSE(result.ok()) << prefix;
    EXPECT_EQ(result.step(), DecodeStep::json) << prefix;
  }
}

TEST(DecodeRequest, DecodesALongSourceWithEscapesEverywhere) {
  // Escapes at every offset modulo the scanner's block size.
  std::string source;
  // The same text as source, written as it must appear between the quotes of a JSON string. Both
  // are built side by side, so the expected value does not depend on any encoder.
  std::string escaped;
  for (int i = 0; i < 2000; ++i) {
    // The run length cycles through 0 to 36, which moves the escapes to ever new offsets, and the
    // letter changes with each round. For i = 3 the run is ddd; source then grows by 6 bytes and
    // escaped by 9.
    const std::string run(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
    source += run + "\"\n\\";
    escaped += run + "\\\"\\n\\\\";
  }
  Request request;
  // "source" comes before "excluded" here, so the decoder must also find the exact end of the long
  // string to read the key behind it.
  const DecodeResult result = decode_request(R"({"source":")" + escaped + R"(","excluded":[]})", request);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(request.source, source);
}

TEST(DecodeRequest, InPlaceAgreesWithTheCopyingDecoder) {
  // Decoding "source" over its own text must change neither the results nor
  // where an error is reported, even after escapes that shrank the text.
  std::string long_escaped;
  // Stretches of 0 to 18 plain bytes, some longer than a 64-byte block, all
  // different (so that a byte moved to the wrong place shows), and escapes
  // whose second byte is itself a `"` or `\`.
  for (int i = 0; i < 500; ++i) {
    // Every seventh stretch is 70 bytes longer: i = 7 gives 77 bytes, i = 8 gives 8.
    const size_t length = static_cast<size_t>(i % 19 + (i % 7 == 0 ? 70 : 0));
    // The starting letter moves on with i, so i = 1 gives b and i = 2 gives cd.
    for (size_t k = 0; k < length; ++k) long_escaped += static_cast<char>('a' + (static_cast<size_t>(i) + k) % 26);
    // These three escapes take 10 bytes and decode to 4, so the decoded text falls 6 bytes further
    // behind the undecoded text in each round.
    long_escaped += "\\n\\u00e9\\\"";
    // This puts an escaped backslash directly behind the escaped quote and saves one more byte.
    // Over all 500 rounds the text shrinks by 500 * 6 + 100 = 3100 bytes.
    if (i % 5 == 0) long_escaped += "\\\\";
  }
  // Many lines go wrong only after "source" has been decoded. In the third one, 23 bytes of string
  // text shrink to 10, yet the stray x must still be reported at column 52, its place in the text
  // as received.
  const std::string lines[] = {
      R"({"excluded":[[1,2]],"source":"fn main() {}"})",
      R"({"source":"a\nb\u00e9\ud83d\ude00c\t\"\\\/\b\f\r","excluded":[]})",
      R"({"excluded":[],"source":"a\nb\u00e9\ud83d\ude00c"} x)",
      R"({"excluded":[],"source":"\u00e9Ã©\n"} ])",
      R"({"source":"a\nb","source":"c\td","excluded":[]})",
      R"({"source":"a\nb","source":"c\td","excluded":[], })",
      R"({"source":"Ã©\n\u0041\q"})",
      R"({"source":"\n\n\n\ud800"})",
      R"({"source":"\n\n\ud800\udc0"})",
      R"({"source":"\n\n)",
      R"({"source":"\n\n\)",
      R"({"source":"x\n","excluded":[[1,-1]]})",
      R"({"source":"x\n\u0041","excluded":[[1,2]],"source":7})",
      "{\"source\":\"x\\n\ty\"}",
      R"({"excluded":[],"source":")" + long_escaped + R"("})",
      R"({"excluded":[],"source":")" + long_escaped + R"(" , 1})",
      // Errors inside a long string, past blocks decoded whole.
      R"({"excluded":[],"source":")" + long_escaped + R"(\q)" + std::string(200, 'x') + "\"}",
      R"({"excluded":[],"source":")" + long_escaped + "\x01" + std::string(200, 'x') + "\"}",
      R"({"excluded":[],"source":")" + long_escaped,
      // A quote or control byte followed by a byte that would end an
      // escape, with the line going on well past it.
      R"({"excluded":[],"source":")" + long_escaped + R"("t)" + std::string(200, ' ') + "}",
      R"({"excluded":[],"source":")" + long_escaped + "\x01n" + std::string(200, 'x') + "\"}",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 200));
    Request copied;
    // The copying decoder provides the reference for both outcomes; its own results are checked by
    // the tables above.
    const DecodeResult expected = decode_request(line, copied);
    // Decoding in place overwrites its input, so it works on a copy. The buffer must stay alive
    // and unchanged until the comparisons are done, because the decoded source lies inside it.
    std::string buffer = line;
    RequestView in_place;
    const DecodeResult result = decode_request_in_place(buffer, in_place);
    ASSERT_EQ(result.ok(), expected.ok());
    // For a rejected line the step and the whole message, position included, must match; the
    // decoded fields are not compared.
    if (!expected.ok()) {
      EXPECT_EQ(result.step(), expected.step());
      EXPECT_EQ(result.message(), expected.message());
      continue;
    }
    EXPECT_EQ(in_place.source, copied.source);
    ASSERT_EQ(in_place.excluded.size(), copied.excluded.size());
    for (size_t i = 0; i < copied.excluded.size(); ++i) {
      EXPECT_EQ(in_place.excluded[i].first, copied.excluded[i].first);
      EXPECT_EQ(in_place.excluded[i].last, copied.excluded[i].last);
    }
  }
}

// The outcome of decoding `line` both ways (copied and in place), as text to
// compare: the step and message of a failure, or the source and ranges.
std::string decoded_both_ways(const std::string& line) {
  // The copying decoder runs on the unchanged line, the other one on a copy that it may overwrite.
  Request copied;
  const DecodeResult result = decode_request(line, copied);
  std::string buffer = line;
  RequestView in_place;
  const DecodeResult in_place_result = decode_request_in_place(buffer, in_place);
  std::string out;
  // The two results are written one after the other and not compared with each other. A difference
  // shows when the caller compares the texts of two calls.
  for (const auto* r : {&result, &in_place_result}) {
    out += r->ok() ? "ok|" : std::to_string(static_cast<int>(r->step())) + "|" + r->message() + "|";
  }
  // A line accepted both ways with the source ab gives ok|ok|ab|ab. A rejected line gives the step
  // number and message twice and no source.
  if (result.ok()) out += copied.source + "|" + std::string(in_place.source);
  return out;
}

TEST(DecodeRequest, WideBlocksAgreeWithTheNarrowDecoder) {
  // Where the processor has AVX-512, strings are decoded 64 bytes at a time
  // with every escape of a block found at once; it must agree with the
  // other decoder on every text and every error.
  const bool was = set_wide_string_decoding(true);
  // The call returns the setting it replaces. This second call therefore tells whether the first
  // one took effect; if wide decoding is still off, there is nothing to compare.
  if (!set_wide_string_decoding(true)) GTEST_SKIP() << "no AVX-512 on this processor";

  std::vector<std::string> sources;
  // Runs of one to seven backslashes, then a byte that the run's parity
  // makes escaped or plain, at every place around a block's end.
  for (int run = 1; run <= 7; ++run) {
    // After an even run the backslashes pair up and the tail stands alone: two and n decode to a
    // backslash and an n, three and n to a backslash and a newline. A lone quote thus ends the
    // string after an even run and is escaped after an odd one.
    for (const std::string tail : {"n", "\\\"", "u00e9", "q", "\x01", "\"", "/", "\xc3\xa9"}) {
      // The positions pass both 64 and 128, counted from the start of the string text. With two
      // backslashes at 63, the first is the last byte of one 64-byte stretch and the second is the
      // first byte of the next.
      for (size_t at = 40; at < 140; ++at) {
        sources.push_back(std::string(at, 'x') + std::string(static_cast<size_t>(run), '\\') + tail +
                          std::string(100, 'y'));
      }
    }
  }
  // Random texts of valid escapes, with now and then one that is not.
  const std::vector<std::string> pieces = {
      "a", "bcd", "efghijklmnopqrstuvwxyz0123456789", "\\n", "\\\\", "\\\"", "\\t", "\\/", "\\b\\f\\r",
      "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "\\\\n", "\\\\\\\"", " "};
  // Each of these is invalid inside a string or, like the bare quote, ends it early. Inserted in
  // the middle of an escape it may still give valid text: a quote put between the backslash and
  // the n of a newline escape makes an escaped quote. The test therefore expects no particular
  // verdict, just the same one from both decoders.
  const std::vector<std::string> faults = {"\\q", "\x01", "\"", "\\u12", "\\ud800x", "\\\x1f", "\\\xc3\xa9"};
  // A fixed start value makes every run produce the same sequence of numbers.
  uint64_t state = 12345;
  // A linear congruential generator that relies on unsigned arithmetic wrapping at 64 bits. The
  // low bits of such a generator repeat after short periods, so the shift keeps the upper 31. The
  // bound must not be 0, as it is a divisor.
  const auto next = [&state](uint64_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % bound;
  };
  for (int i = 0; i < 4000; ++i) {
    std::string source;
    const uint64_t length = next(120);
    for (uint64_t k = 0; k < length; ++k) source += pieces[next(pieces.size())];
    // Every fourth text gets one fault. Adding 1 to the size allows a place behind the last byte
    // and keeps the bound above 0 when the text is empty.
    if (i % 4 == 0) source.insert(next(source.size() + 1), faults[next(faults.size())]);
    sources.push_back(source);
  }

  for (const std::string& source : sources) {
    // Each text is tried twice: as a complete request, and cut off before the closing quote and
    // brace, so that the line can end in the middle of a block or of an escape.
    for (const std::string& line :
         {R"({"excluded":[],"source":")" + source + R"("})", R"({"excluded":[],"source":")" + source}) {
      SCOPED_TRACE(line.substr(0, 300));
      // The setting stays in force until the next call, so it has to be switched before each of
      // the two runs.
      set_wide_string_decoding(false);
      const std::string narrow = decoded_both_ways(line);
      set_wide_string_decoding(true);
      ASSERT_EQ(decoded_both_ways(line), narrow);
    }
  }
  // Puts back the setting found at the start, so that later tests in the same process run as they
  // would have without this one.
  set_wide_string_decoding(was);
}

// An empty list is written as [] and its key is kept, so a reader finds all three keys in every
// reply.
TEST(EncodeReply, WritesTheEmptyReply) {
  std::string out;
  encode_reply(Reply{}, out);
  EXPECT_EQ(out, R"({"definitions":[],"imports":[],"paths":[]})");
}

TEST(EncodeReply, WritesEveryListInOrder) {
  Reply reply;
  reply.definitions = {"main", "Hidden"};
  reply.imports = {{"fmt", "std::fmt"}, {"Map", "std::collections::HashMap"}};
  reply.paths = {{3, "fmt::foo"}, {18446744073709551615u, "Vec"}, {0, ""}};
  // The text already in the string must survive, because encode_reply appends to its output and
  // does not clear it.
  std::string out = "kept:";
  encode_reply(reply, out);
  EXPECT_EQ(out,
            "kept:"
            R"({"definitions":["main","Hidden"],)"
            R"("imports":[["fmt","std::fmt"],["Map","std::collections::HashMap"]],)"
            R"("paths":[[3,"fmt::foo"],[18446744073709551615,"Vec"],[0,""]]})");
}

TEST(EncodeReply, EscapesOnlyQuotesBackslashesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x1b", R"("\u001b")"},
      {"\0"s, R"("\u0000")"},
      {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"0123456789abcdef\"0123456789abcdef\n", R"("0123456789abcdef\"0123456789abcdef\n")"},
  };
  for (const auto& [text, expected] : cases) {
    std::string out;
    append_json_string(text, out);
    EXPECT_EQ(out, expected);
    std::string definitions;
    // The same text goes through a whole reply with a single definition, which shows that the
    // reply encoder follows the same escaping rules as append_json_string.
    encode_reply(Reply{{text}, {}, {}}, definitions);
    EXPECT_EQ(definitions, R"({"definitions":[)" + expected + R"(],"imports":[],"paths":[]})");
  }
}

TEST(EncodeReply, RoundTripsEveryByteThroughTheDecoder) {
  std::string text;
  // One round adds 159 bytes, which take 301 bytes once escaped. Both lengths are odd, so each
  // repetition meets the same characters at other offsets within a block.
  for (int repeat = 0; repeat < 3; ++repeat) {
    // The loop starts at 0, so the text contains NUL bytes and has to be handled by its length,
    // not as a C string.
    for (int byte = 0; byte < 128; ++byte) text.push_back(static_cast<char>(byte));
    text += "\xC3\xA9 \xF0\x9F\x98\x80 long plain run of text ";
  }
  std::string line = R"({"excluded":[],"source":)";
  // The call writes the surrounding quotes itself and appends to the line, so the prefix needs
  // none.
  append_json_string(text, line);
  line += "}";
  Request request;
  const DecodeResult result = decode_request(line, request);
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(request.source, text);
}

}  // namespace
}  // namespace rscan
