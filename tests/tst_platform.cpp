// The component layer on its own: text conversion, the conversions the
// interpreter relies on, the edit's key dispatch and the error report.
#include "Ansi.h"
#include "Application.h"
#include "Convert.h"
#include "Edit.h"
#include "FindBar.h"
#include "Graphics.h"
#include "Panel.h"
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
  // The log is held by reference and stays the test's own, so it has to outlive the recorder; the
  // tests here declare it first for that reason.
  explicit Recorder(std::vector<int>& log) : FLog(log) {}
  bool event(QEvent* e) override {
    // The event is swallowed here, with its distance from QEvent::User as the note: User + 1 is
    // logged as 1. Lower types go on to QObject, which timers and deferred calls need in order to
    // work on this object.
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
  // Just the type QEvent::User fails. Other events take the normal path, so the same object can
  // also serve as the context of a timer in the test that uses it.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User)
      throw Exception("Panne du gestionnaire.");
    return QObject::event(e);
  }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot named with the suffix _data supplies the
// rows for its namesake. The tests share one piece of state, the list of reported messages, which
// init() empties before each test function and each row.
class TestPlatform final : public QObject {
  Q_OBJECT

private:
  // Messages in the order the application reported them, as Windows-1252 bytes. Tests compare the
  // whole list, so an unexpected extra report fails them too.
  std::vector<AnsiString> reported;

private Q_SLOTS:
  void init() {
    reported.clear();
    // The handler captures this, so a report arriving during a test lands in the list instead of
    // being shown to a user.
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
  }

  void everyByteSurvivesTheRoundTrip() {
    const AnsiString all = testing::allBytes();
    QCOMPARE(ansi::FromQString(ansi::ToQString(all)), all);
    QCOMPARE(ansi::ToChar(233), QChar(0xE9));
    // 0x80 tells Windows-1252 from Latin-1: the first has the euro sign there, the second a
    // control character. 233 is the same in both and could not show the difference.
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

  // Valid sequences are decoded; a byte that belongs to none is shown as its Windows-1252
  // character, so no input is refused or dropped.
  void readAsUtf8_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("plain") << QStringLiteral("plain");
    QTest::newRow("valid sequences")
        << QByteArray("caf\xC3\xA9 5 \xE2\x82\xAC") << QStringLiteral("caf\u00E9 5 \u20AC");
    QTest::newRow("beyond the basic plane")
        << QByteArray("\xF0\x9F\x98\x80") << QString::fromUcs4(U"\U0001F600", 1);
    // In UTF-8, 0xE9 opens a three-byte sequence. Nothing follows it here, so it falls back to its
    // Windows-1252 meaning.
    QTest::newRow("a Windows-1252 byte alone")
        << QByteArray("caf\xE9") << QStringLiteral("caf\u00E9");
    // E2 82 is the euro sign without its last byte AC. Both bytes are then shown one by one: E2 as
    // U+00E2, 82 as U+201A.
    QTest::newRow("cut short at the end")
        << QByteArray("x\xE2\x82") << QStringLiteral("x\u00E2\u201A");
    // The fallback covers just the broken bytes, not the whole string: after E2 82 and the x, C3
    // A9 is still decoded as one character.
    QTest::newRow("cut short in the middle")
        << QByteArray("\xE2\x82x\xC3\xA9") << QStringLiteral("\u00E2\u201Ax\u00E9");
    QTest::newRow("stray continuation bytes")
        << QByteArray("\x80\xBF") << QStringLiteral("\u20AC\u00BF");
    // C0 AF would be "/" spelled in two bytes, a form UTF-8 forbids, so each byte is shown on its
    // own.
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QStringLiteral("\u00C0\u00AF");
    // ED A0 80 would decode to U+D800, half of a surrogate pair and no character by itself. It
    // appears as three Windows-1252 characters, the middle one a no-break space.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80")
                               << QStringLiteral("\u00ED\u00A0\u20AC");
  }

  void readAsUtf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const std::string b(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QCOMPARE(ansi::ToQString(b, teUtf8), shown);
    // Leaving out the encoding must mean Windows-1252, also for bytes that form valid UTF-8.
    QCOMPARE(ansi::ToQString(b, teWindows1252), ansi::ToQString(b));
  }

  void typedAsUtf8() {
    const QString typed =
        QStringLiteral("\u00E9\u20AC\u4E2D") + QString::fromUcs4(U"\U0001F600", 1);
    // The four characters take two, three, three and four bytes in turn, which covers the
    // multi-byte lengths of UTF-8.
    QCOMPARE(ansi::FromQString(typed, teUtf8),
             AnsiString("\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80"));
    QVERIFY(ansi::Representable(typed, teUtf8));
    QVERIFY(!ansi::Representable(typed, teWindows1252));
    // The first two characters exist in the code page; the last two do not and give one "?" each,
    // although the last fills two UTF-16 units.
    QCOMPARE(ansi::FromQString(typed, teWindows1252), AnsiString("\xE9\x80??"));
    // What valid UTF-8 shows is what typing it again sends.
    const AnsiString valid = "caf\xC3\xA9 \xE4\xB8\xAD";
    // This holds for valid input only. A lone E9 is shown as U+00E9 as well, but typing that
    // character sends C3 A9.
    QCOMPARE(ansi::FromQString(ansi::ToQString(valid, teUtf8), teUtf8), valid);
  }

  // Rows with ok set to false carry a 0 that serves as filler: the test never expects it as a
  // result.
  void strToInt_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << QByteArray("23") << true << 23;
    QTest::newRow("leading zeros") << QByteArray("000023") << true << 23;
    QTest::newRow("plus") << QByteArray("+7") << true << 7;
    QTest::newRow("minus") << QByteArray("-5") << true << -5;
    QTest::newRow("largest") << QByteArray("2147483647") << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is not
    // part of the literal.
    QTest::newRow("smallest") << QByteArray("-2147483648") << true << (-2147483647 - 1);
    QTest::newRow("one too large") << QByteArray("2147483648") << false << 0;
    QTest::newRow("one too small") << QByteArray("-2147483649") << false << 0;
    QTest::newRow("dollar") << QByteArray("$17") << true << 23;
    QTest::newRow("x") << QByteArray("x1f") << true << 31;
    QTest::newRow("X") << QByteArray("X1F") << true << 31;
    QTest::newRow("0x") << QByteArray("0x17") << true << 23;
    QTest::newRow("0X") << QByteArray("0X17") << true << 23;
    // Hexadecimal is read as a 32-bit pattern, so values above the decimal limit are accepted and
    // wrap to negative: $FFFFFFFF is -1, while decimal 2147483648 is refused.
    QTest::newRow("32-bit hex is signed") << QByteArray("$FFFFFFFF") << true << -1;
    QTest::newRow("hex sign bit") << QByteArray("$80000000") << true << (-2147483647 - 1);
    // The value sets the limit, not the number of digits: nine digits are fine here because the
    // leading ones are zeros. The next row also has nine digits but needs 33 bits, and is refused.
    QTest::newRow("hex leading zeros") << QByteArray("$000000017") << true << 23;
    QTest::newRow("hex too wide") << QByteArray("$100000000") << false << 0;
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("sign alone") << QByteArray("-") << false << 0;
    QTest::newRow("prefix alone") << QByteArray("$") << false << 0;
    QTest::newRow("0x alone") << QByteArray("0x") << false << 0;
    // A sign goes with decimal digits alone; before either kind of hex prefix it makes the text
    // invalid.
    QTest::newRow("sign before hex") << QByteArray("-$10") << false << 0;
    QTest::newRow("plus before 0x") << QByteArray("+0x10") << false << 0;
    QTest::newRow("letters") << QByteArray("abc") << false << 0;
    // Blanks are not trimmed at either end, so callers must strip them before converting.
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
    // "{" comes directly after "z" in ASCII, so a range check one too wide would turn it into "[".
    // The E9 bytes must stay although Windows-1252 has a capital for them.
    QCOMPARE(UpperCase("conNect \xE9t\xE9 z{"), AnsiString("CONNECT \xE9T\xE9 Z{"));
  }

  void typedTextArrivesAsWindows1252() {
    TEdit edit(nullptr);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    testing::typeText(&edit, QStringLiteral("caf\u00E9 \u20AC"));
    QTest::keyClick(&edit, Qt::Key_F5); // a key with no text changes nothing
    testing::typeText(&edit, QString::fromUtf8("\xE4\xB8\xAD"));
    // Two accented or special characters become one byte each, and the one missing from the code
    // page is stored as "?".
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
    // Key-down gets the key's code, which for a letter is the capital even when a small one is
    // typed: "b" arrives as 'B'. The key is logged before it is zeroed, so swallowed keys still
    // appear in downs.
    edit.OnKeyDown = [&downs](TObject*, Word& key, TShiftState) {
      downs.push_back(key);
      if (key == 'B')
        key = 0; // swallowed before it yields a character
    };
    // Key-press runs later and gets the character itself, hence the small letters here. It can
    // change the character through the reference or drop it by setting 0.
    edit.OnKeyPress = [](TObject*, char& key) {
      if (key == 'c')
        key = 'C';
      else if (key == 'd')
        key = 0;
    };
    QTest::keyClicks(&edit, QStringLiteral("abcd"));
    // "a" passes, "b" stops at key-down, "c" is replaced by "C" and "d" stops at key-press.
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
    // The message arrives byte for byte as thrown. The literal is split because the following "e"
    // is a hex digit and would be taken into the escape.
    QCOMPARE(reported, std::vector<AnsiString>{"Touche refus\xE9"
                                               "e."});
    // The failing handler costs its own character, "x", and leaves the keys after it alone.
    QCOMPARE(edit.Text(), AnsiString("ab"));

    // A failure in any event handler reached from the loop.
    Throwing throwing;
    bool ticked = false;
    QCoreApplication::postEvent(&throwing, new QEvent(QEvent::User));
    // The timer uses the same object and fires only if the loop survived the exception, so waiting
    // for ticked proves that processing went on.
    QTimer::singleShot(0, &throwing, [&ticked] { ticked = true; });
    QTRY_VERIFY(ticked);
    // Two in total, because the report from the key handler above is still in the list.
    QCOMPARE(reported.size(), std::size_t{2});
    QCOMPARE(reported.back(), AnsiString("Panne du gestionnaire."));
  }

  void queuedCallsWaitTheirTurnInTheLoop() {
    std::vector<int> log;
    Recorder receiver(log);
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    // The queued call logs 100 and the recorder logs small event numbers, so one list shows how
    // calls and events interleave.
    QueueCall(&receiver, [&log] { log.push_back(100); });
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::Type(QEvent::User + 1)));
    // Not run in place, and behind what was queued before it.
    QVERIFY(log.empty());
    QTRY_COMPARE(log.size(), std::size_t{3});
    // Event 0 was posted first, then the call, then event 1. Exactly three entries also means the
    // call does not reach the receiver as a user event of its own.
    QCOMPARE(log, (std::vector<int>{0, 100, 1}));

    // One queued from inside another takes its place behind it like any event.
    log.clear();
    QueueCall(&receiver, [&log, &receiver] {
      log.push_back(100);
      // Queued while the outer call is running, so 101 must come after 100 but before event 2,
      // which is posted just after it.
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
    // The context is destroyed before the loop has run, so its pending call must be dropped;
    // running it later would act for an object that is gone.
    doomed.reset();
    // This call comes later in the queue, so once 2 is logged the dropped one has had its turn.
    // Had it run, the log would be 1, 2.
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
    // No waiting is needed here: calls run in order, so the failure was reported before the second
    // call logged its 1.
    QCOMPARE(reported, std::vector<AnsiString>{"Panne diff\xE9r\xE9"
                                               "e."});
  }

  void otherFailuresAreDescribedInFrench() {
    // Guard is called directly, without the loop. Neither value is an Exception, and 42 is not
    // even a std::exception, so there is no usable message and a fixed text is reported for each.
    TApplication::Guard([] { throw std::bad_alloc(); });
    TApplication::Guard([] { throw 42; });
    QCOMPARE(reported, (std::vector<AnsiString>{"M\xE9moire insuffisante.", "Erreur inattendue."}));
  }

  void editTextInEitherEncoding_data() {
    QTest::addColumn<int>("encoding");
    // The encoding travels as an int and is cast back to TTextEncoding in the test.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Windows-1252") << int(teWindows1252) << QStringLiteral("caf\u00E9 \u20AC")
                                  << QByteArray("caf\xE9 \x80");
    QTest::newRow("Windows-1252 lacks a character")
        << int(teWindows1252) << QStringLiteral("\u4E2D!") << QByteArray("?!");
    QTest::newRow("UTF-8") << int(teUtf8) << QStringLiteral("caf\u00E9 \u20AC")
                           << QByteArray("caf\xC3\xA9 \xE2\x82\xAC");
    QTest::newRow("UTF-8, a wide character")
        << int(teUtf8) << QStringLiteral("\u4E2D!") << QByteArray("\xE4\xB8\xAD!");
  }

  void editTextInEitherEncoding() {
    QFETCH(int, encoding);
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    TEdit edit(nullptr);
    edit.SetEncoding(static_cast<TTextEncoding>(encoding));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    std::vector<char> pressed;
    // The handler only records and leaves the character alone, so the edit's text is what typing
    // alone produces.
    edit.OnKeyPress = [&pressed](TObject*, char& k) { pressed.push_back(k); };
    testing::typeText(&edit, typed);
    const AnsiString expected(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QCOMPARE(edit.Text(), expected);
    // The character-key handler sees Windows-1252 bytes whatever the encoding.
    QCOMPARE(AnsiString(pressed.begin(), pressed.end()), ansi::FromQString(typed));
    // And the bytes come back as they were shown.
    edit.SetText(expected);
    QCOMPARE(edit.Text(), expected);
  }

  void editReadsBadUtf8AsWindows1252() {
    TEdit edit(nullptr);
    edit.SetEncoding(teUtf8);
    // E9 is followed by a blank and E2 82 by the end of the text, so neither starts a valid
    // sequence and each byte is shown by itself.
    edit.SetText("caf\xE9 \xE2\x82");
    QCOMPARE(edit.text(), QStringLiteral("caf\u00E9 \u00E2\u201A"));
    // Going back to Windows-1252 keeps what the code page holds and shows the
    // rest as the "?" it would be sent as.
    edit.setText(QStringLiteral("\u00E9\u4E2D"));
    edit.SetEncoding(teWindows1252);
    QCOMPARE(edit.text(), QStringLiteral("\u00E9?"));
    QCOMPARE(edit.Text(), AnsiString("\xE9?"));
  }

  void editMenuChoosesTheEncoding() {
    TEdit edit(nullptr);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    std::vector<TTextEncoding> changes;
    edit.OnEncodingChange = [&changes, &edit](TObject* s, TTextEncoding e) {
      // On failure QCOMPARE leaves the enclosing function with a plain return, so it fits in a
      // lambda that returns nothing but could not stand in choose, which returns a list.
      QCOMPARE(s, static_cast<TObject*>(&edit));
      changes.push_back(e);
    };
    // Opens the menu, reports the encoding entries as they stand ("*" before
    // the checked one) and picks the one named.
    const auto choose = [&edit](const QString& pick) {
      QStringList seen;
      // The timer has to be set before the event is sent: it fires while the menu is open and
      // sendEvent has not yet returned. It writes into a local of choose, which is still alive at
      // that point.
      QTimer::singleShot(0, &edit, [&seen, pick] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
          return;
        for (QAction* a : menu->actions()) {
          if (!a->menu() || a->text() != QStringLiteral("Encodage"))
            continue;
          // The match is kept and triggered after the loop, so the list shows the check marks from
          // before the change.
          QAction* picked = nullptr;
          for (QAction* e : a->menu()->actions()) {
            seen << (e->isChecked() ? QStringLiteral("*") : QString()) + e->text();
            if (e->text() == pick)
              picked = e;
          }
          if (picked)
            picked->trigger();
        }
        // The menu is closed even when nothing matched; left open, it would hold up sendEvent and
        // the test.
        menu->close();
      });
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                              edit.mapToGlobal(QPoint(5, 5)));
      QApplication::sendEvent(&edit, &event);
      return seen;
    };
    // The list describes the state before the pick, so this also shows that a new edit starts in
    // Windows-1252.
    QCOMPARE(choose(QStringLiteral("UTF-8")), (QStringList{"*Windows-1252", "UTF-8"}));
    QCOMPARE(edit.Encoding(), teUtf8);
    QCOMPARE(choose(QStringLiteral("Windows-1252")), (QStringList{"Windows-1252", "*UTF-8"}));
    QCOMPARE(edit.Encoding(), teWindows1252);
    QCOMPARE(changes, (std::vector<TTextEncoding>{teUtf8, teWindows1252}));
  }

  // Text colours on any background: unchanged where they stand out as much
  // as on white, else shifted just enough; on white, exactly as given.
  void readableColours_data() {
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<double>("wanted"); // at least this contrast; 0: the colour unchanged
    const struct {
      const char* name;
      QColor color;
      // The standard set for a role on other backgrounds: green reaches just 2.9 on white, so 2.9
      // is enough elsewhere, and blue needs no more than 4.5.
      double onWhite; // its contrast on white, capped at 4.5
    } roles[] = {{"blue", QColor(0x00, 0x00, 0xB0), 4.5},
                 {"violet", QColor(0x80, 0x00, 0xFF), 4.5},
                 {"red", QColor(0xFF, 0x00, 0x00), 4.0},
                 {"green", QColor(0x00, 0xB0, 0x00), 2.9}};
    const struct {
      const char* name;
      QColor background;
    } grounds[] = {{"a dark desktop's #242424", QColor(0x24, 0x24, 0x24)},
                   {"a dark Fusion #2a2a2a", QColor(0x2A, 0x2A, 0x2A)},
                   {"black", Qt::black},
                   {"mid grey", QColor(0x77, 0x77, 0x77)},
                   {"dark blue", QColor(0x00, 0x00, 0x60)}};
    for (const auto& role : roles) {
      // The 0 asks for the exact colour. With the five grounds below, each role gives six rows.
      QTest::addRow("%s on white", role.name) << role.color << QColor(Qt::white) << 0.0;
      for (const auto& ground : grounds)
        QTest::addRow("%s on %s", role.name, ground.name)
            << role.color << ground.background << role.onWhite;
    }
    QTest::newRow("black text on white") << QColor(Qt::black) << QColor(Qt::white) << 0.0;
    QTest::newRow("white text on black") << QColor(Qt::white) << QColor(Qt::black) << 0.0;
  }
  void readableColours() {
    QFETCH(QColor, color);
    QFETCH(QColor, background);
    QFETCH(double, wanted);
    const QColor shown = graphics::Readable(color, background);
    if (wanted == 0) {
      QCOMPARE(shown, color);
      return;
    }
    // The wanted figures are rounded to one decimal, so half a step is allowed below them.
    QVERIFY2(graphics::Contrast(shown, background) >= wanted - 0.05,
             qPrintable(QStringLiteral("%1 on %2: %3")
                            .arg(shown.name(), background.name())
                            .arg(graphics::Contrast(shown, background))));
    // Not more than it takes: a colour that already does stays as it is.
    if (graphics::Contrast(color, background) >= wanted)
      QCOMPARE(shown, color);
  }

  void findBarAsksItsOwner() {
    // A window as the program lays it out: a view above, the bar, an input
    // line along the bottom.
    QWidget window;
    window.resize(400, 300);
    auto* bottom = new TPanel(&window);
    bottom->SetBounds(0, 0, 400, 21);
    bottom->SetAlign(alBottom);
    auto* bar = new TFindBar(&window);
    bar->SetAlign(alBottom);
    auto* view = new TPanel(&window);
    view->SetAlign(alClient);
    auto* input = new TEdit(bottom);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Keyboard focus needs an active window, and it may arrive late, so the test waits for it
    // before sending keys.
    QApplication::setActiveWindow(&window);
    input->setFocus();
    QTRY_VERIFY(input->hasFocus());
    QVERIFY(!bar->IsOpen());
    QCOMPARE(view->height(), 300 - 21); // a closed bar takes no room

    QStringList asked;
    int closed = 0;
    bar->OnFind = [&asked, bar](TObject* s, TFindDirection d) {
      QCOMPARE(s, static_cast<TObject*>(bar));
      // Indexed by the direction's value, so the order of the names must follow that of the
      // enumerators.
      const char* names[] = {"here", "next", "previous"};
      asked << QStringLiteral("%1 %2").arg(QLatin1String(names[d]),
                                           ansi::ToQString(bar->FindText()));
    };
    bar->OnClose = [&closed, input](TObject*) {
      ++closed;
      input->SetFocus();
    };

    // The key goes to the input line, not to the bar, so the bar must answer shortcuts from
    // elsewhere in its window.
    QTest::keyClick(input, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->IsOpen());
    QCOMPARE(view->height(), 300 - 21 - TFindBar::BarHeight);
    QCOMPARE(bar->y() + bar->height(), bottom->y());
    // The bar's text field is found through the focus, which also proves that opening the bar
    // moved the focus into it.
    QWidget* field = QApplication::focusWidget();
    QVERIFY(field && bar->isAncestorOf(field));
    testing::typeText(field, QStringLiteral("ab"));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_F3);
    QTest::keyClick(input, Qt::Key_F3, Qt::ShiftModifier); // from anywhere in the window
    bar->SetMatchCase(true);                               // by the program: asks nothing
    // Each typed letter asks again from "here", giving two entries for "ab". Return and F3 ask for
    // the next match, the same keys with Shift for the previous one, which makes six.
    QCOMPARE(asked, (QStringList{"here a", "here ab", "next ab", "previous ab", "next ab",
                                 "previous ab"}));
    QVERIFY(bar->MatchCase());

    bar->ShowOutcome(foNotFound);
    QCOMPARE(bar->OutcomeText(), AnsiString("Introuvable"));
    bar->ShowOutcome(foWrappedToTop);
    QCOMPARE(bar->OutcomeText(), AnsiString("Reprise au d\xE9"
                                            "but"));
    bar->ShowOutcome(foWrappedToBottom);
    QCOMPARE(bar->OutcomeText(), AnsiString("Reprise \xE0 la fin"));
    // A plain hit clears the message, so a notice from an earlier search does not linger.
    bar->ShowOutcome(foFound);
    QCOMPARE(bar->OutcomeText(), AnsiString());

    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!bar->IsOpen());
    QCOMPARE(closed, 1);
    // The bar does not choose where the focus goes; the OnClose handler above returns it to the
    // input line.
    QTRY_VERIFY(input->hasFocus());
    QCOMPARE(view->height(), 300 - 21);

    // Opened again, it keeps its text, selected, so typing replaces it.
    asked.clear();
    QTest::keyClick(input, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->IsOpen());
    QCOMPARE(bar->FindText(), AnsiString("ab"));
    testing::typeText(QApplication::focusWidget(), QStringLiteral("z"));
    QCOMPARE(asked, QStringList{"here z"});
    // F3 from the input line with the bar closed opens it and goes on.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(closed, 2);
    QTest::keyClick(input, Qt::Key_F3);
    QVERIFY(bar->IsOpen());
    // Opening with F3 asks for the next match of the kept text at once, with no "here" request
    // first.
    QCOMPARE(asked, (QStringList{"here z", "next z"}));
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
      // The modifiers are logged as a number: 0 for none, 5 for Ctrl with Shift.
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
    // The modifiers must match exactly: Ctrl+Shift+T does not count as Ctrl+T, so it reaches the
    // key handler and leaves clicks at 1. It types nothing either.
    QTest::keyClick(&edit, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(clicks, 1);
    QCOMPARE(edit.Text(), AnsiString("abct"));
    QCOMPARE(keysSeen, QStringList({QStringLiteral("0"), QStringLiteral("5")}));

    QString shown;
    QTimer::singleShot(0, &edit, [&shown] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        const QList<QAction*> actions = menu->actions();
        // The program's entry is expected last in the menu. The portable form of the shortcut
        // keeps the comparison independent of the platform's way of writing keys.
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
    // Choosing the entry in the menu runs the same handler as the key, which brings the count from
    // 1 to 2.
    QCOMPARE(clicks, 2);
  }
};

// The moc output is included below because a class with Q_OBJECT is declared in this source file
// rather than in a header; its slots are found through that generated code.
LANTREL_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
