#pragma once
// Basic vocabulary of the component layer: byte strings, colours, shift
// states and the exception the layer raises.

#include "ComponentTypes.h"

class QObject;
class QWidget;

// Components and senders are Qt objects underneath; code above the layer only
// passes them around.
using TObject = QObject;
// What owns a visible component (its window or the control it sits in), and
// destroys it with itself.
using TOwner = QWidget;
