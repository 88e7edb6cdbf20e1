// The main window as a screen reader reaches it, through Qt's accessibility
// interfaces: the names and roles of its parts, the transcript's text read
// back by character, word, line and stored line with each line's colour, its
// caret and selection both ways, where its characters are, and the events
// that announce new lines and edits while accessibility is active.
#include "MainUnit.h"
#include "RichEditAccessible.h"
#include "RichEditSpeech.h"
#include "ScriptedPeer.h"
#include "TestMain.h"
#include "WindowDriver.h"

#include <QAccessible>
#include <QElapsedTimer>

#include <cmath>

struct TMainProbe {
  static void WriteLine(TMain& m, const AnsiString& text, TColor color) {
    m.WriteLine(text, color);
  }
};

namespace {

// What the update handler saw.
struct Announced {
  QAccessible::Event type;
  int position = -1;
  QString removed;
  QString inserted;
  QObject* object = nullptr;
  QString name; // of the object, as it was when announced
};
std::vector<Announced> announced;

void Record(QAccessibleEvent* event) {
  Announced a{event->type(), -1, {}, {}, event->object(), {}};
  if (auto* widget = qobject_cast<QWidget*>(event->object()))
    a.name = widget->accessibleName();
  switch (event->type()) {
  case QAccessible::TextInserted: {
    const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
    a.position = e->changePosition();
    a.inserted = e->textInserted();
    break;
  }
  case QAccessible::TextRemoved: {
    const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
    a.position = e->changePosition();
    a.removed = e->textRemoved();
    break;
  }
  case QAccessible::TextUpdated: {
    const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
    a.position = e->changePosition();
    a.removed = e->textRemoved();
    a.inserted = e->textInserted();
    break;
  }
  case QAccessible::TextCaretMoved:
    a.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
    break;
  default:
    break;
  }
  announced.push_back(a);
}

std::vector<Announced> ofType(QAccessible::Event type) {
  std::vector<Announced> out;
  for (const Announced& a : announced)
    if (a.type == type)
      out.push_back(a);
  return out;
}

// The inserted texts, joined, when each goes on where the one before ended;
// a gap shows as "<gap>".
QString joinedInserts(int from) {
  QString out;
  int next = from;
  for (const Announced& a : ofType(QAccessible::TextInserted)) {
    if (a.position != next)
      out += QStringLiteral("<gap>");
    out += a.inserted;
    next = a.position + static_cast<int>(a.inserted.size());
  }
  return out;
}

// A screen reader listening, as Qt tells its observers, with the events
// going to Record.
class Listening final {
public:
  Listening() {
    announced.clear();
    richedit::SetAnnounceSink(&Record);
    QAccessible::setActive(true);
  }
  ~Listening() {
    QAccessible::setActive(false);
    richedit::SetAnnounceSink(nullptr);
  }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
};

} // namespace

class TestAccessibility final : public QObject {
  Q_OBJECT

  testing::Window driver;
  std::unique_ptr<TMain>& form = driver.form;

  QAccessibleInterface* transcript() const {
    return QAccessible::queryAccessibleInterface(form->Sort);
  }
  QAccessibleTextInterface* text() const { return transcript()->textInterface(); }
  void write(const AnsiString& line, TColor color) { TMainProbe::WriteLine(*form, line, color); }
  // The window's transcript is read-only; edits are those of the view as it
  // is by default, editable.
  void makeEditable() { form->Sort->SetReadOnly(false); }

  // 0-20 "Port modifié en 6379", 21-26 "+PONG", 27-32 "a␁b<tab>c", 33-45 "GET greeting".
  void writeSample() {
    write("Port modifi\xE9 en 6379", clNotice);
    write("+PONG", clReceived);
    write("a\x01"
          "b\tc",
          clReceived);
    write("GET greeting", clSent);
  }
  static QString sampleText() {
    return QStringLiteral("Port modifi\u00e9 en 6379\n+PONG\na\u2401b\tc\nGET greeting");
  }

private Q_SLOTS:
  void initTestCase() { testing::CheckTestFont(); }
  void init() { driver.open(); }
  void cleanup() {
    form.reset();
    Main = nullptr;
  }

  // The transcript is a record: screen readers are told they cannot edit it.
  void theTranscriptReadsAsReadOnly() {
    const QAccessible::State state = transcript()->state();
    QVERIFY(state.readOnly);
    QVERIFY(!state.editable);
    QVERIFY(state.selectableText);
  }

  void partsHaveFrenchNames_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::newRow("window") << QStringLiteral("Main") << QStringLiteral("Lantrel v.1.0.0")
                            << int(QAccessible::Window);
    QTest::newRow("transcript") << QStringLiteral("Sort")
                                << QStringLiteral("Transcription de la session")
                                << int(QAccessible::EditableText);
    QTest::newRow("input line") << QStringLiteral("ToSend")
                                << QStringLiteral("Ligne \u00e0 envoyer")
                                << int(QAccessible::EditableText);
  }
  void partsHaveFrenchNames() {
    QFETCH(QString, part);
    QFETCH(QString, name);
    QFETCH(int, role);
    QWidget* widget = part == QLatin1String("Sort")     ? static_cast<QWidget*>(form->Sort)
                      : part == QLatin1String("ToSend") ? static_cast<QWidget*>(form->ToSend)
                                                        : static_cast<QWidget*>(form.get());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(face);
    QCOMPARE(face->text(QAccessible::Name), name);
    QCOMPARE(int(face->role()), role);
    QVERIFY(face->textInterface() || part == QLatin1String("Main"));
  }

  // What a server sent, read back through the interface as it arrived.
  void transcriptReadsBackWhatArrived() {
    ScriptedPeer peer;
    peer.script({peer::Send("hello world\r\ncaf\xE9 \x01 <b>x</b>\r\n")});
    form->EnterLine("PORT " + std::to_string(peer.port()));
    form->EnterLine("CONNECT " + peer.host());
    const QString expected = QStringLiteral("Port modifi\u00e9 en %1\nConnect\u00e9.\nhello world\n"
                                            "caf\u00e9 \u2401 <b>x</b>\n-- ligne vide --")
                                 .arg(peer.port());
    QTRY_COMPARE(text()->characterCount(), int(expected.size()));
    QCOMPARE(text()->text(0, text()->characterCount()), expected);
    QCOMPARE(transcript()->state().multiLine, 1u);
    QCOMPARE(transcript()->childCount(), 0);

    // The server's line, its colour over the line and its line break.
    const int hello = int(expected.indexOf(QStringLiteral("hello")));
    int start = -1;
    int end = -1;
    QCOMPARE(text()->attributes(hello + 3, &start, &end), QStringLiteral("color:rgb(0,0,176);"));
    QCOMPARE(start, hello);
    QCOMPARE(end, hello + 12);
    QCOMPARE(text()->attributes(0, &start, &end), QStringLiteral("color:rgb(255,0,0);"));
    form->Client->SetActive(false);
  }

  void textByBoundary_data() {
    QTest::addColumn<QString>("which"); // at, before, after
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    const QString at = QStringLiteral("at");
    const QString before = QStringLiteral("before");
    const QString after = QStringLiteral("after");
    const int ch = QAccessible::CharBoundary;
    const int word = QAccessible::WordBoundary;
    const int line = QAccessible::LineBoundary;
    const int para = QAccessible::ParagraphBoundary;
    const int all = QAccessible::NoBoundary;
    QTest::newRow("first character") << at << 0 << ch << QStringLiteral("P") << 0 << 1;
    QTest::newRow("é") << at << 11 << ch << QStringLiteral("\u00e9") << 11 << 12;
    QTest::newRow("control byte as its picture")
        << at << 28 << ch << QStringLiteral("\u2401") << 28 << 29;
    QTest::newRow("tab") << at << 30 << ch << QStringLiteral("\t") << 30 << 31;
    QTest::newRow("line break") << at << 20 << ch << QStringLiteral("\n") << 20 << 21;
    QTest::newRow("character at the end") << at << 45 << ch << QString() << 45 << 45;
    QTest::newRow("character before the start") << before << 0 << ch << QString() << 0 << 0;
    QTest::newRow("character after") << after << 11 << ch << QStringLiteral(" ") << 12 << 13;
    QTest::newRow("word with é") << at << 6 << word << QStringLiteral("modifi\u00e9") << 5 << 12;
    QTest::newRow("a space alone") << at << 4 << word << QStringLiteral(" ") << 4 << 5;
    QTest::newRow("a line break alone") << at << 20 << word << QStringLiteral("\n") << 20 << 21;
    QTest::newRow("word after a sign") << at << 23 << word << QStringLiteral("PONG") << 22 << 26;
    QTest::newRow("word before") << before << 6 << word << QStringLiteral(" ") << 4 << 5;
    QTest::newRow("word after") << after << 6 << word << QStringLiteral(" ") << 12 << 13;
    QTest::newRow("word after the space")
        << after << 12 << word << QStringLiteral("en") << 13 << 15;
    QTest::newRow("line with its break")
        << at << 23 << line << QStringLiteral("+PONG\n") << 21 << 27;
    QTest::newRow("last line") << at << 40 << line << QStringLiteral("GET greeting") << 33 << 45;
    QTest::newRow("line at the very end")
        << at << 45 << line << QStringLiteral("GET greeting") << 33 << 45;
    QTest::newRow("line before") << before << 23 << line
                                 << QStringLiteral("Port modifi\u00e9 en 6379\n") << 0 << 21;
    QTest::newRow("line after") << after << 23 << line << QStringLiteral("a\u2401b\tc\n") << 27
                                << 33;
    QTest::newRow("no line after the last") << after << 40 << line << QString() << 45 << 45;
    QTest::newRow("stored line") << at << 0 << para << QStringLiteral("Port modifi\u00e9 en 6379\n")
                                 << 0 << 21;
    QTest::newRow("everything") << at << 3 << all << sampleText() << 0 << 45;
  }
  void textByBoundary() {
    QFETCH(QString, which);
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(QString, expected);
    QFETCH(int, start);
    QFETCH(int, end);
    writeSample();
    QCOMPARE(text()->characterCount(), 45);
    QCOMPARE(text()->text(0, 45), sampleText());
    const auto type = static_cast<QAccessible::TextBoundaryType>(boundary);
    int s = -1;
    int e = -1;
    const QString got = which == QLatin1String("at") ? text()->textAtOffset(offset, type, &s, &e)
                        : which == QLatin1String("before")
                            ? text()->textBeforeOffset(offset, type, &s, &e)
                            : text()->textAfterOffset(offset, type, &s, &e);
    QCOMPARE(got, expected);
    QCOMPARE(s, start);
    QCOMPARE(e, end);
  }

  // Walking word by word and line by line from the start reaches the end
  // and covers every character once.
  void walkingCoversTheText_data() {
    QTest::addColumn<int>("boundary");
    QTest::newRow("characters") << int(QAccessible::CharBoundary);
    QTest::newRow("words") << int(QAccessible::WordBoundary);
    QTest::newRow("lines") << int(QAccessible::LineBoundary);
    QTest::newRow("stored lines") << int(QAccessible::ParagraphBoundary);
  }
  void walkingCoversTheText() {
    QFETCH(int, boundary);
    writeSample();
    // A line long enough to wrap over several rows.
    AnsiString longLine;
    for (int i = 0; i < 80; ++i)
      longLine += "word" + std::to_string(i) + ' ';
    write(longLine, clReceived);
    QVERIFY(form->Sort->Lines().Count() > 6);
    const auto type = static_cast<QAccessible::TextBoundaryType>(boundary);
    QString walked;
    int s = -1;
    int e = -1;
    walked += text()->textAtOffset(0, type, &s, &e);
    QCOMPARE(s, 0);
    int pieces = 1;
    while (e < text()->characterCount()) {
      const int previousEnd = e;
      walked += text()->textAfterOffset(s, type, &s, &e);
      QCOMPARE(s, previousEnd);
      QVERIFY(e > s);
      QVERIFY(++pieces < 100000);
    }
    QCOMPARE(walked, text()->text(0, text()->characterCount()));
  }

  // A line as shown is one row: its first character and its last share a
  // row on screen, and the next row starts right after it.
  void lineBoundaryIsARowOnScreen() {
    AnsiString longLine;
    for (int i = 0; i < 80; ++i)
      longLine += "word" + std::to_string(i) + ' ';
    write(longLine, clReceived);
    int s = -1;
    int e = -1;
    text()->textAtOffset(0, QAccessible::LineBoundary, &s, &e);
    QCOMPARE(s, 0);
    QVERIFY(e > 0 && e < int(longLine.size()));
    QCOMPARE(text()->characterRect(e - 1).y(), text()->characterRect(0).y());
    QCOMPARE(text()->characterRect(e).y(), text()->characterRect(0).y() + TRichEdit::RowHeight);
  }

  void attributesAreTheLinesColours_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::newRow("notice") << 3 << QStringLiteral("color:rgb(255,0,0);") << 0 << 21;
    QTest::newRow("its line break") << 20 << QStringLiteral("color:rgb(255,0,0);") << 0 << 21;
    QTest::newRow("server") << 28 << QStringLiteral("color:rgb(0,0,176);") << 27 << 33;
    QTest::newRow("typed") << 45 << QStringLiteral("color:rgb(0,176,0);") << 33 << 45;
  }
  void attributesAreTheLinesColours() {
    QFETCH(int, offset);
    QFETCH(QString, attributes);
    QFETCH(int, start);
    QFETCH(int, end);
    writeSample();
    int s = -1;
    int e = -1;
    QCOMPARE(text()->attributes(offset, &s, &e), attributes);
    QCOMPARE(s, start);
    QCOMPARE(e, end);
  }

  // The caret and the selection are the view's, read and set both ways.
  void caretAndSelectionBothWays() {
    writeSample();
    form->Sort->SetSelStart(3);
    QCOMPARE(text()->cursorPosition(), 3);
    QCOMPARE(text()->selectionCount(), 0);

    text()->setSelection(0, 22, 26);
    QCOMPARE(form->Sort->SelStart(), 22);
    QCOMPARE(form->Sort->SelLength(), 4);
    QCOMPARE(form->Sort->SelText(), AnsiString("PONG"));
    QCOMPARE(text()->selectionCount(), 1);
    int s = -1;
    int e = -1;
    text()->selection(0, &s, &e);
    QCOMPARE(s, 22);
    QCOMPARE(e, 26);

    text()->removeSelection(0);
    QCOMPARE(text()->selectionCount(), 0);
    text()->setCursorPosition(11);
    QCOMPARE(form->Sort->SelStart(), 11);
    QCOMPARE(form->Sort->SelLength(), 0);
    QCOMPARE(text()->cursorPosition(), 11);
  }

  // Offsets are characters as shown under either encoding, mapped to and
  // from the view's byte positions. The line holds é, € (each one UTF-8
  // sequence), a byte of no sequence (0x80), a sequence cut short (E2 82), a
  // wide character and one past U+FFFF, then a second line.
  void offsetsFollowTheEncoding_data() {
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("character");
    QTest::addColumn<int>("bytePos");
    QTest::newRow("utf8 é") << true << 3 << QStringLiteral("\u00e9") << 3;
    QTest::newRow("utf8 €") << true << 5 << QStringLiteral("\u20ac") << 6;
    QTest::newRow("utf8 invalid byte") << true << 7 << QStringLiteral("\u20ac") << 10;
    QTest::newRow("utf8 cut sequence, first") << true << 9 << QStringLiteral("\u00e2") << 12;
    QTest::newRow("utf8 cut sequence, second") << true << 10 << QStringLiteral("\u201a") << 13;
    QTest::newRow("utf8 wide") << true << 12 << QStringLiteral("\u4e2d") << 15;
    QTest::newRow("utf8 past U+FFFF") << true << 13 << QString::fromUcs4(U"\U0001F600", 1) << 18;
    QTest::newRow("utf8 next line") << true << 16 << QStringLiteral("o") << 24;
    QTest::newRow("1252 é's first byte") << false << 3 << QStringLiteral("\u00c3") << 3;
    QTest::newRow("1252 é's second byte") << false << 4 << QStringLiteral("\u00a9") << 4;
    QTest::newRow("1252 €'s first byte") << false << 6 << QStringLiteral("\u00e2") << 6;
    QTest::newRow("1252 0x80") << false << 10 << QStringLiteral("\u20ac") << 10;
    QTest::newRow("1252 wide's first byte") << false << 15 << QStringLiteral("\u00e4") << 15;
    QTest::newRow("1252 next line") << false << 24 << QStringLiteral("o") << 24;
  }
  void offsetsFollowTheEncoding() {
    QFETCH(bool, utf8);
    QFETCH(int, offset);
    QFETCH(QString, character);
    QFETCH(int, bytePos);
    write("caf\xC3\xA9 \xE2\x82\xAC \x80 \xE2\x82 \xE4\xB8\xAD\xF0\x9F\x98\x80!", clReceived);
    write("ok", clReceived);
    form->Sort->SetEncoding(utf8 ? teUtf8 : teWindows1252);
    const QString all = utf8 ? QString::fromUtf8("caf\u00e9 \u20ac \u20ac \u00e2\u201a "
                                                 "\u4e2d\U0001F600!\nok")
                             : QString::fromUtf8("caf\u00c3\u00a9 \u00e2\u201a\u00ac \u20ac "
                                                 "\u00e2\u201a \u00e4\u00b8\u00ad\u00f0\u0178"
                                                 "\u02dc\u20ac!\nok");
    const int count = utf8 ? 18 : 26;
    const int firstLineEnd = utf8 ? 16 : 24; // with its break
    QCOMPARE(text()->characterCount(), count);
    QCOMPARE(text()->text(0, count), all);
    QCOMPARE(text()->text(offset, offset + 1), character);
    QCOMPARE(text()->text(offset, count), all.right(all.size() - all.indexOf(character, offset)));

    int s = -1;
    int e = -1;
    QCOMPARE(text()->textAtOffset(offset, QAccessible::CharBoundary, &s, &e), character);
    QCOMPARE(s, offset);
    QCOMPARE(e, offset + 1);
    QCOMPARE(text()->textAfterOffset(offset - 1, QAccessible::CharBoundary, &s, &e), character);
    QCOMPARE(s, offset);
    QCOMPARE(text()->textBeforeOffset(offset + 1, QAccessible::CharBoundary, &s, &e), character);
    QCOMPARE(s, offset);
    const QString line = text()->textAtOffset(offset, QAccessible::LineBoundary, &s, &e);
    QCOMPARE(line, offset < firstLineEnd ? all.left(all.indexOf(u'\n') + 1) : QStringLiteral("ok"));
    QCOMPARE(s, offset < firstLineEnd ? 0 : firstLineEnd);
    QCOMPARE(e, offset < firstLineEnd ? firstLineEnd : count);
    text()->attributes(offset, &s, &e);
    QCOMPARE(s, offset < firstLineEnd ? 0 : firstLineEnd);
    QCOMPARE(e, offset < firstLineEnd ? firstLineEnd : count);

    // The caret and the selection, both ways.
    text()->setCursorPosition(offset);
    QCOMPARE(form->Sort->SelStart(), bytePos);
    QCOMPARE(form->Sort->SelLength(), 0);
    form->Sort->SetSelStart(0);
    form->Sort->SetSelStart(bytePos);
    QCOMPARE(text()->cursorPosition(), offset);
    text()->setSelection(0, offset, count);
    QCOMPARE(form->Sort->SelStart(), bytePos);
    QCOMPARE(form->Sort->SelLength(), 26 - bytePos);
    text()->selection(0, &s, &e);
    QCOMPARE(s, offset);
    QCOMPARE(e, count);

    // Where the character is on screen, and back.
    const QRect r = text()->characterRect(offset);
    QVERIFY(r.width() > 0);
    QCOMPARE(text()->offsetAtPoint(r.center()), offset);
    if (character == QStringLiteral("\u4e2d"))
      // Two cells, as wide as the font makes them, which need not be whole pixels.
      QVERIFY2(std::abs(r.width() - 2 * testing::CellWidth(*form->Sort)) < 1,
               qPrintable(QString::number(r.width())));
  }

  // New lines are announced where they stand and as they show in UTF-8.
  void newLinesAreAnnouncedAsShown() {
    form->Sort->SetEncoding(teUtf8);
    write("caf\xC3\xA9", clNotice);
    Listening listening;
    write("\xE2\x82\xAC \x80 \xE4\xB8\xAD", clReceived);
    QTRY_COMPARE(joinedInserts(4), QStringLiteral("\n\u20ac \u20ac \u4e2d"));
    QCOMPARE(text()->text(4, text()->characterCount()), joinedInserts(4));
  }

  // Erasing and typing after a character of several bytes is announced at
  // its offset as shown, and erases it whole.
  void editsAreAnnouncedAsShown() {
    makeEditable();
    form->Sort->SetEncoding(teUtf8);
    write("caf\xC3\xA9!", clReceived);
    form->Sort->setFocus();
    QTRY_VERIFY(form->Sort->hasFocus());
    form->Sort->SetSelStart(5); // after é
    Listening listening;
    QTest::keyClick(form->Sort, Qt::Key_Backspace);
    QCOMPARE(ofType(QAccessible::TextRemoved).size(), std::size_t(1));
    QCOMPARE(ofType(QAccessible::TextRemoved)[0].position, 3);
    QCOMPARE(ofType(QAccessible::TextRemoved)[0].removed, QStringLiteral("\u00e9"));
    QCOMPARE(text()->text(0, text()->characterCount()), QStringLiteral("caf!"));
    write("\xE4\xB8\xAD\xC3\xA9x", clReceived);
    QTRY_COMPARE(joinedInserts(4), QStringLiteral("\n\u4e2d\u00e9x"));
    form->Sort->SetSelStart(10); // after 中é, 5 characters and 10 bytes in
    QCoreApplication::processEvents();
    announced.clear();
    QTest::keyClicks(form->Sort, QStringLiteral("Z"));
    QCOMPARE(ofType(QAccessible::TextInserted).size(), std::size_t(1));
    QCOMPARE(ofType(QAccessible::TextInserted)[0].position, 7);
    QCOMPARE(ofType(QAccessible::TextInserted)[0].inserted, QStringLiteral("Z"));
    QTRY_VERIFY(!ofType(QAccessible::TextCaretMoved).empty());
    QCOMPARE(ofType(QAccessible::TextCaretMoved).back().position, 8);
    QCOMPARE(text()->cursorPosition(), 8);
    int s = -1;
    int e = -1;
    QCOMPARE(text()->textAtOffset(6, QAccessible::WordBoundary, &s, &e),
             QStringLiteral("\u4e2d\u00e9Zx"));
    QCOMPARE(s, 5);
    QCOMPARE(e, 9);
  }

  // What the speaker said, in order.
  QStringList spoken() const {
    QStringList out;
    for (const Announced& a : ofType(QAccessible::ObjectShow))
      if (a.object && a.object == form->Sort->SpokenNotice())
        out << a.name;
    return out;
  }
  void focusInputLine() {
    QApplication::setActiveWindow(form.get());
    form->ToSend->setFocus();
    QTRY_VERIFY(form->ToSend->hasFocus());
  }

  // With the focus in the input line, each new line is spoken as a
  // notification, which the screen reader reads without its role's name;
  // the echo of a typed line is not (it was spoken as it was typed), and the
  // focus stays where it is.
  void newLinesAreSpokenWhereverTheFocusIs_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<uint>("color");
    QTest::addColumn<bool>("said");
    QTest::newRow("the server's") << QStringLiteral("+PONG") << uint(clReceived) << true;
    QTest::newRow("a notice") << QStringLiteral("D\u00e9connect\u00e9.") << uint(clNotice) << true;
    QTest::newRow("the help") << QStringLiteral("Entrez PORT") << uint(clHelp) << true;
    QTest::newRow("a control byte, as shown")
        << QStringLiteral("a\u2401b") << uint(clReceived) << true;
    QTest::newRow("the echo of what was typed") << QStringLiteral("PING") << uint(clSent) << false;
  }
  void newLinesAreSpokenWhereverTheFocusIs() {
    QFETCH(QString, line);
    QFETCH(uint, color);
    QFETCH(bool, said);
    focusInputLine();
    Listening listening;
    QString written = line;
    written.replace(QChar(0x2401), QChar(1));
    write(ansi::FromQString(written), color);
    write("after", clReceived); // said in any case, after the line or alone
    QTRY_VERIFY(!spoken().isEmpty());
    QTRY_VERIFY(spoken().join(u'\n').endsWith(QStringLiteral("after")));
    QCOMPARE(spoken().join(u'\n').contains(line), said);
    QVERIFY(form->ToSend->hasFocus());
    QAccessibleInterface* notice =
        QAccessible::queryAccessibleInterface(form->Sort->SpokenNotice());
    QVERIFY(notice);
    QCOMPARE(notice->role(), QAccessible::Notification);
    QVERIFY(notice->parent());
    QCOMPARE(notice->parent()->role(), QAccessible::StatusBar);
  }

  // A line typed and sent while not connected: its echo is not spoken, the
  // notice that follows it is.
  void aTypedLineIsNotSpokenTwice() {
    focusInputLine();
    Listening listening;
    driver.typeLine(QStringLiteral("bonjour"));
    QTRY_VERIFY(!spoken().isEmpty());
    QCOMPARE(spoken(), QStringList{QStringLiteral(
                           "Non connect\u00e9 : rien n'a \u00e9t\u00e9 envoy\u00e9.")});
  }

  // A line as long as the help is said whole; a flood's long line only so far.
  void longLinesAreSaidUpToALength() {
    focusInputLine();
    Listening listening;
    const AnsiString help(600, 'h');
    write(help, clHelp);
    QTRY_COMPARE(spoken(), QStringList{QString::fromLatin1(help)});
    announced.clear();
    write(AnsiString(10000, 'x'), clReceived);
    QTRY_VERIFY(!spoken().isEmpty());
    QCOMPARE(spoken().constLast(), QString(richedit::Speaker::MaxLength, u'x'));
  }

  // Under a flood, a few announcements a second at most, each of the newest
  // few lines, the very last line last.
  void aFloodIsSpokenAFewTimesASecond() {
    focusInputLine();
    Listening listening;
    QElapsedTimer clock;
    clock.start();
    const int lines = 3000;
    for (int i = 0; i < lines; ++i) {
      write("flot " + std::to_string(i), clReceived);
      if (i % 100 == 0)
        QTest::qWait(20);
    }
    QTRY_VERIFY(!spoken().isEmpty() &&
                spoken().constLast().endsWith(QStringLiteral("flot %1").arg(lines - 1)));
    const qint64 elapsed = clock.elapsed();
    const auto gap = std::chrono::milliseconds(richedit::Speaker::Gap).count();
    QVERIFY2(spoken().size() <= elapsed / gap + 2,
             qPrintable(QStringLiteral("%1 in %2 ms").arg(spoken().size()).arg(elapsed)));
    for (const QString& said : spoken())
      QVERIFY(said.count(u'\n') < int(richedit::Speaker::MaxLines));
    QCOMPARE(spoken().constLast().split(u'\n').size(), int(richedit::Speaker::MaxLines));
  }

  // Where a character is and which character is at a point agree.
  void characterPlacesRoundTrip() {
    writeSample();
    for (const int offset : {0, 11, 21, 28, 31, 40}) {
      const QRect r = text()->characterRect(offset);
      QVERIFY(r.width() > 0 && r.height() == TRichEdit::RowHeight);
      QCOMPARE(text()->offsetAtPoint(r.center()), offset);
    }
    QCOMPARE(text()->offsetAtPoint(form->Sort->mapToGlobal(QPoint(-5, -5))), -1);
  }

  // New lines are announced as inserted text, at the end, in order, once the
  // loop turns; a burst comes in few announcements, none longer than 64 K.
  void newLinesAreAnnounced() {
    write("first", clNotice);
    Listening listening;
    write("second", clReceived);
    write("caf\xE9 \x01", clReceived);
    QTRY_COMPARE(joinedInserts(5), QStringLiteral("\nsecond\ncaf\u00e9 \u2401"));
    QCOMPARE(ofType(QAccessible::TextInserted).size(), std::size_t(1));
    QCOMPARE(text()->text(5, text()->characterCount()), joinedInserts(5));

    announced.clear();
    const int before = text()->characterCount();
    const AnsiString line(77, 'x');
    for (int i = 0; i < 3000; ++i)
      write(line, clReceived);
    QTRY_COMPARE(joinedInserts(before).size(), qsizetype(3000 * 78));
    QCOMPARE(joinedInserts(before), text()->text(before, text()->characterCount()));
    const auto inserts = ofType(QAccessible::TextInserted);
    QVERIFY(inserts.size() >= 4);
    QVERIFY(inserts.size() < 10);
    for (const Announced& a : inserts)
      QVERIFY(a.inserted.size() <= 64 * 1024);
  }

  // With no recorder, announcements go to Qt's accessibility (which drops
  // them here, with no screen reader attached) and the view carries on.
  void announcementsReachQt() {
    makeEditable();
    writeSample();
    form->Sort->setFocus();
    QTRY_VERIFY(form->Sort->hasFocus());
    form->Sort->SetSelStart(3);
    QAccessible::setActive(true);
    QTest::keyClicks(form->Sort, QStringLiteral("Z"));
    QCOMPARE(text()->text(0, 5), QStringLiteral("PorZt"));
    QTest::keyClick(form->Sort, Qt::Key_Backspace);
    write("after", clReceived);
    QCoreApplication::processEvents();
    QAccessible::setActive(false);
    QCOMPARE(text()->text(0, 5), QStringLiteral("Port "));
    QVERIFY(text()->text(0, text()->characterCount()).endsWith(QStringLiteral("\nafter")));
  }

  // Typing into the transcript and erasing are announced where they happen.
  void editsAreAnnounced() {
    makeEditable();
    writeSample();
    form->Sort->setFocus();
    QTRY_VERIFY(form->Sort->hasFocus());
    form->Sort->SetSelStart(3);
    Listening listening;
    QTest::keyClicks(form->Sort, QStringLiteral("Z"));
    QCOMPARE(ofType(QAccessible::TextInserted).size(), std::size_t(1));
    QCOMPARE(ofType(QAccessible::TextInserted)[0].position, 3);
    QCOMPARE(ofType(QAccessible::TextInserted)[0].inserted, QStringLiteral("Z"));
    QTRY_VERIFY(!ofType(QAccessible::TextCaretMoved).empty());
    QCOMPARE(ofType(QAccessible::TextCaretMoved).back().position, 4);

    QTest::keyClick(form->Sort, Qt::Key_Backspace);
    QCOMPARE(ofType(QAccessible::TextRemoved).size(), std::size_t(1));
    QCOMPARE(ofType(QAccessible::TextRemoved)[0].position, 3);
    QCOMPARE(ofType(QAccessible::TextRemoved)[0].removed, QStringLiteral("Z"));

    text()->setSelection(0, 22, 26);
    QTest::keyClicks(form->Sort, QStringLiteral("q"));
    QCOMPARE(ofType(QAccessible::TextUpdated).size(), std::size_t(1));
    QCOMPARE(ofType(QAccessible::TextUpdated)[0].removed, QStringLiteral("PONG"));
    QCOMPARE(ofType(QAccessible::TextUpdated)[0].inserted, QStringLiteral("q"));
    QCOMPARE(text()->text(21, 24), QStringLiteral("+q\n"));
  }
};

LANTREL_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
