// The rscan binary under hostile input: sources nested or chained 100,000
// levels deep, each class of failing line after a long run of good requests,
// and replies that must not depend on what came before them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_process.h"

namespace {

using e2e::Outcome;
using e2e::Process;

// A guard against a hang, far more than any process of these tests needs.
// Under AddressSanitizer the deepest refusals take up to 20 s of CPU on
// their own (unwinding a parse two million levels deep), and a loaded
// machine stretches that several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kTimeLimit = std::chrono::seconds{300};
#else
constexpr auto kTimeLimit = std::chrono::seconds{60};
#endif
constexpr e2e::Options options{.time_limit = kTimeLimit};

constexpr int deep = 100'000;

std::string repeat(std::string_view text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string request(std::string_view source, std::string_view excluded = "[]") {
  std::string out = R"({"excluded":)";
  out += excluded;
  out += R"(,"source":")";
  for (char c : source) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  out += "\"}";
  return out;
}

// The reply to a source that sits on line 1; each argument is the inside of
// its JSON array.
std::string reply(std::string_view definitions, std::string_view imports, std::string_view paths) {
  std::string out = R"({"definitions":[)";
  out += definitions;
  out += R"(],"imports":[)";
  out += imports;
  out += R"(],"paths":[)";
  out += paths;
  out += "]}";
  return out;
}

// `times` mentions of `path` on line 1, as the inside of "paths".
std::string paths_on_line_1(std::string_view path, int times) {
  std::string one = "[1,\"" + std::string(path) + "\"]";
  std::string out = repeat(one + ",", times);
  out.pop_back();
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t lf; (lf = text.find('\n', begin)) != std::string::npos; begin = lf + 1) {
    lines.push_back(text.substr(begin, lf - begin));
  }
  if (begin != text.size()) lines.push_back(text.substr(begin) + "<no line feed>");
  return lines;
}

// Checks that `err` is exactly one diagnostic line of `step` and returns its message.
std::string diagnostic_message(const std::string& err, std::string_view step) {
  const std::string prefix = "rscan: " + std::string(step) + ": ";
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  return err.size() > prefix.size() ? err.substr(prefix.size(), err.size() - 1 - prefix.size()) : "";
}

// Under AddressSanitizer, a parse refused hundreds of megabytes down its stack
// makes the sanitizer note, once, that it leaves that stack as it is when
// the error unwinds it (it cleans up at most 64 MB). The process ends right
// after; the note is the sanitizer's, not rscan's, so it is set aside here.
std::string without_sanitizer_note(const std::string& err) {
  const std::string note = "WARNING: ASan is ignoring requested __asan_handle_no_return";
  const std::string last = "For details see https://github.com/google/sanitizers/issues/189\n";
  const size_t at = err.find(note);
  const size_t end = err.find(last, at);
  if (at == std::string::npos || end == std::string::npos) return err;
  const size_t line_start = err.rfind('\n', at);
  const size_t begin = line_start == std::string::npos ? 0 : line_start + 1;
  return err.substr(0, begin) + err.substr(end + last.size());
}

void expect_too_deep(const Outcome& outcome) {
  EXPECT_EQ(outcome.status, 101);
  const std::string message = diagnostic_message(without_sanitizer_note(outcome.err), "parsing the source");
  EXPECT_NE(message.find("nesting too deep"), std::string::npos) << message;
}

// A source built from `n` repetitions of one construct, and its reply.
struct Shape {
  const char* name;
  std::string (*source)(int n);
  std::string (*reply)(int n);
  // Chains, not nesting: no length may be refused.
  bool always_answered = false;
};

std::string in_fn(const std::string& body) { return "fn f() { " + body + " }\n"; }

const Shape shapes[] = {
    {"parenthesized expressions", [](int n) { return in_fn("let _ = " + repeat("(", n) + "a" + repeat(")", n) + ";"); },
     [](int) { return reply(R"("f")", "", paths_on_line_1("a", 1)); }},
    {"array expressions", [](int n) { return in_fn("let _ = " + repeat("[", n) + "a" + repeat("]", n) + ";"); },
     [](int) { return reply(R"("f")", "", paths_on_line_1("a", 1)); }},
    {"blocks", [](int n) { return "fn f() " + repeat("{", n) + repeat("}", n) + "\n"; },
     [](int) { return reply(R"("f")", "", ""); }},
    {"generic types", [](int n) { return "type T = " + repeat("B<", n) + "a" + repeat(">", n) + ";\n"; },
     [](int n) { return reply(R"("T")", "", paths_on_line_1("B", n) + "," + paths_on_line_1("a", 1)); }},
    {"modules", [](int n) { return repeat("mod m {", n) + repeat("}", n) + "\n"; },
     [](int) { return reply("", "", ""); }},
    {"else-if chain", [](int n) { return in_fn("if a {}" + repeat(" else if a {}", n - 1)); },
     [](int n) { return reply(R"("f")", "", paths_on_line_1("a", n)); }},
    {"reference types", [](int n) { return "type T = " + repeat("&", n) + "a;\n"; },
     [](int) { return reply(R"("T")", "", paths_on_line_1("a", 1)); }},
    {"use groups", [](int n) { return "use " + repeat("{", n) + "a" + repeat("}", n) + ";\n"; },
     [](int) { return reply("", R"(["a","a"])", ""); }},
    {"unary operators", [](int n) { return in_fn("let _ = " + repeat("!", n) + "a;"); },
     [](int) { return reply(R"("f")", "", paths_on_line_1("a", 1)); }},
    {"closures", [](int n) { return in_fn("let _ = " + repeat("|| ", n) + "a;"); },
     [](int) { return reply(R"("f")", "", paths_on_line_1("a", 1)); }},
    {"parenthesized patterns", [](int n) { return in_fn("let " + repeat("(", n) + "a" + repeat(")", n) + " = b;"); },
     [](int) { return reply(R"("f")", "", paths_on_line_1("b", 1)); }},
    {"tuple patterns", [](int n) { return in_fn("let " + repeat("(", n) + "a" + repeat(",)", n) + " = b;"); },
     [](int) { return reply(R"("f")", "", paths_on_line_1("b", 1)); }},
    {"nested if", [](int n) { return in_fn(repeat("if a { ", n) + repeat("} ", n)); },
     [](int n) { return reply(R"("f")", "", paths_on_line_1("a", n)); }},
    {"functions in functions", [](int n) { return repeat("fn f() { ", n) + repeat("} ", n) + "\n"; },
     [](int n) { return reply(repeat(R"("f",)", n - 1) + R"("f")", "", ""); }},
    {"trait objects in generic types",
     [](int n) { return "type T = " + repeat("Box<dyn A<", n) + "a" + repeat(">>", n) + ";\n"; },
     [](int n) { return reply(R"("T")", "", repeat(R"([1,"Box"],[1,"A"],)", n) + paths_on_line_1("a", 1)); }},
    {"match arms", [](int n) { return in_fn(repeat("match a { _ => ", n) + "a" + repeat(" }", n)); },
     [](int n) { return reply(R"("f")", "", paths_on_line_1("a", n + 1)); }},
    {"struct literals", [](int n) { return in_fn("let _ = " + repeat("S { a: ", n) + "a" + repeat(" }", n) + ";"); },
     [](int n) { return reply(R"("f")", "", paths_on_line_1("S", n) + "," + paths_on_line_1("a", 1)); }},
    {"function pointer types", [](int n) { return "type T = " + repeat("fn() -> ", n) + "a;\n"; },
     [](int) { return reply(R"("T")", "", paths_on_line_1("a", 1)); }},
    {"macro token trees", [](int n) { return in_fn("m!" + repeat("(", n) + repeat(")", n) + ";"); },
     [](int) { return reply(R"("f")", "", paths_on_line_1("m", 1)); }},
    {"sum", [](int n) { return in_fn("let _ = a" + repeat(" + a", n - 1) + ";"); },
     [](int n) { return reply(R"("f")", "", paths_on_line_1("a", n)); }, true},
    {"method chain", [](int n) { return in_fn("let _ = x" + repeat(".f()", n) + ";"); },
     [](int) { return reply(R"("f")", "", paths_on_line_1("x", 1)); }, true},
    {"long use path", [](int n) { return "use a" + repeat("::a", n - 1) + ";\n"; },
     [](int n) { return reply("", R"(["a",")" + std::string("a") + repeat("::a", n - 1) + R"("])", ""); }, true},
};

class RobustnessTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(RobustnessTest, AnswersEveryKindOfNestingAHundredThousandDeep) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Outcome outcome = Process(options).run(request(shape.source(deep)) + "\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Compared whole: a mismatch would print up to a megabyte.
    EXPECT_TRUE(outcome.out == shape.reply(deep) + "\n") << outcome.out.substr(0, 200);
    EXPECT_EQ(outcome.err, "");
  }
}

// A small source is parsed on the main thread's own stack when the room
// left there, down to the stack's size limit, is enough for its tokens'
// nesting. Under a small limit it is not, and every shape nested as deep as
// such a source can be is parsed on the parser's stack instead: taking the
// main stack for larger than its limit would overflow it.
TEST_F(RobustnessTest, KeepsWithinTheMainThreadsStackLimit) {
  constexpr int depth = 1'500;
  for (rlim_t limit : {rlim_t{256} << 10, rlim_t{1} << 20}) {
    e2e::Options small_stack = options;
    small_stack.stack_limit = limit;
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.name) + ", stack limit " + std::to_string(limit));
      const Outcome outcome = Process(small_stack).run(request(shape.source(depth)) + "\n");
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_TRUE(outcome.out == shape.reply(depth) + "\n") << outcome.out.substr(0, 200);
    }
  }
}

// The parse stack answers about 580,000 nested blocks; past its end the
// request is refused with one diagnostic, and the stream stops there.
TEST_F(RobustnessTest, RefusesNestingPastTheParseStack) {
  const Shape& blocks = shapes[2];
  ASSERT_STREQ(blocks.name, "blocks");
  const std::string answered = request(blocks.source(400'000));
  const Outcome outcome =
      Process(options).run(answered + "\n" + request(blocks.source(20 * deep)) + "\n" + answered + "\n");
  EXPECT_EQ(outcome.out, blocks.reply(400'000) + "\n");
  expect_too_deep(outcome);
}

// Under a limit on its address space (`ulimit -v`, as CI sandboxes set),
// the filter sizes its buffers and its parse stack to what it finds: a
// stream of every kind of nesting ten thousand deep is answered in full, and
// nesting far past what the limit leaves room for is refused as too deep
// rather than ending the process for want of memory.
TEST_F(RobustnessTest, AnswersAndRefusesWithinAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
  constexpr int answered_depth = 10'000;
  const Shape& blocks = shapes[2];
  ASSERT_STREQ(blocks.name, "blocks");
  for (const rlim_t limit : {rlim_t{48} << 20, rlim_t{96} << 20}) {
    SCOPED_TRACE(std::to_string(limit >> 20) + " MiB");
    std::string input;
    std::string expected;
    for (const Shape& shape : shapes) {
      input += request(shape.source(answered_depth)) + "\n";
      expected += shape.reply(answered_depth) + "\n";
    }
    input += request(blocks.source(200'000)) + "\n" + request(blocks.source(1)) + "\n";
    const Outcome outcome = Process({.memory_limit = limit, .time_limit = options.time_limit}).run(input);
    EXPECT_TRUE(outcome.out == expected) << outcome.out.substr(0, 200);
    expect_too_deep(outcome);
  }
}

// Every depth up to the one the parser first refuses is answered in full: the
// walk and the reply survive whatever the parser accepts.
TEST_F(RobustnessTest, AnswersEveryDepthBelowTheFirstRefused) {
  // Generated code may nest a few hundred levels; every build must take that.
  constexpr int least_limit = 256;
  std::vector<int> depths;
  for (int n = 1; n <= deep; n = std::max(n + 1, n + n / 10)) depths.push_back(n);
  for (const Shape& shape : shapes) {
    if (shape.always_answered) continue;
    SCOPED_TRACE(shape.name);
    std::string input;
    for (int n : depths) input += request(shape.source(n)) + "\n";
    const Outcome outcome = Process(options).run(input);
    const std::vector<std::string> replies = lines_of(outcome.out);
    size_t right = 0;
    while (right < replies.size() && right < depths.size() && replies[right] == shape.reply(depths[right])) ++right;
    if (right != replies.size()) {
      ADD_FAILURE() << "reply " << right << " of " << replies.size() << " is wrong: " << replies[right].substr(0, 200);
      continue;
    }
    if (replies.size() == depths.size()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
    } else {
      expect_too_deep(outcome);
      EXPECT_GE(depths[replies.size()], least_limit);
    }
  }
}

TEST_F(RobustnessTest, StopsAtTheFirstFailingLineAfterAnsweringAllBefore) {
  const std::string good = request("use a::b;\nfn f() { g(); }\n");
  const std::string good_reply = R"({"definitions":["f"],"imports":[["b","a::b"]],"paths":[[2,"g"]]})";
  constexpr int answered = 1000;
  struct Failure {
    const char* name;
    std::string line;
    const char* step;
    const char* message_part = "";
  };
  const Failure failures[] = {
      {"byte 0xFF in a string",
       R"({"excluded":[],"source":"// )"
       "\xFF"
       R"("})",
       "reading standard input"},
      {"truncated sequence outside strings",
       R"({"excluded":[])"
       "\xC3("
       R"(,"source":""})",
       "reading standard input"},
      {"overlong encoding",
       R"({"excluded":[],"source":")"
       "\xC0\x80"
       R"("})",
       "reading standard input"},
      {"UTF-16 surrogate",
       R"({"excluded":[],"source":")"
       "\xED\xA0\x80"
       R"("})",
       "reading standard input"},
      {"beyond U+10FFFF",
       R"({"excluded":[],"source":")"
       "\xF4\x90\x80\x80"
       R"("})",
       "reading standard input"},
      {"sequence cut by the line feed",
       R"({"excluded":[],"source":")"
       "\xE2\x82",
       "reading standard input"},
      {"empty line", "", "decoding the request"},
      {"blank line", " \t ", "decoding the request"},
      {"unclosed object", R"({"excluded":[],"source":"fn f() {}")", "decoding the request"},
      {"trailing comma", R"({"excluded":[],"source":"",})", "decoding the request"},
      {"unknown escape", R"({"excluded":[],"source":"\q"})", "decoding the request"},
      {"lone surrogate escape", R"({"excluded":[],"source":"\ud800"})", "decoding the request"},
      {"not an object", "[]", "decoding \"excluded\""},
      {"excluded missing", R"({"source":""})", "decoding \"excluded\""},
      {"excluded an object", R"({"excluded":{},"source":""})", "decoding \"excluded\""},
      {"range of one number", R"({"excluded":[[1]],"source":""})", "decoding \"excluded\""},
      {"range of three numbers", R"({"excluded":[[1,2,3]],"source":""})", "decoding \"excluded\""},
      {"negative line", R"({"excluded":[[-1,2]],"source":""})", "decoding \"excluded\""},
      {"line beyond 64 bits", R"({"excluded":[[1,18446744073709551616]],"source":""})", "decoding \"excluded\""},
      {"line as a string", R"({"excluded":[[2,"3"]],"source":""})", "decoding \"excluded\""},
      {"source missing", R"({"excluded":[]})", "decoding \"source\""},
      {"source a number", R"({"excluded":[],"source":1})", "decoding \"source\""},
      {"source does not parse", request("fn f( {\n"), "parsing the source"},
      {"unterminated comment", request("fn f() {}\n/* open\n"), "parsing the source"},
      {"source nests too deep", request(shapes[2].source(20 * deep)), "parsing the source", "nesting too deep"},
  };
  std::string before;
  for (int i = 0; i < answered; ++i) before += good + "\n";
  std::string expected_out;
  for (int i = 0; i < answered; ++i) expected_out += good_reply + "\n";
  const std::string after = repeat(good + "\n", 10);

  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const Outcome outcome = Process(options).run(before + failure.line + "\n" + after);
    EXPECT_EQ(outcome.status, 101);
    EXPECT_TRUE(outcome.out == expected_out)
        << lines_of(outcome.out).size() << " lines, ending "
        << outcome.out.substr(outcome.out.size() - std::min<size_t>(outcome.out.size(), 200));
    const std::string message = diagnostic_message(without_sanitizer_note(outcome.err), failure.step);
    EXPECT_NE(message.find(failure.message_part), std::string::npos) << message;
  }
}

TEST_F(RobustnessTest, RepliesDependOnlyOnTheirOwnRequest) {
  const std::string simple = request("use a::b;\nfn f() { g(); }\n");
  const std::string simple_reply = R"({"definitions":["f"],"imports":[["b","a::b"]],"paths":[[2,"g"]]})";
  // The same text with its second line left out.
  const std::string hidden = request("use a::b;\nfn f() { g(); }\n", "[[2,2]]");
  // Many definitions, imports and paths, every third line left out.
  std::string big_source;
  std::string big_excluded;
  for (int i = 0; i < 20'000; ++i) {
    const std::string n = std::to_string(i);
    big_source += "use m" + n + "::x" + n + ";\nfn f" + n + "() { x" + n + "::g(); }\nstruct S" + n + ";\n";
    big_excluded += (i != 0 ? ",[" : "[") + std::to_string(3 * i + 2) + "," + std::to_string(3 * i + 2) + "]";
  }
  const std::string big = request(big_source, "[" + big_excluded + "]");
  const std::string deep_sum = request(in_fn("let _ = a" + repeat(" + a", deep - 1) + ";"));

  const std::vector<const std::string*> stream = {&simple, &hidden, &big, &deep_sum, &simple, &big, &hidden, &simple};
  std::string input;
  for (const std::string* line : stream) input += *line + "\n";
  const Outcome outcome = Process(options).run(input);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> replies = lines_of(outcome.out);
  ASSERT_EQ(replies.size(), stream.size());

  EXPECT_EQ(replies[0], simple_reply);
  for (const std::string* line : {&simple, &hidden, &big, &deep_sum}) {
    const Outcome alone = Process(options).run(*line + "\n");
    ASSERT_EQ(alone.status, 0) << alone.err;
    for (size_t i = 0; i < stream.size(); ++i) {
      if (stream[i] == line) {
        EXPECT_TRUE(replies[i] + "\n" == alone.out) << "request " << i;
      }
    }
  }
  EXPECT_NE(replies[1], replies[0]);
}

}  // namespace
