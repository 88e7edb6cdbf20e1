/*
 * Builds the main window in one pass: a bottom strip holding the input line, a find bar, the
 * transcript, a socket and a session log. Each component is stored in the form before its settings
 * and handlers are attached. The event handlers only forward to TMain, whose methods carry data
 * between the components: a typed line goes to the socket and the transcript, received text to the
 * transcript, and transcript lines to the log while it is active.
 */
#include "MainForm.h"

#include "MainUnit.h"

// Called from TMain's constructor. The lambdas keep a reference to the form, so it must outlive
// every event its components can raise.
void LoadMainForm(TMain& form) {
  // Main
  form.SetCaption("Lantrel");
  form.SetBounds(192, 107, 870, 640);
  form.SetColor(clBtnFace);
  form.SetFont({"MS Sans Serif", -11, DEFAULT_CHARSET, clWindowText});
  form.SetPosition(poScreenCenter);
  form.SetWindowState(wsMaximized);

  // PanelBottom
  form.PanelBottom = new TPanel(&form);
  form.PanelBottom->SetBounds(0, 592, 862, 21);
  form.PanelBottom->SetAlign(alBottom);
  form.PanelBottom->SetBevelOuter(bvNone);
  form.PanelBottom->SetTabOrder(0);

  // FindBar, above PanelBottom; hidden until Ctrl+F
  form.FindBar = new TFindBar(&form);
  form.FindBar->SetAlign(alBottom);
  form.FindBar->SetTabOrder(2);

  // ToSend, on PanelBottom
  form.ToSend = new TConsoleEdit(form.PanelBottom);
  // SetTextScale repeats this 23 and the strip's 21 as the heights at 100 percent, so change them
  // together: at 150 they become 35 and 32.
  form.ToSend->SetBounds(0, 0, 862, 23);
  form.ToSend->SetFont({"Fixedsys", -12, ANSI_CHARSET, clWindowText});
  form.ToSend->SetMaxHist(100);
  form.ToSend->SetTabOrder(0);
  // The space ends the hex escape. Where a hex digit follows, like the c in the STARTTLS entry
  // below, the literal must be split or the letter joins the escape.
  form.ToSend->SetAccessibleName("Ligne \xE0 envoyer");

  // Client
  form.Client = new TClientSocket(&form);
  form.Client->SetClientType(ctNonBlocking);
  form.Client->SetPort(1024);
  form.Client->SetHost({});

  // Sort
  form.Sort = new TRichEdit(&form);
  form.Sort->SetBounds(0, 0, 862, 592);
  form.Sort->SetAlign(alClient);
  form.Sort->SetFont({"Fixedsys", -12, ANSI_CHARSET, clWindowText});
  form.Sort->SetTabOrder(1);
  // A record of the session: what is typed into it goes to the input line.
  form.Sort->SetReadOnly(true);
  // Needs ToSend to exist already, so the input line is created first.
  form.Sort->SetTypingTarget(form.ToSend);
  form.Sort->SetTypedColor(clSent); // spoken already, as it was typed
  form.Sort->SetAccessibleName("Transcription de la session");

  // Log, the running record of the session; none until asked for
  form.Log = new TSessionLog(&form);

  // Events
  form.OnClose = [&form](TObject* s, TCloseAction& a) { form.FormClose(s, a); };
  // FormCreate replaces the caption set above and turns AddCRLF on.
  form.OnCreate = [&form](TObject* s) { form.FormCreate(s); };
  form.OnResize = [&form](TObject* s) { form.FormResize(s); };
  // Both go by reference: the handler trims the text in place and clears the flag for a blank
  // line.
  form.ToSend->SetOnTextSent(
      [&form](TObject* s, AnsiString& t, bool& h) { form.ToSendTextSent(s, t, h); });
  // The handler zeroes the key when it has scrolled the transcript with it, and leaves other keys
  // untouched.
  form.ToSend->OnKeyDown = [&form](TObject* s, Word& k, TShiftState h) {
    form.ToSendKeyDown(s, k, h);
  };
  // The wait flag becomes true once 1048576 bytes (1 << 20) are pending.
  form.ToSend->OnPasteWait = [&form](TObject* s, bool& w) { form.ToSendPasteWait(s, w); };
  form.FindBar->OnFind = [&form](TObject* s, TFindDirection d) { form.FindBarFind(s, d); };
  form.FindBar->OnClose = [&form](TObject* s) { form.FindBarClose(s); };
  form.Sort->OnFindDone = [&form](TObject* s, TFindOutcome o) { form.SortFindDone(s, o); };
  form.Sort->OnFindCount = [&form](TObject* s, std::int64_t i, std::int64_t t) {
    form.SortFindCount(s, i, t);
  };
  // A change made here or in the transcript reaches the input line, transcript and find bar alike
  // through SetEncoding.
  form.ToSend->OnEncodingChange = [&form](TObject* s, TTextEncoding e) {
    form.ToSendEncodingChange(s, e);
  };
  form.Sort->OnEncodingChange = [&form](TObject* s, TTextEncoding e) {
    form.SortEncodingChange(s, e);
  };
  // Clearing a transcript that had filled up also resumes reading from the socket.
  form.Sort->OnCleared = [&form](TObject* s) { form.SortCleared(s); };
  form.Log->OnFailed = [&form](TObject* s, const AnsiString& r) { form.LogFailed(s, r); };
  form.Sort->OnTextScaleChange = [&form](TObject* s, int p) { form.SortTextScaleChange(s, p); };
  form.Client->OnConnect = [&form](TObject* s, TCustomWinSocket* k) { form.ClientConnect(s, k); };
  form.Client->OnDisconnect = [&form](TObject* s, TCustomWinSocket* k) {
    form.ClientDisconnect(s, k);
  };
  // While earlier lines are still being shown, ClientRead only notes that a read is due and takes
  // it later.
  form.Client->OnRead = [&form](TObject* s, TCustomWinSocket* k) { form.ClientRead(s, k); };
  // The code goes by reference because ClientError sets it to 0 after writing the notice.
  form.Client->OnError = [&form](TObject* s, TCustomWinSocket* k, TErrorEvent e, int& c) {
    form.ClientError(s, k, e, c);
  };
  form.Client->OnNotice = [&form](TObject* s, TCustomWinSocket* k, const AnsiString& t) {
    form.ClientNotice(s, k, t);
  };
  // ToSend's menu entry MenuStartTLS, and its key
  form.ToSend->AddMenuItem({"S\xE9"
                            "curiser la connexion (STARTTLS)",
                            'T', ssCtrl, [&form](TObject* s) { form.MenuStartTLSClick(s); }});
  // ToSend's menu entry MenuReconnect, and its key
  form.ToSend->AddMenuItem(
      {"Se reconnecter", 'R', ssCtrl, [&form](TObject* s) { form.MenuReconnectClick(s); }});
  // Sort's menu entry MenuTimestamps, ticked while the times are shown
  form.Sort->AddMenuItem({"Horodatage", [&form] { return form.Sort->Timestamps(); },
                          [&form](TObject* s) { form.SortTimestampsClick(s); }});
  // Sort's menu entry MenuLog, ticked while a log is kept
  form.Sort->AddMenuItem({"Journal de session\x85", [&form] { return form.Log->Active(); },
                          [&form](TObject* s) { form.SortLogClick(s); }});
}
