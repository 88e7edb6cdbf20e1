#include "RichEditTyping.h"

#include "Edit.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>
#include <memory>

namespace richedit {

namespace {

void TakeFocus(TEdit& edit) {
  // Not a Tab focus: the edit would select all it holds, and the next key
  // would replace it.
  edit.setFocus(Qt::OtherFocusReason);
}

} // namespace

bool ChangesText(const QKeyEvent& event) {
  if (event.matches(QKeySequence::Paste))
    return true;
  const Qt::KeyboardModifiers mods = event.modifiers();
  switch (event.key()) {
  case Qt::Key_Insert:
    return mods & Qt::ShiftModifier; // the other paste
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Backspace:
    return true;
  case Qt::Key_Delete:
    return !(mods & Qt::ShiftModifier); // Shift+Delete cuts, which reads
  default:
    break;
  }
  // Printable text, unless Ctrl (without Alt: AltGr arrives as both) or Meta
  // makes the key a command.
  const bool command =
      ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier)) || (mods & Qt::MetaModifier);
  const QString text = event.text();
  return !command && !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c.isPrint() || c.isSurrogate();
  });
}

void TypeInto(TEdit& edit, const QKeyEvent& event) {
  TakeFocus(edit);
  if (event.key() == Qt::Key_Insert) { // Shift+Insert, as the edit may not know it
    edit.paste();
    return;
  }
  const std::unique_ptr<QEvent> copy(event.clone());
  QCoreApplication::sendEvent(&edit, copy.get());
}

void PasteInto(TEdit& edit) {
  TakeFocus(edit);
  edit.paste();
}

void InsertInto(TEdit& edit, const QString& text) {
  TakeFocus(edit);
  edit.insert(text);
}

bool CanDrop(const QMimeData* mime) {
  return mime && mime->hasText() && !mime->text().isEmpty();
}

} // namespace richedit
