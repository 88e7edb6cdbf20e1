#pragma once
// The real main window driven as a person drives it (keys typed into ToSend),
// with what the tests read back: the transcript line by line with colours,
// the receiving rule a read must follow, and the process's open descriptors
// and the memory it holds.

#include "MainUnit.h"
#include "ScriptedPeer.h"
#include "TestMain.h"

#include "Ansi.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace testing {

inline const AnsiString Connected = "Connect\xE9.";
inline const AnsiString Disconnected = "D\xE9"
                                       "connect\xE9.";
inline const AnsiString EmptyLine = "-- ligne vide --";
inline AnsiString ClientErrorText(int code) {
  return "Erreur client n\xB0" + std::to_string(code);
}
inline AnsiString PortChanged(int port) {
  return "Port modifi\xE9 en " + std::to_string(port);
}

struct Line {
  AnsiString text;
  TColor color;
  bool operator==(const Line&) const = default;
};
using Lines = std::vector<Line>;

// The transcript's stored lines with their colours, from line index from on.
inline Lines LinesOf(const TMain& form, std::size_t from = 0) {
  Lines out;
  for (int i = static_cast<int>(from); i < form.Sort->StoredLineCount(); ++i)
    out.push_back({form.Sort->StoredLine(i), form.Sort->StoredLineColor(i)});
  return out;
}

// What one read shows: a CR added, split at every CR, empty pieces dropped,
// LFs removed from each piece, a piece left empty shown as the empty-line
// notice; all in the received colour.
inline Lines ShownForRead(const AnsiString& chunk) {
  Lines out;
  AnsiString piece;
  for (const char c : chunk + '\r') {
    if (c != '\r') {
      piece += c;
      continue;
    }
    if (piece.empty())
      continue;
    piece.erase(std::remove(piece.begin(), piece.end(), '\n'), piece.end());
    out.push_back({piece.empty() ? EmptyLine : piece, clReceived});
    piece.clear();
  }
  return out;
}

// Open descriptors of this process (the one that lists them left out).
inline int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count - 1;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own calls (not every compiler ships their header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The memory the process holds, in bytes: its resident size. Under
// AddressSanitizer the resident size is mostly the sanitizer's own (freed
// blocks wait in a quarantine, shadow pages stay), so there it is the heap
// still allocated, which is what a leak would make grow.
inline std::size_t MemoryHeld() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

class Window final {
public:
  std::unique_ptr<TMain> form;

  // A fresh main window, shown, as the program starts it.
  void open() {
    form = std::make_unique<TMain>();
    Main = form.get();
    form->DoCreate();
    form->Show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  void close() { form.reset(); }

  Lines transcript() const { return linesFrom(0); }
  Lines linesFrom(std::size_t from) const { return LinesOf(*form, from); }
  std::size_t size() const { return static_cast<std::size_t>(form->Sort->StoredLineCount()); }
  Line last() const {
    const int n = form->Sort->StoredLineCount();
    return n == 0 ? Line{}
                  : Line{form->Sort->StoredLine(n - 1), form->Sort->StoredLineColor(n - 1)};
  }
  bool hasLine(const Line& line) const {
    const Lines all = transcript();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

  int first() const { return static_cast<int>(form->Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0)); }
  int rows() const { return form->Sort->Lines().Count(); }
  int page() const { return form->Sort->Height() / form->Sort->RowPixels(); }
  // Whether the view shows the end the way the writer counts it.
  bool showsEnd() const { return rows() < page() || first() >= rows() - page() + 1; }

  // The characters, key by key, then Enter.
  void typeLine(const QString& text) {
    typeText(form->ToSend, text);
    QTest::keyClick(form->ToSend, Qt::Key_Return);
  }
  void typeLine(const AnsiString& text) { typeLine(ansi::ToQString(text)); }

  // count lines of length bytes (one letter, a different one each line, and
  // '#' last), each put into the input line and sent with Enter, the loop
  // turning now and then; the bytes the peer must receive.
  std::string sendLongLines(int count, int length) {
    std::string expected;
    for (int i = 0; i < count; ++i) {
      AnsiString line(static_cast<std::size_t>(length), static_cast<char>('a' + i % 26));
      line.back() = '#';
      form->ToSend->SetText(line);
      QTest::keyClick(form->ToSend, Qt::Key_Return);
      expected += line + "\r\n";
      if (i % 16 == 0)
        QCoreApplication::processEvents();
    }
    return expected;
  }

  // Opens the transcript's context menu and hands it back (null if none);
  // the menu stays open until closed.
  QMenu* transcriptMenu() {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            form->Sort->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(form->Sort->viewport(), &event);
    for (QMenu* menu : form->Sort->findChildren<QMenu*>())
      if (menu->isVisible())
        return menu;
    return nullptr;
  }
  // The menu's entry of that caption (its shortcut left out), or null.
  static QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* a : menu ? menu->actions() : QList<QAction*>())
      if (a->text().section(QLatin1Char('\t'), 0, 0) == text)
        return a;
    return nullptr;
  }
  // The input line's own menu entry, as a person picks it.
  void pickInputLineEntry(const QString& caption) {
    bool picked = false;
    QTimer::singleShot(0, form->ToSend, [&picked, &caption] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* a : menu->actions())
          if (a->text() == caption) {
            a->trigger();
            picked = true;
          }
        menu->close();
      }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            form->ToSend->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form->ToSend, &event);
    QTRY_VERIFY(picked);
  }

  // PORT and CONNECT as typed, then waits for the connection.
  void connectTo(const ScriptedPeer& peer) {
    const std::size_t accepted = static_cast<std::size_t>(peer.accepted());
    typeLine(QStringLiteral("PORT %1").arg(peer.port()));
    typeLine(QStringLiteral("CONNECT %1").arg(QString::fromStdString(peer.host())));
    QTRY_VERIFY(form->Client->Active());
    QTRY_COMPARE(static_cast<std::size_t>(peer.accepted()), accepted + 1);
  }
};

} // namespace testing

namespace QTest {
template <> inline char* toString(const testing::Lines& lines) {
  QStringList parts;
  for (const testing::Line& l : lines) {
    QString shown = ansi::ToQString(l.text.size() > 80 ? l.text.substr(0, 80) + "..." : l.text);
    parts << QStringLiteral("\"%1\" [%2]").arg(shown).arg(l.color, 6, 16, QLatin1Char('0'));
  }
  return qstrdup(parts.join(QStringLiteral(", ")).toUtf8().constData());
}
} // namespace QTest
