#include "LineTimes.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace richedit {

std::uint32_t TimeOfDayNow() {
  using namespace std::chrono;
  // The UI thread's own: lines are written there alone.
  static std::int64_t midnightMs = 0;
  static std::int64_t recheckMs = -1;
  const std::int64_t now =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  if (now >= recheckMs || now < midnightMs) {
    const std::time_t t = static_cast<std::time_t>(now / 1000);
    std::tm local{};
    ::localtime_r(&t, &local);
    const std::int64_t sinceMidnight =
        (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * std::int64_t{1000} +
        now % 1000;
    midnightMs = now - sinceMidnight;
    recheckMs = now - now % 1000 + 1000;
  }
  const std::int64_t ms = now - midnightMs;
  return static_cast<std::uint32_t>(ms < 0 ? 0 : ms % (24 * 3600 * 1000));
}

std::string Stamp(std::uint32_t timeOfDay) {
  const unsigned ms = timeOfDay % 1000;
  const unsigned s = timeOfDay / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u ", (s / 3600) % 100, (s / 60) % 60, s % 60,
                ms);
  return std::string(text, StampCells);
}

std::string StampOf(const LineTimes& times, std::int64_t line) {
  const auto time = times.Of(line);
  return time ? Stamp(*time) : std::string();
}

std::string TextWithTimes(const Store& store, const LineTimes& times, std::int64_t from,
                          std::int64_t to, std::string_view lineBreak) {
  std::string out;
  if (store.LineCount() == 0 || from >= to)
    return out;
  const auto a = store.LocatePos(from);
  const auto b = store.LocatePos(to);
  for (std::int64_t line = a.line; line <= b.line; ++line) {
    const std::string_view bytes = store.Bytes(line);
    const std::size_t start = line == a.line ? static_cast<std::size_t>(a.col) : 0;
    const std::size_t end = line == b.line ? static_cast<std::size_t>(b.col) : bytes.size();
    if (start == 0 && (line != b.line || end > 0))
      out += StampOf(times, line);
    out.append(bytes.substr(start, end - start));
    if (line != b.line)
      out.append(lineBreak);
  }
  return out;
}

} // namespace richedit
