#include "Application.h"

#include "Ansi.h"
#include "Form.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  Application = this;
#if defined(__GLIBC__)
  // A read can hold tens of megabytes, and one comes after another as fast
  // as they are shown. Blocks that size would each be mapped afresh and
  // faulted in page by page; from the heap, the next read reuses the memory
  // of the last.
  ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
  // Qt's own texts (the edit's menu, the message box's buttons) in French,
  // like every text of the program.
  if (FQtTexts.load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    installTranslator(&FQtTexts);
}

TApplication::~TApplication() {
  FForms.clear();
  if (Application == this)
    Application = nullptr;
}

void TApplication::Initialize() {
  setApplicationName(QStringLiteral("Lantrel"));
  setQuitOnLastWindowClosed(true);
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  TForm* raw = form.get();
  FForms.push_back(std::move(form));
  Guard([raw] { raw->DoCreate(); });
}

TForm* TApplication::MainForm() const {
  return FForms.empty() ? nullptr : FForms.front().get();
}

int TApplication::Run() {
  if (TForm* form = MainForm())
    form->Show();
  return exec();
}

void TApplication::SetErrorReport(TErrorReport report) {
  FErrorReport = std::move(report);
}

void TApplication::ShowException(const AnsiString& message) {
  if (FErrorReport) {
    FErrorReport(message);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Lantrel"), ansi::ToQString(message),
                  QMessageBox::Ok, activeWindow());
  box.exec();
}

AnsiString TApplication::DescribeCurrentException() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return "M\xE9moire insuffisante.";
  } catch (const std::exception& e) {
    const AnsiString what = e.what();
    return what.empty() ? AnsiString("Erreur inattendue.") : what;
  } catch (...) {
    return "Erreur inattendue.";
  }
}

void TApplication::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    const AnsiString message = DescribeCurrentException();
    if (Application)
      Application->ShowException(message);
  }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // The layer guards its own calls into the program; this is the net for
  // anything that still escapes a handler.
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(DescribeCurrentException());
    return true;
  }
}
