#pragma once
// A running record of the session in a file of the user's choosing. Each
// line handed to Add becomes one line of the file: its time, a mark for who
// wrote it, its bytes exactly as given, CR LF. The file is opened for
// appending (an existing file is never truncated) and written by a thread of
// its own, so that a slow or stalled disk never holds the window: Add only
// queues, the writer takes what waits at least every quarter of a second,
// and Flush asks it to write at once. Close writes everything still waiting
// and closes the file.
//
// A write that fails (a full disk, a drive taken away) stops the log: what
// waits is dropped, the file is closed and OnFailed is raised once, from the
// loop, with the French reason. Nothing is written after that.

#include "Types.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TSessionLog final : public QObject {
public:
  using Clock = std::chrono::system_clock;

  explicit TSessionLog(QObject* owner);
  // Closes the log as Close does.
  ~TSessionLog() override;
  LANTREL_NO_COPY(TSessionLog);

  // Starts logging to fileName (in the system's encoding), after closing any
  // log already open. Raises Exception (French, naming the file and why)
  // when it cannot be opened for appending.
  void Open(const std::string& fileName);
  // Writes what waits, closes the file; nothing when no log is open.
  void Close();
  bool Active() const;
  // The file of the open log, as given to Open.
  std::string FileName() const;

  // Queues one line: time written as HH:MM:SS.mmm in local time, the mark,
  // a space and the bytes. Nothing while no log is open.
  void Add(Clock::time_point time, char mark, std::string_view bytes);
  // Asks the writer to hand what waits to the system now, without waiting.
  void Flush();

  // Asks the user for a file to log to, in a dialog above the window that
  // owns the log; empty when none was chosen.
  std::string AskFileName();

  std::function<void(TObject* Sender, const AnsiString& Reason)> OnFailed;

  // The French words for a system error number, as the notices use them.
  static AnsiString ErrorText(int error);

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
