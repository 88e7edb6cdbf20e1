#pragma once
// The same declaration for both implementations of the layer.

#include "../Console.h"
