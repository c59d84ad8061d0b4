// The gathering write of rscan-tree's output: every byte arrives, in order,
// however the kernel splits the writes.
#include "tree/gather_write.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::string head;
  std::vector<std::string> texts;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"nothing", "", {}});
  all.push_back({"only empty texts", "", {"", "", ""}});
  all.push_back({"the head alone", "head\n", {}});
  // More parts than one call takes, some of them empty.
  Case many{"many small texts", "h", {}};
  for (int i = 0; i < 700; ++i) many.texts.push_back(i % 7 == 0 ? std::string() : "record " + std::to_string(i) + "\n");
  all.push_back(many);
  // Each far larger than the socket's buffer, so that writes stop inside
  // the head and inside texts.
  Case large{"large texts", std::string(300000, 'h'), {}};
  for (int i = 0; i < 5; ++i) large.texts.push_back(std::string(200000 + 7919 * i, static_cast<char>('a' + i)));
  large.texts.insert(large.texts.begin() + 2, "");
  all.push_back(large);
  return all;
}

void on_alarm(int) {}

// Writes through a socket with a small buffer that a reader drains slowly,
// while a timer's signal (without SA_RESTART) interrupts the writes again
// and again: a write interrupted after it has sent some bytes returns
// short, one interrupted before fails with EINTR, and both must go on from
// the right byte.
TEST(GatherWrite, EveryByteArrivesInOrderThroughShortWrites) {
  struct sigaction action {};
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const int small = 4096;
    setsockopt(sockets[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string received;
    // The reader never takes the signal: it is blocked while the reader
    // starts, which inherits that.
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    std::thread reader([&] {
      char chunk[3000];
      for (;;) {
        const ssize_t got = read(sockets[1], chunk, sizeof chunk);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
        if (got > 0) received.append(chunk, static_cast<size_t>(got));
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    const itimerval often{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &often, nullptr);
    const std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
    const int error = rscan::tree::write_gathered(sockets[0], c.head, views.data(), views.size());
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_EQ(error, 0);
    close(sockets[0]);
    reader.join();
    close(sockets[1]);
    std::string expected = c.head;
    for (const std::string& text : c.texts) expected += text;
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
  }
  signal(SIGALRM, SIG_DFL);
}

// A reader that has gone: the error is returned, not raised.
TEST(GatherWrite, ClosedReaderGivesTheError) {
  signal(SIGPIPE, SIG_IGN);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  close(sockets[1]);
  const std::string text(100000, 'x');
  const std::string_view texts[] = {text, text};
  EXPECT_EQ(rscan::tree::write_gathered(sockets[0], "head", texts, 2), EPIPE);
  close(sockets[0]);
}

}  // namespace
