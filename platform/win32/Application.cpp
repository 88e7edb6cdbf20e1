/*
 * Owns the program's forms and runs their message loop. Run shows the first form and repeats Step
 * until WM_QUIT has been seen; Step takes a waiting message first, then the queued calls, and
 * sleeps only when there is neither. Key presses are offered to the shortcuts and to the Tab order
 * before they reach their window. An exception caught by Guard is turned into a text and goes to
 * the installed report, or to a message box if there is none.
 */
#include "Win.h"

#include "Ansi.h"
#include "Application.h"
#include "Edit.h"
#include "Form.h"
#include "Queue.h"

#include <objbase.h>
#include <shobjidl.h>

TApplication* Application = nullptr;

namespace {

// Tab and Shift+Tab go from control to control in the form's Tab order.
bool TabKey(const MSG& msg) {
  // GetKeyState is negative while the key is down, so Ctrl+Tab and Alt+Tab are left alone.
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || (::GetKeyState(VK_CONTROL) < 0) ||
      (::GetKeyState(VK_MENU) < 0))
    return false;
  TWinControl* focused = TWinControl::FromHandle(::GetFocus());
  if (!focused)
    return false;
  TWinControl* root = focused;
  while (root->Parent())
    root = root->Parent();
  const auto chain = TWinControl::TabChain(root);
  if (chain.size() < 2)
    return false;
  std::size_t at = 0;
  while (at < chain.size() && chain[at] != focused)
    ++at;
  if (at == chain.size())
    return false;
  const bool back = ::GetKeyState(VK_SHIFT) < 0;
  // Adding the size before taking 1 away keeps the unsigned index from wrapping below zero: of
  // three controls, Shift+Tab at 0 gives (0 + 3 - 1) % 3 = 2.
  const std::size_t next = back ? (at + chain.size() - 1) % chain.size() : (at + 1) % chain.size();
  chain[next]->SetFocus();
  return true;
}

} // namespace

TApplication::TApplication(int&, char**) {
  Application = this;
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
}

TApplication::~TApplication() {
  // The forms go while Windows Sockets and COM are still up; left to the member's own destruction,
  // they would go after both were closed.
  FForms.clear();
  ::WSACleanup();
  ::CoUninitialize();
  if (Application == this)
    Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::SetIdentity(const TAppIdentity& identity) {
  FTitle = identity.Title;
  // The same identity as the Start menu's shortcut, so that the task bar
  // shows the program's windows under it.
  const std::wstring id = ansi::ToWide(identity.Title + "." + identity.DesktopName);
  ::SetCurrentProcessExplicitAppUserModelID(id.c_str());
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  TForm* raw = form.get();
  FForms.push_back(std::move(form));
  // The form is already in the list, so its creation code can find it through MainForm(). An
  // exception there is reported and the form is kept.
  Guard([raw] { raw->DoCreate(); });
}

TForm* TApplication::MainForm() const {
  return FForms.empty() ? nullptr : FForms.front().get();
}

bool TApplication::Step(bool wait) {
  MSG msg;
  if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The flag outlasts this call: if a nested ProcessMessages takes WM_QUIT off the queue, Run
      // still ends.
      FQuit = true;
      FExitCode = static_cast<int>(msg.wParam);
      return false;
    }
    // The wheel turns what is under the pointer, not what has the keys.
    if (msg.message == WM_MOUSEWHEEL) {
      const POINT at{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      HWND under = ::WindowFromPoint(at);
      if (under && under != msg.hwnd && TWinControl::FromHandle(under) &&
          ::GetWindowThreadProcessId(under, nullptr) == ::GetCurrentThreadId())
        msg.hwnd = under;
    }
    // A key taken here is neither translated nor dispatched, so it produces no WM_CHAR either.
    const bool taken =
        (msg.message == WM_KEYDOWN &&
         control::WindowShortCut(msg.hwnd, static_cast<Word>(msg.wParam), edit::ShiftNow())) ||
        TabKey(msg);
    if (!taken) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return true;
  }
  // Nothing waits: the calls queued meanwhile have their turn.
  if (queue::RunQueued())
    return true;
  // Waking returns false all the same; the message that woke it is handled by the next Step.
  if (wait)
    ::WaitMessage();
  return false;
}

int TApplication::Run() {
  if (TForm* form = MainForm())
    Guard([form] { form->Show(); });
  while (!FQuit)
    Step(true);
  return FExitCode;
}

void TApplication::ProcessMessages() {
  while (!FQuit && Step(false)) {
  }
}

void TApplication::SetErrorReport(TErrorReport report) {
  FErrorReport = std::move(report);
}

void TApplication::ShowException(const AnsiString& message) {
  if (FErrorReport) {
    FErrorReport(message);
    return;
  }
  TForm* form = MainForm();
  ::MessageBoxW(form ? form->Handle() : nullptr, ansi::ToWide(message).c_str(),
                ansi::ToWide(FTitle).c_str(), MB_OK | MB_ICONERROR);
}

AnsiString TApplication::DescribeCurrentException() {
  try {
    // Throws the current exception again so that the clauses below can sort it by type. Outside a
    // catch there is nothing to rethrow, and the program would be terminated.
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return "M\xE9moire insuffisante.";
  } catch (const std::exception& e) {
    const AnsiString what = e.what();
    return what.empty() ? AnsiString("Erreur inattendue.") : what;
  } catch (...) {
    return "Erreur inattendue.";
  }
}

void TApplication::ReportCurrentException() {
  const AnsiString message = DescribeCurrentException();
  if (Application)
    Application->ShowException(message);
}

void TApplication::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    ReportCurrentException();
  }
}
