// Starts the application object, creates the main window and runs the loop
// until the window closes.
#include "Application.h"
#include "MainUnit.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  Application->Initialize();
  Application->CreateForm(Main);
  return Application->Run();
}
