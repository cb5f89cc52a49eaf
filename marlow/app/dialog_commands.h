// The main window's dialogs and the commands that open them: mounting,
// unmounting and imaging disks, virtual partitions, drive and file
// properties, the search pane, preferences, the log and the about box.
#pragma once

class TfmMain;
class TfmSearch;

// Registers the commands and the creation step; call before the first
// window is made.
void RegisterMarlowDialogs();
// The search pane of a window made after the registration (null before).
TfmSearch* SearchFrame(TfmMain& window);
