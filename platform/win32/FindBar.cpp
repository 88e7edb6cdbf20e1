/*
 * Lays out a strip of system controls around a TEdit and turns keys, clicks and edits into search
 * requests. The requests go through Find to the owner's OnFind, and the answers come back through
 * ShowOutcome and ShowCount, which share one label. ShowOutcome has to come first: it clears the
 * count and keeps the text that ShowCount then puts before its own.
 */
#include "Win.h"

#include "Ansi.h"
#include "Application.h"
#include "Edit.h"
#include "FindBar.h"

namespace {

enum : int { idPrevious = 101, idNext, idMatchCase, idClose };

} // namespace

TFindBar::TFindBar(TOwner* parent) : TWinControl(parent) {
  CreateHandle(nullptr, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
  SetColor(clBtnFace);
  // The children are made without a size, and Resized places them. For a child window the menu
  // parameter carries its id, which WM_COMMAND brings back in the low word of wParam.
  auto make = [this](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, Handle(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
  };
  FLabel = make(L"STATIC", L"Rechercher :", SS_LEFT | SS_CENTERIMAGE, 0);
  FText = new TEdit(this);
  FPrevious = make(L"BUTTON", L"Pr\u00e9c\u00e9dent", BS_PUSHBUTTON, idPrevious);
  FNext = make(L"BUTTON", L"Suivant", BS_PUSHBUTTON, idNext);
  FMatchCase = make(L"BUTTON", L"Respecter la casse", BS_AUTOCHECKBOX, idMatchCase);
  FOutcome = make(L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE, 0);
  FClose = make(L"BUTTON", L"Fermer", BS_PUSHBUTTON, idClose);

  FText->OnKeyDown = [this](TObject*, Word& key, TShiftState shift) {
    if (key == VK_RETURN) {
      key = 0;
      Find(shift & ssShift ? fdPrevious : fdNext);
    } else if (key == VK_ESCAPE) {
      key = 0;
      Close();
    }
  };
  // fdHere lets the search look again at the current match before going on, so adding a letter
  // that still fits does not jump ahead.
  FText->OnChange = [this](TObject*) { Find(fdHere); };

  // The keys that reach the bar from anywhere in its window.
  control::AddWindowShortCut(this, 'F', ssCtrl, [this] { Open(); });
  control::AddWindowShortCut(this, VK_F3, 0, [this] { FindAgain(fdNext); });
  control::AddWindowShortCut(this, VK_F3, ssShift, [this] { FindAgain(fdPrevious); });

  FHeight = BarHeight;
  FontChanged();
  SetVisible(false);
}

TFindBar::~TFindBar() {
  // The shortcuts hold lambdas that capture this, so they have to go with the bar.
  control::RemoveWindowShortCuts(this);
}

void TFindBar::FontChanged() {
  auto font = reinterpret_cast<WPARAM>(FontHandle());
  // The null checks allow a call before the constructor has made the controls.
  for (HWND h : {FLabel, FPrevious, FNext, FMatchCase, FOutcome, FClose})
    if (h)
      ::SendMessageW(h, WM_SETFONT, font, TRUE);
  if (FText)
    FText->SetFont(Font());
}

void TFindBar::Resized() {
  // FClose is the last control made, so once it exists the others do too.
  if (!FClose)
    return;
  // From the left: the label, the text (what room is left), the buttons,
  // the check box, the outcome and the close button; 4 pixels apart.
  const int h = Scale(BarHeight - 4);
  const int y = Scale(2);
  const int gap = Scale(6);
  int left = Scale(4);
  const int right = Scale(FWidth) - Scale(4);
  // Seven controls leave six gaps. Unscaled, the fixed part is 610 + 36 = 646: a bar 800 wide
  // leaves 796 - 4 - 646 = 146 for the text. At 700 it would be 46, so the minimum of 60 applies
  // and the last control runs past the edge.
  const int fixed = Scale(80 + 80 + 70 + 140 + 170 + 70) + 6 * gap;
  const int text = std::max(Scale(60), right - left - fixed);
  auto put = [&](HWND h1, int w) {
    ::MoveWindow(h1, left, y, w, h, TRUE);
    left += w + gap;
  };
  put(FLabel, Scale(80));
  // The system controls are moved in the window's pixels, but SetBounds takes the form's units.
  FText->SetBounds(Unscale(left), Unscale(y), Unscale(text), Unscale(h));
  left += text + gap;
  put(FPrevious, Scale(80));
  put(FNext, Scale(70));
  put(FMatchCase, Scale(140));
  put(FOutcome, Scale(170));
  put(FClose, Scale(70));
}

AnsiString TFindBar::FindText() const {
  return FText->Text();
}

void TFindBar::SetFindText(const AnsiString& text) {
  FText->SetText(text);
}

bool TFindBar::MatchCase() const {
  return ::SendMessageW(FMatchCase, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TFindBar::SetMatchCase(bool matchCase) {
  ::SendMessageW(FMatchCase, BM_SETCHECK, matchCase ? BST_CHECKED : BST_UNCHECKED, 0);
}

TTextEncoding TFindBar::Encoding() const {
  return FText->Encoding();
}

void TFindBar::SetEncoding(TTextEncoding encoding) {
  FText->SetEncoding(encoding);
}

void TFindBar::Open() {
  if (!Visible())
    SetVisible(true);
  FText->SetFocus();
  FText->SelectAll();
}

void TFindBar::Close() {
  // A closed bar returns at once, so OnClose fires only when the bar goes from shown to hidden.
  if (!Visible())
    return;
  SetVisible(false);
  FOutcomeText.clear();
  FCountText.clear();
  ::SetWindowTextW(FOutcome, L"");
  if (OnClose)
    OnClose(this);
}

void TFindBar::FindAgain(TFindDirection direction) {
  // Only a hidden bar takes the focus here, through Open; when it is already shown, F3 leaves the
  // focus where it is.
  if (!Visible())
    Open();
  Find(direction);
}

void TFindBar::Find(TFindDirection direction) {
  TApplication::Guard([this, direction] {
    if (OnFind)
      OnFind(this, direction);
  });
}

void TFindBar::ShowOutcome(TFindOutcome outcome) {
  std::wstring text;
  switch (outcome) {
  case foFound:
    break;
  case foWrappedToTop:
    text = L"Reprise au d\u00e9but";
    break;
  case foWrappedToBottom:
    text = L"Reprise \u00e0 la fin";
    break;
  case foNotFound:
    text = L"Introuvable";
    break;
  case foSearching:
    text = L"Recherche\u2026";
    break;
  }
  // The transcript view reports foNotFound for an empty pattern too, and that must not show as a
  // failed search.
  if (FText->Text().empty())
    text.clear();
  FOutcomeText = ansi::FromWide(text);
  FCountText.clear();
  ::SetWindowTextW(FOutcome, text.c_str());
}

void TFindBar::ShowCount(std::int64_t index, std::int64_t total) {
  // Without a match or a text the label stays as ShowOutcome left it.
  if (index <= 0 || FText->Text().empty())
    return;
  FCountText = std::to_string(index) + " sur " + std::to_string(total);
  std::wstring shown = ansi::ToWide(FCountText);
  // After a wrapped search the label reads, for example, "Reprise au début – 3 sur 17".
  if (!FOutcomeText.empty())
    shown = ansi::ToWide(FOutcomeText) + L" \u2013 " + shown;
  ::SetWindowTextW(FOutcome, shown.c_str());
}

AnsiString TFindBar::CountText() const {
  return FCountText;
}

AnsiString TFindBar::OutcomeText() const {
  return FOutcomeText;
}

std::intptr_t TFindBar::HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  // BN_CLICKED is 0, the code a menu command carries as well, so ids the bar does not know go on
  // to the base class.
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    // The keys stay in the text being looked for.
    switch (LOWORD(wParam)) {
    case idPrevious:
      Find(fdPrevious);
      break;
    case idNext:
      Find(fdNext);
      break;
    // The automatic check box has already changed its state, so MatchCase gives the new value
    // during this search.
    case idMatchCase:
      Find(fdHere);
      break;
    case idClose:
      Close();
      // Leaves before the SetFocus below, which would take the focus back from wherever OnClose
      // put it.
      return 0;
    default:
      return TWinControl::HandleMessage(msg, wParam, lParam);
    }
    FText->SetFocus();
    return 0;
  }
  return TWinControl::HandleMessage(msg, wParam, lParam);
}
