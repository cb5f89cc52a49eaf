// "Properties" of the entries selected on the ISO page: name or counts, type,
// location, sizes, what a folder holds, the date, and the Hide attribute,
// which OK writes back (a greyed box changes nothing).
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/node_view.h"

class CorvinMultiLanguage;
class DiskImageDocument;
class ImageDocument;
class QCheckBox;
class QLabel;

// "1.5 KB (1,500 bytes)": the size in the largest fitting unit with one
// decimal (below 1024: whole bytes), then the exact count.
QString SizeText(const CorvinMultiLanguage& language, uint64_t bytes);

// What the dialog reads of a document and writes back; without setHidden
// the Hide box only shows the attribute.
struct FilePropSource {
    std::function<std::optional<NodeView>(const std::string& path)> node;
    std::function<std::vector<NodeView>(const std::string& path)> children;
    uint64_t blockBytes = 2048;
    std::function<void(const std::vector<std::string>& paths, bool hidden)> setHidden;
};

class TISOFilePropForm : public QDialog {
    Q_OBJECT

public:
    // paths: the image paths of the selected entries.
    TISOFilePropForm(QWidget* parent, const CorvinMultiLanguage& language, ImageDocument& document,
                     std::vector<std::string> paths);
    // The same for the nodes of a disk image.
    TISOFilePropForm(QWidget* parent, const CorvinMultiLanguage& language, DiskImageDocument& document,
                     std::vector<std::string> paths);
    TISOFilePropForm(QWidget* parent, const CorvinMultiLanguage& language, FilePropSource source,
                     std::vector<std::string> paths);

    QLabel* ObjImage = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* TypefcLabel = nullptr;
    QLabel* LocationLabel = nullptr;
    QLabel* SizeLabel = nullptr;
    QLabel* SizeOnLabel = nullptr;
    QLabel* ContainsLabel = nullptr;
    QLabel* CreatedLabel = nullptr;
    QLabel* ModifiedLablel = nullptr;
    QLabel* AccessLabel = nullptr;
    QCheckBox* HideCheckBox = nullptr;

private:
    void FormCreate();
    void OkBtnClick();

    const CorvinMultiLanguage& language_;
    FilePropSource source_;
    std::vector<std::string> paths_;
};
