// A whole session of the real window over loopback, as a hostile server, a
// busy user and a full transcript make it: the server sends bytes in pieces
// the window reads as they come, lines are typed meanwhile, the transcript
// fills up (a limit of one chunk, or none, as the input says) and is cleared,
// and the connection ends anywhere in the stream: a reset once everything
// sent was acknowledged, a reset at once, an orderly close, or the end of the
// server's sending side. Slices end after every few lines, so that lines of
// a read still wait to be shown when the end comes. The input is a byte that
// picks the limit, then a list of records, each a byte op and what it takes:
//   op % 5 == 0, n: the server sends n + 1 bytes (the next ones);
//   op % 5 == 1, n: a line of n % 24 + 1 letters is typed and entered;
//   op % 5 == 2:    the transcript is cleared from its menu;
//   op % 5 == 3:    the loop turns until the window has read what was sent;
//   op % 5 == 4, w: the connection ends the way w % 4 says, and a new one
//                   is opened.
// Every input ends with a reset after everything was acknowledged.
//
// When a connection ends, its transcript must hold, from its "Connecté.":
// every byte the server sent (CR and LF aside), in order, in the received
// colour, up to the end (a prefix of them for a reset at once, which may
// throw away what was still on its way); every typed line in green, in the
// order typed; the transcript-full notice wherever reading stopped; and the
// end's notice once, after the last received line: "Erreur client n°104"
// for a reset (the component still active until DISC writes "Déconnecté."),
// "Déconnecté." for a close. The server must have received every typed line,
// in order (a prefix of them when it reset).
#include "WindowDriver.h"
#include "WordUnit.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The window's private slices, made short.
struct TMainProbe {
  static void ShortSlices(TMain& m) {
    m.FSliceTime = {};
    m.FReceived.SetBatchLines(4);
  }
};

using namespace testing;

namespace {

TApplication* app = nullptr;
ScriptedPeer* server = nullptr;
TMain* form = nullptr;

const AnsiString TranscriptFull = "Transcription pleine : plus rien ne sera lu.";

void Dump();

void Expect(bool holds, const char* what) {
  if (holds)
    return;
  std::fprintf(stderr, "fuzz_session: %s\n", what);
  Dump();
  std::abort();
}

template <typename Done> void WaitFor(Done done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    Expect(std::chrono::steady_clock::now() < deadline, what);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void Type(const QString& line) {
  QTest::keyClicks(form->ToSend, line);
  QTest::keyClick(form->ToSend, Qt::Key_Return);
}

// One connection as the test sees it: what the server sent and what was
// typed, and the lines of the transcript that clearing took away.
struct Session {
  std::size_t from = 0; // where its lines start in the transcript
  Lines earlier;        // its lines that a clearing took away
  AnsiString sent;      // the server's bytes, CR and LF left out
  std::string typed;    // the typed lines with their CR LF
  Lines echoes;
  std::size_t receivedFrom = 0; // where its bytes start in what the server received
} session;

Lines Harvest() {
  Lines all = session.earlier;
  const Lines now = LinesOf(*form, session.from);
  all.insert(all.end(), now.begin(), now.end());
  return all;
}

bool ShowsFull() {
  const Lines now = LinesOf(*form, session.from);
  return std::count(now.begin(), now.end(), Line{TranscriptFull, clNotice}) > 0;
}

void ClearTranscript() {
  const Lines now = LinesOf(*form, session.from);
  session.earlier.insert(session.earlier.end(), now.begin(), now.end());
  form->Sort->Clear();
  session.from = 0;
  form->SortCleared(form->Sort);
}

// The session's lines, for the report of a failure.
void Dump() {
  for (const Line& l : Harvest())
    std::fprintf(stderr, "  [%06x] %s\n", static_cast<unsigned>(l.color),
                 l.text.substr(0, 100).c_str());
}

void Connect() {
  session = Session{};
  session.from = static_cast<std::size_t>(form->Sort->StoredLineCount());
  session.receivedFrom = server->receivedSize();
  const int accepted = server->accepted();
  Type(QStringLiteral("CONNECT 127.0.0.1"));
  WaitFor([accepted] { return form->Client->Active() && server->accepted() > accepted; },
          "connected");
}

// The lines received since the connection opened, joined, CR and LF aside
// as the receiving rule takes them out.
AnsiString Received(const Lines& lines) {
  AnsiString joined;
  for (const Line& l : lines)
    if (l.color == clReceived && l.text != EmptyLine)
      joined += l.text;
  return joined;
}

// Waits for the end's notice, clearing the transcript whenever it is full
// so that reading goes on.
void WaitForEnd(const Line& notice) {
  WaitFor(
      [&notice] {
        if (ShowsFull())
          ClearTranscript();
        const Lines all = Harvest();
        return std::find(all.begin(), all.end(), notice) != all.end();
      },
      "the end is told");
  for (int i = 0; i < 3; ++i)
    QCoreApplication::processEvents();
}

void Check(bool reset, bool everything) {
  const Line notice = reset ? Line{ClientErrorText(104), clNotice} : Line{Disconnected, clNotice};
  WaitForEnd(notice);
  Lines all = Harvest();
  Expect(!all.empty() && all.front() == Line{Connected, clNotice}, "the session starts connected");
  Expect(all.back() == notice, "the end's notice comes last");
  Expect(std::count(all.begin(), all.end(), notice) == 1, "the end is told once");
  Lines echoes;
  for (std::size_t i = 1; i + 1 < all.size(); ++i) {
    const Line& l = all[i];
    if (l.color == clSent)
      echoes.push_back(l);
    else if (l.color != clReceived)
      Expect(l == Line{TranscriptFull, clNotice}, "no other notice");
  }
  Expect(echoes == session.echoes, "every typed line is echoed, in order");
  const AnsiString shown = Received(all);
  if (everything)
    Expect(shown == session.sent, "every byte sent before the end is shown, in order");
  else
    Expect(session.sent.compare(0, shown.size(), shown) == 0 && shown.size() <= session.sent.size(),
           "what is shown is what was sent, in order");
  const std::string got = server->received().substr(session.receivedFrom);
  Expect(got.size() <= session.typed.size() && session.typed.compare(0, got.size(), got) == 0,
         "the server got the typed lines, in order");
  if (reset) {
    Expect(form->Client->Active(), "a reset leaves the component active");
    Type(QStringLiteral("DISC"));
    Expect(LinesOf(*form).back() == Line{Disconnected, clNotice}, "DISC closes it");
  }
  Expect(!form->Client->Active(), "the connection is over");
  Expect(Separator == ' ', "the separator is a space again");
}

void End(std::uint8_t how) {
  switch (how % 4) {
  case 0:
    server->perform({peer::WaitDelivered(), peer::Reset()});
    Check(true, true);
    break;
  case 1:
    server->perform({peer::Reset()});
    Check(true, false);
    break;
  case 2:
    server->perform({peer::WaitDelivered(), peer::Close()});
    Check(false, true);
    break;
  case 3:
    // The server's end of sending: the window ends the connection.
    server->perform({peer::WaitDelivered(), peer::ShutdownWrite()});
    Check(false, true);
    break;
  }
  Connect();
}

void OpenWindow(bool limited) {
  delete form;
  form = nullptr;
  // Read when the transcript is made: one byte is full as soon as the first
  // chunk of lines is held.
  if (limited)
    ::setenv("LANTREL_TRANSCRIPT_LIMIT", "1", 1);
  else
    ::unsetenv("LANTREL_TRANSCRIPT_LIMIT");
  form = new TMain();
  Main = form;
  form->DoCreate();
  form->Show();
  form->resize(480, 320);
  TMainProbe::ShortSlices(*form);
  Type(QStringLiteral("PORT %1").arg(server->port()));
  Connect();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  app = new TApplication(*argc, *argv);
  app->SetErrorReport([](const AnsiString& message) {
    std::fprintf(stderr, "fuzz_session: error report: %s\n", message.c_str());
    std::abort();
  });
  server = new ScriptedPeer();
  auto* tick = new QTimer(app);
  tick->start(100);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  OpenWindow((data[0] & 1) != 0);
  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t op = data[at++] % 5;
    const std::uint8_t arg = at < size ? data[at] : 0;
    switch (op) {
    case 0: {
      ++at;
      const std::size_t length = std::min<std::size_t>(arg + 1u, size - std::min(at, size));
      AnsiString bytes(reinterpret_cast<const char*>(data) + at, length);
      at += length;
      // The empty-line text cannot be told from a line that says it.
      std::replace(bytes.begin(), bytes.end(), '-', '_');
      server->perform({peer::Send(bytes)});
      for (const char c : bytes)
        if (c != '\r' && c != '\n')
          session.sent += c;
      break;
    }
    case 1: {
      ++at;
      AnsiString line = "t";
      for (int i = 0; i < arg % 24; ++i)
        line += static_cast<char>('a' + (arg * 7 + i) % 26);
      Type(QString::fromLatin1(line));
      session.typed += line + "\r\n";
      session.echoes.push_back({line, clSent});
      break;
    }
    case 2:
      ClearTranscript();
      break;
    case 3:
      WaitFor(
          [] {
            if (ShowsFull())
              ClearTranscript();
            return Received(Harvest()).size() >= session.sent.size();
          },
          "what was sent is read");
      break;
    case 4:
      ++at;
      End(arg);
      break;
    }
  }
  End(0);
  return 0;
}
