#pragma once
// The system's headers, as every file of this layer includes them: first,
// wide-character functions, no min/max macros, Windows 10's declarations.
// The public headers of the layer never include this, so the program above
// it sees none of the system's macros.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <windowsx.h>
#include <commctrl.h>
#include <commdlg.h>

// Names of the system's headers that the components use for their own.
#undef FindText
