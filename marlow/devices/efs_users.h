// The users and recovery agents of an encrypted file's $EFS stream, as the
// properties dialog shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TEfsUser {
    bool RecoveryAgent = false;
    std::u16string UserName;
    std::u16string Thumbprint;  // upper-case hexadecimal
    std::u16string Sid;         // empty when the entry holds none
    std::string ContainerGuid;  // without braces; empty when the entry holds none
};

// The entries of the stream's bytes; false when they hold none.
bool EfsUsersOf(const uint8_t* data, size_t size, std::vector<TEfsUser>& users);
