/*
 * Runs the inherited painting first and then lets the widget style draw the bevel over it, so the
 * frame takes the look of that style.
 */
#include "Panel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

TPanel::TPanel(TOwner* parent) : TWinControl<QWidget>(parent) {
  SetColor(clBtnFace);
}

void TPanel::SetBevelOuter(TBevelCut bevel) {
  FBevelOuter = bevel;
  update();
}

void TPanel::paintEvent(QPaintEvent* event) {
  TWinControl<QWidget>::paintEvent(event);
  if (FBevelOuter == bvNone)
    return;
  QPainter painter(this);
  QStyleOptionFrame option;
  option.initFrom(this);
  // bvNone has returned by now, so what is not raised is lowered.
  option.state |= FBevelOuter == bvRaised ? QStyle::State_Raised : QStyle::State_Sunken;
  option.lineWidth = 1;
  style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, this);
}
