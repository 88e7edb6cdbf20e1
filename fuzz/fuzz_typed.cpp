// The typed-line interpreter of the real window: every line of the input
// after its first byte (lines are split at LF; any other byte, CR and NUL
// included, is part of a line; the first byte's low bit starts them without
// a connection) is entered as a typed line is, and what the transcript shows and what
// a loopback peer receives are checked against the rules for typed lines,
// written out again here in the plainest way:
//   - the line is trimmed of spaces; an empty one does nothing at all;
//   - its first word, with a to z upper-cased and nothing else, is the
//     command; the argument runs from the second word's first byte to the
//     end, trimmed, its inner spaces kept;
//   - EOLYES / EOLNO say so in red, then switch CR LF on / off;
//   - DISC closes an open connection ("Déconnecté.") and does nothing else;
//   - PORT is refused in red while connected; otherwise a decimal number
//     with an optional sign in 32 bits, or hexadecimal after $, x, X, 0x, 0X
//     in 32 bits, sets the port and says "Port modifié en <arg>", anything
//     else says "Erreur.";
//   - HELP and AIDE write the one help line in violet;
//   - SEND sends its argument (and CR LF while it is on), any other line is
//     sent whole; the echo is green ("-- ligne vide --" for nothing), and
//     while not connected the red not-sent notice follows.
// CONNECT lines are passed over: a host made up by the fuzzer is never looked
// up or reached. Each input starts with the window connected to the peer
// (again, after an input that ended with DISC), CR LF on and the transcript
// cleared; at its end a last line is sent, and the peer must have received
// exactly the bytes the rules send, in order.
#include "WindowDriver.h"
#include "WordUnit.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace testing;

namespace {

TApplication* app = nullptr;
ScriptedPeer* server = nullptr;
TMain* form = nullptr;
AnsiString helpText;
std::uint64_t marks = 0;

const AnsiString NotSent = "Non connect\xE9 : rien n'a \xE9t\xE9 envoy\xE9.";
const AnsiString Refusal = "D\xE9"
                           "connectez-vous avant de changer le port.";

void Expect(bool holds, const char* what, const AnsiString& line) {
  if (holds)
    return;
  std::fprintf(stderr, "fuzz_typed: %s, for the line \"%s\"\n", what, line.c_str());
  std::abort();
}

template <typename Done> void WaitFor(Done done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    Expect(std::chrono::steady_clock::now() < deadline, what, {});
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// The rules, written out again.

AnsiString Trimmed(const AnsiString& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == AnsiString::npos)
    return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool PortNumber(const AnsiString& s) {
  if (s.empty())
    return false;
  std::size_t hex = 0;
  if (s[0] == '$' || s[0] == 'x' || s[0] == 'X')
    hex = 1;
  else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    hex = 2;
  if (hex > 0) {
    if (hex == s.size())
      return false;
    std::uint64_t value = 0;
    for (std::size_t i = hex; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0)
        return false;
      value = value * 16 + static_cast<std::uint64_t>(d);
      if (value > 0xFFFFFFFFu)
        return false;
    }
    return true;
  }
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  const bool negative = s[0] == '-';
  if (i == s.size())
    return false;
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (value > 2147483648u)
      return false;
  }
  return negative || value <= 2147483647u;
}

struct Model {
  bool connected = true;
  bool crlf = true;
  std::string wire;
};

// What entering line does, by the rules: the lines it shows, the bytes it sends.
Lines Apply(Model& m, const AnsiString& typed) {
  const AnsiString line = Trimmed(typed);
  if (line.empty())
    return {};
  const std::size_t gap = line.find(' ');
  AnsiString cmd = line.substr(0, gap);
  for (char& c : cmd)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  AnsiString arg;
  if (gap != AnsiString::npos)
    arg = Trimmed(line.substr(gap));
  auto send = [&m](const AnsiString& text) {
    Lines shown{{text.empty() ? EmptyLine : text, clSent}};
    if (m.connected)
      m.wire += m.crlf ? text + "\r\n" : text;
    else
      shown.push_back({NotSent, clNotice});
    return shown;
  };
  if (cmd == "EOLYES") {
    m.crlf = true;
    return {{"Ajout de CRLF: Oui", clNotice}};
  }
  if (cmd == "EOLNO") {
    m.crlf = false;
    return {{"Ajout de CRLF: Non", clNotice}};
  }
  if (cmd == "DISC") {
    if (!m.connected)
      return {};
    m.connected = false;
    return {{Disconnected, clNotice}};
  }
  if (cmd == "PORT") {
    if (m.connected)
      return {{Refusal, clNotice}};
    return {{PortNumber(arg) ? "Port modifi\xE9 en " + arg : AnsiString("Erreur."), clNotice}};
  }
  if (cmd == "HELP" || cmd == "AIDE")
    return {{helpText, clHelp}};
  if (cmd == "SEND")
    return send(arg);
  return send(line);
}

bool IsConnect(const AnsiString& typed) {
  const AnsiString line = Trimmed(typed);
  AnsiString cmd = line.substr(0, line.find(' '));
  for (char& c : cmd)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return cmd == "CONNECT";
}

// The window, made once and kept (libFuzzer leaves through exit(), after Qt
// has torn down what a window's destructor needs), connected to the peer
// with CR LF on, as the rules start.
void Prepare() {
  if (form == nullptr) {
    server = new ScriptedPeer();
    form = new TMain();
    Main = form;
    form->DoCreate();
    form->Show();
    form->EnterLine("AIDE");
    helpText = form->Sort->StoredLine(form->Sort->StoredLineCount() - 1);
  }
  form->Sort->Clear();
  AddCRLF = true;
  // A peer's record only grows: a fresh one now and then keeps it small.
  if (server->receivedSize() > (std::size_t{1} << 20)) {
    form->EnterLine("DISC");
    delete server;
    server = new ScriptedPeer();
  }
  if (!form->Client->Active()) {
    const int accepted = server->accepted();
    form->EnterLine("PORT " + std::to_string(server->port()));
    form->EnterLine("CONNECT 127.0.0.1");
    WaitFor([] { return form->Client->Active(); }, "the window never connected");
    WaitFor([accepted] { return server->accepted() == accepted + 1; }, "the peer never accepted");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  app = new TApplication(*argc, *argv);
  app->SetErrorReport([](const AnsiString& message) {
    std::fprintf(stderr, "fuzz_typed: error report: %s\n", message.c_str());
    std::abort();
  });
  auto* tick = new QTimer(app);
  tick->start(100);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Prepare();
  const std::size_t wireFrom = server->receivedSize();
  Model model;
  // The first byte says whether the lines start on the connection or
  // without one (where PORT is carried out).
  if (size == 0)
    return 0;
  if (data[0] & 1) {
    form->EnterLine("DISC");
    model.connected = false;
  }
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = 0;
  while (at <= input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos)
      end = input.size();
    const AnsiString line = input.substr(at, end - at);
    at = end + 1;
    if (IsConnect(line))
      continue;
    const int from = form->Sort->StoredLineCount();
    const Lines expected = Apply(model, line);
    form->EnterLine(line);
    Expect(LinesOf(*form, static_cast<std::size_t>(from)) == expected,
           "the transcript shows what the rules say", line);
    Expect(Separator == ' ', "the separator is a space", line);
    Expect(form->Client->Active() == model.connected, "the connection is as the rules leave it",
           line);
  }
  // A last line, so that every input sends something after its own lines.
  if (model.connected) {
    const AnsiString mark = "MARK-" + std::to_string(++marks);
    Apply(model, "SEND " + mark);
    form->EnterLine("SEND " + mark);
  }
  // Fewer bytes than the rules send show as a wait that runs out, more as a
  // record that differs. The loop turns meanwhile, for what the system did
  // not take at once.
  const std::size_t want = wireFrom + model.wire.size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server->waitForReceived(want, std::chrono::milliseconds(1)) &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents();
  Expect(server->received().substr(wireFrom) == model.wire,
         "the peer received exactly the bytes the rules send, in order", {});
  return 0;
}
