/*
 * Records pass from the caller's thread to a writer thread through one string, pending, guarded by
 * a mutex. The writer swaps that string out under the lock, then formats and writes it with the
 * lock released, so Add does not wait for the disk. The descriptor and file name are set before
 * the thread starts and change only after it is joined, which is why the writer reads them without
 * the lock. A failure goes back through the atomic failed flag at once, and through a call posted
 * to the event loop, which closes the log and raises OnFailed.
 */
#include "SessionLog.h"
#include "SessionRecords.h"

#include "Ansi.h"
#include "Application.h"
#include "Convert.h"

#include <QFile>
#include <QFileDialog>
#include <QMetaObject>
#include <QSettings>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// How long what is queued may wait before the writer takes it, and how much
// may pile up before it is woken at once.
constexpr auto WriteEvery = 250ms;
// 1,048,576 bytes, counting the record heads as well as the text.
constexpr std::size_t WakeAt = std::size_t{1} << 20;

AnsiString Quoted(const std::string& fileName) {
  return "\xAB " + SystemToAnsi(fileName) + " \xBB";
}

// Writes every byte, or answers the error number of the write that failed.
int WriteAll(int fd, const char* data, std::size_t size) {
  // A write may take only part: if 60 of 100 bytes go, the next round offers the remaining 40.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

} // namespace

struct TSessionLog::Impl {
  explicit Impl(TSessionLog& owner) : q(owner) {}

  TSessionLog& q;
  std::string fileName;
  int fd = -1;
  bool open = false;
  // Open raises it, so a report posted by log 1 that arrives after log 2 was opened no longer
  // matches and is ignored.
  std::uint64_t generation = 0; // which Open a failure report belongs to

  std::mutex mutex;
  std::condition_variable wake;
  std::string pending; // records, under mutex
  bool stop = false;   // under mutex
  // Guarded by mutex too while the writer runs.
  bool flushNow = false;
  std::atomic<bool> failed{false};
  std::thread writer;

  void run(std::uint64_t session) {
    std::string batch;
    std::string text;
    std::unique_lock lock(mutex);
    for (;;) {
      // The result is not looked at: a timeout also leads to a round, which does nothing if no
      // record waits.
      wake.wait_for(lock, WriteEvery,
                    [this] { return stop || flushNow || pending.size() >= WakeAt; });
      batch.clear();
      batch.swap(pending);
      flushNow = false;
      // Read under the same lock as the swap, so the final batch holds everything queued before
      // stop was set. A stop that arrives during the write is met on the next round.
      const bool last = stop;
      lock.unlock();
      int error = 0;
      if (!batch.empty()) {
        text.clear();
        sessionlog::Format(batch, text);
        error = WriteAll(fd, text.data(), text.size());
        // On to the disk as well, so that the record outlives the machine;
        // a device that cannot be synced (a pipe, a terminal) is no failure.
        if (error == 0 && ::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS &&
            errno != ENOTSUP)
          error = errno;
      }
      lock.lock();
      if (error != 0) {
        // An Add that tested failed just before this may still queue a record; close() clears it
        // after the join.
        failed = true;
        pending.clear();
        reportFailure(session, error);
        return;
      }
      if (last)
        return;
    }
  }

  void reportFailure(std::uint64_t session, int error) {
    // The literal is split after the accented letter because the hex escape would otherwise take
    // the following c as another digit.
    const AnsiString reason = "Journal de session arr\xEAt\xE9 : impossible d'\xE9"
                              "crire dans " +
                              Quoted(fileName) + " : " + ErrorText(error) + ".";
    // With q as the context, the call runs in q's thread and is dropped if q is destroyed first,
    // so the captured this stays valid.
    QMetaObject::invokeMethod(
        &q,
        [this, session, reason] {
          TApplication::Guard([this, session, &reason] {
            if (session != generation || !open)
              return;
            // Closing comes before the handler, which can therefore call Open for a new log.
            close();
            // A copy, so that a handler may replace OnFailed while it runs.
            if (const auto handler = q.OnFailed)
              handler(&q, reason);
          });
        },
        Qt::QueuedConnection);
  }

  void close() {
    if (!open)
      return;
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_one();
    // Waits for the last batch. The descriptor may be closed only afterwards, as the writer still
    // uses it until then.
    writer.join();
    ::close(fd);
    fd = -1;
    open = false;
    pending.clear();
  }
};

TSessionLog::TSessionLog(QObject* owner) : QObject(owner), d(std::make_unique<Impl>(*this)) {}

TSessionLog::~TSessionLog() {
  // Destroying a thread that was not joined would end the program.
  d->close();
}

void TSessionLog::Open(const std::string& fileName) {
  Close();
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0)
    throw Exception("Impossible d'ouvrir le journal de session " + Quoted(fileName) + " : " +
                    ErrorText(errno) + ".");
  d->fileName = fileName;
  d->fd = fd;
  d->open = true;
  d->stop = false;
  d->flushNow = false;
  d->failed = false;
  const std::uint64_t session = ++d->generation;
  d->writer = std::thread([this, session] { d->run(session); });
}

void TSessionLog::Close() {
  d->close();
}

bool TSessionLog::Active() const {
  // Turns false as soon as a write fails, while open stays true until the loop handles the report.
  return d->open && !d->failed;
}

std::string TSessionLog::FileName() const {
  return d->open ? d->fileName : std::string();
}

void TSessionLog::Add(Clock::time_point time, char mark, std::string_view bytes) {
  if (!d->open || d->failed)
    return;
  bool wake = false;
  {
    const std::lock_guard lock(d->mutex);
    sessionlog::Queue(d->pending, time, mark, bytes);
    wake = d->pending.size() >= WakeAt;
  }
  // Notified after the lock is released, so the woken writer need not wait for it. Smaller amounts
  // are left to the timed wait.
  if (wake)
    d->wake.notify_one();
}

void TSessionLog::Flush() {
  if (!d->open)
    return;
  {
    const std::lock_guard lock(d->mutex);
    d->flushNow = true;
  }
  d->wake.notify_one();
}

std::string TSessionLog::AskFileName() {
  // The program keeps nothing between runs, so the dialog's own history
  // (which Qt would write to the user's settings) goes nowhere.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("/dev/null/nowhere"));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                     QStringLiteral("/dev/null/nowhere"));
  // Without a widget as parent, the dialog opens with no window above it.
  auto* owner = qobject_cast<QWidget*>(parent());
  QFileDialog dialog(owner ? owner->window() : nullptr, QStringLiteral("Journal de session"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The log goes on at the end of a file that exists: nothing to confirm.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters({QStringLiteral("Journal (*.log *.txt)"), QStringLiteral("Tout (*)")});
  dialog.setDefaultSuffix(QStringLiteral("log"));
  dialog.selectFile(QStringLiteral("session.log"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  // Back to the file system's own bytes, the form Open expects.
  return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

AnsiString TSessionLog::ErrorText(int error) {
  switch (error) {
  case ENOSPC:
    return "plus de place sur le p\xE9riph\xE9rique";
  case EDQUOT:
    return "quota de disque d\xE9pass\xE9";
  case EIO:
    return "erreur d'entr\xE9"
           "e-sortie";
  case EROFS:
    return "le syst\xE8me de fichiers est en lecture seule";
  case EACCES:
  case EPERM:
    return "acc\xE8s refus\xE9";
  case ENOENT:
    return "le dossier n'existe pas";
  case EISDIR:
    return "c'est un dossier";
  case ENOTDIR:
    return "un \xE9l\xE9ment du chemin n'est pas un dossier";
  case EFBIG:
    return "le fichier est trop grand";
  case ENXIO:
  case ENODEV:
    return "le p\xE9riph\xE9rique n'est plus l\xE0";
  default:
    return "erreur syst\xE8me n\xB0" + std::to_string(error);
  }
}
