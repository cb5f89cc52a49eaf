/*
 * Serves the data of a drag in progress and defers the extraction until a target wants the files.
 * A request for either file format goes through retrieveData to RenderWhenDropped, which consults
 * the shared drop source, creates the work folder and fills it on the first success of that test.
 * Later requests reuse the same folder and names. The rendered and handed-over flags together
 * decide whether the destructor still has a folder to delete.
 */
#include "ui/main/drag_data_object.h"

#include <unistd.h>

#include <QGuiApplication>

#include "byteio/raw_file.h"
#include "ui/main/drop_payload.h"

// Escape is tested first, so a cancel with the button already up leaves the dropped state
// untouched.
CImpIDropSource::Continue CImpIDropSource::QueryContinueDrag(bool escapePressed, Qt::MouseButtons buttons) {
    if (escapePressed) return Continue::kCancel;
    if (buttons & Qt::LeftButton) return Continue::kGoOn;
    dropped_ = true;
    return Continue::kDrop;
}

CImpIDataObject::CImpIDataObject(CImpIDropSource& source, std::string workBase, Extraction extract, Adopt adopt)
    : buttons([] { return QGuiApplication::mouseButtons(); }), source_(source), workBase_(std::move(workBase)),
      extract_(std::move(extract)), adopt_(std::move(adopt)) {}

CImpIDataObject::~CImpIDataObject() {
    if (rendered_ && !handedOver_ && !workFolder_.empty()) (void)DeleteFolderTree(workFolder_.c_str());
}

QStringList CImpIDataObject::formats() const {
    return {kUriListMime, kQuarnellFormatMime, kQuarnellInternalMime};
}

bool CImpIDataObject::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

bool CImpIDataObject::RenderWhenDropped() const {
    // The source may not have noted the release yet, so the buttons are asked here.
    if (!source_.Dropped()) (void)source_.QueryContinueDrag(false, buttons ? buttons() : Qt::NoButton);
    if (!rendered_ && source_.Dropped()) {
        // Set before the work, so a failed folder or an empty extraction is not tried again.
        rendered_ = true;
        workFolder_ = CreateTempFolder(workBase_).Text();
        if (!workFolder_.empty() && extract_) names_ = extract_(workFolder_);
    }
    return rendered_ && !workFolder_.empty() && !names_.empty();
}

std::vector<std::string> CImpIDataObject::ItemPaths() const {
    std::vector<std::string> paths;
    for (const std::string& name : names_) paths.push_back(workFolder_ + "/" + name);
    return paths;
}

QVariant CImpIDataObject::retrieveData(const QString& mimeType, QMetaType type) const {
    (void)type;
    // Answered before the drop test: the process id needs no files.
    if (mimeType == kQuarnellInternalMime) {
        const std::string pid = EncodeProcessId(static_cast<uint32_t>(::getpid()));
        return QByteArray(pid.data(), static_cast<qsizetype>(pid.size()));
    }
    if (mimeType != kUriListMime && mimeType != kQuarnellFormatMime) return {};
    if (!RenderWhenDropped()) return {};
    std::string bytes;
    if (mimeType == kUriListMime) {
        // A plain receiver: the window deletes the folder when it closes.
        if (!handedOver_ && adopt_) adopt_(workFolder_);
        handedOver_ = true;
        bytes = EncodeUriList(ItemPaths());
    } else {
        handedOver_ = true;
        bytes = EncodeFileList(workFolder_, ItemPaths());
    }
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
