#pragma once
// The text sizes a person steps through, in percent of the size the form
// gives, and pixels at such a size. They need no toolkit: both
// implementations of the layer use this one file.

#include <algorithm>
#include <array>
#include <cmath>

namespace textscale {

inline constexpr int Smallest = 50;
inline constexpr int Largest = 400;
inline constexpr int Normal = 100;
inline constexpr std::array<int, 13> Steps = {50,  67,  80,  90,  100, 110, 125,
                                              150, 175, 200, 250, 300, 400};

// percent held within the bounds.
inline int Bounded(int percent) {
  return std::clamp(percent, Smallest, Largest);
}

// The size steps sizes up (steps > 0) or down from percent; a size between
// steps goes to the nearest step that way first. Stays within the bounds.
inline int Step(int percent, int steps) {
  percent = Bounded(percent);
  for (; steps > 0; --steps) {
    const auto next = std::upper_bound(Steps.begin(), Steps.end(), percent);
    percent = next == Steps.end() ? Largest : *next;
  }
  for (; steps < 0; ++steps) {
    const auto next = std::lower_bound(Steps.begin(), Steps.end(), percent);
    percent = next == Steps.begin() ? Smallest : *(next - 1);
  }
  return percent;
}

// pixels at percent, rounded, at least 1.
inline int ScaledPixels(int pixels, int percent) {
  return std::max(1, static_cast<int>(std::lround(pixels * percent / 100.0)));
}

} // namespace textscale
