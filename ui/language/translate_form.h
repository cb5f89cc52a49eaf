// The lookup that translation texts reach objects through: the first
// descendant of within whose objectName equals name without regard to case.
#pragma once

#include <string>

class QObject;

QObject* FindComponent(QObject* within, const std::string& name);
