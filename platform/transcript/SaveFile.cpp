#include "SaveFile.h"

#include "Ansi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/statvfs.h>

namespace savefile {

namespace {

QString Quoted(const QString& path) {
  return QStringLiteral("\u00ab %1 \u00bb").arg(QDir::toNativeSeparators(path));
}

// Why a file could not be written there, told from the path itself where it
// shows (Qt's own reasons are terse and in English).
QString Reason(const QString& fileName, const QString& qtReason) {
  const QFileInfo target(fileName);
  if (target.isDir())
    return QStringLiteral("c'est un dossier");
  // The nearest part of the path that exists.
  QFileInfo existing(target.absolutePath());
  QString missing;
  while (!existing.exists() && !existing.isRoot() &&
         existing.absolutePath() != existing.absoluteFilePath()) {
    missing = existing.absoluteFilePath();
    existing = QFileInfo(existing.absolutePath());
  }
  if (existing.exists() && !existing.isDir())
    return QStringLiteral("%1 n'est pas un dossier").arg(Quoted(existing.absoluteFilePath()));
  if (!missing.isEmpty())
    return QStringLiteral("le dossier %1 n'existe pas").arg(Quoted(missing));
  // A folder on a read-only filesystem is not writable either, but no right
  // given would change that.
  struct statvfs fs {};
  if (::statvfs(QFile::encodeName(existing.absoluteFilePath()).constData(), &fs) == 0 &&
      (fs.f_flag & ST_RDONLY) != 0)
    return QStringLiteral("le dossier %1 est sur un syst\u00e8me de fichiers en lecture seule")
        .arg(Quoted(existing.absoluteFilePath()));
  if (!existing.isWritable())
    return QStringLiteral("vous n'avez pas le droit d'\u00e9crire dans le dossier %1")
        .arg(Quoted(existing.absoluteFilePath()));
  if (target.exists() && !target.isWritable())
    return QStringLiteral("le fichier est prot\u00e9g\u00e9 en \u00e9criture");
  return QStringLiteral("erreur d'\u00e9criture (%1)").arg(qtReason);
}

} // namespace

void Save(const QString& fileName, const std::function<void(QIODevice& file)>& write) {
  QSaveFile file(fileName);
  file.setDirectWriteFallback(false);
  bool saved = file.open(QIODevice::WriteOnly);
  if (saved) {
    write(file);
    saved = file.commit(); // false after any failed write, the temporary file then gone
  }
  if (saved)
    return;
  const QString qtReason = file.errorString();
  file.cancelWriting();
  throw Exception(ansi::FromQString(QStringLiteral("Impossible d'enregistrer %1 : %2.")
                                        .arg(Quoted(fileName), Reason(fileName, qtReason))));
}

} // namespace savefile
