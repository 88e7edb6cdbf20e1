/*
 * Asks for a file name and format, and writes the transcript in that format. AskWhereToSave yields
 * the choice, whose parts SaveTranscript takes as arguments; the writing itself is a callback run
 * by savefile::Save.
 */
#include "RichEditSave.h"

#include "RichEditClipboard.h"
#include "SaveFile.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QIODevice>
#include <QSettings>

namespace richedit {

void SaveTranscript(const QString& fileName, SaveFormat format, const Store& store,
                    const CellText& cells, bool times) {
  savefile::Save(fileName, [&](QIODevice& file) {
    if (format == SaveFormat::Html) {
      // UTF-8 matches the charset that the document's head declares.
      TranscriptHtml(
          store, cells, [&file](const QString& piece) { file.write(piece.toUtf8()); }, times);
      return;
    }
    for (std::int64_t line = 0; line < store.LineCount(); ++line) {
      // The break goes before every line but the first, so the file does not end with an added
      // one.
      if (line > 0)
        file.write("\r\n", 2);
      if (times)
        file.write(StampOf(store, line).c_str());
      const std::string_view bytes = store.Bytes(line);
      // Written with its length, so a zero byte inside a line does not cut it short.
      file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
  });
}

std::optional<SaveChoice> AskWhereToSave(QWidget* window) {
  // The program keeps nothing between runs, so the dialog's own history
  // (which Qt would write to the user's settings) goes nowhere.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QStringLiteral("/dev/null/nowhere"));
  // Both calls hold for the whole process, but only for QSettings objects created later, so they
  // come before the dialog.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                     QStringLiteral("/dev/null/nowhere"));
  const QString text = QStringLiteral("Texte (*.txt)");
  const QString html = QStringLiteral("HTML (*.html *.htm)");
  QFileDialog dialog(window, QStringLiteral("Enregistrer la transcription"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters({text, html});
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.selectFile(QStringLiteral("transcription.txt"));
  QObject::connect(
      &dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &html](const QString& f) {
        // The default suffix is added to a name typed without one, so it has to follow the filter.
        dialog.setDefaultSuffix(f == html ? QStringLiteral("html") : QStringLiteral("txt"));
      });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  const QString name = dialog.selectedFiles().constFirst();
  const QString suffix = QFileInfo(name).suffix().toLower();
  // A known extension wins over the filter: "a.htm" is HTML and "a.txt" is text under either,
  // while "a.log" goes by the filter chosen.
  const bool asHtml = suffix == QLatin1String("html") || suffix == QLatin1String("htm") ||
                      (suffix != QLatin1String("txt") && dialog.selectedNameFilter() == html);
  return SaveChoice{name, asHtml ? SaveFormat::Html : SaveFormat::Text};
}

} // namespace richedit
