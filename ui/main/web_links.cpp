/*
 * Reads a menu item's address from the settings and words the tool tip of an item that has no
 * usable one. If the key cannot be created or the value is absent, oversized or unreadable, the
 * link comes back empty, which the hint reports as no address set.
 */
#include "ui/main/web_links.h"

#include <vector>

#include "platform/registry.h"

QString ReadWebLink(const char* itemName) {
    platform::RegKey key;
    if (platform::CreateRegistryKey(kLinksKey, key) != platform::kRegSuccess) return {};
    uint32_t size = 0;
    QString link;
    if (platform::QueryRegistryValue(key, itemName, nullptr, nullptr, &size) == platform::kRegFileNotFound) {
        (void)platform::SetRegistryString(key, itemName, "");
    } else if (size > 0 && size <= platform::kRegMaxValueBytes) {
        // The extra zeroed byte ends the text even when the stored bytes carry no terminator.
        std::vector<char> text(size + 1, '\0');
        if (platform::QueryRegistryString(key, itemName, text.data(), text.size()) == platform::kRegSuccess)
            link = QString::fromUtf8(text.data());
    }
    platform::CloseRegistryKey(key);
    return link.trimmed();
}

QString DisabledLinkHint(const char* itemName, const QString& link) {
    if (link.isEmpty())
        return QString("No address is set for this item (the value \"%1\" under \"%2\" in the settings).")
            .arg(QString::fromLatin1(itemName), QString::fromLatin1(kLinksKey));
    return QString("\"%1\" is not a web or mail address.").arg(link);
}
