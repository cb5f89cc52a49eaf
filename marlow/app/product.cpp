/*
 * Keeps one process-wide product record behind a mutex. SelectProduct copies a table row's code,
 * key and name into it and ReadProductVersion sets only the version, so the two may run in either
 * order. Readers get copies, which do not change when the record is filled again.
 */
#include "marlow/app/product.h"

#include <mutex>

#ifndef MARLOW_FILE_VERSION
#define MARLOW_FILE_VERSION ""
#endif

namespace {

struct ProductRow {
    const char* code;
    const char* displayName;
    const char* registryKey;
};

// Only this program's row is needed.
constexpr ProductRow kProducts[] = {
    {kMarlowProductCode, "Halvard Marlow", "SOFTWARE\\Halvard\\Marlow\\"},
};

// Built on first use, so neither the lock nor the record depends on the order in which static
// objects elsewhere are initialised.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

TProductRecord& Record() {
    static TProductRecord record;
    return record;
}

}  // namespace

TProductRecord Product() {
    std::lock_guard guard(Lock());
    return Record();
}

bool SelectProduct(std::string_view code, std::string_view displayName) {
    for (const ProductRow& row : kProducts) {
        if (code != row.code) continue;
        std::lock_guard guard(Lock());
        Record().Code = row.code;
        Record().RegistryKey = row.registryKey;
        Record().DisplayName = displayName.empty() ? row.displayName : std::string(displayName);
        return true;
    }
    return false;
}

std::string VersionText(std::string_view fileVersion) {
    std::string text(fileVersion);
    if (text.find(".0.0") != std::string::npos) text.resize(text.size() - 4);
    return text;
}

void ReadProductVersion() {
    std::lock_guard guard(Lock());
    Record().Version = VersionText(MARLOW_FILE_VERSION);
}

std::string GetProductRegistryKey() {
    std::lock_guard guard(Lock());
    return Record().RegistryKey;
}
