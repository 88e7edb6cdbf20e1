#pragma once
// The transcript and the system clipboard: a copy puts the selection there as
// plain text (lines joined by LF) and as an HTML fragment in which each line
// keeps its colour. Every character of the fragment is escaped or written as a
// character reference, so server bytes can never become markup.

#include "EditModel.h"
#include "LineTimes.h"
#include "Types.h"

#include <QString>

#include <functional>

namespace richedit {

class CellText;

// With times, each line that starts in what is copied begins with the stamp
// of the time it was written.
//
// The HTML fragment of positions [from, to) of the store.
QString SelectionHtml(const Store& store, std::int64_t from, std::int64_t to,
                      const CellText& cells, bool times = false);
// The same for the whole store as a document of its own, handed out a line at
// a time so that a long transcript is never held twice.
void TranscriptHtml(const Store& store, const CellText& cells,
                    const std::function<void(const QString& piece)>& out,
                    bool times = false);
// Puts the model's selection on the clipboard; nothing when it is empty.
void CopySelection(const EditModel& model, const CellText& cells, bool times = false);
// Puts the model's selection in the primary selection, where the desktop
// has one (X11: what a middle click pastes); nothing when it is empty.
void SetPrimarySelection(const EditModel& model, const CellText& cells, bool times = false);
// The clipboard's text as bytes, split at its line breaks; empty when the
// clipboard holds no text.
std::vector<std::string> PastedPieces(TTextEncoding encoding);
bool ClipboardHasText();

} // namespace richedit
