// What Marlow's windows install into the device manager: the scan window of
// a rescan, the taskbar progress of long operations and the message boxes.
// The manager may call them from the job runner's worker; each one reaches
// the UI thread by a queued call (a question waits for its answer).
#pragma once

#include <QWidget>

#include "marlow/app/ui_clock.h"
#include "marlow/devices/device_manager.h"

class TDeviceManager;

void InstallDeviceManagerHooks(TDeviceManager& manager, QWidget* mainWindow, TUiClock& clock = SystemUiClock());
// The main window's progress handler: -1 stops the taskbar progress, other
// values show a percentage; false once the user asked to stop.
TProgressCallback MakeMainProgressCallback(QWidget* mainWindow);
