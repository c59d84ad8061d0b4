// The rscan binary (found through RSCAN_BINARY) as a build tool sees it:
// request lines on a pipe in, reply lines, a diagnostic and a status out.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_process.h"

namespace {

using e2e::Outcome;
using e2e::Process;
using e2e::request;
using e2e::run_rscan;

// The reply to a source with nothing to report, without its line feed: tests that compare raw
// output add "\n" themselves, while those using receive_line compare it as it stands.
const std::string empty_reply = R"({"definitions":[],"imports":[],"paths":[]})";

// Shared by the tests below for its suite-wide signal setting; it holds no state, so each test
// starts its own processes.
class ServiceTest : public testing::Test {
 protected:
  // The child may end before it has read its input, as when it refuses an argument. Writing to its
  // pipe would then raise SIGPIPE, whose default action kills the test process and the remaining
  // tests with it; ignored, it leaves a failed write.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

// One run of the binary: the bytes fed to it, and the exact output, exit status and diagnostic
// expected back.
struct Session {
  const char* name;
  std::string input;
  std::string out;
  int status;
  std::string err;
};

// Replies written before a failure must still arrive, and requests after it must get none, so the
// number of replies in each row shows where the run stopped.
TEST_F(ServiceTest, AnswersLineByLineAndStopsAtTheFirstFailure) {
  const std::string ok = request("");
  const std::string reply = empty_reply + "\n";
  const Session sessions[] = {
      {"empty input", "", "", 0, ""},
      {"one request", ok + "\n", reply, 0, ""},
      {"no final line feed", ok + "\n" + ok, reply + reply, 0, ""},
      {"CRLF", ok + "\r\n" + ok + "\r\n", reply + reply, 0, ""},
      {"CR at the very end is whitespace", ok + "\r", reply, 0, ""},
      {"whitespace and comments only", request(" \\n\\t// a comment\\n/* block\\n */\\n") + "\n", reply, 0, ""},
      {"empty line", ok + "\n" + ok + "\n\n" + ok + "\n", reply + reply, 101,
       "rscan: decoding the request: line 1, column 1: expected a JSON value, found the end of the line\n"},
      {"blank line after the last request", ok + "\n\n", reply, 101,
       "rscan: decoding the request: line 1, column 1: expected a JSON value, found the end of the line\n"},
      {"two requests in one line", ok + "\n" + ok + " " + ok + "\n" + ok + "\n", reply, 101,
       "rscan: decoding the request: line 1, column 29: expected the end of the line after the JSON value\n"},
      {"not UTF-8 inside a string", ok + "\n" + request("// \xC3(") + "\n" + ok + "\n", reply, 101,
       "rscan: reading standard input: stream did not contain valid UTF-8\n"},
      {"not UTF-8 outside strings", "\xFF\n", "", 101,
       "rscan: reading standard input: stream did not contain valid UTF-8\n"},
      {"bad excluded", ok + "\n" + R"({"excluded":[[1,2,3]],"source":""})" + "\n", reply, 101,
       "rscan: decoding \"excluded\": expected an array of two unsigned integers, found an array of 3 elements\n"},
      {"missing source",
       R"({"excluded":[]})"
       "\n",
       "", 101, "rscan: decoding \"source\": missing or not a string\n"},
  };
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    const Outcome outcome = run_rscan(session.input);
    EXPECT_EQ(outcome.out, session.out);
    EXPECT_EQ(outcome.status, session.status);
    EXPECT_EQ(outcome.err, session.err);
  }
}

// A closed standard input counts as empty input, and a closed standard output makes the replies
// vanish without an error. This differs from a pipe whose reader has gone, which the next test
// expects to be reported.
TEST_F(ServiceTest, RunsWithStandardStreamsClosedAtStart) {
  const std::string input = request("") + "\n" + request("// x") + "\n";
  const Outcome no_input = run_rscan(input, {.stdin_closed = true});
  EXPECT_EQ(no_input.status, 0);
  EXPECT_EQ(no_input.out, "");
  EXPECT_EQ(no_input.err, "");

  const Outcome no_output = run_rscan(input, {.stdout_closed = true});
  EXPECT_EQ(no_output.status, 0);
  EXPECT_EQ(no_output.err, "");
}

TEST_F(ServiceTest, FailsWithoutDyingWhenTheReaderIsGone) {
  const Outcome outcome = run_rscan(request("") + "\n", {.stdout_reader_gone = true});
  // A status of 101 means the process saw the failed write and exited by itself; death by SIGPIPE
  // would show as 128 + 13 = 141.
  EXPECT_EQ(outcome.status, 101);
  EXPECT_EQ(outcome.err, "rscan: writing the reply: write to standard output failed: Broken pipe\n");
}

// The input is 209,715,200 spaces without a line feed, against a limit of 134,217,728 bytes, so
// the line outgrows the address space before it is complete.
TEST_F(ServiceTest, ReportsRunningOutOfMemoryAndAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#endif
  // With 128 MB of address space, a 200 MB line cannot be held.
  constexpr rlim_t limit = 128 << 20;
  const Outcome outcome = run_rscan(std::string(200 << 20, ' '), {.memory_limit = limit});
  // Death by a signal is reported as 128 plus its number, here 128 + 6 = 134.
  EXPECT_EQ(outcome.status, 128 + SIGABRT);
  const std::string prefix = "rscan: out of memory: failed to allocate ";
  const std::string suffix = " bytes\n";
  // This must stop the test on failure: with a shorter text the subtractions below would wrap
  // around, as sizes are unsigned. Being strictly longer also leaves at least one character for
  // the number.
  ASSERT_GT(outcome.err.size(), prefix.size() + suffix.size()) << outcome.err;
  EXPECT_EQ(outcome.err.substr(0, prefix.size()), prefix);
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - suffix.size()), suffix);
  // What remains between prefix and suffix is the byte count: "failed to allocate 4096 bytes"
  // would give "4096".
  const std::string size = outcome.err.substr(prefix.size(), outcome.err.size() - prefix.size() - suffix.size());
  EXPECT_EQ(size.find_first_not_of("0123456789"), std::string::npos) << outcome.err;
  // The size is what was really asked for, not a reservation of gigabytes.
  EXPECT_LT(std::stoull(size), limit) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

TEST_F(ServiceTest, AnswersAMultiMegabyteRequestOnOneLine) {
  // An 8 MB block comment full of escaped quotes, backslashes and line feeds.
  std::string body;
  while (body.size() < 8'000'000) body += R"(let s = \"a \\\"quoted\\\" word\";\n    x \\ y;\n)";
  const Outcome outcome = run_rscan(request("/*\\n" + body + "*/\\n") + "\n" + request("") + "\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, empty_reply + "\n" + empty_reply + "\n");
}

// Each round waits for its reply before sending again, so a filter that kept replies in a buffer
// until the end of input would leave this test waiting.
TEST_F(ServiceTest, AnswersEachRequestBeforeTheNextIsSent) {
  Process process;
  for (int round = 0; round < 3; ++round) {
    process.send(request(round == 1 ? "// comment" : ""));
    EXPECT_EQ(process.receive_line(), empty_reply) << "round " << round;
  }
  // A last request without its line feed is answered at the end of input.
  const std::string line = request("");
  const Outcome outcome = process.run(line);
  // Only the last reply is left here, since receive_line has already taken the three before it.
  EXPECT_EQ(outcome.out, empty_reply + "\n");
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(ServiceTest, ReportsWhatTheSourceDefinesImportsAndMentions) {
  const std::string example = R"({"excluded":[[5,7]],"source":"use std::fmt;\nfn main() {\n    fmt::foo();\n}\n)"
                              R"(struct Hidden {\n    inner: Vec<u8>,\n}\n"})";
  const Outcome outcome = run_rscan(example + "\n");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, R"({"definitions":["main"],"imports":[["fmt","std::fmt"]],"paths":[[3,"fmt::foo"]]})"
                         "\n");
}

TEST_F(ServiceTest, StopsAtASourceThatDoesNotParse) {
  const std::string input =
      request("fn first() {}") + "\n" + request("fn broken( {\\n}\\n") + "\n" + request("fn third() {}") + "\n";
  const Outcome outcome = run_rscan(input);
  EXPECT_EQ(outcome.out, R"({"definitions":["first"],"imports":[],"paths":[]})"
                         "\n");
  EXPECT_EQ(outcome.status, 101);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this prefix.
  EXPECT_EQ(outcome.err.rfind("rscan: parsing the source: ", 0), 0u) << outcome.err;
  // The first line feed is also the last character: the diagnostic is one line, although the
  // source at fault has several.
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

// The filter takes no arguments but --version and --help: any other, such
// as a file meant to be scanned, ends it at once with status 2 and one line
// naming the argument, saying what rscan reads and that rscan-tree scans
// files. Standard input is not read.
TEST_F(ServiceTest, RefusesArgumentsItDoesNotTake) {
  // A null second argument stands for none. The line feed in "a\nb" is shown as a space, which
  // keeps the diagnostic on one line, and --help or --version followed by another argument is
  // refused, naming the second.
  const struct {
    const char* first;
    const char* second;
    const char* named;
  } cases[] = {
      {"examples/sample.rs", nullptr, "examples/sample.rs"},
      {"-", nullptr, "-"},
      {"--verbose", nullptr, "--verbose"},
      {"", nullptr, ""},
      {"a\nb", nullptr, "a b"},
      {"--help", "extra", "extra"},
      {"--version", "--help", "--help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    e2e::Options options;
    options.arguments[0] = c.first;
    options.arguments[1] = c.second;
    // A valid request is offered so that the empty output below shows it went unanswered.
    const Outcome outcome = Process(options).run(request("fn f() {}") + "\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "rscan: unexpected argument '" + std::string(c.named) +
                               "': rscan reads JSON requests on standard input (rscan --help); to scan files, run "
                               "rscan-tree FILE...\n");
  }
  e2e::Options version;
  version.arguments[0] = "--version";
  const Outcome outcome = Process(version).run("");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out.rfind("rscan ", 0), 0u) << outcome.out;
}

// A first line that cannot begin a JSON value, as when a Rust file is
// piped in, gets the usual diagnostic and one hint line naming rscan-tree.
// A first line that is JSON, but not a request, and every later line get
// the diagnostic alone.
TEST_F(ServiceTest, HintsAtRscanTreeWhenTheFirstLineIsNotJson) {
  const std::string hint =
      "rscan: hint: rscan reads JSON requests, one a line (rscan --help); to scan Rust files, run rscan-tree FILE...\n";
  // A tab counts as one column, so in " \t fn" the "f" is at column 4. "nothing" shares its first
  // letter with null yet gets the hint, while "12 fn" begins with a whole JSON number and does
  // not. The unclosed object has 10 characters, so its error lies just past them, at column 11.
  const struct {
    const char* name;
    std::string input;
    std::string out;
    std::string diagnostic;
    bool hinted;
  } cases[] = {
      {"a Rust file", "use std::fmt;\nfn main() {}\n", "",
       "decoding the request: line 1, column 1: expected a JSON value", true},
      {"indented", " \t fn main() {}\n", "", "decoding the request: line 1, column 4: expected a JSON value", true},
      {"a word like a literal", "nothing\n", "", "decoding the request: line 1, column 1: expected a JSON value", true},
      {"a literal", "null\n", "", R"(decoding "excluded": expected an array of excluded ranges, found null)", false},
      {"a number", "12 fn\n", "", "decoding the request: line 1, column 4: expected the end of the line", false},
      {"an unclosed object", "{\"excluded\n", "", "decoding the request: line 1, column 11: ", false},
      {"an empty line", "\n", "", "decoding the request: line 1, column 1: expected a JSON value", false},
      {"a second line", request("fn f() {}") + "\nfn main() {}\n",
       R"({"definitions":["f"],"imports":[],"paths":[]})"
       "\n",
       "decoding the request: line 1, column 1: expected a JSON value", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_rscan(c.input);
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.out, c.out);
    const std::string prefix = "rscan: " + c.diagnostic;
    EXPECT_EQ(outcome.err.rfind(prefix, 0), 0u) << outcome.err;
    const size_t end = outcome.err.find('\n');
    // Without a line feed, end + 1 would wrap to 0 and the whole text would be taken for the hint.
    ASSERT_NE(end, std::string::npos) << outcome.err;
    // All that follows the first line must be exactly the hint, or nothing.
    EXPECT_EQ(outcome.err.substr(end + 1), c.hinted ? hint : "") << outcome.err;
  }
}

// Whatever fails first in a fresh process, before anything else was
// scanned, gets its diagnostic: nothing a first failure sets up needs a
// call the sandbox forbids.
TEST_F(ServiceTest, ReportsAFailingFirstRequest) {
  // The nested rows go 20,000 parentheses and 3,000,000 braces deep, and must end in a diagnostic
  // with status 101, not in a crash from an exhausted stack.
  const struct {
    const char* name;
    std::string line;
    const char* step;
  } cases[] = {
      {"a parse error", request("fn broken( {\\n}\\n"), "parsing the source"},
      {"a parse error on the parser's own stack",
       request("fn f() { let _ = " + std::string(20'000, '(') + "+" + std::string(20'000, ')') + "; }"),
       "parsing the source"},
      {"nesting too deep", request("fn f() { " + std::string(3'000'000, '{') + std::string(3'000'000, '}') + " }"),
       "parsing the source"},
      {"a lexical error", request("fn f() { \\\"open }"), "parsing the source"},
      {"a bad request", R"({"excluded":[[1]],"source":""})", "decoding \"excluded\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_rscan(c.line + "\n");
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.out, "");
    // The last line: under AddressSanitizer, a note of the sanitizer's
    // about the deep stack may come before it.
    const size_t last = outcome.err.rfind('\n', outcome.err.size() >= 2 ? outcome.err.size() - 2 : 0);
    const std::string diagnostic = last == std::string::npos ? outcome.err : outcome.err.substr(last + 1);
    EXPECT_EQ(diagnostic.rfind("rscan: " + std::string(c.step) + ": ", 0), 0u) << outcome.err;
    // A forbidden system call also ends with status 101, so the status alone could not tell it
    // from the expected failure.
    EXPECT_EQ(outcome.err.find("sandbox"), std::string::npos) << outcome.err;
  }
}

// The reply is about 169 KB, more than the 64 KB a Linux pipe holds by default, so it can only be
// finished while the peer is reading.
TEST_F(ServiceTest, DeliversLongRepliesPromptlyToAWaitingPeer) {
  std::string source;
  std::string definitions;
  for (int i = 0; i < 20000; ++i) {
    // The line feed is written as a JSON escape, which keeps the request on one line.
    source += "fn f" + std::to_string(i) + "() {}\\n";
    definitions += (i != 0 ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  }
  const std::string expected = R"({"definitions":[)" + definitions + R"(],"imports":[],"paths":[]})";
  Process process;
  // The second round would fail if the first long reply had left bytes behind or come up short.
  for (int round = 0; round < 2; ++round) {
    process.send(request(source));
    // Compared whole: a mismatch would print hundreds of kilobytes.
    const std::string line = process.receive_line();
    EXPECT_TRUE(line == expected) << "round " << round << ": " << line.size() << " bytes, starting "
                                  << line.substr(0, 80);
  }
  EXPECT_EQ(process.run("").status, 0);
}

}  // namespace
