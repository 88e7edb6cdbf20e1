#include "Application.h"

#include "Ansi.h"
#include "Form.h"

#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

TApplication* Application = nullptr;

namespace {

// What Qt reports while the application object is being built. When the
// window system cannot be reached Qt ends the program with a fatal message
// (after a few lines in English on why); this handler turns that into one
// French line and an exit status instead of an abort. When start-up succeeds
// the lines held meanwhile go on to the handler that was there before.
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
QtMessageHandler startupPrevious = nullptr;
std::vector<HeldMessage>* startupHeld = nullptr;

void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // UTF-8, for the terminal the program was started from.
    std::fputs("lantrel : aucun \u00e9cran n'est accessible, la fen\u00eatre ne peut pas s'ouvrir "
               "(DISPLAY ou WAYLAND_DISPLAY).\n",
               stderr);
    std::fflush(stderr);
    // Qt is half built: leave without running its destructors.
    std::_Exit(1);
  }
  if (startupHeld)
    startupHeld->push_back({type, QByteArray(context.category), text});
}

void ReplayHeld(std::vector<HeldMessage>& held) {
  for (const HeldMessage& m : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
    if (startupPrevious)
      startupPrevious(m.type, context, m.text);
  }
  held.clear();
}

} // namespace

int& TApplication::PrepareStart(int& argc) {
  static std::vector<HeldMessage> held;
  startupHeld = &held;
  startupPrevious = qInstallMessageHandler(StartupMessage);
  return argc;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(PrepareStart(argc), argv) {
  qInstallMessageHandler(startupPrevious);
  ReplayHeld(*startupHeld);
  startupHeld = nullptr;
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

void TApplication::SetIdentity(const TAppIdentity& identity) {
  setApplicationName(ansi::ToQString(identity.Title));
  setApplicationVersion(ansi::ToQString(identity.Version));
  setDesktopFileName(ansi::ToQString(identity.DesktopName));
  QIcon builtIn;
  const QString name = ansi::ToQString(identity.IconName);
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString file = QStringLiteral(":/icons/%1/%2.png").arg(size).arg(name);
    if (QFile::exists(file))
      builtIn.addFile(file, QSize(size, size));
  }
  setWindowIcon(QIcon::fromTheme(name, builtIn));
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
