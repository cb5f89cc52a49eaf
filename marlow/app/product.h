// The product record that titles, links and the about box use: code,
// display name, registry key and version text.
#pragma once

#include <string>
#include <string_view>

struct TProductRecord {
    std::string Code;
    std::string DisplayName;
    std::string RegistryKey;
    std::string Version;
};

inline constexpr const char* kMarlowProductCode = "HM";

// The process-wide record; SelectProduct and ReadProductVersion fill it.
TProductRecord Product();
// Finds the product's row by code; an empty display name keeps the table's.
// False, and nothing changes, for a code no row has.
bool SelectProduct(std::string_view code, std::string_view displayName = {});
// A file version made into the version text: "2.0.0.0" becomes "2.0"; a text
// without ".0.0" stays as it is.
std::string VersionText(std::string_view fileVersion);
// Sets the version from the build's file version.
void ReadProductVersion();
std::string GetProductRegistryKey();
