/*
 * Writes the text as given, with no newline added, and flushes at once.
 */
#include "Console.h"

#include <cstdio>

namespace console {

void Tell(const std::string& utf8, bool failure) {
  std::fputs(utf8.c_str(), failure ? stderr : stdout);
  std::fflush(failure ? stderr : stdout);
}

} // namespace console
