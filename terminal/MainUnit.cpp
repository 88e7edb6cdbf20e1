#include "MainUnit.h"

#include "Convert.h"
#include "MainForm.h"
#include "Queue.h"
#include "WordUnit.h"

#include <algorithm>
#include <chrono>
#include <cstring>

TMain* Main = nullptr;
bool AddCRLF = false;

namespace {

const AnsiString EmptyLine(EmptyLineText);
const AnsiString NotSent = "Non connect\xE9 : rien n'a \xE9t\xE9 envoy\xE9.";
const AnsiString TranscriptFull = "Transcription pleine : plus rien ne sera lu.";
const AnsiString PlainCaption = "Lantrel v.1.0.0";
const AnsiString NothingToReconnect =
    "Aucune connexion \xE0 r\xE9tablir : tapez d'abord CONNECT <IP>.";
const AnsiString HelpText =
    "Entrez PORT <PORT> pour changer le port, puis CONNECT <IP> pour vous connecter. "
    "Puis parlez. En vert vos paroles, en bleu celles du serveur distant. "
    "CONNECT tls://<IP> pour une connexion chiffr\xE9"
    "e (TLS) ; apr\xE8s STARTTLS, Ctrl+T (ou le menu de la ligne de saisie) "
    "chiffre la connexion ouverte."
    " Ctrl+F : rechercher (F3 : suivant). Ctrl+S : enregistrer la transcription. Pg pr\xE9"
    "c., Pg suiv., Ctrl+D\xE9"
    "but, Ctrl+Fin : la parcourir. Ctrl+R : se reconnecter. Clic droit : l'effacer, choisir "
    "l'encodage (Windows-1252 ou UTF-8), l'horodatage, le journal de session. Des lignes coll\xE9"
    "es partent une \xE0 une.";

// Who wrote a line, as the running log marks it.
char LogMark(TColor color) {
  switch (color) {
  case clSent:
    return '>';
  case clReceived:
    return '<';
  case clHelp:
    return '?';
  default:
    return '!';
  }
}

// How much sent text may wait for the connection before pasted lines wait too.
constexpr std::size_t PasteSendAhead = std::size_t{1} << 20;
// A read this large takes about a slice's time to arrive (the system's copy
// into memory the first read of that size touches).
constexpr std::size_t LargeRead = std::size_t{1} << 20;

} // namespace

TMain::TMain(TOwner* parent) : TForm(parent) {
  LoadMainForm(*this);
}

TMain::~TMain() {
  if (Main == this)
    Main = nullptr;
}

void TMain::FormCreate(TObject*) {
  ToSend->SetWidth(PanelBottom->Width());
  SetCaption(PlainCaption);
  AddCRLF = true;
}

void TMain::FormResize(TObject*) {
  ToSend->SetWidth(PanelBottom->Width());
}

void TMain::FormClose(TObject*, TCloseAction&) {
  ShowWaitingLines();
  Client->SetActive(false);
  Log->Close();
}

void TMain::WriteLine(std::string_view Text, TColor Color) {
  if (Text.empty())
    return;
  if (FReceived.Writing() && !FReceived.Slicing()) {
    FReceived.Defer(Text, Color);
    return;
  }
  const int count = Sort->Lines().Count();
  const int page = Sort->Height() / Sort->RowPixels();
  const auto first = static_cast<int>(Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0));
  // The view shows the end when its first row is the one that puts the last
  // row in view, or lies past it (the whole transcript fits, or the view grew
  // taller). With rows arriving one at a time this is the same as equality;
  // taking "past" too keeps the writer following when one line adds several
  // rows and would jump over the equal position.
  const bool atEnd = first >= count - page + 1;

  Sort->SetSelLength(0);
  Sort->SetSelStart(TRichEdit::EndOfText);
  Sort->SelAttributes().SetColor(Color);
  Sort->Lines().Add(Text);
  if (Log->Active())
    Log->Add(Sort->StoredLineTime(Sort->StoredLineCount() - 1), LogMark(Color), Text);

  if (!atEnd || Sort->Lines().Count() < Sort->Height() / Sort->RowPixels())
    return;
  // The view may stop scrolling before the last row leaves the bottom, so stop
  // when a step moves nothing.
  for (;;) {
    const auto top = static_cast<int>(Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0));
    if (Sort->Lines().Count() - Sort->Height() / Sort->RowPixels() < top)
      break;
    Sort->Perform(EM_LINESCROLL, 1, 1);
    if (Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0) == top)
      break;
  }
}

// The same lines, in one colour, as WriteLine would leave them written one
// after another: the transcript, its colours, the selection, the first
// visible row. A stream of lines in a view that shows the end keeps showing
// it, so the scrolling can be done once: the view follows when it was at the
// end before the first line (with rows growing by every line, "at the end"
// then holds before each of them), and lands where the last line's scroll
// would have put it, in one step however many rows the lines took (a line of
// a megabyte takes thousands). One by one, each line's append leaves the
// selection at the end of the text before it, so the last line is appended
// apart.
void TMain::WriteLines(std::span<const std::string_view> Lines, TColor Color) {
  const int page = Sort->Height() / Sort->RowPixels();
  // A view lower than a row follows nothing for long; and empty texts are
  // skipped one by one.
  const bool anyEmpty =
      std::any_of(Lines.begin(), Lines.end(), [](std::string_view l) { return l.empty(); });
  if (Lines.empty() || page < 1 || anyEmpty || (FReceived.Writing() && !FReceived.Slicing())) {
    for (const std::string_view line : Lines)
      WriteLine(line, Color);
    return;
  }
  const int count = Sort->Lines().Count();
  const auto first = static_cast<int>(Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0));
  const bool atEnd = first >= count - page + 1;

  // Scrolls as the last appended line's pass would have.
  auto follow = [this, atEnd, page] {
    if (!atEnd)
      return;
    const int rows = Sort->Lines().Count();
    const auto top = static_cast<int>(Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0));
    if (rows >= page && rows - page >= top)
      Sort->Perform(EM_LINESCROLL, 1, rows - page + 1 - top);
  };
  Sort->SetSelLength(0);
  Sort->SetSelStart(TRichEdit::EndOfText);
  Sort->SelAttributes().SetColor(Color);
  // The running log takes what the transcript took, in the same order.
  auto log = [this, Color](std::span<const std::string_view> written) {
    if (!Log->Active())
      return;
    // A batch's lines share the time the transcript gave them.
    const auto time = Sort->StoredLineTime(Sort->StoredLineCount() - 1);
    for (const std::string_view line : written)
      Log->Add(time, LogMark(Color), line);
  };
  try {
    Sort->Lines().Add(Lines.first(Lines.size() - 1));
    log(Lines.first(Lines.size() - 1));
    Sort->SetSelStart(TRichEdit::EndOfText);
    Sort->Lines().Add(Lines.back());
    log(Lines.last(1));
  } catch (...) {
    // The refused line found the selection at the end, after the lines
    // before it had scrolled the view.
    Sort->SetSelStart(TRichEdit::EndOfText);
    follow();
    throw;
  }
  follow();
}

void TMain::ToSendTextSent(TObject*, AnsiString& TheText, bool& CanHist) {
  TheText = TrimSep(TheText);
  if (TheText.empty()) {
    CanHist = false;
    // A blank line inside pasted text is part of it (the one that ends a
    // mail's headers, or an HTTP request's): it goes out as SEND alone
    // would send it. A blank Enter typed by hand does nothing.
    if (ToSend->EnteringPaste()) {
      ToSend->SetText({});
      ProcessLine("SEND");
    }
    return;
  }
  ProcessLine(TheText);
}

void TMain::ToSendPasteWait(TObject*, bool& Wait) {
  // Pasted lines go no faster than the connection takes them, so that a
  // paste of any size waits as its own bytes and not as a send queue.
  Wait = Client->PendingSendBytes() >= PasteSendAhead;
}

void TMain::ToSendKeyDown(TObject*, Word& Key, TShiftState Shift) {
  // Reading back is done from the input line, so the hands stay on the
  // keyboard; Up and Down remain the history's.
  const int page = std::max(1, Sort->Height() / Sort->RowPixels());
  const int all = Sort->Lines().Count();
  const bool ctrlOnly = Shift == ssCtrl;
  if (Key == VK_PRIOR)
    Sort->Perform(EM_LINESCROLL, 0, -page);
  else if (Key == VK_NEXT)
    Sort->Perform(EM_LINESCROLL, 0, page);
  else if (Key == VK_HOME && ctrlOnly)
    Sort->Perform(EM_LINESCROLL, 0, -all);
  else if (Key == VK_END && ctrlOnly)
    Sort->Perform(EM_LINESCROLL, 0, all); // the view stops where new lines are followed again
  else
    return;
  Key = 0;
}

void TMain::FindBarFind(TObject*, TFindDirection Direction) {
  Sort->Find(FindBar->FindText(), FindBar->MatchCase(), Direction);
}

void TMain::FindBarClose(TObject*) {
  Sort->EndFind();
  ToSend->SetFocus();
}

void TMain::SortFindDone(TObject*, TFindOutcome Outcome) {
  FindBar->ShowOutcome(Outcome);
}

void TMain::SortFindCount(TObject*, std::int64_t Index, std::int64_t Total) {
  FindBar->ShowCount(Index, Total);
}

void TMain::ToSendEncodingChange(TObject*, TTextEncoding Encoding) {
  SetEncoding(Encoding);
}

void TMain::SortEncodingChange(TObject*, TTextEncoding Encoding) {
  SetEncoding(Encoding);
}

void TMain::SortCleared(TObject*) {
  // A transcript that was full has room again: what the server sent
  // meanwhile waits in the system and is read now.
  if (!FFullNoticed)
    return;
  FFullNoticed = false;
  if (Client->Active())
    ClientRead(Client, Client->Socket());
}

void TMain::SortTextScaleChange(TObject*, int Percent) {
  SetTextScale(Percent);
}

void TMain::SetTextScale(int Percent) {
  Percent = std::clamp(Percent, 50, 400);
  ToSend->SetTextScale(Percent);
  // The strip and the line as the form gives them at 100, grown alike; the
  // transcript last, in the room that is left, so that its end stays in view.
  auto scaled = [Percent](int pixels) { return (pixels * Percent + 50) / 100; };
  ToSend->SetHeight(scaled(23));
  PanelBottom->SetHeight(scaled(21));
  ToSend->SetWidth(PanelBottom->Width());
  Sort->SetTextScale(Percent);
}

void TMain::SortLogClick(TObject*) {
  if (Log->Active()) {
    Log->Close();
    return;
  }
  const std::string fileName = Log->AskFileName();
  if (!fileName.empty())
    StartLog(fileName);
}

void TMain::SortTimestampsClick(TObject*) {
  Sort->SetTimestamps(!Sort->Timestamps());
}

void TMain::LogFailed(TObject*, const AnsiString& Reason) {
  WriteLine(Reason, clNotice);
}

void TMain::StartLog(const std::string& FileName) {
  try {
    Log->Open(FileName);
  } catch (const Exception& e) {
    WriteLine(e.Message(), clNotice);
  }
}

void TMain::SetEncoding(TTextEncoding Encoding) {
  ToSend->SetEncoding(Encoding);
  Sort->SetEncoding(Encoding);
  FindBar->SetEncoding(Encoding);
}

void TMain::EnterLine(const AnsiString& Line) {
  AnsiString text = Line;
  bool canHist = true;
  ToSendTextSent(ToSend, text, canHist);
}

void TMain::ProcessLine(const AnsiString& Line) {
  AnsiString cmd;
  AnsiString arg;
  const int words = WordCount(Line);
  if (words >= 1)
    cmd = UpperCase(GetWord(1, Line));
  if (words >= 2) {
    // From the first character of the second word to the end, so that inner
    // runs of separators in the argument survive.
    const std::size_t afterCmd = Line.find_first_not_of(Separator);
    const std::size_t gap = Line.find(Separator, afterCmd);
    const std::size_t second = Line.find_first_not_of(Separator, gap);
    arg = TrimSep(Line.substr(second));
  }

  if (cmd == "CONNECT") {
    Connect(arg);
  } else if (cmd == "EOLYES") {
    WriteLine("Ajout de CRLF: Oui", clNotice);
    AddCRLF = true;
  } else if (cmd == "EOLNO") {
    WriteLine("Ajout de CRLF: Non", clNotice);
    AddCRLF = false;
  } else if (cmd == "DISC") {
    ShowWaitingLines();
    Client->SetActive(false);
  } else if (cmd == "PORT") {
    ChangePort(arg);
  } else if (cmd == "SEND") {
    SendArgument(arg);
  } else if (cmd == "HELP" || cmd == "AIDE") {
    WriteLine(HelpText, clHelp);
  } else {
    ProcessLine("SEND " + Line);
  }
}

void TMain::Connect(const AnsiString& Host) {
  FConnectTyped = true;
  FLastHost = Host;
  FLastPort = Client->Port();
  ShowWaitingLines();
  Client->SetActive(false);
  Client->SetHost(Host);
  Client->SetActive(true);
}

void TMain::ChangePort(const AnsiString& Arg) {
  if (Client->Active()) {
    WriteLine("D\xE9"
              "connectez-vous avant de changer le port.",
              clNotice);
    return;
  }
  int port = 0;
  if (!TryStrToInt(Arg, port)) {
    WriteLine("Erreur.", clNotice);
    return;
  }
  Client->SetPort(port);
  WriteLine("Port modifi\xE9 en " + Arg, clNotice);
}

void TMain::SendArgument(const AnsiString& Arg) {
  // Asked before sending: a send that fails closes the connection itself and
  // says so, which is not the same as never having had one.
  const bool connected = Client->Active();
  Client->Socket()->SendText(AddCRLF ? Arg + "\r\n" : Arg);
  WriteLine(Arg.empty() ? EmptyLine : Arg, clSent);
  // The green line alone reads as "sent".
  if (!connected)
    WriteLine(NotSent, clNotice);
}

void TMain::ClientRead(TObject*, TCustomWinSocket* Socket) {
  // The socket waits until every line of the last read is shown; reading
  // now would only pile up more lines behind them.
  if (Writing()) {
    FReadWaits = true;
    return;
  }
  // A transcript that holds all the memory it may takes nothing more from the
  // server: what it sends waits in the system, and the window goes on
  // answering. Nothing already shown is dropped, and the read that crosses
  // the limit is shown whole: the transcript holds at most the limit and one
  // read, which the connection's receive buffer bounds. An empty transcript
  // always takes a read, even under a limit smaller than the room it holds
  // empty: clearing it lets reading go on, a read at a time.
  if (Sort->Full() && Sort->StoredLineCount() > 0) {
    if (!FFullNoticed) {
      FFullNoticed = true;
      WriteLine(TranscriptFull, clNotice);
    }
    return;
  }
  FReceiving = true;
  struct ReceivingScope {
    bool& flag;
    ~ReceivingScope() { flag = false; }
  } receiving{FReceiving};
  const std::size_t length = Socket->ReceiveInto(FReceived.Buffer());
  FReceiving = false;
  FReceived.Took(length);
  // A large read has taken its time already: its lines wait for the next
  // turn of the loop, so that keys typed meanwhile go first.
  if (length >= LargeRead)
    ContinueLater();
  else
    WriteReceived(std::chrono::steady_clock::now() + FSliceTime);
}

// Shows the waiting lines, as many as fit the slice.
void TMain::WriteReceived(std::chrono::steady_clock::time_point deadline) {
  auto sliceOver = [&deadline](std::size_t) {
    return std::chrono::steady_clock::now() >= deadline;
  };
  try {
    // A line of megabytes is made ready in slices first; the batch it ends
    // is written once it is.
    FReceived.ShowSome(
        [this, deadline](std::span<const std::string_view> lines, TColor color) {
          if (!Sort->Lines().Prepare(lines.back(), deadline))
            return false;
          WriteLines(lines, color);
          return true;
        },
        sliceOver, clReceived);
  } catch (...) {
    // A line the view refused ends the read, as it ends the handler; lines
    // waiting behind it are still written.
    FReceived.DropRead();
    Sort->Lines().DropPrepared();
    ContinueLater();
    throw;
  }
  ContinueLater();
}

// Queues the next slice while lines wait, or the next read once they are
// all shown and the socket offered more meanwhile.
void TMain::ContinueLater() {
  if (FContinueQueued || (!Writing() && !FReadWaits))
    return;
  FContinueQueued = true;
  QueueCall(this, [this] {
    FContinueQueued = false;
    if (Writing()) {
      WriteReceived(std::chrono::steady_clock::now() + FSliceTime);
    } else if (FReadWaits) {
      FReadWaits = false;
      ClientRead(Client, Client->Socket());
    }
  });
}

// What waits of a read already taken, shown at once. Closing the connection
// on the user's word does this first, so that the notice it brings stands at
// once below the server's last line; lines written meanwhile for any other
// reason (the echo of what is typed during a flood, the server's own close)
// only take their turn behind the read.
void TMain::ShowWaitingLines() {
  if (Writing())
    WriteReceived(std::chrono::steady_clock::time_point::max());
}

void TMain::ClientConnect(TObject*, TCustomWinSocket*) {
  FFullNoticed = false;
  ShowConnectionInCaption();
  WriteLine("Connect\xE9.", clNotice);
}

void TMain::ClientDisconnect(TObject*, TCustomWinSocket*) {
  ShowConnectionInCaption();
  // The read buffer is kept for the next read of this connection only (a
  // read that fails ends the connection while its bytes are in it).
  if (!Writing() && !FReceiving)
    FReceived.Release();
  WriteLine("D\xE9"
            "connect\xE9.",
            clNotice);
  // Lines echoed while they waited to go out (behind a STARTTLS handshake,
  // or for a server that did not read) and that the close threw away: the
  // green line alone would read as "sent".
  if (Client->UnsentBytes() > 0)
    WriteLine(NotSent, clNotice);
  // The end of a connection is where a record is read first.
  Log->Flush();
}

// "Lantrel v.1.0.0 - host:port (TLS)" while a connection is open, the
// address in brackets when it holds colons; the plain caption otherwise.
void TMain::ShowConnectionInCaption() {
  if (!Client->Active()) {
    SetCaption(PlainCaption);
    return;
  }
  AnsiString host = Client->HostName();
  if (host.find(':') != AnsiString::npos && !host.empty() && host.front() != '[')
    host = "[" + host + "]";
  SetCaption(PlainCaption + " \x97 " + host + ":" + std::to_string(Client->Port()) +
             (Client->Secure() ? " (TLS)" : ""));
}

void TMain::ClientError(TObject*, TCustomWinSocket* Socket, TErrorEvent, int& ErrorCode) {
  ShowConnectionInCaption();
  // The component's own words where it has them (a refused certificate),
  // the system's error number otherwise.
  const AnsiString reason = Socket->ErrorText();
  WriteLine(reason.empty() ? "Erreur client n\xB0" + std::to_string(ErrorCode) : reason, clNotice);
  ErrorCode = 0;
}

void TMain::ClientNotice(TObject*, TCustomWinSocket*, const AnsiString& Text) {
  // A session agreed on an open connection (STARTTLS) makes it secure.
  ShowConnectionInCaption();
  WriteLine(Text, clNotice);
}

void TMain::MenuReconnectClick(TObject*) {
  if (!FConnectTyped) {
    WriteLine(NothingToReconnect, clNotice);
    return;
  }
  // Quietly back to that connection's port (a PORT typed since is for the
  // next CONNECT typed).
  ShowWaitingLines();
  Client->SetActive(false);
  Client->SetPort(FLastPort);
  Connect(FLastHost);
}

void TMain::MenuStartTLSClick(TObject*) {
  // Refused when there is nothing to secure; said in the transcript like
  // every other notice.
  try {
    Client->StartTLS();
  } catch (const Exception& e) {
    WriteLine(e.Message(), clNotice);
  }
}
