// The receive path of the real window over loopback: a scripted peer sends
// the input to the window's own connection, cut into reads as the input
// says, and every read must show exactly the lines and colours the
// receiving rule gives, with the writer still following the end (the view
// is never scrolled by hand here, so it always shows the end). The input is
// a list of records, each one
//   a byte b < 0xC0, then b + 1 bytes: one read of those bytes;
//   a byte b >= 0xC0, then two bytes: the window resized to the width and
//   height they give (from nearly nothing to larger than the screen, the
//   transcript at least one row high), after which it must still show the
//   end.
// A read is sent with a marker line behind it in the same segment, so that
// it arrives as one read and its end is seen; the marker's leading CR ends
// the read's last piece the way the CR added to every read does.
#include "WindowDriver.h"
#include "WordUnit.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace testing;

namespace {

// Made once and kept until the process ends: libFuzzer leaves through exit(),
// and by the time exit handlers run Qt has already torn down statics that a
// window's destructor needs.
TApplication* app = nullptr;
ScriptedPeer* server = nullptr;
TMain* form = nullptr;
std::uint64_t marks = 0;

void Expect(bool holds, const char* what) {
  if (holds)
    return;
  std::fprintf(stderr, "fuzz_receive: %s\n", what);
  std::abort();
}

// Runs the loop until done() holds; a stuck window is a failure.
template <typename Done> void WaitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    Expect(std::chrono::steady_clock::now() < deadline, "the window never got there");
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

std::size_t LineCount() {
  return static_cast<std::size_t>(form->Sort->StoredLineCount());
}

bool ShowsEnd() {
  const int rows = form->Sort->Lines().Count();
  const int page = form->Sort->Height() / TRichEdit::RowHeight;
  const auto first = static_cast<int>(form->Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0));
  return rows < page || first >= rows - page + 1;
}

void Type(const QString& line) {
  QTest::keyClicks(form->ToSend, line);
  QTest::keyClick(form->ToSend, Qt::Key_Return);
}

// A fresh window connected to the peer, as a person would connect it.
void OpenWindow() {
  delete form;
  form = new TMain();
  Main = form;
  form->DoCreate();
  form->Show();
  form->showNormal();
  form->resize(640, 480);
  Type(QStringLiteral("PORT %1").arg(server->port()));
  Type(QStringLiteral("CONNECT 127.0.0.1"));
  WaitFor([] { return form->Client->Active(); });
}

void Receive(const AnsiString& bytes) {
  const std::size_t from = LineCount();
  const AnsiString mark = "MARK " + std::to_string(++marks);
  Lines expected = ShownForRead(bytes);
  expected.push_back({mark, clReceived});
  server->perform({peer::Send(bytes + '\r' + mark + '\r')});
  WaitFor([&] {
    const int n = form->Sort->StoredLineCount();
    return n > 0 && form->Sort->StoredLine(n - 1) == mark;
  });
  Lines got;
  for (std::size_t i = from; i < LineCount(); ++i)
    got.push_back({form->Sort->StoredLine(static_cast<int>(i)),
                   form->Sort->StoredLineColor(static_cast<int>(i))});
  Expect(got == expected, "a read shows the lines of the receiving rule");
  Expect(Separator == ' ', "the separator is a space again");
  Expect(ShowsEnd(), "the writer follows the end");
}

std::string Where() {
  return "first row " + std::to_string(form->Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0)) +
         ", rows " + std::to_string(form->Sort->Lines().Count()) + ", view " +
         std::to_string(form->Sort->Width()) + "x" + std::to_string(form->Sort->Height()) +
         (form->Sort->WrapPending() ? ", re-counting" : "");
}

void Resize(std::uint8_t w, std::uint8_t h) {
  const std::string before = Where();
  form->resize(8 + w * 6, 40 + h * 4);
  QCoreApplication::processEvents();
  if (!ShowsEnd())
    std::fprintf(stderr, "fuzz_receive: before the resize %s; after it %s\n", before.c_str(),
                 Where().c_str());
  Expect(ShowsEnd(), "a view that showed the end still shows it after a resize");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  app = new TApplication(*argc, *argv);
  app->SetErrorReport([](const AnsiString& message) {
    std::fprintf(stderr, "fuzz_receive: error report: %s\n", message.c_str());
    std::abort();
  });
  server = new ScriptedPeer();
  // Wakes the loop now and then, so that a wait cannot sleep past its deadline.
  auto* tick = new QTimer(app);
  tick->start(100);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts from a fresh window, so that a failure replays alone.
  OpenWindow();
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    if (op >= 0xC0) {
      if (size - at < 2)
        break;
      Resize(data[at], data[at + 1]);
      at += 2;
      continue;
    }
    const std::size_t length = std::min<std::size_t>(op + 1u, size - at);
    Receive(AnsiString(reinterpret_cast<const char*>(data) + at, length));
    at += length;
  }
  return 0;
}
