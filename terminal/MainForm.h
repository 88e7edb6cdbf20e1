#pragma once
// The main window's form description: every setting of the window and its
// components, and the wiring of their events to the window's handlers.

class TMain;

void LoadMainForm(TMain& form);
