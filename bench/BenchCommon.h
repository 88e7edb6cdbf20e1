#pragma once
// What the benchmarks share.

#include "MainUnit.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The process's resident memory, in bytes.
inline std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A memory figure of /proc/self/status (field "VmRSS:", "VmHWM:", ...), in
// bytes; 0 where the field is missing.
inline std::size_t statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == field) {
      std::size_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Lines of lineBytes bytes ("<n> " then x's), each ended by CR LF, until
// there are at least total bytes.
inline std::string floodLines(std::size_t lineBytes, std::size_t total) {
  std::string data;
  data.reserve(total + 128);
  std::string line;
  for (std::size_t i = 0; data.size() < total; ++i) {
    line = std::to_string(i) + ' ';
    line.resize(lineBytes, 'x');
    data += line;
    data += "\r\n";
  }
  return data;
}

// A transcript line of exactly lineBytes bytes: its number, then words.
inline void makeLine(AnsiString& line, int i, std::size_t lineBytes) {
  static const AnsiString filler =
      "the quick brown fox jumps over the lazy dog while the server keeps talking on";
  line.assign(std::to_string(i));
  line.push_back(' ');
  line.append(filler, 0, lineBytes - line.size());
}

inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// Reads a blocking socket until the server closes it; the bytes that came.
inline std::size_t readToEnd(int fd) {
  std::vector<char> buffer(1 << 20);
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Connects a plain blocking socket to the server on 127.0.0.1 and reads until
// it closes: the seconds from the connection on, and in got the bytes read.
inline double timedPlainRead(int port, std::size_t& got) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = loopbackAddress(port);
  const auto start = Clock::now();
  ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  got = readToEnd(fd);
  const double s = seconds(Clock::now() - start);
  ::close(fd);
  return s;
}

// The main window at its form's size, shown, as the measurements want it.
inline void showAtFormSize(TMain& main) {
  main.SetWindowState(wsNormal);
  main.SetBounds(0, 0, 870, 640);
  main.show();
}

// Connects the window's socket component to host and port and runs the loop
// until the server's close is shown; the seconds from the connection on.
inline double secondsUntilDisconnect(TMain& form, const AnsiString& host, int port) {
  bool done = false;
  form.Client->OnDisconnect = [&form, &done](TObject* s, TCustomWinSocket* k) {
    form.ClientDisconnect(s, k);
    done = true;
  };
  form.Client->SetHost(host);
  form.Client->SetPort(port);
  const auto start = Clock::now();
  form.Client->SetActive(true);
  while (!done)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return seconds(Clock::now() - start);
}

inline void printShown(double shown, double megabytes, double lines) {
  std::printf("  shown in                %8.3f s   %8.1f MB/s   %10.0f lines/s\n", shown,
              megabytes / shown, lines / shown);
}

inline void printGrowth(const TMain& form, std::size_t residentBefore, std::size_t residentAfter) {
  std::printf("  transcript lines %d, resident growth %.1f bytes a line shown\n",
              form.Sort->StoredLineCount(),
              static_cast<double>(residentAfter - residentBefore) /
                  static_cast<double>(form.Sort->StoredLineCount()));
}

} // namespace bench
