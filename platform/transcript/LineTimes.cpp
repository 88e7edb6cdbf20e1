#include "LineTimes.h"

#include <cstdio>
#include <ctime>

namespace richedit {

std::uint32_t TimeOfDay(Store::WallClock::time_point time) {
  using namespace std::chrono;
  const std::int64_t ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  thread_local std::int64_t cachedSecond = INT64_MIN;
  thread_local std::uint32_t cachedOfDay = 0; // that second's, in milliseconds
  if (second != cachedSecond) {
    const std::time_t t = static_cast<std::time_t>(second);
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &t);
#else
    ::localtime_r(&t, &local);
#endif
    cachedSecond = second;
    cachedOfDay = static_cast<std::uint32_t>(
        (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000);
  }
  return cachedOfDay + static_cast<std::uint32_t>(ms - second * 1000);
}

std::string Stamp(std::uint32_t timeOfDay) {
  const unsigned ms = timeOfDay % 1000;
  const unsigned s = timeOfDay / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u ", (s / 3600) % 100, (s / 60) % 60, s % 60,
                ms);
  return std::string(text, StampCells);
}

std::string StampOf(const Store& store, std::int64_t line) {
  return Stamp(TimeOfDay(store.LineTime(line)));
}

std::string TextWithTimes(const Store& store, std::int64_t from, std::int64_t to,
                          std::string_view lineBreak) {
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
      out += StampOf(store, line);
    out.append(bytes.substr(start, end - start));
    if (line != b.line)
      out.append(lineBreak);
  }
  return out;
}

} // namespace richedit
