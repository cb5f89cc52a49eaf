// Icon and type name of a file, for the lists that show image contents and
// host files. Only names and the host's own metadata are looked at: nothing
// is ever created, opened or deleted to find them, so a name taken from an
// image cannot reach the host's files.
#pragma once

#include <QIcon>
#include <QString>

struct FileTypeInfo {
    QIcon icon;
    QString typeName;
};

// A file inside an image, by the extension of its name alone.
FileTypeInfo TypeOfImageName(const QString& name);
// A file or folder on the host, as the desktop shows it.
FileTypeInfo TypeOfHostPath(const QString& path);
