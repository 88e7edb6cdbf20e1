#pragma once
// What every visible component shares: position and size, alignment inside
// its parent, tab order, font and colour, as the form description sets them.

#include "Ansi.h"
#include "Graphics.h"

#include <QWidget>

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

namespace control {

// Lays out the aligned children of parent (bottom and top strips first, then
// the client area), the way the components expect their parent to do it.
void RealignChildren(TOwner* parent);
TAlign AlignOf(const QWidget* widget);
void SetAlignOf(QWidget* widget, TAlign align);
// Gives children their tab order from their TabOrder values.
void ApplyTabOrder(TOwner* parent);
void SetTabOrderOf(QWidget* widget, int order);

} // namespace control

// Mixes the shared properties into a Qt widget class.
template <class QtBase> class TWinControl : public QtBase {
public:
  using QtBase::QtBase;

  int Left() const { return this->x(); }
  int Top() const { return this->y(); }
  int Width() const { return this->width(); }
  int Height() const { return this->height(); }
  void SetLeft(int v) { this->move(v, this->y()); }
  void SetTop(int v) { this->move(this->x(), v); }
  void SetWidth(int v) {
    this->resize(v, this->height());
    Realign();
  }
  void SetHeight(int v) {
    this->resize(this->width(), v);
    Realign();
  }
  void SetBounds(int left, int top, int width, int height) {
    this->setGeometry(left, top, width, height);
  }

  TAlign Align() const { return control::AlignOf(this); }
  void SetAlign(TAlign a) {
    control::SetAlignOf(this, a);
    if (auto* p = this->parentWidget())
      control::RealignChildren(p);
  }
  void SetTabOrder(int order) { control::SetTabOrderOf(this, order); }
  void SetFocus() { this->setFocus(Qt::OtherFocusReason); }
  // The name a screen reader gives the control.
  void SetAccessibleName(const AnsiString& name) { this->setAccessibleName(ansi::ToQString(name)); }

  const TFont& Font() const { return FFont; }
  // A colour of the system's (clWindowText, clBtnFace) follows the desktop's
  // theme, also when it changes while the program runs: the widget takes it
  // from the application's palette instead of holding a copy.
  void SetFont(const TFont& font) {
    FFont = font;
    this->setFont(graphics::ToQFont(font));
    if (graphics::IsSystemColor(font.Color))
      return;
    QPalette pal = this->palette();
    pal.setColor(QPalette::Text, graphics::ToQColor(font.Color));
    pal.setColor(QPalette::WindowText, graphics::ToQColor(font.Color));
    this->setPalette(pal);
  }
  TColor Color() const { return FColor; }
  void SetColor(TColor color) {
    FColor = color;
    if (graphics::IsSystemColor(color)) {
      this->setBackgroundRole(graphics::RoleOf(color));
    } else {
      QPalette pal = this->palette();
      pal.setColor(this->backgroundRole(), graphics::ToQColor(color));
      this->setPalette(pal);
    }
    this->setAutoFillBackground(true);
  }

protected:
  // An aligned control that changes size moves its siblings.
  void Realign() {
    if (Align() != alNone)
      if (auto* p = this->parentWidget())
        control::RealignChildren(p);
  }
  void resizeEvent(QResizeEvent* e) override {
    QtBase::resizeEvent(e);
    control::RealignChildren(this);
  }

private:
  TFont FFont;
  TColor FColor = clBtnFace;
};
