/*
 * Keeps a session log on disk through a writer thread, so that adding a record does not wait for
 * the file. Records pile up in a string under a mutex; the writer swaps that string out, formats
 * it, appends it to the file and flushes it. A failed write ends the writer, which leaves the
 * error code in atomics and posts a message to a hidden window. The window thread then closes the
 * log and calls OnFailed, either on that message or at the next use of the log. Closing waits for
 * the writer, so what was queued before it still goes to the file.
 */
#include "Win.h"

#include "Ansi.h"
#include "Application.h"
#include "Control.h"
#include "SessionLog.h"
#include "../SessionRecords.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// How long what is queued may wait before the writer takes it, and how much
// may pile up before it is woken at once.
constexpr auto WriteEvery = 250ms;
constexpr std::size_t WakeAt = std::size_t{1} << 20;

AnsiString Quoted(const std::string& fileName) {
  return "\xAB " + ansi::FromWide(ansi::ToWide(fileName, teUtf8)) + " \xBB";
}

// Writes every byte, or answers the system's code of the write that failed.
DWORD WriteAll(HANDLE file, const char* data, std::size_t size) {
  // WriteFile counts in a DWORD and may take less than it was given, so the loop moves on by what
  // was written. A text of 2.5 GiB goes out as 1, 1 and 0.5 GiB.
  while (size > 0) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(file, data, chunk, &wrote, nullptr))
      return ::GetLastError();
    data += wrote;
    size -= wrote;
  }
  return 0;
}

constexpr UINT FailedMessage = WM_APP + 3;
constexpr wchar_t LogClass[] = L"LantrelSessionLog";

// Declared ahead because Impl registers it, while its body needs Impl to be complete.
LRESULT CALLBACK LogProcedure(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace

struct TSessionLog::Impl {
  explicit Impl(TSessionLog& owner) : q(owner) {
    // The window class belongs to the process, so it is registered once however many logs are
    // made.
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = LogProcedure;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = LogClass;
      return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // A message-only window: never shown, it only receives messages. They arrive on the thread
    // that makes it, which must therefore be the window thread.
    window = ::CreateWindowExW(0, LogClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Impl() { ::DestroyWindow(window); }

  // Where the writer's failure is told to the window thread.
  HWND window = nullptr;

  TSessionLog& q;
  std::string fileName;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool open = false;
  std::uint64_t generation = 0; // which Open a failure report belongs to

  std::mutex mutex;
  std::condition_variable wake;
  std::string pending; // records, under mutex
  bool stop = false;   // under mutex
  // Under mutex as well, once the writer runs.
  bool flushNow = false;
  // Set as the writer gives up, so that Add stops queueing even before the window thread has taken
  // the failure.
  std::atomic<bool> failed{false};
  // A failure the writer found, for the window thread to report.
  std::atomic<DWORD> failure{0};
  std::thread writer;

  void run(std::uint64_t session) {
    std::string batch;
    std::string text;
    std::unique_lock lock(mutex);
    for (;;) {
      // The wait ends after 250 ms even when the condition is still false; with nothing queued,
      // the round then writes nothing.
      wake.wait_for(lock, WriteEvery,
                    [this] { return stop || flushNow || pending.size() >= WakeAt; });
      batch.clear();
      // Swapping keeps the lock short: Add can go on queueing into the emptied string while the
      // disk works.
      batch.swap(pending);
      flushNow = false;
      // Read under the same lock as the swap, so that a stop seen here means this batch holds
      // everything queued before it.
      const bool last = stop;
      lock.unlock();
      DWORD error = 0;
      if (!batch.empty()) {
        text.clear();
        sessionlog::Format(batch, text);
        error = WriteAll(file, text.data(), text.size());
        // On to the disk as well, so that the record outlives the machine.
        if (error == 0 && !::FlushFileBuffers(file) && ::GetLastError() != ERROR_INVALID_HANDLE &&
            ::GetLastError() != ERROR_INVALID_FUNCTION)
          error = ::GetLastError();
      }
      lock.lock();
      if (error != 0) {
        // The failed batch is not tried again and what waits behind it is dropped. The thread ends
        // here but still has to be joined, which close() does.
        failed = true;
        pending.clear();
        reportFailure(session, error);
        return;
      }
      if (last)
        return;
    }
  }

  // From the writer's thread: the window thread is told by a message.
  void reportFailure(std::uint64_t session, DWORD error) {
    failure = error;
    failureSession = session;
    ::PostMessageW(window, FailedMessage, 0, 0);
  }
  std::atomic<std::uint64_t> failureSession{0};

  // On the window thread, from the message or whenever the log is used.
  void takeFailure() {
    // The exchange takes the code once, so the message and a call of Add do not both report it. A
    // code from an earlier Open, or one found after the log was closed, is dropped.
    const DWORD error = failure.exchange(0);
    if (error == 0 || failureSession != generation || !open)
      return;
    // Closed before the handler runs, so the handler may open another log. The name survives
    // close() and still serves for the message.
    close();
    // The literal is split after \xE9 because a hexadecimal escape takes every hex digit that
    // follows, and the c of "crire" is one.
    const AnsiString reason = "Journal de session arr\xEAt\xE9 : impossible d'\xE9"
                              "crire dans " +
                              Quoted(fileName) + " : " + ErrorText(static_cast<int>(error)) + ".";
    if (const auto handler = q.OnFailed)
      handler(&q, reason);
  }

  void close() {
    if (!open)
      return;
    {
      // The lock must be released before the join: the writer needs it to see stop and finish.
      const std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_one();
    // The handle is closed only after this, since the last batch is still being written to it.
    writer.join();
    ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    open = false;
    // No lock is needed once the writer has been joined.
    pending.clear();
  }
};

namespace {

LRESULT CALLBACK LogProcedure(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == FailedMessage) {
    // Null for messages that arrive while the window is being created.
    if (auto* log = reinterpret_cast<TSessionLog::Impl*>(::GetWindowLongPtrW(handle, GWLP_USERDATA)))
      TApplication::Guard([log] { log->takeFailure(); });
    return 0;
  }
  return ::DefWindowProcW(handle, msg, wParam, lParam);
}

} // namespace

TSessionLog::TSessionLog(TOwner* owner)
    : TObject(owner), d(std::make_unique<Impl>(*this)) {}

TSessionLog::~TSessionLog() {
  // The writer works on Impl, so it must have ended before d is destroyed.
  d->close();
}

void TSessionLog::Open(const std::string& fileName) {
  // The previous log ends first, so if the new file cannot be opened no log is active.
  Close();
  // FILE_APPEND_DATA puts every write at the end, and OPEN_ALWAYS keeps what an existing file
  // holds. Other programs may read the file meanwhile but not write to it.
  HANDLE file = ::CreateFileW(ansi::ToWide(fileName, teUtf8).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw Exception("Impossible d'ouvrir le journal de session " + Quoted(fileName) + " : " +
                    ErrorText(static_cast<int>(::GetLastError())) + ".");
  d->fileName = fileName;
  d->file = file;
  d->open = true;
  d->stop = false;
  d->flushNow = false;
  d->failed = false;
  d->failure = 0;
  // The thread starts last: it reads the fields set above, which need no lock while no writer
  // runs.
  const std::uint64_t session = ++d->generation;
  d->writer = std::thread([this, session] { d->run(session); });
}

void TSessionLog::Close() {
  d->close();
}

bool TSessionLog::Active() const {
  // May close the log and call OnFailed from within this query.
  d->takeFailure();
  return d->open && !d->failed;
}

std::string TSessionLog::FileName() const {
  return d->open ? d->fileName : std::string();
}

void TSessionLog::Add(Clock::time_point time, char mark, std::string_view bytes) {
  d->takeFailure();
  if (!d->open || d->failed)
    return;
  bool wake = false;
  {
    const std::lock_guard lock(d->mutex);
    sessionlog::Queue(d->pending, time, mark, bytes);
    // Small records do not wake the writer; they wait for its next round, 250 ms away at most when
    // it is idle.
    wake = d->pending.size() >= WakeAt;
  }
  if (wake)
    d->wake.notify_one();
}

void TSessionLog::Flush() {
  d->takeFailure();
  if (!d->open)
    return;
  {
    const std::lock_guard lock(d->mutex);
    // Only hurries the writer on; the call returns without waiting for the disk.
    d->flushNow = true;
  }
  d->wake.notify_one();
}

std::string TSessionLog::AskFileName() {
  // Holds the suggested name on the way in and the chosen path on the way out, up to 1040
  // characters with the closing null.
  std::wstring name(MAX_PATH * 4, L'\0');
  const std::wstring initial = L"session.log";
  std::copy(initial.begin(), initial.end(), name.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  auto* owner = dynamic_cast<TWinControl*>(Owner());
  ofn.hwndOwner = owner && owner->Handle() ? ::GetAncestor(owner->Handle(), GA_ROOT) : nullptr;
  ofn.lpstrFilter = L"Journal (*.log, *.txt)\0*.log;*.txt\0Tout (*.*)\0*.*\0";
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrTitle = L"Journal de session";
  ofn.lpstrDefExt = L"log";
  // The log goes on at the end of a file that exists: nothing to confirm.
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!::GetSaveFileNameW(&ofn))
    return {};
  // Cuts the buffer at the first null, dropping the unused rest.
  name.resize(std::wcslen(name.c_str()));
  return ansi::FromWide(name, teUtf8);
}

AnsiString TSessionLog::ErrorText(int error) {
  switch (error) {
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return "plus de place sur le p\xE9riph\xE9rique";
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return "acc\xE8s refus\xE9";
  case ERROR_WRITE_PROTECT:
    return "le support est prot\xE9g\xE9 en \xE9"
           "criture";
  case ERROR_PATH_NOT_FOUND:
  case ERROR_FILE_NOT_FOUND:
  case ERROR_INVALID_NAME:
    return "le dossier n'existe pas";
  case ERROR_DIRECTORY:
    return "un \xE9l\xE9ment du chemin n'est pas un dossier";
  case ERROR_FILE_TOO_LARGE:
    return "le fichier est trop grand";
  case ERROR_DEVICE_NOT_CONNECTED:
  case ERROR_NOT_READY:
  case ERROR_DEV_NOT_EXIST:
    return "le p\xE9riph\xE9rique n'est plus l\xE0";
  case ERROR_WRITE_FAULT:
  case ERROR_CRC:
    return "erreur d'entr\xE9"
           "e-sortie";
  default:
    // Codes without a wording of their own show their number, so 1784 ends in "1784".
    return "erreur syst\xE8me n\xB0" + std::to_string(error);
  }
}
