// Icon and type name of a file, for the lists that show image contents and
// host files. Only names and the host's own metadata are looked at: nothing
// is ever created, opened or deleted to find them, so a name taken from an
// image cannot reach the host's files.
#pragma once

#include <QIcon>
#include <QString>

#include <cstdint>
#include <string_view>

struct FileTypeInfo {
    QIcon icon;
    QString typeName;
};

// A file inside an image, by the extension of its name alone.
FileTypeInfo TypeOfImageName(const QString& name);
// The same as a number that stays the type's for the life of the program:
// lists of many rows keep one number a row and share the type itself.
uint32_t TypeIdOfImageName(const QString& name);
// The same for a name in UTF-8; names of ASCII bytes make no QString.
uint32_t TypeIdOfImageName(std::string_view name);
// The same in two steps, so that a list of many names can take the first on
// a worker: where the tail that decides a UTF-8 name's type starts (any
// thread; it may wait for the type database), and the type of the name
// with that tail (the window's thread only: a new type makes its icon).
constexpr uint32_t kWholeNameDecides = UINT32_MAX;
uint32_t TypeTailOfImageName(std::string_view name);
uint32_t TypeIdOfImageTail(std::string_view name, uint32_t tailStart);
const FileTypeInfo& FileTypeOfId(uint32_t id);
// Starts reading the type database's name patterns on a worker, so the
// first list that shows types does not wait for it on the window's thread.
void WarmFileTypes();
// A file or folder on the host, as the desktop shows it.
FileTypeInfo TypeOfHostPath(const QString& path);
