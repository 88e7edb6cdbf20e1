#pragma once
// A read-only transcript keeps what was written, and what a person types
// into it is not lost either: given an edit to type into, every key that
// would have changed the text (a character, Enter, Backspace, Delete, a
// paste by key or menu, a drop, an input method's text) goes to that edit
// instead, exactly as if it had been typed there, and the focus goes with
// it. Keys that only read (moving, selecting, copying, scrolling, finding)
// stay with the transcript.

class QKeyEvent;
class QMimeData;
class QString;
class TEdit;

namespace richedit {

// Whether the key would change an editable transcript's text.
bool ChangesText(const QKeyEvent& event);
// The key, typed into edit, which takes the focus first.
void TypeInto(TEdit& edit, const QKeyEvent& event);
// The clipboard pasted into edit, as its own paste does it.
void PasteInto(TEdit& edit);
// Text inserted into edit where its caret is (a drop, an input method's
// text), line breaks entering lines as a paste's do.
void InsertInto(TEdit& edit, const QString& text);
// Whether a drag carries text that edit can take.
bool CanDrop(const QMimeData* mime);

} // namespace richedit
