/*
 * Declares a container window whose outer edge is raised until SetBevelOuter changes it, which
 * also asks for a repaint.
 */
#pragma once
// A plain container strip.

#include "Control.h"

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel final : public TWinControl {
public:
  explicit TPanel(TOwner* parent);
  LANTREL_NO_COPY(TPanel);

  void SetBevelOuter(TBevelCut bevel);
  TBevelCut BevelOuter() const { return FBevelOuter; }

  std::intptr_t HandleMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
  TBevelCut FBevelOuter = bvRaised;
};
