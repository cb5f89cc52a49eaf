#include "document/save_job.h"

#include "document/image_document.h"

EngineErrorCode SaveJob::Execute() {
    return document_.RunSave(target_, path_, [this](const JobProgress& event) { return Report(event); });
}
