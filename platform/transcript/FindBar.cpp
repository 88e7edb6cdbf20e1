/*
 * Builds the search bar and turns its keys, clicks and edits into OnFind calls; the searching
 * itself is left to that handler. Requests pass through Find with a direction, and the answer
 * comes back through ShowOutcome and then ShowCount, in that order, because ShowOutcome blanks the
 * count. Open and Close show and hide the bar and have the parent lay out its children again, so
 * the bar takes up room only while it is in use.
 */
#include "FindBar.h"

#include "Ansi.h"
#include "Application.h"
#include "Edit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>

TFindBar::TFindBar(TOwner* parent) : TWinControl<QWidget>(parent) {
  SetColor(clBtnFace);
  resize(width(), BarHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(6);

  auto* label = new QLabel(QStringLiteral("Rechercher :"), this);
  FText = new TEdit(this);
  label->setBuddy(FText);
  auto* previous = new QToolButton(this);
  previous->setText(QStringLiteral("Pr\u00e9c\u00e9dent"));
  previous->setToolTip(QStringLiteral("Occurrence pr\u00e9c\u00e9dente (Maj+Entr\u00e9e, Maj+F3)"));
  auto* next = new QToolButton(this);
  next->setText(QStringLiteral("Suivant"));
  next->setToolTip(QStringLiteral("Occurrence suivante (Entr\u00e9e, F3)"));
  FMatchCase = new QCheckBox(QStringLiteral("Respecter la casse"), this);
  FOutcome = new QLabel(this);
  // The width is reserved up front, here and for the count, so that the text field, which takes
  // the stretch, does not change size as messages come and go.
  FOutcome->setMinimumWidth(FOutcome->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 26);
  FCount = new QLabel(this);
  FCount->setMinimumWidth(FCount->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
  auto* close = new QToolButton(this);
  close->setText(QStringLiteral("Fermer"));
  close->setToolTip(QStringLiteral("Fermer la recherche (\u00c9chap)"));
  for (QWidget* w : {static_cast<QWidget*>(previous), static_cast<QWidget*>(next),
                     static_cast<QWidget*>(FMatchCase), static_cast<QWidget*>(close)})
    w->setFocusPolicy(Qt::NoFocus); // the keys stay in the text being looked for

  layout->addWidget(label);
  layout->addWidget(FText, 1);
  layout->addWidget(previous);
  layout->addWidget(next);
  layout->addWidget(FMatchCase);
  layout->addWidget(FCount);
  layout->addWidget(FOutcome);
  layout->addWidget(close);

  FText->OnKeyDown = [this](TObject*, Word& key, TShiftState shift) {
    if (key == VK_RETURN) {
      key = 0;
      Find(shift & ssShift ? fdPrevious : fdNext);
    } else if (key == VK_ESCAPE) {
      key = 0;
      Close();
    }
  };
  // textEdited is emitted for the user's own edits and not for setText, so typing searches at once
  // from the current place.
  connect(FText, &QLineEdit::textEdited, this, [this] { Find(fdHere); });
  // toggled also fires when code changes the box, which is why SetMatchCase blocks signals.
  connect(FMatchCase, &QCheckBox::toggled, this, [this] { Find(fdHere); });
  connect(previous, &QToolButton::clicked, this, [this] { Find(fdPrevious); });
  connect(next, &QToolButton::clicked, this, [this] { Find(fdNext); });
  // Close runs the OnClose handler, so it is guarded here; the search connections need no guard
  // because Find has its own.
  connect(close, &QToolButton::clicked, this, [this] { TApplication::Guard([this] { Close(); }); });

  // The keys that reach the bar from anywhere in its window.
  QWidget* window = parent ? parent : this;
  // The shortcuts belong to the parent rather than the bar, since a hidden widget's shortcuts do
  // not fire and these must work while the bar is closed. The bar is the connection's context, so
  // nothing is called on it once it is destroyed.
  const auto shortcut = [this, window](const QKeySequence& keys, auto action) {
    auto* s = new QShortcut(keys, window);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this,
            [this, action] { TApplication::Guard([this, action] { action(*this); }); });
  };
  shortcut(QKeySequence::Find, [](TFindBar& bar) { bar.Open(); });
  shortcut(QKeySequence(Qt::Key_F3), [](TFindBar& bar) { bar.FindAgain(fdNext); });
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [](TFindBar& bar) { bar.FindAgain(fdPrevious); });

  // An explicit hide keeps the bar from appearing together with its parent; it waits for Open.
  hide();
}

TFindBar::~TFindBar() = default;

AnsiString TFindBar::FindText() const {
  return FText->Text();
}

void TFindBar::SetFindText(const AnsiString& text) {
  FText->SetText(text);
}

bool TFindBar::MatchCase() const {
  return FMatchCase->isChecked();
}

void TFindBar::SetMatchCase(bool matchCase) {
  // Without the blocker, setting the box from code would start a search through toggled.
  const QSignalBlocker quiet(FMatchCase);
  FMatchCase->setChecked(matchCase);
}

TTextEncoding TFindBar::Encoding() const {
  return FText->Encoding();
}

void TFindBar::SetEncoding(TTextEncoding encoding) {
  FText->SetEncoding(encoding);
}

// On a bar already open this only takes the focus back and selects the text, so that typing
// replaces it. isHidden looks at the bar's own state, whereas isVisible would also be false while
// the parent is not shown.
void TFindBar::Open() {
  if (isHidden()) {
    show();
    if (auto* p = parentWidget())
      control::RealignChildren(p);
  }
  FText->setFocus(Qt::ShortcutFocusReason);
  FText->selectAll();
}

// Closing a hidden bar does nothing, so OnClose runs once for each real closing. The bar hides
// before the realignment so that its room is given back. The text looked for stays, ready for F3.
void TFindBar::Close() {
  if (isHidden())
    return;
  hide();
  if (auto* p = parentWidget())
    control::RealignChildren(p);
  FOutcome->clear();
  FCount->clear();
  if (OnClose)
    OnClose(this);
}

void TFindBar::FindAgain(TFindDirection direction) {
  if (isHidden())
    Open();
  Find(direction);
}

void TFindBar::Find(TFindDirection direction) {
  TApplication::Guard([this, direction] {
    if (OnFind)
      OnFind(this, direction);
  });
}

void TFindBar::ShowOutcome(TFindOutcome outcome) {
  QString text;
  switch (outcome) {
  case foFound:
    break;
  case foWrappedToTop:
    text = QStringLiteral("Reprise au d\u00e9but");
    break;
  case foWrappedToBottom:
    text = QStringLiteral("Reprise \u00e0 la fin");
    break;
  case foNotFound:
    text = QStringLiteral("Introuvable");
    break;
  case foSearching:
    text = QStringLiteral("Recherche\u2026");
    break;
  }
  // With nothing to look for, no outcome is shown, so erasing the text also removes an earlier
  // "Introuvable".
  if (FText->text().isEmpty())
    text.clear();
  FOutcome->setText(text);
  // A count belongs to the match it came with.
  FCount->clear();
}

// The index counts from 1: 3 and 12 give "3 sur 12", while 0 and 12 leave the label blank.
void TFindBar::ShowCount(std::int64_t index, std::int64_t total) {
  FCount->setText(index > 0 && total > 0 && !FText->text().isEmpty()
                      ? QStringLiteral("%1 sur %2").arg(index).arg(total)
                      : QString());
}

AnsiString TFindBar::CountText() const {
  return ansi::FromQString(FCount->text());
}

AnsiString TFindBar::OutcomeText() const {
  return ansi::FromQString(FOutcome->text());
}
