// Reads the command line, starts the application object, creates the main
// window, carries out the host and port it was given and runs the loop until
// the window closes.
#include "Application.h"
#include "CommandLine.h"
#include "Console.h"
#include "MainUnit.h"
#include "Startup.h"

#include <cstdlib>

int main(int argc, char** argv) {
  const TCommandLine commandLine = CheckEnvironment(
      ParseCommandLine(console::Arguments(argc, argv)), std::getenv("LANTREL_TRANSCRIPT_LIMIT"));
  if (commandLine.action != TCommandLine::Action::Open)
    return AnswerCommandLine(commandLine);

  // The arguments are the program's own: Qt is given none to interpret.
  int qtArgc = 1;
  TApplication application(qtArgc, argv);
  Application->Initialize();
  Application->SetIdentity(LantrelIdentity());
  Application->CreateForm(Main);
  ApplyCommandLine(*Main, commandLine);
  return Application->Run();
}
