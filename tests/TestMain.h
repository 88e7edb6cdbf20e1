#pragma once
// A test main for widget tests: the real application object (so that the
// error report is in place) under whatever platform the environment names.

#include "Application.h"

#include <QTest>

#define LANTREL_TEST_MAIN(TestObject)                                                             \
  int main(int argc, char** argv) {                                                                \
    TApplication app(argc, argv);                                                                  \
    app.setAttribute(Qt::AA_Use96Dpi, true);                                                       \
    TestObject tc;                                                                                 \
    QTEST_SET_MAIN_SOURCE_PATH                                                                     \
    return QTest::qExec(&tc, argc, argv);                                                          \
  }
