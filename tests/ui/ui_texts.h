// The translation texts the program carries, read from its resources.
#pragma once

#include <QFile>

#include <string>

#include "ui/language/multi_language.h"

namespace uitest {

inline std::string ResourceText(const char* language) {
    QFile file(QString(":/languages/%1.lng").arg(language));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace uitest
