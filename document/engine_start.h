// What a front end does once at its start and end around the engine: the
// user's engine preferences loaded, and the device layer started (with the
// problems its scan met, to show) and shut down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

void LoadEnginePreferences();
// Starts the device layer once; no drive stays open afterwards. Waits until
// no OpticalDriveScan holds the drives: a start resets what they took.
std::vector<std::string> StartOpticalDrives();
// The same on a thread of its own, returning once no scan holds the drives
// (at a program's start, at once): a drive that answers only when its
// command times out holds no window. Every OpticalDriveScan made meanwhile
// waits for this start before it takes the drives.
void StartOpticalDrivesBeside();
// Shuts the device layer down when it was started, once a start beside has
// ended and no OpticalDriveScan holds the drives.
void StopOpticalDrives();
// OpticalDriveScan's own: takes the drives (after a start under way) and
// gives them back to the start of the layer they were taken from.
uint64_t HoldOpticalDrives();
void LetGoOfOpticalDrives(uint64_t started);
// The front end's work folder, where the engine's editors put their scratch
// files (a new disk image is built there); empty: the system's.
void SetEngineWorkFolder(const std::string& folder);
