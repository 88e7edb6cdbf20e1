/*
 * Gives the desktop the program's identity and applies the parsed options to the main window,
 * ending with the connection.
 */
#include "Startup.h"

#include "Convert.h"
#include "MainUnit.h"

TAppIdentity LantrelIdentity() {
  return {"Lantrel", LANTREL_VERSION, "example.lantrel.Lantrel", "lantrel"};
}

void ApplyCommandLine(TMain& form, const TCommandLine& commandLine) {
  form.Sort->SetTimestamps(commandLine.timestamps);
  // The log first, so that it holds the connection's notices too.
  if (!commandLine.logFile.empty())
    form.StartLog(commandLine.logFile);
  // 0 can only mean that no size was given, since ReadTextScale accepts nothing below 50.
  if (commandLine.textScale != 0)
    form.SetTextScale(commandLine.textScale);
  if (commandLine.host.empty())
    return;
  if (!commandLine.port.empty())
    form.EnterLine("PORT " + SystemToAnsi(commandLine.port));
  form.EnterLine("CONNECT " + SystemToAnsi(commandLine.host));
}
