#include "qcli/image_session.h"

#include <filesystem>

#include "qcli/run_state.h"

// This build has no image control yet: a new image only records that it was
// changed, and every command that needs the image reports that it is not
// available.

ImageSession::ImageSession() = default;
ImageSession::~ImageSession() = default;

EngineErrorCode ImageSession::Load(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return kQcliNotAvailable;
    return 0;
}

bool ImageSession::IsModified() const { return modified_; }
void ImageSession::MarkModified() { modified_ = true; }
bool ImageSession::IsNewImage() const { return true; }

void ImageSession::SetVolumeLabel(const std::string&) { modified_ = true; }
void ImageSession::SetFileSystem(FileSystemSwitch, bool) { modified_ = true; }
void ImageSession::SetIsoLevel(uint32_t) { modified_ = true; }
void ImageSession::SetNameCase(uint32_t) { modified_ = true; }
EngineErrorCode ImageSession::SetBootImage(const std::string&, uint32_t, uint32_t) { return kQcliNotAvailable; }
void ImageSession::RemoveBootImage() { modified_ = true; }

bool ImageSession::SelectFolder(const std::string& path) { return path.empty() || path == "\\" || path == "/"; }

void ImageSession::AddHostFiles(const std::string&) { ReportFailure(kQcliNotAvailable); }
void ImageSession::ExtractNodes(const std::string&, const std::string&) { ReportFailure(kQcliNotAvailable); }
void ImageSession::CreateFolderPath(const std::string&) { ReportFailure(kQcliNotAvailable); }
void ImageSession::HideNodes(const std::string&, bool) { ReportFailure(kQcliNotAvailable); }
void ImageSession::DeleteNodes(const std::string&) { ReportFailure(kQcliNotAvailable); }

EngineErrorCode ImageSession::Save(const std::string&) { return kQcliNotAvailable; }
