#pragma once
// Placeholder: the scripted loopback peer.
class ScriptedPeer {};
