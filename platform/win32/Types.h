#pragma once
// Basic vocabulary of the component layer: byte strings, colours, shift
// states and the exception the layer raises.

#include "../ComponentTypes.h"

class TComponent;
class TWinControl;

// Every component is a TComponent: it belongs to an owner that destroys it
// with itself, and a call queued for it is dropped once it is gone.
using TObject = TComponent;
// What owns a visible component (its window or the control it sits in), and
// destroys it with itself.
using TOwner = TWinControl;

// The system's window handle, declared the way its own headers declare it,
// so that the layer's headers need not include them.
struct HWND__;
using HWND = HWND__*;
