// decode_request against nlohmann::json on generated and mutated request
// lines: both must accept or reject the same lines and decode the same
// "excluded" and "source". The line reader's UTF-8 check runs first, as in
// the service.
//
// Where nlohmann::json deliberately differs, the comparison is adjusted:
// - It skips a byte order mark at the start; a BOM is no JSON whitespace
//   here, so such lines must be rejected by us and are not compared.
// - It takes a NUL byte outside a string as the end of the input; a NUL is
//   never valid JSON here, so such lines must be rejected by us and are not
//   compared.
// - It has no depth limit; when we reject a line for nesting deeper than
//   127 levels, it must either reject it too or accept a value that deep.
// - It reads a number beyond the largest double as infinity; when we reject
//   a line for a number out of range, it must either reject it too or accept
//   a value holding an infinite number.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "wire/json.h"
#include "wire/lines.h"

namespace rscan {
namespace {

using Json = nlohmann::json;

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string whitespace() {
    static const char* const choices[] = {"", "", "", " ", "\t", "\r", "\n", "  \r\n "};
    return choices[pick(8)];
  }

  std::string number() {
    static const char* const choices[] = {
        "0",
        "7",
        "42",
        "18446744073709551615",
        "18446744073709551616",
        "-1",
        "-0",
        "1.5",
        "2.0",
        "1e2",
        "1E+2",
        "-3.25e-7",
        "1e400",
        "-1e400",
        "1e-400",
        "1.7976931348623157e308",
        "1.8e308",
        "123456789012345678901234567890",
        "0.000001",
        "01",
        "1.",
        "-",
        "1e",
        ".5",
    };
    if (chance(30)) return std::to_string(rng_() % 100000);
    return choices[pick(static_cast<int>(std::size(choices)))];
  }

  std::string string_literal() {
    static const char* const pieces[] = {
        "fn",
        " main",
        "() {}",
        "\\n",
        "\\\"",
        "\\\\",
        "\\/",
        "\\b",
        "\\f",
        "\\r",
        "\\t",
        "\\u00e9",
        "\\u00C9",
        "\\ud83d\\ude00",
        "\\u0000",
        "\xC3\xA9",
        "\xF0\x9F\x98\x80",
        "\xE2\x82\xAC",
        "\x7f",
        "// comment",
        "\\ud800",
        "\\udc00",
        "\\x",
        "\t",
        "\\u12",
    };
    std::string text = "\"";
    const int count = pick(6);
    for (int i = 0; i < count; ++i) {
      // The last five pieces are invalid in a string; they are rarer.
      const int n = static_cast<int>(std::size(pieces));
      text += pieces[chance(90) ? pick(n - 5) : pick(n)];
    }
    return text + "\"";
  }

  std::string value(int depth) {
    const int kind = depth > 6 ? pick(5) : pick(8);
    switch (kind) {
      case 0:
        return number();
      case 1:
        return string_literal();
      case 2:
        return std::vector<const char*>{"true", "false", "null"}[static_cast<size_t>(pick(3))];
      case 3:
        return number();
      case 4:
        return string_literal();
      case 5:
        return array(depth);
      case 6:
      case 7:
        return object(depth);
    }
    return "null";
  }

  std::string array(int depth) {
    std::string text = "[" + whitespace();
    const int count = pick(4);
    for (int i = 0; i < count; ++i) text += (i != 0 ? "," : "") + whitespace() + value(depth + 1) + whitespace();
    return text + "]";
  }

  std::string object(int depth) {
    static const char* const keys[] = {"\"a\"", "\"x\"", "\"excluded\"", "\"source\"", "\"sour\\u0063e\""};
    std::string text = "{" + whitespace();
    const int count = pick(4);
    for (int i = 0; i < count; ++i) {
      text += (i != 0 ? "," : "") + whitespace() + keys[pick(5)] + whitespace() + ":" + whitespace() + value(depth + 1);
    }
    return text + "}";
  }

  std::string excluded() {
    if (chance(15)) return value(2);
    std::string text = "[";
    const int count = pick(4);
    for (int i = 0; i < count; ++i) {
      text += i != 0 ? "," : "";
      if (chance(85)) {
        text += "[" + number() + "," + whitespace() + number() + "]";
      } else {
        text += chance(50) ? value(3) : "[" + number() + "]";
      }
    }
    return text + "]";
  }

  std::string deep(int levels) {
    return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
  }

  std::string request() {
    if (chance(3)) return whitespace() + value(1) + whitespace();
    std::vector<std::string> members;
    members.push_back("\"excluded\":" + whitespace() + excluded());
    members.push_back((chance(10) ? "\"sour\\u0063e\":" : "\"source\":") + whitespace() +
                      (chance(90) ? string_literal() : value(2)));
    const int extra = pick(3);
    for (int i = 0; i < extra; ++i) {
      members.push_back("\"x\":" + (chance(10) ? deep(125 + pick(4)) : value(2)));
    }
    if (chance(10)) members.push_back("\"excluded\":" + excluded());
    if (chance(10)) members.push_back("\"source\":" + string_literal());
    std::shuffle(members.begin(), members.end(), rng_);
    if (chance(5)) members.pop_back();
    std::string text = whitespace() + "{";
    for (size_t i = 0; i < members.size(); ++i) text += (i != 0 ? "," : "") + whitespace() + members[i] + whitespace();
    return text + "}" + whitespace();
  }

  // One random edit: delete, insert, replace or duplicate bytes, or cut.
  void mutate(std::string& line) {
    static const std::string bytes =
        std::string("{}[],:\"\\ \t\r\n\f0123456789-+.eEtrufalsnud8\x7f\xC3\xA9\xED\xA0\x80\xFF\x1f") + '\0';
    const size_t at = line.empty() ? 0 : static_cast<size_t>(rng_() % line.size());
    const char byte = bytes[static_cast<size_t>(pick(static_cast<int>(bytes.size())))];
    switch (pick(5)) {
      case 0:
        if (!line.empty()) line.erase(at, 1);
        break;
      case 1:
        line.insert(at, 1, byte);
        break;
      case 2:
        if (!line.empty()) line[at] = byte;
        break;
      case 3:
        line.insert(at, line.substr(at, static_cast<size_t>(pick(8))));
        break;
      case 4:
        line.resize(at);
        break;
    }
  }

 private:
  std::mt19937_64 rng_;
};

// What nlohmann::json saw while parsing: the deepest nesting (the outermost
// array or object is level 1) and whether a number was infinite. Seen during
// the parse, as a later duplicate key may drop the value that had them.
struct Seen {
  int depth = 0;
  bool infinity = false;
};

Json parse_with_nlohmann(const std::string& line, Seen& seen) {
  const Json::parser_callback_t callback = [&seen](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start) {
      seen.depth = std::max(seen.depth, depth + 1);
    }
    if (event == Json::parse_event_t::value && parsed.is_number_float() && std::isinf(parsed.get<double>())) {
      seen.infinity = true;
    }
    return true;
  };
  return Json::parse(line, callback, false);
}

// What decoding should give for a value nlohmann::json accepted: the failing
// step, or nullopt with the decoded fields.
std::optional<DecodeStep> expected_step(const Json& j, Request& expected) {
  if (!j.is_object() || !j.contains("excluded") || !j["excluded"].is_array()) return DecodeStep::excluded;
  for (const Json& range : j["excluded"]) {
    if (!range.is_array() || range.size() != 2 || !range[0].is_number_unsigned() || !range[1].is_number_unsigned()) {
      return DecodeStep::excluded;
    }
    expected.excluded.push_back({range[0].get<uint64_t>(), range[1].get<uint64_t>()});
  }
  if (!j.contains("source") || !j["source"].is_string()) return DecodeStep::source;
  expected.source = j["source"].get<std::string>();
  return std::nullopt;
}

TEST(Differential, AgreesWithNlohmannJsonOnGeneratedAndMutatedLines) {
  Generator generator(20240611);
  int compared = 0;
  int accepted = 0;
  int adjusted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string line = generator.request();
    const int edits = i % 3 == 0 ? 0 : generator.pick(3) + 1;
    for (int e = 0; e < edits; ++e) generator.mutate(line);
    SCOPED_TRACE(testing::PrintToString(line.substr(0, 300)));

    Request request;
    const bool utf8 = is_valid_utf8(line);
    const DecodeResult ours =
        utf8 ? decode_request(line, request) : DecodeResult::failure(DecodeStep::json, "not UTF-8");
    const bool our_json_ok = ours.ok() || ours.step() != DecodeStep::json;
    Seen seen;
    const Json theirs = parse_with_nlohmann(line, seen);
    const bool their_json_ok = !theirs.is_discarded();

    if (line.rfind("\xEF\xBB\xBF", 0) == 0 || line.find('\0') != std::string::npos) {
      EXPECT_FALSE(our_json_ok);
      ++adjusted;
      continue;
    }
    if (!our_json_ok && their_json_ok && ours.message().find("nest deeper") != std::string::npos) {
      EXPECT_GT(seen.depth, max_json_depth);
      ++adjusted;
      continue;
    }
    if (!our_json_ok && their_json_ok && ours.message().find("number out of range") != std::string::npos) {
      EXPECT_TRUE(seen.infinity);
      ++adjusted;
      continue;
    }
    ++compared;
    ASSERT_EQ(our_json_ok, their_json_ok) << ours.message();
    if (!their_json_ok) continue;
    EXPECT_LE(seen.depth, max_json_depth);
    EXPECT_FALSE(seen.infinity);

    Request expected;
    const std::optional<DecodeStep> step = expected_step(theirs, expected);
    ASSERT_EQ(ours.ok(), !step.has_value()) << ours.message();
    if (step) {
      EXPECT_EQ(ours.step(), *step) << ours.message();
      continue;
    }
    ++accepted;
    ASSERT_EQ(request.excluded.size(), expected.excluded.size());
    for (size_t r = 0; r < expected.excluded.size(); ++r) {
      EXPECT_EQ(request.excluded[r].first, expected.excluded[r].first);
      EXPECT_EQ(request.excluded[r].last, expected.excluded[r].last);
    }
    EXPECT_EQ(request.source, expected.source);
  }
  // The generator must reach both verdicts often, or the test says little.
  EXPECT_GT(accepted, 2000);
  EXPECT_GT(compared - accepted, 10000);
  EXPECT_GT(adjusted, 100);
}

TEST(Differential, EncodedRepliesParseBackToTheSameLists) {
  std::mt19937_64 rng(7);
  const auto text = [&rng] {
    std::string s;
    const size_t length = rng() % 12;
    for (size_t i = 0; i < length; ++i) {
      // Any code point up to U+07FF, as UTF-8: every control character,
      // quotes, backslashes and two-byte sequences.
      const uint32_t cp = static_cast<uint32_t>(rng() % 0x800);
      if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
      } else {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      }
    }
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    Reply reply;
    for (uint64_t i = rng() % 6; i > 0; --i) reply.definitions.push_back(text());
    for (uint64_t i = rng() % 6; i > 0; --i) reply.imports.push_back({text(), text()});
    for (uint64_t i = rng() % 6; i > 0; --i) reply.paths.push_back({rng(), text()});
    std::string line;
    encode_reply(reply, line);
    const Json j = Json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line;
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j["definitions"].get<std::vector<std::string>>(), reply.definitions);
    ASSERT_EQ(j["imports"].size(), reply.imports.size());
    for (size_t i = 0; i < reply.imports.size(); ++i) {
      EXPECT_EQ(j["imports"][i], Json::array({reply.imports[i].local_name, reply.imports[i].full_path}));
    }
    ASSERT_EQ(j["paths"].size(), reply.paths.size());
    for (size_t i = 0; i < reply.paths.size(); ++i) {
      EXPECT_EQ(j["paths"][i][0].get<uint64_t>(), reply.paths[i].line);
      EXPECT_EQ(j["paths"][i][1].get<std::string>(), reply.paths[i].text);
    }
    // nlohmann::json writes the same text when told not to escape non-ASCII.
    EXPECT_EQ(j.dump(), line);
  }
}

}  // namespace
}  // namespace rscan
