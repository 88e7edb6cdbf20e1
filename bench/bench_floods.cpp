// Floods of every shape, end to end. For each shape a loopback server inside
// the benchmark sends the bytes as fast as the kernel takes them, first to a
// plain reader that only counts them (a), then to the real main window,
// connected through its own typed PORT and CONNECT commands (b). While (b)
// runs, a line is typed into the input line every 20 ms from another thread,
// as a keyboard would queue it, and the server notes when each one arrives:
// the time from the key to the server is what a user feels during a flood.
//
// Each shape runs three times, each time in a child process of its own, so
// that the peak resident memory is that run's alone and no run starts with
// memory an earlier one faulted in. The times reported are the median run's.
// `bench_floods` runs every shape; `bench_floods <name>...` only those named.

#include "Application.h"
#include "BenchCommon.h"
#include "MainUnit.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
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
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using bench::Clock;
using bench::seconds;
using namespace std::chrono_literals;

constexpr std::size_t MB = 1000u * 1000u;

// What the server sends: the bytes repeat with Period (a whole number of
// lines), so one prepared chunk of about 1 MB serves any length.
struct Shape {
  const char* name;
  const char* what;
  std::size_t bytes;
  std::size_t lineBytes;          // bytes between two CRs, 0 when there is no CR
  bool randomSegments;            // sends of random size, 1 byte to 64 KiB
  std::chrono::milliseconds idle; // no data at all, keys only, for this long
};

const Shape Shapes[] = {
    {"lines78", "100 MB of 78-byte lines + CR LF", 100 * MB, 78, false, {}},
    {"lines78-1G", "1 GB of 78-byte lines + CR LF", 1000 * MB, 78, false, {}},
    {"tiny", "10,000,000 lines of 1 byte + CR LF", 30 * MB, 1, false, {}},
    {"nocr", "200 MB with no CR", 200 * MB, 0, false, {}},
    {"lines10k", "100 MB of 10 KB lines + CR LF", 100 * MB, 10 * 1024 - 2, false, {}},
    {"segments", "100 MB of 78-byte lines in random segments", 100 * MB, 78, true, {}},
    {"idle", "no flood, 2 s of typing", 0, 0, false, 2000ms},
};

std::string makeChunk(const Shape& shape) {
  static const std::string filler = "the quick brown fox jumps over the lazy dog while the "
                                    "server keeps talking on and on ";
  std::string chunk;
  if (shape.lineBytes == 0) {
    // Printable bytes and spaces, never a CR or an LF.
    chunk.resize(MB);
    for (std::size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = filler[i % filler.size()];
    return chunk;
  }
  const std::size_t period = shape.lineBytes + 2;
  const std::size_t lines = std::max<std::size_t>(1, MB / period);
  chunk.reserve(lines * period);
  std::string line;
  for (std::size_t i = 0; i < lines; ++i) {
    line = std::to_string(i) + ' ';
    while (line.size() < shape.lineBytes)
      line += filler;
    line.resize(shape.lineBytes);
    chunk += line;
    chunk += "\r\n";
  }
  return chunk;
}

// A server on 127.0.0.1 for one client: sends the shape's bytes, closes its
// sending side, and reads what the client sends until the client closes,
// noting when each typed line "k<n>" arrives.
class FloodServer final {
public:
  explicit FloodServer(const Shape& shape) : FShape(shape), FChunk(makeChunk(shape)) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 1) != 0) {
      std::perror("flood server");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~FloodServer() {
    Wait();
    ::close(FListen);
  }
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  int Port() const { return FPort; }
  // When the sending reached each tenth of the bytes (tenths[10]: all sent).
  std::vector<Clock::time_point> Tenths() const {
    std::lock_guard lock(FMutex);
    return FTenths;
  }
  // Arrival of typed line n; valid once the client has closed (the
  // destructor has run or Wait returned).
  const std::vector<Clock::time_point>& Arrivals() const { return FArrivals; }
  void Wait() {
    if (FThread.joinable())
      FThread.join();
  }

private:
  void Serve() {
    const int fd = ::accept(FListen, nullptr, nullptr);
    if (fd < 0)
      return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread reader([this, fd] { ReadKeys(fd); });
    Send(fd);
    ::shutdown(fd, SHUT_WR);
    reader.join();
    ::close(fd);
  }

  void Send(int fd) {
    if (FShape.idle.count() > 0) {
      std::this_thread::sleep_for(FShape.idle);
      return;
    }
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::size_t> segment(1, 64 * 1024);
    std::size_t sent = 0;
    std::size_t inChunk = 0;
    std::size_t nextTenth = 1;
    {
      std::lock_guard lock(FMutex);
      FTenths.push_back(Clock::now());
    }
    while (sent < FShape.bytes) {
      std::size_t n = std::min(FChunk.size() - inChunk, FShape.bytes - sent);
      if (FShape.randomSegments)
        n = std::min(n, segment(random));
      const ssize_t r = ::send(fd, FChunk.data() + inChunk, n, MSG_NOSIGNAL);
      if (r <= 0)
        break;
      sent += static_cast<std::size_t>(r);
      inChunk = (inChunk + static_cast<std::size_t>(r)) % FChunk.size();
      while (nextTenth <= 10 && sent >= FShape.bytes / 10 * nextTenth) {
        std::lock_guard lock(FMutex);
        FTenths.push_back(Clock::now());
        ++nextTenth;
      }
    }
  }

  void ReadKeys(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
      if (r <= 0)
        return;
      const auto now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(r));
      std::size_t end;
      while ((end = pending.find("\r\n")) != std::string::npos) {
        if (pending[0] == 'k') {
          const std::size_t n = std::stoul(pending.substr(1, end - 1));
          if (FArrivals.size() <= n)
            FArrivals.resize(n + 1);
          FArrivals[n] = now;
        }
        pending.erase(0, end + 2);
      }
    }
  }

  const Shape& FShape;
  const std::string FChunk;
  int FListen = -1;
  int FPort = 0;
  mutable std::mutex FMutex;
  std::vector<Clock::time_point> FTenths;
  std::vector<Clock::time_point> FArrivals;
  std::thread FThread;
};

// (a): a plain blocking socket that counts what arrives.
double plainReadSeconds(const Shape& shape) {
  FloodServer server(shape);
  std::size_t got = 0;
  const double s = bench::timedPlainRead(server.Port(), got);
  if (got != shape.bytes)
    std::printf("  plain reader got %zu of %zu bytes\n", got, shape.bytes);
  return s;
}

// Types "k<n>" and Enter into the input line every 20 ms, posting the key
// events from its own thread as the window system queues a keyboard's: they
// wait for the event loop to turn like real keys do.
class Typist final {
public:
  explicit Typist(QWidget* target) : FTarget(target), FThread([this] { Run(); }) {}
  ~Typist() { Stop(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;
  void Stop() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
  }
  // When line n was typed; valid after Stop.
  const std::vector<Clock::time_point>& Pressed() const { return FPressed; }

private:
  void Run() {
    auto next = Clock::now();
    for (std::size_t n = 0; !FStop; ++n) {
      next += 20ms;
      std::this_thread::sleep_until(next);
      const QString text = QStringLiteral("k%1").arg(n);
      FPressed.push_back(Clock::now());
      for (const QChar c : text) {
        const int key = c == QLatin1Char('k') ? Qt::Key_K : Qt::Key_0 + (c.unicode() - '0');
        Post(key, QString(c));
      }
      Post(Qt::Key_Return, QStringLiteral("\r"));
    }
  }
  void Post(int key, const QString& text) {
    QCoreApplication::postEvent(FTarget,
                                new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(FTarget,
                                new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
  }

  QWidget* FTarget;
  std::atomic<bool> FStop = false;
  std::vector<Clock::time_point> FPressed;
  std::thread FThread;
};

void typeLine(QWidget* edit, const QString& text) {
  QTest::keyClicks(edit, text);
  QTest::keyClick(edit, Qt::Key_Return);
}

// Whether the newest notice, behind any typed lines echoed after it, is
// the disconnection. A key typed after the close echoes its line and the
// not-connected notice below it: both are passed over.
bool disconnectedShown(TRichEdit& view) {
  static const AnsiString disconnected = "D\xE9"
                                         "connect\xE9.";
  static const AnsiString notSent = "Non connect\xE9 : rien n'a \xE9t\xE9 envoy\xE9.";
  for (int i = view.StoredLineCount() - 1; i >= 0; --i) {
    if (view.StoredLineColor(i) == clSent ||
        (view.StoredLineColor(i) == clNotice && view.StoredLine(i) == notSent))
      continue;
    return view.StoredLineColor(i) == clNotice && view.StoredLine(i) == disconnected;
  }
  return false;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty())
    return 0;
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

// One flood into a fresh window.
struct WindowRun {
  double seconds = 0;
  int lines = 0;
  double firstTenth = 0;
  double lastTenth = 0;
  std::vector<double> latencies; // ms, one per key typed during the flood
  std::size_t unsent = 0;
};

WindowRun runWindow(const Shape& shape) {
  TMain form;
  Main = &form;
  form.DoCreate();
  form.SetWindowState(wsNormal);
  form.SetBounds(0, 0, 870, 640);
  form.show();
  QCoreApplication::processEvents();

  FloodServer server(shape);
  typeLine(form.ToSend, QStringLiteral("PORT %1").arg(server.Port()));
  const auto start = Clock::now();
  typeLine(form.ToSend, QStringLiteral("CONNECT 127.0.0.1"));
  while (!form.Client->Active())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

  // Progress by lines shown where lines have a known length; by bytes sent
  // where there is no CR to count.
  const double expectedLines =
      shape.lineBytes > 0 ? static_cast<double>(shape.bytes / (shape.lineBytes + 2)) : 0.0;
  std::vector<Clock::time_point> shownTenths{start};
  Typist typist(form.ToSend);
  // The connection closes as soon as the server's close arrives, which can
  // be before the lines of the last read are all shown: a key typed after
  // that goes nowhere, and says nothing of how long keys wait.
  Clock::time_point closed{};
  while (!disconnectedShown(*form.Sort)) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (closed == Clock::time_point{} && !form.Client->Active())
      closed = Clock::now();
    if (expectedLines > 0) {
      const double done = static_cast<double>(form.Sort->StoredLineCount()) / expectedLines;
      while (shownTenths.size() < 10 && done >= static_cast<double>(shownTenths.size()) / 10.0)
        shownTenths.push_back(Clock::now());
    }
  }
  const auto end = Clock::now();
  if (closed == Clock::time_point{})
    closed = end;
  typist.Stop();
  WindowRun run;
  run.seconds = seconds(end - start);
  run.lines = form.Sort->StoredLineCount();
  if (expectedLines > 0 && run.lines < expectedLines)
    std::printf("  only %d lines shown of the %.0f sent\n", run.lines, expectedLines);

  // The client closed when it saw the server's close; the server has seen
  // every line that went out.
  form.Client->SetActive(false);
  server.Wait();
  const auto& pressed = typist.Pressed();
  const auto& arrived = server.Arrivals();
  for (std::size_t n = 0; n < pressed.size(); ++n) {
    if (n < arrived.size() && arrived[n] != Clock::time_point{}) {
      run.latencies.push_back(seconds(arrived[n] - pressed[n]) * 1e3);
    } else if (pressed[n] < closed) {
      // Typed while connected but taken only after the close: it waited at
      // least until then.
      ++run.unsent;
      run.latencies.push_back(seconds(closed - pressed[n]) * 1e3);
    }
  }

  if (expectedLines > 0 && shownTenths.size() == 10) {
    run.firstTenth = seconds(shownTenths[1] - shownTenths[0]);
    run.lastTenth = seconds(end - shownTenths[9]);
  } else if (const auto sent = server.Tenths(); sent.size() == 11) {
    run.firstTenth = seconds(sent[1] - sent[0]);
    run.lastTenth = seconds(sent[10] - sent[9]);
  }
  return run;
}

// What a child reports of its run, one line: the plain reader's time, the
// window's, lines shown, the first and last tenth, peak resident bytes,
// resident growth over the window's flood, keys taken only after the close,
// then every key's time to the server in ms.
int runShape(const Shape& shape, int argc, char** argv) {
  TApplication app(argc, argv);
  app.setAttribute(Qt::AA_Use96Dpi, true);

  // The plain reader's time varies by a factor of two from run to run: the
  // median of three.
  double plain = 0;
  if (shape.bytes > 0) {
    std::vector<double> plainRuns;
    for (int i = 0; i < 3; ++i)
      plainRuns.push_back(plainReadSeconds(shape));
    std::sort(plainRuns.begin(), plainRuns.end());
    plain = plainRuns[1];
  }
  const std::size_t residentBefore = bench::statusBytes("VmRSS:");
  const WindowRun run = runWindow(shape);
  const std::size_t residentPeak = bench::statusBytes("VmHWM:");
  std::printf("run %.6f %.6f %d %.6f %.6f %zu %zu %zu", plain, run.seconds, run.lines,
              run.firstTenth, run.lastTenth, residentPeak,
              residentPeak - std::min(residentPeak, residentBefore), run.unsent);
  for (const double ms : run.latencies)
    std::printf(" %.3f", ms);
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

struct ChildRun {
  double plain = 0;
  double seconds = 0;
  int lines = 0;
  double firstTenth = 0;
  double lastTenth = 0;
  double peak = 0;
  double growth = 0;
  std::size_t unsent = 0;
  std::vector<double> latencies;
};

// Runs one shape in a child process of its own and reads back its figures.
bool spawnShape(const Shape& shape, ChildRun& out) {
  int fds[2];
  if (::pipe(fds) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "bench_floods";
  std::string flag = "--shape";
  std::string name = shape.name;
  char* args[] = {self.data(), flag.data(), name.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (spawned != 0)
    return false;
  int status = 0;
  ::waitpid(pid, &status, 0);

  std::istringstream lines(output);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag != "run") {
      std::printf("%s\n", line.c_str()); // anything the child had to say
      continue;
    }
    in >> out.plain >> out.seconds >> out.lines >> out.firstTenth >> out.lastTenth >> out.peak >>
        out.growth >> out.unsent;
    for (double ms; in >> ms;)
      out.latencies.push_back(ms);
    found = true;
  }
  return found && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs per shape, each in a fresh process, so that none starts with memory
// an earlier one already faulted in: the machine is shared, and one run can
// take twice as long as the next.
constexpr int Runs = 3;

bool reportShape(const Shape& shape) {
  std::vector<ChildRun> runs;
  std::vector<double> latencies;
  std::size_t unsent = 0;
  double peak = 0;
  double growth = 0;
  for (int i = 0; i < Runs; ++i) {
    ChildRun run;
    if (!spawnShape(shape, run)) {
      std::printf("%s: a run failed\n", shape.name);
      return false;
    }
    latencies.insert(latencies.end(), run.latencies.begin(), run.latencies.end());
    unsent += run.unsent;
    peak = std::max(peak, run.peak);
    growth = std::max(growth, run.growth);
    runs.push_back(std::move(run));
  }
  std::sort(latencies.begin(), latencies.end());
  std::sort(runs.begin(), runs.end(),
            [](const ChildRun& a, const ChildRun& b) { return a.seconds < b.seconds; });
  const ChildRun& median = runs[Runs / 2];
  std::vector<double> plains;
  for (const ChildRun& r : runs)
    plains.push_back(r.plain);
  std::sort(plains.begin(), plains.end());
  const double plain = plains[Runs / 2];
  const double shown = median.seconds;
  const double lines = median.lines;

  const double megabytes = static_cast<double>(shape.bytes) / 1e6;
  const double peakMB = peak / 1e6;
  std::printf("%s (%s)\n", shape.name, shape.what);
  if (shape.bytes > 0) {
    std::printf("  (a) plain reader  %8.3f s %9.1f MB/s\n", plain, megabytes / plain);
    std::printf("  (b) window        %8.3f s %9.1f MB/s %11.0f lines/s   b/a %.3f (runs %.3f to "
                "%.3f s)\n",
                shown, megabytes / shown, lines / shown, plain / shown, runs.front().seconds,
                runs.back().seconds);
    std::printf("  lines shown %.0f; last tenth / first tenth %.2f (%.3f s / %.3f s)\n", lines,
                median.firstTenth > 0 ? median.lastTenth / median.firstTenth : 0.0,
                median.lastTenth, median.firstTenth);
    std::printf("  peak resident %.1f MB = %.2f x bytes; growth %.1f MB = %.2f x bytes, %.1f "
                "bytes a line past the bytes\n",
                peakMB, peakMB / megabytes, growth / 1e6, growth / static_cast<double>(shape.bytes),
                (growth - static_cast<double>(shape.bytes)) / lines);
  } else {
    std::printf("  peak resident %.1f MB\n", peakMB);
  }
  const double p99 = percentile(latencies, 0.99);
  const double worst = latencies.empty() ? 0.0 : latencies.back();
  std::printf("  key to server     p50 %6.1f ms  p99 %6.1f ms  worst %6.1f ms  (%zu keys, %zu "
              "taken only after the close)\n",
              percentile(latencies, 0.5), p99, worst, latencies.size(), unsent);

  // The goals, against this run's own figures: times of the median run,
  // memory of the largest, keys of all. Memory per line is the growth over
  // the resident size before the window's flood; the peak includes that.
  std::string goals;
  const auto goal = [&goals](const char* what, bool met) {
    goals += "  ";
    goals += what;
    goals += met ? " met;" : " MISSED;";
  };
  goal("keys p99 < 16 ms, worst < 33 ms", p99 < 16 && worst < 33);
  if (shape.bytes > 0) {
    constexpr double Slack = 16e6;
    const auto bytes = static_cast<double>(shape.bytes);
    if (shape.lineBytes == 0)
      goal("growth <= 1.1 x bytes + 16 MB", growth <= 1.1 * bytes + Slack);
    else
      goal("growth <= bytes + 12 a line + 16 MB", growth <= bytes + 12.0 * lines + Slack);
    if (shape.lineBytes == 78 && !shape.randomSegments)
      goal("b/a >= 0.35", plain / shown >= 0.35);
    if (std::strcmp(shape.name, "tiny") == 0)
      goal(">= 25 M lines/s", lines / shown >= 25e6);
    if (std::strcmp(shape.name, "lines78-1G") == 0)
      goal("last tenth <= 1.1 x first",
           median.firstTenth > 0 && median.lastTenth <= 1.1 * median.firstTenth);
  }
  std::printf("%s\n", goals.c_str());
  std::fflush(stdout);
  return true;
}

const Shape* findShape(const char* name) {
  for (const Shape& s : Shapes)
    if (std::strcmp(s.name, name) == 0)
      return &s;
  return nullptr;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--shape") == 0) {
    const Shape* shape = findShape(argv[2]);
    return shape ? runShape(*shape, argc, argv) : 2;
  }

  std::vector<const Shape*> chosen;
  for (int i = 1; i < argc; ++i) {
    const Shape* shape = findShape(argv[i]);
    if (!shape) {
      std::fprintf(stderr, "bench_floods: no shape named %s; shapes:", argv[i]);
      for (const Shape& s : Shapes)
        std::fprintf(stderr, " %s", s.name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    chosen.push_back(shape);
  }
  if (chosen.empty())
    for (const Shape& s : Shapes)
      chosen.push_back(&s);

  std::ifstream loadavg("/proc/loadavg");
  double load = 0;
  loadavg >> load;
  // The cores this process may run on (fewer than the machine's under taskset).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int usable =
      ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  std::printf("floods: %d of %u cores, load average %.1f when starting (the machine may be "
              "shared)\n",
              usable, std::thread::hardware_concurrency(), load);
  std::fflush(stdout);
  bool ok = true;
  for (const Shape* shape : chosen)
    ok = reportShape(*shape) && ok;
  return ok ? 0 : 1;
}
