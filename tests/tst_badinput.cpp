// Hostile bytes from the server through the real receive path (a scripted
// loopback peer, the real window): every byte value, markup and terminal
// escapes, reads far larger than any line, floods of line breaks, and a
// server that talks while the user types. Whatever arrives is shown as the
// receiving rule says, as plain characters, and the writer keeps following.
#include "WindowDriver.h"
#include "WordUnit.h"

using namespace testing;

class TestBadInput final : public QObject {
  Q_OBJECT

  Window w;
  std::vector<AnsiString> reported;

  // Sends bytes, then a marker line, and waits until the marker shows: by
  // then every read of the bytes has been written. Returns what they showed.
  Lines receive(ScriptedPeer& peer, const AnsiString& bytes) {
    const std::size_t from = w.size();
    peer.perform({peer::Send(bytes), peer::Send("\rEND-MARK\r")});
    if (!QTest::qWaitFor([this] { return w.last() == Line{"END-MARK", clReceived}; }, 120000))
      return {{"(the marker never came)", clNotice}};
    Lines got = w.linesFrom(from);
    got.pop_back();
    return got;
  }

private Q_SLOTS:
  void initTestCase() {
    Application->SetErrorReport([this](const AnsiString& m) { reported.push_back(m); });
  }
  void init() {
    reported.clear();
    w.open();
  }
  void cleanup() {
    w.close();
    QVERIFY2(reported.empty(), reported.empty() ? "" : reported.front().c_str());
    QCOMPARE(Separator, ' ');
  }

  void oneRead_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::newRow("every byte value") << QByteArray::fromStdString(allBytes());
    QTest::newRow("every byte value, backwards") << [] {
      QByteArray b = QByteArray::fromStdString(allBytes());
      std::reverse(b.begin(), b.end());
      return b;
    }();
    QTest::newRow("NUL inside a line") << QByteArray("abc\0def\0\r\n\0\r\n", 13);
    QTest::newRow("markup") << QByteArray("<b>bold</b> &amp; &lt; <script>alert(1)</script>\r\n"
                                          "<img src=x onerror=y> <a href=\"z\">link</a>\r\n");
    QTest::newRow("terminal escapes")
        << QByteArray("\x1B[31mred\x1B[0m \x1B]0;title\x07 \x1B[2J\x1B[H \x9B"
                      "1m \x08\x08\x7F bell\x07\r\n");
  }

  void oneRead() {
    QFETCH(QByteArray, chunk);
    ScriptedPeer peer;
    w.connectTo(peer);
    const std::size_t from = w.size();
    const AnsiString bytes = chunk.toStdString();
    const Lines expected = ShownForRead(bytes);
    peer.perform({peer::Send(bytes)});
    QTRY_COMPARE(w.linesFrom(from), expected);
    // Shown as characters: the view's text is the lines as they came, and a
    // copy's HTML holds them escaped, never as markup of its own.
    QTest::keyClick(w.form->Sort, Qt::Key_A, Qt::ControlModifier);
    AnsiString text;
    AnsiString copied;
    for (std::size_t i = 0; i < w.size(); ++i) {
      text += (i == 0 ? "" : "\r\n") + w.form->Sort->StoredLine(static_cast<int>(i));
      copied += (i == 0 ? "" : "\n") + w.form->Sort->StoredLine(static_cast<int>(i));
    }
    QCOMPARE(w.form->Sort->Text(), text);
    QCOMPARE(w.form->Sort->SelText(), copied);
    const QString html = QString::fromStdString(w.form->Sort->SelectionHtml());
    QVERIFY(!html.contains(QStringLiteral("<script")));
    QVERIFY(!html.contains(QStringLiteral("<b>bold")));
    QVERIFY(!html.contains(QStringLiteral("<img")));
  }

  void fiftyMegabytesWithoutALineBreak() {
    ScriptedPeer peer;
    w.connectTo(peer);
    AnsiString bytes(50u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<char>((i * 7 + i / 4093) & 0xFF);
      bytes[i] = b == '\r' || b == '\n' ? 'x' : b;
    }
    const Lines got = receive(peer, bytes);
    // However many reads it took, each showed as one line, in order.
    AnsiString shown;
    shown.reserve(bytes.size());
    for (const Line& l : got) {
      QCOMPARE(l.color, clReceived);
      shown += l.text;
    }
    QCOMPARE(shown.size(), bytes.size());
    QVERIFY(shown == bytes);
    QVERIFY(w.rows() > w.page());
    QVERIFY(w.showsEnd());
  }

  void floodsOfLineBreaks_data() {
    QTest::addColumn<char>("byte");
    QTest::newRow("a million CRs") << '\r';
    QTest::newRow("a million LFs") << '\n';
  }

  void floodsOfLineBreaks() {
    QFETCH(char, byte);
    ScriptedPeer peer;
    w.connectTo(peer);
    const Lines got = receive(peer, AnsiString(1'000'000, byte));
    // CRs in a row are one break and show nothing; a read of LFs alone
    // shows one empty line, however many it held.
    for (const Line& l : got)
      QCOMPARE(l, (Line{EmptyLine, clReceived}));
    if (byte == '\r')
      QCOMPARE(got.size(), std::size_t{0});
    QVERIFY(w.showsEnd());
  }

  void serverTalksWhileTheUserTypes() {
    ScriptedPeer peer;
    w.connectTo(peer);
    testing::typeText(w.form->ToSend, QStringLiteral("hello world"));
    QTest::keyClick(w.form->ToSend, Qt::Key_Left);
    QTest::keyClick(w.form->ToSend, Qt::Key_Left);
    QTest::keyClick(w.form->ToSend, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(w.form->ToSend->cursorPosition(), 8);
    QWidget* const focus = QApplication::focusWidget();
    AnsiString talk;
    for (int i = 0; i < 2000; ++i)
      talk += "news " + std::to_string(i) + "\r\n";
    const Lines got = receive(peer, talk);
    QVERIFY(got.size() >= 2000);
    QVERIFY(w.showsEnd());
    // The input line, its caret and its selection are as the user left them.
    QCOMPARE(w.form->ToSend->Text(), AnsiString("hello world"));
    QCOMPARE(w.form->ToSend->cursorPosition(), 8);
    QCOMPARE(w.form->ToSend->selectedText(), QStringLiteral("r"));
    QCOMPARE(QApplication::focusWidget(), focus);
    testing::typeText(w.form->ToSend, QStringLiteral("0"));
    QTest::keyClick(w.form->ToSend, Qt::Key_Return);
    QTRY_COMPARE(peer.received(), std::string("hello wo0ld\r\n"));
  }
};

LANTREL_TEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
