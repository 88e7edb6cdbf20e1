#pragma once
// The application object: initialises the system's libraries, creates the
// main form, runs the message loop. Its standard error report catches any
// exception that leaves an event handler, shows it (in French) in a message
// box and lets the loop carry on; tests swap the report for one that records
// the messages.

#include "Types.h"

#include <functional>
#include <memory>
#include <vector>

class TForm;

// What the desktop knows the program by.
struct TAppIdentity {
  AnsiString Title;       // the application's name
  AnsiString Version;     // "1.0.0"
  AnsiString DesktopName; // the desktop entry that starts it (the Start menu's shortcut)
  AnsiString IconName;    // the icon's name
};

class TApplication final {
public:
  using TErrorReport = std::function<void(const AnsiString& message)>;

  TApplication(int& argc, char** argv);
  ~TApplication();
  LANTREL_NO_COPY(TApplication);

  void Initialize();
  // Names the program to the desktop: the task bar groups its windows under
  // its application identity; the icon is the one built into the program.
  void SetIdentity(const TAppIdentity& identity);
  const AnsiString& Title() const { return FTitle; }

  // Creates the main form (the first form created) and hands it to ref. The
  // form's own construction runs its OnCreate once it is fully built.
  template <class T> void CreateForm(T*& ref) {
    auto form = std::make_unique<T>();
    ref = form.get();
    AdoptForm(std::move(form));
  }
  TForm* MainForm() const;

  // Shows the main form and runs the loop until it closes. Returns the exit code.
  int Run();
  // Handles what waits and returns, without waiting.
  void ProcessMessages();

  // The standard error report.
  void ShowException(const AnsiString& message);
  void SetErrorReport(TErrorReport report);

  // Runs handler, sending any exception that escapes it to the error report.
  // Every place where the layer calls into the program goes through here (or
  // through the message procedure's own net), so no exception ever unwinds
  // through the system's frames.
  static void Guard(const std::function<void()>& handler);
  // Inside a catch: sends the exception being handled to the error report.
  static void ReportCurrentException();

private:
  void AdoptForm(std::unique_ptr<TForm> form);
  // One message, or the queued calls when none waits; false when nothing
  // was done (or the loop has ended).
  bool Step(bool wait);
  static AnsiString DescribeCurrentException();

  TErrorReport FErrorReport;
  AnsiString FTitle = "Lantrel";
  std::vector<std::unique_ptr<TForm>> FForms;
  int FExitCode = 0;
  bool FQuit = false;
};

// The one application object, set while a TApplication exists.
extern TApplication* Application;
