// What a drag out of the image carries. The items are extracted late: only
// when a target asks for the files after the mouse button went up, once per
// object, into a fresh work folder. text/uri-list hands the folder to the
// window (deleted when it closes); application/x-quarnell-format hands it to
// the receiver (the folder first in its block); otherwise the folder goes
// with the object. application/x-quarnell-internal is this process's id.
#pragma once

#include <QMimeData>

#include <functional>
#include <string>
#include <vector>

// The drop source's state: whether the button went up over a target.
// Cleared when a drag starts.
class CImpIDropSource {
public:
    enum class Continue { kCancel, kGoOn, kDrop };
    // Escape cancels; a held left button goes on; else the drop happens.
    Continue QueryContinueDrag(bool escapePressed, Qt::MouseButtons buttons);
    bool Dropped() const { return dropped_; }
    void SetDropped(bool dropped) { dropped_ = dropped; }

private:
    bool dropped_ = true;
};

class CImpIDataObject : public QMimeData {
    Q_OBJECT

public:
    // Extracts the dragged items into folder; answers the host names it
    // wrote (top level, drag order), without the items that failed.
    using Extraction = std::function<std::vector<std::string>(const std::string& folder)>;
    // Takes a folder for deletion when the window closes.
    using Adopt = std::function<void(const std::string& folder)>;

    CImpIDataObject(CImpIDropSource& source, std::string workBase, Extraction extract, Adopt adopt);
    ~CImpIDataObject() override;

    // Where the dragged items come from, and their image paths.
    std::string sourceFolder;
    std::vector<std::string> nodePaths;
    // Whether the mouse buttons are held, asked when a target wants the
    // files (the desktop's by default; tests set their own).
    std::function<Qt::MouseButtons()> buttons;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    bool Rendered() const { return rendered_; }
    bool HandedOver() const { return handedOver_; }
    const std::string& WorkFolder() const { return workFolder_; }
    const std::vector<std::string>& ItemNames() const { return names_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    // Renders when the button is up; false while it is held or nothing came.
    bool RenderWhenDropped() const;
    std::vector<std::string> ItemPaths() const;

    CImpIDropSource& source_;
    std::string workBase_;
    Extraction extract_;
    Adopt adopt_;
    mutable bool rendered_ = false;
    mutable bool handedOver_ = false;
    mutable std::string workFolder_;
    mutable std::vector<std::string> names_;
};
