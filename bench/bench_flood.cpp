// The receive path under a flood: a loopback server sends 100 MB of 78-byte
// lines, each ended by CR LF, as fast as the kernel takes them, to the main
// window connected through its own socket component. Measures the time from
// the connection to the last line shown, and, for scale, the raw rate at which
// a plain blocking socket reads the same bytes in the same run.

#include "Application.h"
#include "BenchCommon.h"
#include "MainUnit.h"

#include <QAccessible>
#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using bench::Clock;
using bench::residentBytes;
using bench::seconds;

constexpr std::size_t LineBytes = 78;
constexpr std::size_t TotalBytes = 100u * 1000u * 1000u;

// A server on 127.0.0.1 that sends data to its first client and closes.
class FloodServer final {
public:
  explicit FloodServer(const std::string& data) : FData(data) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FListen, 1);
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] {
      const int fd = ::accept(FListen, nullptr, nullptr);
      std::size_t sent = 0;
      while (fd >= 0 && sent < FData.size()) {
        const ssize_t n = ::send(fd, FData.data() + sent, FData.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
          break;
        sent += static_cast<std::size_t>(n);
      }
      if (fd >= 0)
        ::close(fd);
    });
  }
  ~FloodServer() {
    FThread.join();
    ::close(FListen);
  }
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;
  int Port() const { return FPort; }

private:
  const std::string& FData;
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
};

// Reads everything the server sends through a plain blocking socket.
double rawReadSeconds(const std::string& data) {
  FloodServer server(data);
  std::size_t got = 0;
  const double s = bench::timedPlainRead(server.Port(), got);
  if (got != data.size())
    std::printf("  raw read got %zu of %zu bytes\n", got, data.size());
  return s;
}

} // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  const std::string data = bench::floodLines(LineBytes, TotalBytes);
  const double lines = static_cast<double>(data.size()) / (LineBytes + 2);
  const double megabytes = static_cast<double>(data.size()) / 1e6;

  const double raw = rawReadSeconds(data);

  TMain form;
  form.DoCreate();
  // LANTREL_BENCH_LISTENING=1: as while a screen reader listens, every new
  // line announced (Qt then drops the announcements: no screen reader here).
  const bool listening = qEnvironmentVariableIntValue("LANTREL_BENCH_LISTENING") == 1;
  if (listening)
    QAccessible::setActive(true);
  form.showNormal();
  form.resize(862, 613);
  QCoreApplication::processEvents();
  const std::size_t residentBefore = residentBytes();

  FloodServer server(data);
  const double shown = bench::secondsUntilDisconnect(form, "127.0.0.1", server.Port());
  const std::size_t residentAfter = residentBytes();

  std::printf("flood: %.0f MB of %zu-byte lines through the socket component into the window%s\n",
              megabytes, LineBytes, listening ? ", announced for a screen reader" : "");
  bench::printShown(shown, megabytes, lines);
  std::printf("  reference: raw read     %8.3f s   %8.1f MB/s, shown/raw time %.1f\n", raw,
              megabytes / raw, shown / raw);
  bench::printGrowth(form, residentBefore, residentAfter);
  return 0;
}
