#pragma once
// A test main for widget tests: the real application object (so that the
// error report is in place) under whatever platform the environment names.

#include "Application.h"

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

} // namespace testing
