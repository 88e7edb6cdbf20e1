#pragma once
// What the program reads and says before any window exists: its arguments,
// and its help, its version or a refused command line, UTF-8 text told the
// way the system's users expect. Each implementation of the layer has its
// own Console.cpp: on Linux the standard streams, on Windows the console the
// program was started from or, where there is none, a message box.

#include <string>
#include <vector>

namespace console {

// The arguments after the program's name, as the system gives them: on
// Linux main's own, in the locale's encoding; on Windows read again from the
// system's UTF-16 command line and given in UTF-8, since main's copy holds
// only what the code page can (a file name in another script would be lost).
std::vector<std::string> Arguments(int argc, char** argv);

// failure: a refusal (standard error, an error box) rather than an answer.
void Tell(const std::string& utf8, bool failure);

} // namespace console
