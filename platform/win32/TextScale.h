#pragma once
// The text size a person picks for the transcript and the input line, in
// percent of the size the form gives: Ctrl+Plus and Ctrl+Minus step through
// the sizes, Ctrl+0 goes back to 100, and so does Ctrl with the wheel.
// Nothing of it is stored. The steps are the same file for both
// implementations of the layer.

#include "../TextSteps.h"
