#pragma once
// What the entry point does besides starting the loop: it names the program
// to the desktop and carries out the command line's host and port in the
// main window.

#include "Application.h"
#include "CommandLine.h"

class TMain;

// The name, version, desktop entry and icon the desktop shows.
TAppIdentity LantrelIdentity();

// The times shown (when asked for), the log (when one was asked for), then PORT (when a port was given) and
// CONNECT HOST, as if typed in the window, with the same notices in the
// transcript. Nothing without a host.
void ApplyCommandLine(TMain& form, const TCommandLine& commandLine);
