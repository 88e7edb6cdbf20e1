#pragma once
// A test main for widget tests: the real application object (so that the
// error report is in place) under whatever platform the environment names.

#include "Application.h"
#include "Graphics.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QTest>

#define LANTREL_TEST_MAIN(TestObject)                                                              \
  int main(int argc, char** argv) {                                                                \
    TApplication app(argc, argv);                                                                  \
    TestObject tc;                                                                                 \
    QTEST_SET_MAIN_SOURCE_PATH                                                                     \
    return QTest::qExec(&tc, argc, argv);                                                          \
  }

namespace testing {

// Every byte value once, in order.
inline AnsiString allBytes() {
  AnsiString all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  return all;
}

// Types text key by key, as a keyboard would: characters beyond ASCII arrive
// as key events that carry only their text.
inline void typeText(QWidget* widget, const QString& text) {
  for (const char32_t cp : text.toUcs4()) {
    if (cp < 0x80) {
      QTest::keyClick(widget, static_cast<char>(cp));
    } else {
      const QString s = QString::fromUcs4(&cp, 1);
      QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, s, Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, s, Qt::NoModifier);
    }
  }
}

// The width of one cell of a widget's font: what the font gives, often not
// a whole number of pixels.
inline qreal CellWidth(const QWidget& widget) {
  return QFontMetricsF(widget.font()).horizontalAdvance(QLatin1Char('0'));
}

// Under LANTREL_TEST_FONT (the runs pinned to a second font), the fixed-pitch
// font the program gets must be that one, or the run proves nothing.
inline void CheckTestFont() {
  const QString wanted = qEnvironmentVariable("LANTREL_TEST_FONT");
  if (wanted.isEmpty())
    return;
  const QFont fixed = graphics::ToQFont({"Fixedsys", -12, ANSI_CHARSET, clWindowText});
  QCOMPARE(QFontInfo(fixed).family(), wanted);
}

} // namespace testing
