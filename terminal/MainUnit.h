#pragma once
// The main window. Typed lines arrive from ToSend through ToSendTextSent,
// which trims them and hands them to ProcessLine: a command word is carried
// out, anything else is sent through Client and echoed in green. Bytes from
// the server arrive through ClientRead, are split at carriage returns and
// written in blue; connection events become red notices, and so does what
// Client tells of a secure connection. The input line's menu entry (and its
// key, Ctrl+T) secures an open connection in place, and another (Ctrl+R)
// connects again to where the last CONNECT went. While a connection is open
// the caption names its host and port. Every line shown goes
// through WriteLine into the transcript Sort, and into the running log
// (Log) while the user keeps one. The transcript is read back
// from the input line's keys: Page Up and Page Down a page at a time, Ctrl+Home
// and Ctrl+End to its top and its end. The find bar (Ctrl+F) asks for text to
// be looked for in the transcript, which shows the match and tells the bar
// how the search went. The encoding chosen in either context menu is given to
// all three, so that what is typed, shown and looked for agree.
//
// A large read is written in time slices, continued from the loop, so that
// keys and painting get their turn during a flood. Until every line of a read
// is shown the socket is not read again, and any other line written
// meanwhile (an echo, a command's answer) waits behind them: the transcript
// shows things in the order they happened. CONNECT, DISC and closing the window
// first show what waits, at once, so that their notice follows it at once.

#include "ClientSocket.h"
#include "ConsoleEdit.h"
#include "FindBar.h"
#include "Form.h"
#include "Panel.h"
#include "ReceivedLines.h"
#include "RichEdit.h"
#include "SessionLog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class TMain final : public TForm {
public:
  explicit TMain(TOwner* parent = nullptr);
  ~TMain() override;
  LANTREL_NO_COPY(TMain);

  // The components, owned by the window.
  TPanel* PanelBottom = nullptr;
  TConsoleEdit* ToSend = nullptr;
  TClientSocket* Client = nullptr;
  TRichEdit* Sort = nullptr;
  TFindBar* FindBar = nullptr;
  TSessionLog* Log = nullptr;

  // The handlers, wired to the components by the form description.
  void FormResize(TObject* Sender);
  void FormCreate(TObject* Sender);
  void ClientRead(TObject* Sender, TCustomWinSocket* Socket);
  void ClientConnect(TObject* Sender, TCustomWinSocket* Socket);
  void ClientDisconnect(TObject* Sender, TCustomWinSocket* Socket);
  void ToSendTextSent(TObject* Sender, AnsiString& TheText, bool& CanHist);
  void ToSendKeyDown(TObject* Sender, Word& Key, TShiftState Shift);
  void ToSendPasteWait(TObject* Sender, bool& Wait);
  void ClientError(TObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                   int& ErrorCode);
  void ClientNotice(TObject* Sender, TCustomWinSocket* Socket, const AnsiString& Text);
  void MenuStartTLSClick(TObject* Sender);
  void MenuReconnectClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FindBarFind(TObject* Sender, TFindDirection Direction);
  void FindBarClose(TObject* Sender);
  void SortFindDone(TObject* Sender, TFindOutcome Outcome);
  void SortFindCount(TObject* Sender, std::int64_t Index, std::int64_t Total);
  void ToSendEncodingChange(TObject* Sender, TTextEncoding Encoding);
  void SortEncodingChange(TObject* Sender, TTextEncoding Encoding);
  void SortCleared(TObject* Sender);
  void SortLogClick(TObject* Sender);
  void SortTimestampsClick(TObject* Sender);
  void LogFailed(TObject* Sender, const AnsiString& Reason);
  void SortTextScaleChange(TObject* Sender, int Percent);

  // The text size of the transcript and of the input line, in percent (50
  // to 400); the input line's strip grows with it. Ctrl+Plus, Ctrl+Minus,
  // Ctrl+0 and Ctrl with the wheel change it too; nothing keeps it.
  void SetTextScale(int Percent);

  // Carries out a line as if it had been typed into ToSend and entered (it
  // does not join the history): how the command line's host and port arrive.
  void EnterLine(const AnsiString& Line);
  // Starts the running log in FileName (the system's encoding), or says in
  // the transcript why it cannot: how the command line's log arrives.
  void StartLog(const std::string& FileName);

private:
  friend struct TMainProbe; // tests and benchmarks reach the private writer
  void WriteLine(std::string_view Text, TColor Color);
  // Lines in one colour, left exactly as WriteLine leaves them one by one.
  void WriteLines(std::span<const std::string_view> Lines, TColor Color);
  void ProcessLine(const AnsiString& Line);
  void Connect(const AnsiString& Host);
  void SendArgument(const AnsiString& Arg);
  void ChangePort(const AnsiString& Arg);
  void SetEncoding(TTextEncoding Encoding);
  void ShowConnectionInCaption();

  // The receive path's slices.
  bool Writing() const { return FReceived.Writing(); }
  void WriteReceived(std::chrono::steady_clock::time_point deadline);
  void ContinueLater();
  void ShowWaitingLines();

  TReceivedLines FReceived; // the read being shown, and what waits behind it
  bool FReadWaits = false;  // the socket offered more before the read was shown
  bool FContinueQueued = false;
  bool FReceiving = false; // a read is landing in FReceived's buffer
  // How long a slice writes before the loop gets its turn: keys and painting
  // wait at most about this long. Tests shorten it so that every read of
  // more than a few lines spans slices.
  std::chrono::nanoseconds FSliceTime = std::chrono::milliseconds(4);

  // Whether this connection was told that the full transcript reads no more.
  bool FFullNoticed = false;

  // Where the last CONNECT went, for a reconnection: its host as typed
  // (with any "tls://") and the port it used.
  bool FConnectTyped = false;
  AnsiString FLastHost;
  int FLastPort = 0;
};

// The one main window.
extern TMain* Main;
// Whether CR LF is appended to every text sent.
extern bool AddCRLF;

// The colours of the transcript, by role.
inline constexpr TColor clNotice = clRed;
inline constexpr TColor clSent = 0x00B000;
inline constexpr TColor clReceived = 0xB00000;
inline constexpr TColor clHelp = 0xFF0080;
