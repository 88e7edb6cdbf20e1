#pragma once
// The standard conversions, the same file for both implementations of the layer.

#include "../Convert.h"
