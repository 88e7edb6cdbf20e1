/*
 * Declares a container with a bevelled edge, raised unless told otherwise; the bevel is only
 * stored here and read when painting.
 */
#pragma once
// A plain container strip.

#include "Control.h"

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel final : public TWinControl<QWidget> {
public:
  explicit TPanel(TOwner* parent);
  LANTREL_NO_COPY(TPanel);

  void SetBevelOuter(TBevelCut bevel);
  TBevelCut BevelOuter() const { return FBevelOuter; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TBevelCut FBevelOuter = bvRaised;
};
