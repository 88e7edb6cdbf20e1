#pragma once
// A plain container strip.

#include "Control.h"

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel final : public TWinControl<QWidget> {
public:
  explicit TPanel(QWidget* parent);
  Q_DISABLE_COPY_MOVE(TPanel)

  void SetBevelOuter(TBevelCut bevel);
  TBevelCut BevelOuter() const { return FBevelOuter; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TBevelCut FBevelOuter = bvRaised;
};
