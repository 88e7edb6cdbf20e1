#pragma once
// Saving the transcript: the dialog that asks where, and the writing itself,
// as plain text (the stored bytes exactly, CR LF between lines) or as HTML
// (each line in its colour, as a copy makes it). The file is written whole or
// not at all (SaveFile.h).

#include "RichEditStore.h"

#include <QString>

#include <optional>

class QWidget;

namespace richedit {

class CellText;

enum class SaveFormat { Text, Html };

// With times, each line begins with the stamp of the time it was written.
// Raises Exception with a French message naming the file and the reason.
void SaveTranscript(const QString& fileName, SaveFormat format, const Store& store,
                    const CellText& cells, bool times = false);

struct SaveChoice {
  QString fileName;
  SaveFormat format = SaveFormat::Text;
};
// Asks for the name ("Enregistrer la transcription"), the format following
// the file type chosen or the name's extension; nothing when the user
// cancels.
std::optional<SaveChoice> AskWhereToSave(QWidget* window);

} // namespace richedit
