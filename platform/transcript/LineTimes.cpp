/*
 * Turns a line's wall-clock time into local milliseconds since midnight, formats that as a
 * fixed-width stamp, and puts stamps before the lines of an extracted range.
 */
#include "LineTimes.h"

#include <cstdio>
#include <ctime>

namespace richedit {

std::uint32_t TimeOfDay(Store::WallClock::time_point time) {
  using namespace std::chrono;
  const std::int64_t ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  // Rounds down even before the epoch: -1 ms gives second -1 and a remainder of 999, where plain
  // division would leave a negative remainder.
  const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  // Lines of the same second share one local time conversion, and each thread has its own cache,
  // so no lock is needed.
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
  // The remainder by 100 holds the hours to two digits; 3723004 gives "01:02:03.004 ".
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
  store.ForEachLineIn(from, to,
                      [&](std::int64_t line, std::string_view bytes, std::size_t start,
                          std::size_t end, bool last) {
                        // A line entered past its first byte gets no stamp, nor does a last line
                        // of which the range takes nothing; empty lines before the last do.
                        if (start == 0 && (!last || end > 0))
                          out += StampOf(store, line);
                        out.append(bytes.substr(start, end - start));
                        if (!last)
                          out.append(lineBreak);
                      });
  return out;
}

} // namespace richedit
