// The component layer on its own: text conversion, the conversions the
// interpreter relies on, the edit's key dispatch and the error report.
#include "Ansi.h"
#include "Application.h"
#include "Convert.h"
#include "Edit.h"
#include "Queue.h"
#include "TestMain.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>
#include <QTimer>

namespace {

// Notes the user events it receives, by their number.
class Recorder final : public QObject {
public:
  explicit Recorder(std::vector<int>& log) : FLog(log) {}
  bool event(QEvent* e) override {
    if (e->type() >= QEvent::User) {
      FLog.push_back(e->type() - QEvent::User);
      return true;
    }
    return QObject::event(e);
  }

private:
  std::vector<int>& FLog;
};

// A receiver whose event handler fails, reached through the loop with no
// layer code in between.
class Throwing final : public QObject {
public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User)
      throw Exception("Panne du gestionnaire.");
    return QObject::event(e);
  }
};

} // namespace

class TestPlatform final : public QObject {
  Q_OBJECT

private:
  std::vector<AnsiString> reported;

private Q_SLOTS:
  void init() {
    reported.clear();
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
  }

  void everyByteSurvivesTheRoundTrip() {
    const AnsiString all = testing::allBytes();
    QCOMPARE(ansi::FromQString(ansi::ToQString(all)), all);
    QCOMPARE(ansi::ToChar(233), QChar(0xE9));
    QCOMPARE(ansi::ToChar(0x80), QChar(0x20AC));
    QCOMPARE(ansi::FromQString(QStringLiteral("caf\u00E9 \u20AC")), AnsiString("caf\xE9 \x80"));
  }

  void unrepresentableCharactersBecomeQuestionMarks() {
    // One '?' per character, a character beyond the basic plane included.
    QCOMPARE(ansi::FromQString(QString::fromUtf8("a\xE4\xB8\xAD"
                                                 "b\xF0\x9F\x98\x80"
                                                 "c")),
             AnsiString("a?b?c"));
    QVERIFY(!ansi::Representable(QString::fromUtf8("\xE4\xB8\xAD")));
  }

  void strToInt_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << QByteArray("23") << true << 23;
    QTest::newRow("leading zeros") << QByteArray("000023") << true << 23;
    QTest::newRow("plus") << QByteArray("+7") << true << 7;
    QTest::newRow("minus") << QByteArray("-5") << true << -5;
    QTest::newRow("largest") << QByteArray("2147483647") << true << 2147483647;
    QTest::newRow("smallest") << QByteArray("-2147483648") << true << (-2147483647 - 1);
    QTest::newRow("one too large") << QByteArray("2147483648") << false << 0;
    QTest::newRow("one too small") << QByteArray("-2147483649") << false << 0;
    QTest::newRow("dollar") << QByteArray("$17") << true << 23;
    QTest::newRow("x") << QByteArray("x1f") << true << 31;
    QTest::newRow("X") << QByteArray("X1F") << true << 31;
    QTest::newRow("0x") << QByteArray("0x17") << true << 23;
    QTest::newRow("0X") << QByteArray("0X17") << true << 23;
    QTest::newRow("32-bit hex is signed") << QByteArray("$FFFFFFFF") << true << -1;
    QTest::newRow("hex sign bit") << QByteArray("$80000000") << true << (-2147483647 - 1);
    QTest::newRow("hex leading zeros") << QByteArray("$000000017") << true << 23;
    QTest::newRow("hex too wide") << QByteArray("$100000000") << false << 0;
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("sign alone") << QByteArray("-") << false << 0;
    QTest::newRow("prefix alone") << QByteArray("$") << false << 0;
    QTest::newRow("0x alone") << QByteArray("0x") << false << 0;
    QTest::newRow("sign before hex") << QByteArray("-$10") << false << 0;
    QTest::newRow("plus before 0x") << QByteArray("+0x10") << false << 0;
    QTest::newRow("letters") << QByteArray("abc") << false << 0;
    QTest::newRow("trailing blank") << QByteArray("23 ") << false << 0;
    QTest::newRow("leading blank") << QByteArray(" 23") << false << 0;
    QTest::newRow("inner blank") << QByteArray("2 3") << false << 0;
    QTest::newRow("bad hex digit") << QByteArray("$1G") << false << 0;
    QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
  }

  void strToInt() {
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    const AnsiString s(text.constData(), static_cast<std::size_t>(text.size()));
    if (ok) {
      QCOMPARE(StrToInt(s), value);
    } else {
      QVERIFY_THROWS_EXCEPTION(Exception, StrToInt(s));
    }
    // The same syntax without an exception; a refused text leaves the value alone.
    int tried = 12345;
    QCOMPARE(TryStrToInt(s, tried), ok);
    QCOMPARE(tried, ok ? value : 12345);
  }

  void upperCaseTouchesOnlyAsciiLetters() {
    QCOMPARE(UpperCase("conNect \xE9t\xE9 z{"), AnsiString("CONNECT \xE9T\xE9 Z{"));
  }

  void typedTextArrivesAsWindows1252() {
    TEdit edit(nullptr);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    testing::typeText(&edit, QStringLiteral("caf\u00E9 \u20AC"));
    QTest::keyClick(&edit, Qt::Key_F5); // a key with no text changes nothing
    testing::typeText(&edit, QString::fromUtf8("\xE4\xB8\xAD"));
    QCOMPARE(edit.Text(), AnsiString("caf\xE9 \x80?"));
  }

  void anyByteStringSetIntoTheEditComesBack() {
    TEdit edit(nullptr);
    const AnsiString all = testing::allBytes();
    edit.SetText(all);
    QCOMPARE(edit.Text(), all);
  }

  void keyHandlersCanSwallowAndReplace() {
    TEdit edit(nullptr);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    std::vector<Word> downs;
    edit.OnKeyDown = [&downs](TObject*, Word& key, TShiftState) {
      downs.push_back(key);
      if (key == 'B')
        key = 0; // swallowed before it yields a character
    };
    edit.OnKeyPress = [](TObject*, char& key) {
      if (key == 'c')
        key = 'C';
      else if (key == 'd')
        key = 0;
    };
    QTest::keyClicks(&edit, QStringLiteral("abcd"));
    QCOMPARE(edit.Text(), AnsiString("aC"));
    QCOMPARE(downs, (std::vector<Word>{'A', 'B', 'C', 'D'}));
  }

  void handlerFailureIsReportedAndTheLoopGoesOn() {
    TEdit edit(nullptr);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    edit.OnKeyPress = [](TObject*, char& key) {
      if (key == 'x')
        throw Exception("Touche refus\xE9"
                        "e.");
    };
    QTest::keyClicks(&edit, QStringLiteral("axb"));
    QCOMPARE(reported, std::vector<AnsiString>{"Touche refus\xE9"
                                               "e."});
    QCOMPARE(edit.Text(), AnsiString("ab"));

    // A failure in any event handler reached from the loop.
    Throwing throwing;
    bool ticked = false;
    QCoreApplication::postEvent(&throwing, new QEvent(QEvent::User));
    QTimer::singleShot(0, &throwing, [&ticked] { ticked = true; });
    QTRY_VERIFY(ticked);
    QCOMPARE(reported.size(), std::size_t{2});
    QCOMPARE(reported.back(), AnsiString("Panne du gestionnaire."));
  }

  void queuedCallsWaitTheirTurnInTheLoop() {
    std::vector<int> log;
    Recorder receiver(log);
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    QueueCall(&receiver, [&log] { log.push_back(100); });
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::Type(QEvent::User + 1)));
    // Not run in place, and behind what was queued before it.
    QVERIFY(log.empty());
    QTRY_COMPARE(log.size(), std::size_t{3});
    QCOMPARE(log, (std::vector<int>{0, 100, 1}));

    // One queued from inside another takes its place behind it like any event.
    log.clear();
    QueueCall(&receiver, [&log, &receiver] {
      log.push_back(100);
      QueueCall(&receiver, [&log] { log.push_back(101); });
      QCoreApplication::postEvent(&receiver, new QEvent(QEvent::Type(QEvent::User + 2)));
    });
    QTRY_COMPARE(log.size(), std::size_t{3});
    QCOMPARE(log, (std::vector<int>{100, 101, 2}));
  }

  void queuedCallDiesWithItsContext() {
    std::vector<int> log;
    Recorder receiver(log);
    auto doomed = std::make_unique<QObject>();
    QueueCall(doomed.get(), [&log] { log.push_back(1); });
    doomed.reset();
    QueueCall(&receiver, [&log] { log.push_back(2); });
    QTRY_COMPARE(log, std::vector<int>{2});
  }

  void queuedCallFailureIsReported() {
    std::vector<int> log;
    Recorder receiver(log);
    QueueCall(&receiver, [] {
      throw Exception("Panne diff\xE9r\xE9"
                      "e.");
    });
    QueueCall(&receiver, [&log] { log.push_back(1); });
    QTRY_COMPARE(log, std::vector<int>{1});
    QCOMPARE(reported, std::vector<AnsiString>{"Panne diff\xE9r\xE9"
                                               "e."});
  }

  void otherFailuresAreDescribedInFrench() {
    TApplication::Guard([] { throw std::bad_alloc(); });
    TApplication::Guard([] { throw 42; });
    QCOMPARE(reported, (std::vector<AnsiString>{"M\xE9moire insuffisante.", "Erreur inattendue."}));
  }

  void qtTextsAreInFrench() {
    TEdit edit(nullptr);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    edit.SetText("abc");
    edit.selectAll();
    QStringList labels;
    QTimer::singleShot(0, &edit, [&labels] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (QAction* a : menu->actions())
          if (!a->isSeparator())
            labels << a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        menu->close();
      }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&edit, &event);
    QTRY_VERIFY(!labels.isEmpty());
    QVERIFY(labels.contains(QStringLiteral("Copier")));
    QVERIFY(labels.contains(QStringLiteral("Coller")));
    QVERIFY(labels.contains(QString::fromUtf8("Tout s\xC3\xA9lectionner")));
    QVERIFY(!labels.contains(QStringLiteral("Copy")));
  }

  // An entry of the program's own: in the context menu under its caption
  // with its key shown, and reached by that key from the edit before the key
  // handlers see it; other keys are untouched.
  void menuItemsAndTheirKeys() {
    TEdit edit(nullptr);
    int clicks = 0;
    QStringList keysSeen;
    edit.OnKeyDown = [&keysSeen](TObject*, Word& key, TShiftState shift) {
      if (key == 'T') // not the modifier keys pressed on their own
        keysSeen << QStringLiteral("%1").arg(shift);
    };
    edit.AddMenuItem({"S\xE9"
                      "curiser",
                      'T', ssCtrl, [&clicks, &edit](TObject* sender) {
                        QCOMPARE(sender, &edit);
                        ++clicks;
                      }});
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    edit.SetText("abc");

    QTest::keyClick(&edit, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(clicks, 1);
    QCOMPARE(keysSeen, QStringList());
    QCOMPARE(edit.Text(), AnsiString("abc"));
    QTest::keyClick(&edit, Qt::Key_T); // without Ctrl: typed as usual
    QTest::keyClick(&edit, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clicks, 1);
    QCOMPARE(edit.Text(), AnsiString("abct"));
    QCOMPARE(keysSeen, QStringList({QStringLiteral("0"), QStringLiteral("5")}));

    QString shown;
    QTimer::singleShot(0, &edit, [&shown] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        const QList<QAction*> actions = menu->actions();
        shown = actions.back()->text() + QLatin1Char('|') +
                actions.back()->shortcut().toString(QKeySequence::PortableText);
        actions.back()->trigger();
        menu->close();
      }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&edit, &event);
    QTRY_COMPARE(shown, QString::fromUtf8("S\xC3\xA9"
                                          "curiser|Ctrl+T"));
    QCOMPARE(clicks, 2);
  }
};

LANTREL_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
