#pragma once
// What an error report of the client connection is about, the same on every
// platform.

// eeDisconnect and eeAccept are never raised by the client: a close is a
// disconnection, and it accepts nothing.
enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

// A host name that does not resolve is reported with this error number.
inline constexpr int LookupErrorCode = 11001;
