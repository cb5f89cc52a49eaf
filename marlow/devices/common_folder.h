// A list item of the user interface for a special folder: a storage without
// sectors that names a folder, on a partition when the folder lies on one.
#pragma once

#include <string>

#include "marlow/storage/storage.h"

class TDeviceManager;

class TCommonFolder : public TStorage {
public:
    // With a manager, a path that does not begin with "\" is looked up as a
    // folder of a listed partition.
    TCommonFolder(const std::string& caption, const std::string& path, TDeviceManager* manager);

    bool ReadRaw(void*, int32_t, int64_t) override { return false; }
    bool Open(bool, bool, bool) override { return false; }
    void GetName(bool, std::u16string& text) override;

    void SetPath(const std::string& path);
    void SetPartition(TStorage* partition);
    // Looks the given path up again among the manager's partitions (after a
    // disk search replaced them).
    void Resolve(TDeviceManager& manager);

    std::string Caption;
    std::string FolderPath;
    std::string GivenPath;
    TStorage* FolderPartition = nullptr;
    std::string IconName;  // the desktop theme's name of its picture
};
