// Read-only loop devices over an open file: configured in one step on a free
// device, cleared when the image leaves its drive.
#pragma once

#include <string>

// Attaches backingFd read-only with autoclear. Returns 0 with the device's
// path and its open descriptor (held while mounted), else an errno value.
int AttachLoopDevice(int backingFd, const std::string& name, std::string& device, int& loopFd);
// Detaches and closes the device.
void DetachLoopDevice(int& loopFd);
