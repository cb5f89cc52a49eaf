/*
 * Turns the parsed entries of an $EFS stream into display text, one user per entry in the same
 * order. The list is cleared first, so a failed parse leaves it empty.
 */
#include "marlow/devices/efs_users.h"

#include "marlow/base/text_format.h"
#include "marlow/fs/ntfs/ntfs_crypt.h"
#include "marlow/storage/partition_types.h"

bool EfsUsersOf(const uint8_t* data, size_t size, std::vector<TEfsUser>& users) {
    users.clear();
    std::vector<TEfsKeyItem> items;
    if (!EfsParseUserList(data, size, items)) return false;
    for (const TEfsKeyItem& item : items) {
        TEfsUser user;
        user.RecoveryAgent = item.Kind == 1;
        user.UserName = item.UserName;
        user.Thumbprint = BytesToHexW(item.Thumbprint.data(), static_cast<int>(item.Thumbprint.size()));
        // Without the flag the field stays empty, which tells the dialog there is none.
        if (item.SidValid) user.Sid = SidToText(item.Sid);
        if (item.GuidValid) user.ContainerGuid = GuidToText(item.ContainerGuid.data());
        users.push_back(std::move(user));
    }
    return true;
}
