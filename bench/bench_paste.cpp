// Pastes of every size into the input line, end to end. A loopback server
// inside the benchmark reads what the window sends and checks it against
// what was pasted (a running hash, so that the check costs the process no
// memory); the window is connected by its own PORT and CONNECT lines, the
// text put on the clipboard and Ctrl+V pressed in the input line. A timer
// that asks to run every 5 ms tells the longest the loop did not turn: how
// long the window could not answer. Memory is counted from the moment the
// clipboard holds the text (the clipboard's copy is not the window's):
// the peak and what stays once the paste is entered, over that.
//
// Each shape runs in a child process of its own, so that its peak is its
// own. `bench_paste` runs every shape; `bench_paste <name>...` only those.

#include "Application.h"
#include "BenchCommon.h"
#include "MainUnit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::seconds;

struct Shape {
  const char* name;
  const char* what;
  std::size_t lines;     // lines ended by a line break
  std::size_t lineBytes; // bytes of each, before its break
  std::size_t leftBytes; // bytes after the last break, left in the input line
};

const Shape Shapes[] = {
    {"lines10k", "10,000 lines of 64 bytes", 10000, 64, 0},
    {"lines100k", "100,000 lines of 64 bytes", 100000, 64, 0},
    {"lines50M", "781,250 lines of 64 bytes (50 MB)", 781250, 64, 0},
    {"line20M", "one line of 20 MB", 1, 20000000, 0},
    {"left20M", "20 MB without a break, left in the input line; 20 keys typed", 0, 0, 20000000},
};

std::uint64_t fnv(std::uint64_t h, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 1099511628211ull;
  }
  return h;
}
constexpr std::uint64_t FnvStart = 14695981039346656037ull;

std::string lineOf(std::size_t i, std::size_t bytes) {
  std::string line = std::to_string(i) + ' ';
  line.resize(bytes, 'p');
  return line;
}

// Reads one connection until the client closes it, hashing every byte.
class PasteServer final {
public:
  PasteServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = bench::loopbackAddress(0);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 1) != 0) {
      std::perror("paste server");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~PasteServer() {
    if (FThread.joinable())
      FThread.join();
    ::close(FListen);
  }
  PasteServer(const PasteServer&) = delete;
  PasteServer& operator=(const PasteServer&) = delete;

  int Port() const { return FPort; }
  std::size_t Received() const { return FReceived; }
  std::uint64_t Hash() const { return FHash; }

private:
  void Serve() {
    const int fd = ::accept(FListen, nullptr, nullptr);
    if (fd < 0)
      return;
    std::vector<char> buffer(1 << 16);
    std::uint64_t h = FnvStart;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0)
        break;
      h = fnv(h, buffer.data(), static_cast<std::size_t>(n));
      FHash = h;
      FReceived += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  int FListen = -1;
  int FPort = 0;
  std::atomic<std::size_t> FReceived = 0;
  std::atomic<std::uint64_t> FHash = FnvStart;
  std::thread FThread;
};

// The longest the loop went without turning, from a timer that asks for 5 ms.
class LoopWatch final {
public:
  LoopWatch() {
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] {
      const auto now = Clock::now();
      FLongest = std::max(FLongest, now - FLast);
      FLast = now;
    });
    FLast = Clock::now();
    FTimer.start(5);
  }
  double LongestMs() const { return seconds(FLongest) * 1e3; }

private:
  QTimer FTimer;
  Clock::time_point FLast;
  Clock::duration FLongest{};
};

int runShape(const Shape& shape, int argc, char** argv) {
  TApplication app(argc, argv);
  TMain form;
  Main = &form;
  form.DoCreate();
  bench::showAtFormSize(form);
  QCoreApplication::processEvents();

  PasteServer server;
  form.EnterLine("PORT " + std::to_string(server.Port()));
  form.EnterLine("CONNECT 127.0.0.1");
  while (!form.Client->Active())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

  std::uint64_t expected = FnvStart;
  std::size_t wire = 0;
  {
    QString pasted;
    pasted.reserve(static_cast<qsizetype>(shape.lines * (shape.lineBytes + 1) + shape.leftBytes));
    for (std::size_t i = 0; i < shape.lines; ++i) {
      const std::string line = lineOf(i, shape.lineBytes) + "\r\n";
      expected = fnv(expected, line.data(), line.size());
      wire += line.size();
      pasted += QLatin1String(line.data(), static_cast<qsizetype>(line.size() - 2));
      pasted += QLatin1Char('\n');
    }
    pasted += QString(static_cast<qsizetype>(shape.leftBytes), QLatin1Char('l'));
    QGuiApplication::clipboard()->setText(pasted);
  }
  QCoreApplication::processEvents();
  const std::size_t idle = bench::statusBytes("VmRSS:");
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5"; // the peak starts again from here
  }

  LoopWatch watch;
  const auto start = Clock::now();
  QTest::keyClick(form.ToSend, Qt::Key_V, Qt::ControlModifier);
  const double pasteCall = seconds(Clock::now() - start) * 1e3;
  while (form.ToSend->Pasting() || server.Received() < wire)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double entered = seconds(Clock::now() - start);
  double worstKey = 0;
  if (shape.leftBytes > 0) {
    for (int i = 0; i < 20; ++i) {
      const auto before = Clock::now();
      QTest::keyClick(form.ToSend, Qt::Key_A);
      QCoreApplication::processEvents();
      worstKey = std::max(worstKey, seconds(Clock::now() - before) * 1e3);
    }
  }
  QCoreApplication::processEvents();
  const std::size_t peak = bench::statusBytes("VmHWM:");
  const std::size_t after = bench::statusBytes("VmRSS:");
  const bool exact = server.Received() == wire && server.Hash() == expected;
  std::printf("run %.6f %.3f %.3f %zu %zu %d %.3f\n", entered, watch.LongestMs(), pasteCall,
              peak - std::min(peak, idle), after - std::min(after, idle), exact ? 1 : 0, worstKey);
  form.Client->SetActive(false);
  return 0;
}

int spawnShape(const Shape& shape, const char* self) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0)
    return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::string flag = "--run";
  std::string name = shape.name;
  char* args[] = {const_cast<char*>(self), flag.data(), name.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return 1;
  }
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::size_t at = out.find("run ");
  double entered = 0, longest = 0, call = 0, worstKey = 0;
  std::size_t peak = 0, after = 0;
  int exact = 0;
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at, "run %lf %lf %lf %zu %zu %d %lf", &entered, &longest, &call,
                  &peak, &after, &exact, &worstKey) != 7) {
    std::printf("%-10s failed: %s\n", shape.name, out.c_str());
    return 1;
  }
  const double mb = 1e6;
  std::printf("%-10s %-58s\n", shape.name, shape.what);
  std::printf("  entered and sent in %8.3f s   %s\n", entered,
              exact ? "exact and in order" : "NOT WHAT WAS PASTED");
  if (shape.lines > 1)
    std::printf("  %10.0f lines/s\n", static_cast<double>(shape.lines) / entered);
  std::printf("  longest the loop did not turn %.1f ms (the paste itself %.1f ms)\n", longest,
              call);
  if (shape.leftBytes > 0)
    std::printf("  slowest of 20 keys typed after it %.1f ms\n", worstKey);
  std::printf("  memory over idle: peak %.1f MB, after %.1f MB\n", static_cast<double>(peak) / mb,
              static_cast<double>(after) / mb);
  return exact ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) {
    for (const Shape& shape : Shapes)
      if (shape.name == std::string(argv[2]))
        return runShape(shape, argc, argv);
    return 2;
  }
  std::printf("Pastes into the input line, to a loopback server that reads\n");
  int failed = 0;
  for (const Shape& shape : Shapes) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i)
      wanted = wanted || shape.name == std::string(argv[i]);
    if (wanted)
      failed += spawnShape(shape, "/proc/self/exe");
  }
  return failed == 0 ? 0 : 1;
}
