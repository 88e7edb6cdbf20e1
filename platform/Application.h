#pragma once
// The application object: initialises Qt, creates the main form, runs the
// message loop. Its standard error report catches any exception that leaves
// an event handler, shows it (in French) and lets the loop carry on; tests
// swap the report for one that records the messages. Where no window can be
// opened (no display, or one that cannot be reached) it says so on standard
// error and ends the program with status 1, before any window exists.

#include "Types.h"

#include <QApplication>
#include <QTranslator>

#include <functional>
#include <memory>

class TForm;

// What the desktop knows the program by.
struct TAppIdentity {
  AnsiString Title;       // the application's name
  AnsiString Version;     // "1.0.0"
  AnsiString DesktopName; // the desktop entry that starts it, without ".desktop"
  AnsiString IconName;    // the icon theme's name for its icon
};

class TApplication final : public QApplication {
public:
  using TErrorReport = std::function<void(const AnsiString& message)>;

  TApplication(int& argc, char** argv);
  ~TApplication() override;
  LANTREL_NO_COPY(TApplication);

  void Initialize();
  // Names the program to the desktop, so that a task bar groups its windows
  // under its entry and shows its icon. The icon is the theme's, or else the
  // copies built into the program under :/icons/<size>/<IconName>.png.
  void SetIdentity(const TAppIdentity& identity);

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

  // The standard error report.
  void ShowException(const AnsiString& message);
  void SetErrorReport(TErrorReport report);

  // Runs handler, sending any exception that escapes it to the error report.
  // Every place where the layer calls into the program goes through here, so
  // no exception ever unwinds through Qt's own frames.
  static void Guard(const std::function<void()>& handler);

  bool notify(QObject* receiver, QEvent* event) override;

private:
  static int& PrepareStart(int& argc);
  void AdoptForm(std::unique_ptr<TForm> form);
  static AnsiString DescribeCurrentException();

  QTranslator FQtTexts;
  TErrorReport FErrorReport;
  std::vector<std::unique_ptr<TForm>> FForms;
};

// The one application object, set while a TApplication exists.
extern TApplication* Application;
