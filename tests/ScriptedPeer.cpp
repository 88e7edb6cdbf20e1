#include "ScriptedPeer.h"
