// The UTF-8 check, the line reader and the line writer, over real pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "wire/lines.h"

namespace rscan {
namespace {

using namespace std::string_literals;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  int read_end;
  int write_end;
};

void write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    ASSERT_GT(n, 0);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Everything that can be read from `fd` now, without waiting.
std::string drain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string data;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) data.append(chunk, static_cast<size_t>(n));
  fcntl(fd, F_SETFL, flags);
  return data;
}

// Reads every line of `input` (written from another thread in pieces of
// `piece` bytes) until the end or the first failure.
struct ReadOutcome {
  std::vector<std::string> lines;
  std::string failure;
};

ReadOutcome read_all(const std::string& input, size_t piece = 4096) {
  Pipe pipe;
  std::thread writer([&] {
    for (size_t at = 0; at < input.size(); at += piece) {
      write_fully(pipe.write_end, std::string_view(input).substr(at, piece));
    }
    pipe.close_write();
  });
  ReadOutcome outcome;
  LineReader reader(pipe.read_end);
  for (;;) {
    std::optional<std::string_view> line;
    const Status status = reader.read_line(line);
    if (!status.ok()) {
      outcome.failure = status.message();
      break;
    }
    if (!line) break;
    outcome.lines.emplace_back(*line);
  }
  pipe.close_read();
  writer.join();
  return outcome;
}

TEST(IsValidUtf8, AcceptsWellFormedText) {
  const std::string cases[] = {
      "",
      "plain ASCII, longer than sixteen bytes at least",
      "\0"s,
      "\x7f",
      "\xC2\x80\xDF\xBF",                  // U+0080, U+07FF
      "\xE0\xA0\x80\xED\x9F\xBF",          // U+0800, U+D7FF
      "\xEE\x80\x80\xEF\xBF\xBF",          // U+E000, U+FFFF
      "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",  // U+10000, U+10FFFF
      "fn caf\xC3\xA9() { let \xF0\x9F\x98\x80 = \"\xE2\x82\xAC\"; }",
      // Characters after and between runs of ASCII longer than a block.
      std::string(100, 'a') + "\xE2\x82\xAC" + std::string(70, 'b') + "\xC3\xA9" + std::string(130, 'c'),
  };
  for (const std::string& text : cases) EXPECT_TRUE(is_valid_utf8(text)) << text;
}

TEST(IsValidUtf8, RejectsMalformedSequencesAnywhere) {
  const std::string cases[] = {
      "\x80",  // a lone continuation byte
      "\xBF",
      "\xC0\x80",  // overlong forms
      "\xC1\xBF",
      "\xE0\x9F\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xED\xA0\x80",  // surrogates U+D800 and U+DFFF
      "\xED\xBF\xBF",
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xFE",
      "\xC3",  // cut short
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xC3\x41",  // a lead byte without its continuation
      "\xE2\x41\x82",
      "\xF0\x9F\x41\x80",
  };
  // Each sequence at every offset of a longer ASCII text, so that it also
  // lands inside and at the edges of the sixteen- and 64-byte blocks.
  for (const std::string& bad : cases) {
    for (size_t offset = 0; offset <= 140; ++offset) {
      const std::string text = std::string(offset, 'a') + bad + std::string(40 - offset % 7, 'b');
      EXPECT_FALSE(is_valid_utf8(text)) << "offset " << offset;
      EXPECT_FALSE(is_valid_utf8(std::string(offset, 'a') + bad)) << "offset " << offset;
    }
  }
}

TEST(LineReader, SplitsLinesAndStripsOneCarriageReturn) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"last\r", {"last\r"}},
      {"\r\n\r", {"", "\r"}},
      {"in\rside\n", {"in\rside"}},
      {"nul\0byte\n"s, {"nul\0byte"s}},
      {"  spaces kept\t \n", {"  spaces kept\t "}},
  };
  for (const auto& [input, lines] : cases) {
    // Whole, and one byte per write so that a CR and its LF arrive apart.
    for (size_t piece : {size_t{4096}, size_t{1}}) {
      const ReadOutcome outcome = read_all(input, piece);
      EXPECT_EQ(outcome.failure, "");
      EXPECT_EQ(outcome.lines, lines) << "input " << testing::PrintToString(input) << ", pieces of " << piece;
    }
  }
}

TEST(LineReader, ReadsMultiMegabyteLinesArrivingInPieces) {
  std::string big(5'000'000, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  const std::string input = "short\n" + big + "\r\nafter\n" + big;
  const ReadOutcome outcome = read_all(input, 65'537);
  ASSERT_EQ(outcome.failure, "");
  ASSERT_EQ(outcome.lines.size(), 4u);
  EXPECT_EQ(outcome.lines[0], "short");
  EXPECT_TRUE(outcome.lines[1] == big);
  EXPECT_EQ(outcome.lines[2], "after");
  EXPECT_TRUE(outcome.lines[3] == big);
}

TEST(LineReader, FailsOnALineThatIsNotUtf8AfterTheLinesBeforeIt) {
  for (const std::string& bad : {"\xFF"s, "\"\xC3\""s, "\xED\xA0\x80"s}) {
    const ReadOutcome outcome = read_all("caf\xC3\xA9\n" + bad + "\nnever\n");
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"caf\xC3\xA9"});
    EXPECT_EQ(outcome.failure, "stream did not contain valid UTF-8");
  }
  // A sequence split by the line feed is two bad lines, not one good one.
  EXPECT_EQ(read_all("\xE2\x82\n\xAC\n").failure, "stream did not contain valid UTF-8");
}

TEST(LineReader, ReportsReadErrors) {
  Pipe pipe;
  LineReader reader(pipe.write_end);  // Reading the write end fails.
  std::optional<std::string_view> line;
  const Status status = reader.read_line(line);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "read from standard input failed: Bad file descriptor");
}

TEST(LineWriter, HandsOutEverythingUpToTheLastLineFeedAtOnce) {
  Pipe pipe;
  LineWriter writer(pipe.write_end, 16);
  const std::pair<std::string, std::string> steps[] = {
      // Each piece written, and what has reached the pipe after it.
      {"abc", ""},
      {"de", ""},
      {"f\ng", "abcdef\n"},
      {"h\ni\nj", "gh\ni\n"},
      {"0123456789abcd", ""},
      {"", ""},
      {"xy\n", "j0123456789abcdxy\n"},           // Does not fit: the 15 buffered bytes go first.
      {"0123456789abcdef", "0123456789abcdef"},  // At least the buffer's size: written directly.
      {"tail", ""},
  };
  for (const auto& [piece, arrived] : steps) {
    ASSERT_TRUE(writer.write(piece).ok());
    EXPECT_EQ(drain(pipe.read_end), arrived) << "after " << piece;
  }
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(drain(pipe.read_end), "tail");
}

TEST(LineWriter, WritesALargePieceAfterWhatIsBuffered) {
  Pipe pipe;
  LineWriter writer(pipe.write_end, 1024);
  const std::string big(4000, 'b');
  ASSERT_TRUE(writer.write("first ").ok());
  std::string arrived;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = read(pipe.read_end, chunk, sizeof chunk)) > 0;) arrived.append(chunk, static_cast<size_t>(n));
  });
  ASSERT_TRUE(writer.write(big + "\n").ok());
  pipe.close_write();
  reader.join();
  EXPECT_EQ(arrived, "first " + big + "\n");
}

// A reply handed over as pieces arrives whole and in order after what was
// buffered, also when the system takes it a part at a time: the reader is
// slow, so the pipe fills, and a timer's signal (without restart)
// interrupts the blocked writes part way.
TEST(LineWriter, WritesALineOfPiecesWhole) {
  Pipe pipe;
  LineWriter writer(pipe.write_end, 1024);
  ASSERT_TRUE(writer.write("buffered ").ok());
  // Every offset of the long pieces holds its own text, so a part written
  // twice or skipped shows.
  std::string a;
  std::string c;
  for (int i = 0; a.size() < 300000; ++i) a += std::to_string(i) + ' ';
  for (int i = 0; c.size() < 200000; ++i) c += std::to_string(i) + ',';
  const std::string_view pieces[] = {"{", a, "", "b", c, "}\n"};

  struct sigaction on_alarm {};
  on_alarm.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &before), 0);
  std::string arrived;
  std::thread reader([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    char chunk[4096];
    for (ssize_t n; (n = read(pipe.read_end, chunk, sizeof chunk)) > 0;) {
      arrived.append(chunk, static_cast<size_t>(n));
      usleep(20);
    }
  });
  itimerval every_ms{{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every_ms, nullptr);
  const Status written = writer.write_line(pieces);
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  pipe.close_write();
  reader.join();
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_TRUE(arrived == "buffered {" + a + "b" + c + "}\n") << arrived.size();
}

// More pieces than one writev takes still arrive whole and in order.
TEST(LineWriter, WritesALineOfManyPieces) {
  Pipe pipe;
  LineWriter writer(pipe.write_end, 1024);
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back(std::to_string(i) + ",");
  texts.push_back("\n");
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  ASSERT_TRUE(writer.write_line(pieces).ok());
  std::string expected;
  for (const std::string& t : texts) expected += t;
  EXPECT_EQ(drain(pipe.read_end), expected);
}

TEST(LineWriter, ReportsWriteErrors) {
  std::signal(SIGPIPE, SIG_IGN);
  {
    Pipe pipe;
    pipe.close_read();
    LineWriter writer(pipe.write_end, 1024);
    const Status status = writer.write("reply\n");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "write to standard output failed: Broken pipe");
  }
  {
    Pipe pipe;
    LineWriter writer(pipe.read_end, 1024);  // Writing the read end fails.
    EXPECT_TRUE(writer.write("buffered").ok());
    const Status status = writer.flush();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "write to standard output failed: Bad file descriptor");
  }
}

}  // namespace
}  // namespace rscan
