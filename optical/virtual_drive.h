// The virtual-drive client: free functions over the drive service qvdd, each
// a control code of the drive interface sent as one request (optical/
// qvd_protocol.h). Also the two options of the drive manager, kept in the
// user's settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/array.h"

// The client may be called from more than one thread (a window reads the
// drives off its own thread while its commands run on it): each request
// travels on a connection of its own, and the reasons below are the calling
// thread's.

// 1 once VirtualDriveInitialize reached the service; every operation fails
// at once while it is 0.
extern std::atomic<uint8_t> VirtualDriveAvailable;

// Reaches the service, starting it when nothing answers. 1 when it answers.
uint8_t VirtualDriveInitialize();
bool VirtualDriveOpenDevice();
void VirtualDriveClose();

uint8_t VirtualDriveList(_Array<unsigned int>& drives, uint32_t* firstWord = nullptr);
// 0 switches the drives off (and ends the service); number receives the
// count the service reports.
bool VirtualDriveSetCount(uint32_t& number);
// info: a _QVD_DRIVE_INFO buffer whose first u32 holds its size.
bool VirtualDriveQuery(uint32_t driveId, uint8_t* info);
bool VirtualDriveSetInfo(const uint8_t* info);
bool VirtualDriveMount(uint32_t driveId, const char* path);
uint8_t VirtualDriveMountWithPassword(uint32_t driveId, const char* path, const char* password);
bool VirtualDriveUnmount(uint32_t driveId);
uint8_t VirtualDriveUnmountAll();

uint8_t VirtualDriveGetAutoMount();
long VirtualDriveSetAutoMount(uint8_t state);
uint8_t VirtualDriveGetAutoVerify();
long VirtualDriveSetAutoVerify(uint8_t state);

// Why the calling thread's last VirtualDriveInitialize failed, for the
// caller's message.
const std::string& VirtualDriveProblem();
// The errno value of the calling thread's last operation's failure (0 after
// a success).
int VirtualDriveLastStatus();
