// The main window's numbered commands: menus, tool bars, keys and side-bar
// links all run through one table. A later piece of the window adds its
// commands and creation steps by registering them before the window is made.
#pragma once

#include <functional>
#include <map>

class TfmMain;

// Command numbers of the main window.
enum TMainCommand : int {
    cmMountImage = 1,
    cmUnmountImage = 2,
    cmOpenPartition = 3,
    cmReopenPartition = 4,
    cmCreateImage = 5,
    cmRescanDrives = 6,
    cmDriveProperties = 7,
    cmMapVirtualPartition = 8,
    cmShowDrives = 100,
    cmRecover = 101,
    cmFileProperties = 102,
    cmRefreshView = 103,
    cmPreviewWindow = 104,
    cmHexPreview = 105,
    cmBurn = 106,
    cmAddToRecoveryList = 107,
    cmBack = 200,
    cmForward = 201,
    cmLevelUp = 202,
    cmSearchPanel = 203,
    cmUnknownFiles = 204,
    cmSearchResults = 205,
    cmRecoveredFiles = 206,
    cmRecycleBin = 207,
    cmPreviewPanel = 301,
};

class TCommandTable {
public:
    using THandler = std::function<void()>;
    void Set(int number, THandler handler) { handlers_[number] = std::move(handler); }
    bool Has(int number) const { return handlers_.count(number) != 0; }
    // Runs the command's handler; a number without one does nothing.
    bool Execute(int number) const;

private:
    std::map<int, THandler> handlers_;
};

using TMainStep = std::function<void(TfmMain& window)>;
// A command the window takes over from its creation on (a later
// registration of the same number wins).
void RegisterMainCommand(int number, std::function<void(TfmMain& window)> handler);
// A step run at the end of the window's creation, in registration order:
// where later pieces create their panels, docks and objects.
void RegisterMainCreationStep(TMainStep step);
// Applies the registrations to a new window.
void ApplyMainRegistrations(TfmMain& window, TCommandTable& table);
