// What the wizard tells the rest of the system about itself: the Started
// broadcast when its window opens and its own path for the scheduler.
#pragma once

class QWidget;

// Sends the Started message (first parameter 2, second the main window's
// handle) through the interop bus to every program of the user that
// listens; the scheduler then hands its queued commands over.
void AnnounceStarted(QWidget* mainWindow);
// Records the program's own full path as the default value of
// "Software\Corvatek\Lintwell\ExecPath" in registry.ini in the machine-wide
// settings folder (where the scheduler looks for the program to start).
// Raises the store's error when the file cannot be written.
void RegisterExecPath();
// The key of the program's path in registry.ini.
const char* RegistryExecPathKey();
