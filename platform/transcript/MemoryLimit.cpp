#include "MemoryLimit.h"

#include "Convert.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace richedit {

namespace {

// Half of the memory there is to have: the machine's, or less where a
// control group limits the program ("max", no limit, reads as no number).
std::size_t HalfTheMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  std::uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                         static_cast<std::uint64_t>(pageSize)
                                                   : std::uint64_t{1} << 32;
  std::ifstream group("/sys/fs/cgroup/memory.max");
  std::uint64_t groupLimit = 0;
  if (group >> groupLimit && groupLimit > 0)
    memory = std::min(memory, groupLimit);
  return static_cast<std::size_t>(memory / 2);
}

// The limit set in the environment; the program refuses to start with a
// value that is no such count, so anything else here means none is set.
std::size_t FromEnvironment() {
  const char* const set = std::getenv("LANTREL_TRANSCRIPT_LIMIT");
  std::size_t bytes = 0;
  return set && TryStrToByteCount(set, bytes) ? bytes : 0;
}

} // namespace

std::size_t TranscriptMemoryLimit() {
  const std::size_t set = FromEnvironment();
  return set > 0 ? set : HalfTheMemory();
}

} // namespace richedit
