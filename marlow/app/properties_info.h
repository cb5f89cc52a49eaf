// What the properties dialog shows of a record, and what it reads and saves
// of the record's streams, apart from the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marlow/base/ads_list.h"
#include "marlow/base/file_record.h"
#include "marlow/devices/efs_users.h"

class TDeviceManager;

inline constexpr uint32_t kEfsStreamType = 256;
inline constexpr uint32_t kDefaultAllocationUnit = 512;
// One read of the $EFS stream at most.
inline constexpr uint32_t kEfsReadLimit = 0x80000;

// The size raised to whole allocation units (512 bytes for a unit of 0).
uint64_t SizeOnDisk(uint64_t size, uint32_t unit);
// The texts of the set attribute bits, joined by ", ", in the dialog's order.
std::string AttributesText(uint32_t attributes);
// "0x" and the attribute type as at least two hexadecimal digits.
std::string StreamTypeText(uint32_t type);
// The record's name part made safe as one host name.
std::string ProposedStreamFileName(const TFileRecord& record);

// Opens a listed stream the way the list names it: by name when it is the
// first of its name, else by its index. -1 when it does not open.
int32_t OpenListedStream(TDeviceManager& manager, const TFileRecord& record, const TUSER_ADS_List_Item& item);
// Copies the stream into a new file beside the target, renamed over it when
// whole; false on a failed read or write, and nothing is left behind.
bool SaveStreamToFile(TDeviceManager& manager, const TFileRecord& record, const TUSER_ADS_List_Item& item,
                      const std::string& target);
// The users and recovery agents of the $EFS stream; false when none.
bool ReadEfsUsers(TDeviceManager& manager, const TFileRecord& record, const TUSER_ADS_List_Item& item,
                  std::vector<TEfsUser>& users);
