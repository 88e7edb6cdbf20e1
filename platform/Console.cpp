/*
 * Copies main's arguments and writes flushed messages to the standard streams.
 */
#include "Console.h"

#include <algorithm>
#include <cstdio>

namespace console {

std::vector<std::string> Arguments(int argc, char** argv) {
  // With argc 0, min keeps the range empty instead of reversed.
  return {argv + std::min(argc, 1), argv + argc};
}

void Tell(const std::string& utf8, bool failure) {
  std::fputs(utf8.c_str(), failure ? stderr : stdout);
  std::fflush(failure ? stderr : stdout);
}

} // namespace console
