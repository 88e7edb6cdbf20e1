#pragma once
// The command line: lantrel [-h | --help | -V | --version] [--log FILE]
// [--text-size PERCENT] [--timestamps] [--] [HOST [PORT]].
// It is read before the application object exists, so that help, the version
// and mistakes are answered without a display and before any window opens.
// What it asks for otherwise (a host, a port) is carried out in the window as
// the typed lines PORT and CONNECT would be; a log is started as the
// transcript's menu starts one, and the times shown as its menu shows them.

#include <string>
#include <vector>

struct TCommandLine {
  enum class Action { Open, Help, Version, Refuse };

  Action action = Action::Open;
  // As given, in the system's encoding for arguments (console::Arguments).
  std::string host;    // empty: none
  std::string port;    // empty: none
  std::string logFile; // --log; empty: none
  int textScale = 0;   // the text size to start with, in percent (50 to 400); 0: as the form has it
  bool timestamps = false;
  std::string message; // Refuse: the one line for standard error, without its line break
};

// args are the arguments after the program's name.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// What the environment asks of a window about to open: a transcript limit
// (LANTREL_TRANSCRIPT_LIMIT, given here; null or empty when unset) that is no
// count of bytes is refused as a mistake on the command line is.
TCommandLine CheckEnvironment(TCommandLine commandLine, const char* transcriptLimit);

// Answers help, the version or a refusal on the standard streams and returns
// the exit status: 0, or 2 for a refusal.
int AnswerCommandLine(const TCommandLine& commandLine);

// The texts, in UTF-8 for the terminal.
std::string UsageText();
std::string VersionText();
