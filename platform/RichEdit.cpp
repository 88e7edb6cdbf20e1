// Placeholder until the real view lands: a plain line list, one row a line.
#include "RichEdit.h"

#include <string>
#include <vector>

struct TRichEdit::Impl {
  std::vector<std::pair<AnsiString, TColor>> lines;
  TColor color = clWindowText;
  int first = 0;
  int selStart = 0;
  int selLength = 0;
};

int TRichEditLines::Count() const { return static_cast<int>(FOwner.d->lines.size()); }
void TRichEditLines::Add(const AnsiString& text) {
  FOwner.d->lines.emplace_back(text, FOwner.d->color);
}
TColor TTextAttributes::Color() const { return FOwner.d->color; }
void TTextAttributes::SetColor(TColor color) { FOwner.d->color = color; }

TRichEdit::TRichEdit(QWidget* parent)
    : TWinControl<QAbstractScrollArea>(parent), d(std::make_unique<Impl>()) {}
TRichEdit::~TRichEdit() = default;
int TRichEdit::SelStart() const { return d->selStart; }
void TRichEdit::SetSelStart(int start) { d->selStart = start; }
int TRichEdit::SelLength() const { return d->selLength; }
void TRichEdit::SetSelLength(int length) { d->selLength = length; }
std::intptr_t TRichEdit::Perform(unsigned Msg, std::intptr_t, std::intptr_t LParam) {
  if (Msg == EM_GETFIRSTVISIBLELINE)
    return d->first;
  if (Msg == EM_LINESCROLL)
    d->first += static_cast<int>(LParam);
  return 0;
}
bool TRichEdit::ReadOnly() const { return false; }
void TRichEdit::SetReadOnly(bool) {}
int TRichEdit::StoredLineCount() const { return static_cast<int>(d->lines.size()); }
AnsiString TRichEdit::StoredLine(int index) const {
  return d->lines[static_cast<std::size_t>(index)].first;
}
TColor TRichEdit::StoredLineColor(int index) const {
  return d->lines[static_cast<std::size_t>(index)].second;
}
AnsiString TRichEdit::Text() const { return {}; }
AnsiString TRichEdit::SelText() const { return {}; }
QString TRichEdit::SelectionHtml() const { return {}; }
std::size_t TRichEdit::StoreBytes() const { return 0; }
void TRichEdit::paintEvent(QPaintEvent*) {}
void TRichEdit::resizeEvent(QResizeEvent* e) { TWinControl<QAbstractScrollArea>::resizeEvent(e); }
void TRichEdit::keyPressEvent(QKeyEvent*) {}
void TRichEdit::mousePressEvent(QMouseEvent*) {}
void TRichEdit::mouseMoveEvent(QMouseEvent*) {}
void TRichEdit::mouseReleaseEvent(QMouseEvent*) {}
void TRichEdit::mouseDoubleClickEvent(QMouseEvent*) {}
void TRichEdit::wheelEvent(QWheelEvent*) {}
void TRichEdit::contextMenuEvent(QContextMenuEvent*) {}
void TRichEdit::focusInEvent(QFocusEvent*) {}
void TRichEdit::focusOutEvent(QFocusEvent*) {}
void TRichEdit::inputMethodEvent(QInputMethodEvent*) {}
