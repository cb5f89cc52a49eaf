// Opening a node a page extracted into the work folder: with the chosen
// viewer program, or with the desktop, where a file that would run as a
// program opens only after a question.
#pragma once

#include <QString>

#include <string>

class QWidget;

// Whether opening the file would run it (by its extension or content type).
bool RunsCode(const QString& path);

// Makes the entry `name` that extraction wrote into the work folder readable
// and writable by the user alone, reached without following a link; only a
// regular file qualifies. Its path, or empty when it is anything else.
std::string SealViewedFile(const std::string& workFolder, const std::string& name);

// Says that an image entry is a symbolic link whose target is no file inside
// the image, which is why nothing is opened.
void ShowLinkEntry(QWidget* owner, const std::string& nodeName, const std::string& linkText);

// Hands the extracted file to the viewer (withViewer) or the desktop; the
// viewer left at the desktop's opener is the desktop. errorCaption titles the
// box shown when the viewer does not start or the desktop opened nothing.
// Only a regular file (never a link) is handed on.
void OpenExtractedFile(QWidget* owner, const QString& errorCaption, const QString& file, const std::string& nodeName,
                       bool withViewer);
