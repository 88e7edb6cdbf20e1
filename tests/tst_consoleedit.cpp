// The input line driven by real key events: Enter, the history walk with Up
// and Down under every modifier, the bound on the history, the owner's say
// over each line, and pasted text that holds line breaks.
#include "Ansi.h"
#include "ConsoleEdit.h"
#include "TestMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QTimer>
#include <QKeyEvent>
#include <QMenu>

namespace {

// Counts the key presses that reach the control's parent, to see whether the
// control swallowed a key.
class KeyCounter final : public QObject {
public:
  // Public and never reset here; the fixture zeroes it in init and compares it directly.
  int presses = 0;
  // Installed on the edit's parent, this sees a key press only when the edit left the event
  // unaccepted and Qt passed it up. Returning false lets the event go on, so counting doesn't
  // change what is tested.
  bool eventFilter(QObject*, QEvent* e) override {
    // Modifier keys pressed on their own always go on to the parent.
    if (e->type() == QEvent::KeyPress) {
      const int k = static_cast<QKeyEvent*>(e)->key();
      if (k != Qt::Key_Shift && k != Qt::Key_Control && k != Qt::Key_Alt && k != Qt::Key_Meta)
        ++presses;
    }
    return false;
  }
};

// Copies the history oldest first, in the control's own index order, decoded to QString so that a
// test can compare it with plain literals in a single QCOMPARE.
QStringList historyOf(const TConsoleEdit& edit) {
  QStringList out;
  for (int i = 0; i < edit.HistoryCount(); ++i)
    out << ansi::ToQString(edit.HistoryEntry(i));
  return out;
}

} // namespace

// Qt Test calls init before and cleanup after each test function and each data row, so a test
// starts with a fresh control, zeroed counters and no reported errors. Slots ending in _data fill
// the table for the slot of the same name. Handlers given to the control capture this or a test's
// locals, so they must not be called once those are gone.
class TestConsoleEdit final : public QObject {
  Q_OBJECT

  std::unique_ptr<QWidget> parent;
  // Owned by parent as its child widget, so it is deleted by parent.reset() and must not be used
  // between cleanup and the next init.
  TConsoleEdit* edit = nullptr;
  KeyCounter counter;
  int upCount = 0;
  int downCount = 0;
  // Messages passed to the application's error report since init, kept as bytes so that characters
  // outside ASCII can be compared exactly.
  std::vector<AnsiString> reported;

  void type(const QString& text) { testing::typeText(edit, text); }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(edit, k, m); }
  // Types after whatever the edit already holds; it does not clear first. A test whose previous
  // line was refused has to empty the edit itself.
  void enter(const QString& text) {
    type(text);
    key(Qt::Key_Return);
  }

  // Runs a script of words: "E" Enter, "U" Up, "D" Down, "M<n>" sets MaxHist,
  // "_" types a space, anything else is typed as it stands.
  void run(const QString& script, Qt::KeyboardModifiers mods) {
    // Blanks only separate words and runs of them are dropped, which is why a typed space needs
    // the word "_". The modifiers go to Up and Down alone; Enter and typed text are sent without
    // any.
    for (const QString& word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (word == QLatin1String("E"))
        key(Qt::Key_Return);
      else if (word == QLatin1String("U"))
        key(Qt::Key_Up, mods);
      else if (word == QLatin1String("D"))
        key(Qt::Key_Down, mods);
      else if (word.startsWith(QLatin1Char('M')) && word.size() > 1)
        edit->SetMaxHist(word.mid(1).toInt());
      else if (word == QLatin1String("_"))
        type(QStringLiteral(" "));
      else
        type(word);
    }
  }

private Q_SLOTS:
  // Also called by hand from tests that need several fresh controls within one run; those call
  // cleanup first.
  void init() {
    parent = std::make_unique<QWidget>();
    parent->installEventFilter(&counter);
    edit = new TConsoleEdit(parent.get());
    upCount = downCount = 0;
    counter.presses = 0;
    reported.clear();
    // Set on the global Application, so it outlives the edit. It is set again here for each test
    // and appends to the list just cleared.
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
    edit->SetOnHistMoveUp([this](TObject* s) {
      // A failing QCOMPARE returns from this lambda only, not from the test. The count is then not
      // raised, so a wrong sender also shows up as a wrong number of moves.
      QCOMPARE(s, static_cast<TObject*>(edit));
      ++upCount;
    });
    edit->SetOnHistMoveDown([this](TObject*) { ++downCount; });
    parent->show();
    QVERIFY(QTest::qWaitForWindowExposed(parent.get()));
    edit->setFocus();
  }
  // Deletes the edit along with its parent, and with it the handlers that captured a test's
  // locals.
  void cleanup() { parent.reset(); }

  void startsEmptyWithRoomForAHundred() {
    QCOMPARE(edit->MaxHist(), 100);
    // With no lines stored, the index equals the count: the resting place is one past the newest
    // entry, here 0.
    QCOMPARE(edit->HistoryCount(), 0);
    QCOMPARE(edit->HistIndex(), 0);
  }

  // Each row gives a script for run(), then the text, the history oldest first, and the number of
  // Up and Down notifications expected once it has been played.
  void history_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<int>("ups");
    QTest::addColumn<int>("downs");
    using L = QStringList;
    QTest::newRow("enter stores and clears") << "a E b E"
                                             << "" << L{"a", "b"} << 0 << 0;
    QTest::newRow("identical lines are all kept") << "a E a E"
                                                  << "" << L{"a", "a"} << 0 << 0;
    QTest::newRow("up shows the newest") << "a E b E U"
                                         << "b" << L{"a", "b"} << 1 << 0;
    QTest::newRow("up twice shows the oldest") << "a E b E U U"
                                               << "a" << L{"a", "b"} << 2 << 0;
    // With two lines the index goes 2, 1, 0. The third Up finds it at 0, so the text stays "a" and
    // the count stays at 2.
    QTest::newRow("up at the oldest stays, fires nothing") << "a E b E U U U"
                                                           << "a" << L{"a", "b"} << 2 << 0;
    QTest::newRow("down walks forward") << "a E b E U U D"
                                        << "b" << L{"a", "b"} << 2 << 1;
    // Up puts "abc" aside before showing "a", and Down from the newest entry brings it back. Both
    // steps move the index, so both notify.
    QTest::newRow("typed text comes back past the newest") << "a E abc U D"
                                                           << "abc" << L{"a"} << 1 << 1;
    QTest::newRow("a further down shows it again, fires nothing") << "a E abc U D D"
                                                                  << "abc" << L{"a"} << 1 << 1;
    // Up saves "xyz" and shows "a"; Enter stores that "a" again and leaves the index past the
    // newest line. Down then cannot move, so it notifies nobody, yet it still shows the saved
    // "xyz".
    QTest::newRow("down after up and enter brings the saved text")
        << "a E xyz U E D"
        << "xyz" << L{"a", "a"} << 1 << 0;
    // Nothing was saved by an Up, so the text shown past the newest line is empty and takes the
    // place of "typing".
    QTest::newRow("down past the newest replaces the typing") << "a E typing D"
                                                              << "" << L{"a"} << 0 << 0;
    QTest::newRow("empty history: up does nothing") << "abc U"
                                                    << "abc" << L{} << 0 << 0;
    QTest::newRow("empty history: down does nothing") << "abc D"
                                                      << "abc" << L{} << 0 << 0;
    // Enter still clears the edit with a bound of 0; the lines are just not stored, and Up finds
    // an empty history.
    QTest::newRow("maxhist 0 keeps nothing") << "M0 a E b E U"
                                             << "" << L{} << 0 << 0;
    QTest::newRow("the bound drops the oldest") << "M2 a E b E c E"
                                                << "" << L{"b", "c"} << 0 << 0;
    // Setting the bound to 1 leaves all three lines in place, so three Ups reach "a" and each of
    // them notifies.
    QTest::newRow("lowering discards only at the next line") << "a E b E c E M1 U U U"
                                                             << "a" << L{"a", "b", "c"} << 3 << 0;
    // Storing "d" makes four lines against a bound of 1, so three are dropped from the old end at
    // once, not just one.
    QTest::newRow("the next line after lowering trims to the bound") << "a E b E c E M1 d E"
                                                                     << "" << L{"d"} << 0 << 0;
    QTest::newRow("spaces are the owner's business") << "_ a _ E"
                                                     << "" << L{" a "} << 0 << 0;
  }

  void history() {
    QFETCH(QString, script);
    QFETCH(QString, text);
    QFETCH(QStringList, history);
    QFETCH(int, ups);
    QFETCH(int, downs);
    // Shift, Ctrl and Alt make no difference to the walk.
    for (const Qt::KeyboardModifiers mods :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::AltModifier),
          Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)}) {
      // Qt Test ran init once for the row, but the loop needs a new control for each modifier set;
      // otherwise history and counts would carry over from the pass before.
      cleanup();
      init();
      run(script, mods);
      QCOMPARE(QString::fromLatin1(edit->Text()), text);
      QCOMPARE(historyOf(*edit), history);
      QCOMPARE(upCount, ups);
      QCOMPARE(downCount, downs);
    }
  }

  void hundredAndFirstLineDropsTheOldest() {
    for (int i = 1; i <= 101; ++i) {
      enter(QString::number(i));
      // Checked after every line, so the history may not exceed its bound even for a moment
      // between two lines and be trimmed later.
      QVERIFY(edit->HistoryCount() <= 100);
    }
    QCOMPARE(edit->HistoryCount(), 100);
    // Lines "1" to "101" were entered; dropping "1" leaves "2" at index 0 and "101" at index 99.
    // The index rests at 100, one past the newest.
    QCOMPARE(edit->HistoryEntry(0), AnsiString("2"));
    QCOMPARE(edit->HistIndex(), 100);
  }

  // Covers Up and Down both with an empty history, where they have nothing to show, and with a
  // line stored. The F5 at the end proves that the counter does see keys, so the zero before it
  // means something.
  void upAndDownAreSwallowedAlways() {
    key(Qt::Key_Up);
    key(Qt::Key_Down);
    enter(QStringLiteral("a"));
    key(Qt::Key_Up, Qt::ShiftModifier);
    key(Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(counter.presses, 0);
    key(Qt::Key_F5); // an ordinary key goes on as the edit leaves it
    QCOMPARE(counter.presses, 1);
  }

  void ownerSeesEachLineOnceAndDecides() {
    std::vector<AnsiString> seen;
    // The line and the flag come by reference: what the handler leaves in t is what gets stored,
    // and clearing canHist refuses the line.
    edit->SetOnTextSent([&seen, this](TObject* s, AnsiString& t, bool& canHist) {
      QCOMPARE(s, static_cast<TObject*>(edit));
      QVERIFY(canHist);
      seen.push_back(t);
      if (t == "refuse")
        canHist = false;
      else if (t == "shout")
        t = "SHOUT";
    });
    enter(QStringLiteral("refuse"));
    QCOMPARE(QString::fromLatin1(edit->Text()), QStringLiteral("refuse"));
    QCOMPARE(edit->HistoryCount(), 0);
    // The refused line is still in the edit. Without this the next entry would be sent as
    // "refuseshout".
    edit->SetText({});
    enter(QStringLiteral("shout"));
    QCOMPARE(historyOf(*edit), QStringList{QStringLiteral("SHOUT")});
    QCOMPARE(edit->Text(), AnsiString());
    // The copies were taken before the handler rewrote the line, hence "shout" here and "SHOUT" in
    // the history. Two entries also show that the handler ran once for each Enter.
    QCOMPARE(seen, (std::vector<AnsiString>{"refuse", "shout"}));
  }

  void enterCharacterNeverReachesTheEdit() {
    bool returnPressed = false;
    // QLineEdit emits this when it handles Enter itself, so silence shows that the control took
    // the key before the base class saw it.
    connect(edit, &QLineEdit::returnPressed, this, [&returnPressed] { returnPressed = true; });
    enter(QStringLiteral("x"));
    QVERIFY(!returnPressed);
    QCOMPARE(counter.presses, 0);
  }

  void ownerFailureKeepsTheLineOutOfTheHistory() {
    // The escape ends at the full stop because that is no hexadecimal digit, so the message holds
    // the single byte E9 and then a stop.
    edit->SetOnTextSent([](TObject*, AnsiString&, bool&) { throw Exception("Refus\xE9."); });
    enter(QStringLiteral("line"));
    // The exception ends in the error report instead of leaving the key event, and the text stays
    // for the user to correct.
    QCOMPARE(reported, std::vector<AnsiString>{"Refus\xE9."});
    QCOMPARE(edit->Text(), AnsiString("line"));
    QCOMPARE(edit->HistoryCount(), 0);
  }

  void bytesGoIntoTheHistoryUnchanged() {
    // U+00E9 is typed as one character and must come out as the one byte E9, in the stored line
    // and in the text that Up brings back.
    testing::typeText(edit, QStringLiteral("caf\u00E9"));
    key(Qt::Key_Return);
    key(Qt::Key_Up);
    QCOMPARE(edit->Text(), AnsiString("caf\xE9"));
    QCOMPARE(edit->HistoryEntry(0), AnsiString("caf\xE9"));
  }

  // ---- pasting several lines

  void pasteEntersEachLine_data() {
    QTest::addColumn<QString>("before"); // the edit's text, "|" marking the caret
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QStringList>("entered"); // in order, as the owner saw them
    QTest::addColumn<QString>("after");       // "|" marking the caret
    using L = QStringList;
    QTest::newRow("CR LF between lines, the rest stays")
        << "|"
        << "MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA" << L{"MAIL FROM:<a@b>", "RCPT TO:<c@d>"}
        << "DATA|";
    QTest::newRow("a final break enters the last line too") << "|"
                                                            << "one\ntwo\n"
                                                            << L{"one", "two"} << "|";
    QTest::newRow("CR alone and LF alone are breaks") << "|"
                                                      << "a\rb\nc" << L{"a", "b"} << "c|";
    QTest::newRow("an empty line is entered as Enter on an empty edit") << "|"
                                                                        << "a\r\n\r\nb\r\n"
                                                                        << L{"a", "", "b"} << "|";
    // The caret stands after "RCPT ", so the first pasted piece completes it to "RCPT TO:<x>".
    // Only the first line gets this prefix; "DATA" starts on an emptied edit.
    QTest::newRow("the typed text before the caret joins the first line")
        << "RCPT |"
        << "TO:<x>\r\nDATA" << L{"RCPT TO:<x>"} << "DATA|";
    // "cd" is not sent with the first line: "ab" and "1" are entered as "ab1", then "2" stands
    // before "cd" with the caret between them.
    QTest::newRow("the text after the caret stays after the rest") << "ab|cd"
                                                                   << "1\n2" << L{"ab1"} << "2|cd";
    QTest::newRow("a single line is an ordinary paste") << "ab|cd"
                                                        << "xyz" << L{} << "abxyz|cd";
    // U+20AC exists in Windows-1252 and survives, while U+4E2D does not and becomes "?" both in
    // the entered line and in the rest that stays.
    QTest::newRow("characters beyond the code page become ?")
        << "|" << QStringLiteral("caf\u00E9 \u20AC \u4E2D\n\u4E2D")
        << L{QStringLiteral("caf\u00E9 \u20AC ?")} << "?|";
  }

  void pasteEntersEachLine() {
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QStringList, entered);
    QFETCH(QString, after);
    QStringList seen;
    edit->SetOnTextSent([&seen](TObject*, AnsiString& t, bool&) { seen << ansi::ToQString(t); });
    // The mark's index is also the caret position once the mark is removed, since only one mark is
    // used. The text is copied before remove() because that changes it in place.
    const int caret = static_cast<int>(before.indexOf(QLatin1Char('|')));
    edit->SetText(ansi::FromQString(QString(before).remove(QLatin1Char('|'))));
    edit->setCursorPosition(caret);
    QGuiApplication::clipboard()->setText(pasted);
    key(Qt::Key_V, Qt::ControlModifier);
    // Pasted lines are entered from the event loop, so the test has to keep it running until the
    // control says it is done.
    QTRY_VERIFY(!edit->Pasting());
    QCOMPARE(seen, entered);
    // The handler changes neither the line nor the flag, so the history must match what the owner
    // saw, the empty line included.
    QCOMPARE(historyOf(*edit), entered);
    QString shown = edit->text();
    shown.insert(edit->cursorPosition(), QLatin1Char('|'));
    QCOMPARE(shown, after);
  }

  void everyWayOfPastingSplitsTheLines() {
    // Each entry pastes whatever is on the clipboard into the current edit. They reach it through
    // this, so they still work after init has replaced the control.
    const std::vector<std::function<void()>> ways = {
        [this] { key(Qt::Key_V, Qt::ControlModifier); },
        [this] { key(Qt::Key_Insert, Qt::ShiftModifier); },
        [this] {
          // The caller owns the menu that Qt returns here, hence the unique_ptr.
          std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
          // The menu's paste entry, known by the shortcut it shows.
          const QString shortcut =
              QLatin1Char('\t') +
              QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
          QAction* paste = nullptr;
          for (QAction* a : menu->actions())
            if (a->text().endsWith(shortcut))
              paste = a;
          QVERIFY(paste);
          paste->trigger();
        },
        [this] {
          // The edit's own menu, as a right click opens it; the edit names
          // the paste entry it takes over.
          bool pasted = false;
          // Opening the menu blocks inside sendEvent until it closes. The timer is therefore
          // queued first and fires from the menu's own loop, the one place where the open menu can
          // be reached.
          QTimer::singleShot(0, this, [&pasted] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
              return;
            for (QAction* a : menu->actions())
              if (a->objectName() == QLatin1String("edit-paste")) {
                a->trigger();
                pasted = true;
              }
            // Lets the blocked sendEvent return; trigger() alone does not close the popup.
            menu->close();
          });
          QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                  edit->mapToGlobal(QPoint(5, 5)));
          QApplication::sendEvent(edit, &event);
          // Tells a missing menu or entry apart from a paste that ran but split the lines wrongly.
          QVERIFY(pasted);
        },
    };
    for (const auto& paste : ways) {
      cleanup();
      init();
      QGuiApplication::clipboard()->setText(QStringLiteral("x\r\ny"));
      paste();
      QTRY_VERIFY(!edit->Pasting());
      QCOMPARE(historyOf(*edit), QStringList{QStringLiteral("x")});
      QCOMPARE(edit->text(), QStringLiteral("y"));
    }
  }

  void pastedLinesGoThroughTheKeyHandlersAndTheOwnersSay() {
    // A refused line stays in the edit, as after a typed Enter, and the next
    // line is typed after it.
    QStringList seen;
    int returnsSeen = 0;
    // Counts the Enter keys shown to the key handler, one for each pasted break: three breaks give
    // 3, though only two lines reach the history.
    edit->OnKeyDown = [&returnsSeen](TObject*, Word& k, TShiftState) {
      if (k == VK_RETURN)
        ++returnsSeen;
    };
    edit->SetOnTextSent([&seen](TObject*, AnsiString& t, bool& canHist) {
      seen << ansi::ToQString(t);
      // "a" is stored as "<a>". The two blanks are refused and stay, so "b" is entered as "  b"
      // and stored as "<  b>". That line is accepted and clears the edit, which leaves "c" on its
      // own.
      if (t == "  ")
        canHist = false;
      else
        t = "<" + t + ">";
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("a\n  \nb\nc"));
    key(Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(!edit->Pasting());
    QCOMPARE(returnsSeen, 3);
    QCOMPARE(seen, (QStringList{"a", "  ", "  b"}));
    QCOMPARE(historyOf(*edit), (QStringList{"<a>", "<  b>"}));
    QCOMPARE(edit->text(), QStringLiteral("c"));
    // Up walks the pasted lines like typed ones.
    key(Qt::Key_Up);
    QCOMPARE(edit->text(), QStringLiteral("<  b>"));
    QCOMPARE(upCount, 1);
  }

  void largePastesArriveWhole_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("length"); // of each line, before its break
    QTest::addColumn<QString>("lineBreak");
    // Enough to span many blocks and conversion pieces, whose ends then fall
    // at every place of a line, right after a break too.
    QTest::newRow("64 characters a line with its break") << 20000 << 63 << "\n";
    QTest::newRow("65 with its break") << 20000 << 64 << "\n";
    QTest::newRow("CR LF split anywhere") << 20000 << 61 << "\r\n";
    QTest::newRow("CR alone") << 20000 << 40 << "\r";
    QTest::newRow("one character a line") << 100000 << 1 << "\n";
    QTest::newRow("empty lines") << 100000 << 0 << "\n";
    QTest::newRow("lines longer than a block") << 3 << 1500000 << "\r\n";
  }

  void largePastesArriveWhole() {
    QFETCH(int, lines);
    QFETCH(int, length);
    QFETCH(QString, lineBreak);
    QStringList seen;
    edit->SetOnTextSent([&seen](TObject*, AnsiString& t, bool&) { seen << ansi::ToQString(t); });
    QStringList expected;
    QString pasted;
    for (int i = 0; i < lines; ++i) {
      // A character outside ASCII now and then, and the line's number.
      QString line = QString::number(i) + (i % 7 == 0 ? QStringLiteral("\u00E9") : QString());
      // Cutting to length first keeps the padding count below from going negative. With length 1
      // just the first digit is left, and with length 0 the line is empty.
      line = line.left(length);
      line += QString(length - line.size(), QLatin1Char('a' + i % 26));
      expected << line;
      // The last line gets a break too, so all of them are entered and only the "left" added
      // afterwards remains in the edit.
      pasted += line + lineBreak;
    }
    QGuiApplication::clipboard()->setText(pasted + QStringLiteral("left"));
    key(Qt::Key_V, Qt::ControlModifier);
    // The usual wait of five seconds may be too short for up to 100,000 lines.
    QTRY_VERIFY_WITH_TIMEOUT(!edit->Pasting(), 60000);
    // Compared before the contents, so that a lost or doubled line is reported as two plain
    // numbers.
    QCOMPARE(seen.size(), expected.size());
    QVERIFY(seen == expected);
    QCOMPARE(edit->text(), QStringLiteral("left"));
  }

  void aVeryLongLineIsHeldInPartAndEnteredWhole_data() {
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<bool>("pasted"); // or set by the program (a history walk)
    QTest::newRow("pasted, Windows-1252") << false << true;
    QTest::newRow("pasted, UTF-8") << true << true;
    QTest::newRow("set, Windows-1252") << false << false;
    QTest::newRow("set, UTF-8") << true << false;
  }

  void aVeryLongLineIsHeldInPartAndEnteredWhole() {
    QFETCH(bool, utf8);
    QFETCH(bool, pasted);
    // Set before any text, because the byte strings compared below are made with this same
    // encoding.
    edit->SetEncoding(utf8 ? teUtf8 : teWindows1252);
    std::vector<AnsiString> entered;
    edit->SetOnTextSent([&entered](TObject*, AnsiString& t, bool&) { entered.push_back(t); });
    // 300,000 characters, some of several bytes in UTF-8, none beyond the
    // code page, so that both encodings hold them.
    QString line;
    // Gives "0é€ 1 2 3é€ " and so on. The two special characters take one byte each in
    // Windows-1252 but two and three in UTF-8, so byte and character counts differ only in the
    // second.
    for (int i = 0; line.size() < 300000; ++i)
      line += QString::number(i) + (i % 3 ? QStringLiteral(" ") : QStringLiteral("\u00E9\u20AC "));
    const AnsiString bytes = ansi::FromQString(line, edit->Encoding());
    if (pasted) {
      QGuiApplication::clipboard()->setText(line);
      key(Qt::Key_V, Qt::ControlModifier);
    } else {
      edit->SetText(bytes);
    }
    // The pasted line has no break, so nothing is queued and the paste is complete when the key
    // event returns.
    QVERIFY(!edit->Pasting());
    // Only the end is laid out; the line is all there.
    QVERIFY(edit->text().size() < 20000);
    // text() is the part laid out and Text() the whole line in bytes; the checks here and below
    // depend on keeping the two apart.
    QVERIFY(line.endsWith(edit->text()));
    QCOMPARE(edit->Text(), bytes);
    QVERIFY(!edit->toolTip().isEmpty());

    // Backspace at the start of what is shown takes the character before it.
    key(Qt::Key_Home);
    // Read before the Backspaces, because those may change how much is shown. With 300,000
    // characters and 10,000 shown, 290,000 are held in front, and the two removed are those at
    // 289,998 and 289,999.
    const qsizetype shown = edit->text().size();
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    QString expected = line;
    expected.remove(line.size() - shown - 2, 2);
    QCOMPARE(edit->Text(), ansi::FromQString(expected, edit->Encoding()));
    // Typing goes where the caret is; Enter enters the whole line.
    key(Qt::Key_End);
    type(QStringLiteral("!"));
    key(Qt::Key_Return);
    QCOMPARE(entered.size(), std::size_t{1});
    QCOMPARE(entered.back(), ansi::FromQString(expected + QLatin1Char('!'), edit->Encoding()));
    QCOMPARE(edit->Text(), AnsiString());
    QVERIFY(edit->toolTip().isEmpty());

    // From the history it comes back whole, and replacing all of it empties it.
    key(Qt::Key_Up);
    QCOMPARE(edit->Text(), entered.back());
    // Selecting all stands for the whole line, held part included, so typing "z" leaves nothing
    // else behind.
    key(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("z"));
    QCOMPARE(edit->Text(), AnsiString("z"));
    // Deleting what is shown brings back what was held, a part at a time.
    key(Qt::Key_Up);
    QString left = expected + QLatin1Char('!');
    // Home, Right and Shift+End select all but the first character shown, so this is not a
    // select-all and the held part must survive. With 5,000 shown, 4,999 go and more of the held
    // text moves in, ready for the next round.
    for (int i = 0; i < 3; ++i) {
      key(Qt::Key_Home);
      key(Qt::Key_Right);
      key(Qt::Key_End, Qt::ShiftModifier);
      // Has to come before the Backspace, since the text shown is filled up again after it.
      left.chop(edit->text().size() - 1);
      key(Qt::Key_Backspace);
      QCOMPARE(edit->Text(), ansi::FromQString(left, edit->Encoding()));
      QVERIFY(edit->text().size() > 1000);
    }
  }

  void pastedLinesWaitWhileTheOwnerSaysSo() {
    // Entered from the loop, never inside the paste, and held back for as
    // long as the owner asks; keys typed meanwhile edit what stays.
    QStringList seen;
    bool hold = true;
    int asked = 0;
    edit->SetOnTextSent([&seen](TObject*, AnsiString& t, bool&) { seen << ansi::ToQString(t); });
    // Asked from the event loop for as long as pasted lines are pending; leaving wait true puts
    // them off and false lets them go.
    edit->OnPasteWait = [&hold, &asked](TObject*, bool& wait) {
      ++asked;
      wait = hold;
    };
    QString pasted;
    QStringList lines;
    for (int i = 0; i < 5000; ++i) {
      lines << QString::number(i);
      pasted += lines.back() + QLatin1Char('\n');
    }
    QGuiApplication::clipboard()->setText(pasted + QStringLiteral("end"));
    key(Qt::Key_V, Qt::ControlModifier);
    // Right after the key event the lines are queued and none has been entered, which shows that
    // the paste itself does not call the owner.
    QVERIFY(edit->Pasting());
    QVERIFY(seen.isEmpty());
    // More than one question is needed to show that the control keeps asking by itself, without a
    // further key or paste to wake it.
    QTRY_VERIFY(asked >= 3);
    QVERIFY(seen.isEmpty());
    type(QStringLiteral("!"));
    // The rest of the paste is already in the edit while the lines before it wait, so the typed
    // "!" joins "end" and must not slip into a queued line.
    QCOMPARE(edit->text(), QStringLiteral("end!"));
    hold = false;
    QTRY_VERIFY(!edit->Pasting());
    QCOMPARE(seen, lines);
    QCOMPARE(edit->text(), QStringLiteral("end!"));
    // Pasted lines obey the same bound: of the 5,000, "4900" to "4999" remain, with the newest at
    // index 99.
    QCOMPARE(edit->HistoryCount(), 100);
    QCOMPARE(edit->HistoryEntry(99), AnsiString("4999"));
  }

  void aFailingLineIsReportedAndThePasteGoesOn() {
    QStringList seen;
    edit->SetOnTextSent([&seen](TObject*, AnsiString& t, bool&) {
      // Recorded before the throw, so "bad" counts as seen although it never reaches the history.
      seen << ansi::ToQString(t);
      if (t == "bad")
        throw Exception("Refus\xE9.");
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("good\nbad\nlater\nrest"));
    key(Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(!edit->Pasting());
    QCOMPARE(reported, std::vector<AnsiString>{"Refus\xE9."});
    // The failing line was reported and is not typed in front of the next
    // one; every line after it is entered, and the rest stays to finish.
    QCOMPARE(seen, (QStringList{"good", "bad", "later"}));
    QCOMPARE(historyOf(*edit), (QStringList{"good", "later"}));
    QCOMPARE(edit->text(), QStringLiteral("rest"));
  }
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included here, after the definition it refers to.
LANTREL_TEST_MAIN(TestConsoleEdit)
#include "tst_consoleedit.moc"
