#pragma once
// What the program says before any window exists (its help, its version, a
// refused command line): UTF-8 text, told the way the system's users expect.
// Each implementation of the layer has its own Console.cpp: on Linux the
// standard streams, on Windows the console the program was started from or,
// where there is none, a message box.

#include <string>

namespace console {

// failure: a refusal (standard error, an error box) rather than an answer.
void Tell(const std::string& utf8, bool failure);

} // namespace console
