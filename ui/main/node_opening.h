// Opening a node a page extracted into the work folder: with the chosen
// viewer program, or with the desktop, where a file that would run as a
// program opens only after a question.
#pragma once

#include <QString>

#include <string>

class QWidget;

// Whether opening the file would run it (by its extension or content type).
bool RunsCode(const QString& path);

// Hands the extracted file to the viewer (withViewer) or the desktop;
// errorCaption titles the box shown when the viewer does not start.
void OpenExtractedFile(QWidget* owner, const QString& errorCaption, const QString& file, const std::string& nodeName,
                       bool withViewer);
