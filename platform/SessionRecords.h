#pragma once
// The running log's records, the same for both implementations of the layer:
// a line is queued as a head and its bytes, and the writer turns what is
// queued into "HH:MM:SS.mmm M bytes" lines ended by CR LF (M the mark of who
// wrote it), with the transcript's own stamps.

#include "transcript/LineTimes.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sessionlog {

// A queued line: the time in milliseconds since the epoch, the mark, the
// length, the bytes. Formatting is left to the writer.
struct RecordHead {
  std::int64_t ms;
  std::uint32_t length;
  char mark;
};

inline void Queue(std::string& pending, std::chrono::system_clock::time_point time, char mark,
                  std::string_view bytes) {
  const RecordHead head{
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(),
      static_cast<std::uint32_t>(bytes.size()), mark};
  pending.append(reinterpret_cast<const char*>(&head), sizeof head);
  pending.append(bytes);
}

// Appends the lines of the queued records to out.
inline void Format(const std::string& records, std::string& out) {
  std::size_t at = 0;
  while (at < records.size()) {
    RecordHead head;
    std::memcpy(&head, records.data() + at, sizeof head);
    at += sizeof head;
    const richedit::Store::WallClock::time_point time{std::chrono::milliseconds(head.ms)};
    out += richedit::Stamp(richedit::TimeOfDay(time));
    out += head.mark;
    out += ' ';
    out.append(records, at, head.length);
    out += "\r\n";
    at += head.length;
  }
}

} // namespace sessionlog
