/*
 * Opens a progress window whose constructor starts the given job and whose destructor stops it, so
 * the job does not run on after the window is gone.
 */
#include "ui/dialogs/uif_verify_form.h"

#include <QProgressBar>

TCorvinUIFVerifyProcForm::TCorvinUIFVerifyProcForm(QWidget* parent, const CorvinMultiLanguage& language,
                                                   const JobFactory& makeJob)
    : TISOConvertProgressForm(parent, language, "CorvinUIFVerifyProcForm") {
    setWindowTitle("Verifying UIF Image ...");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    ExtractProgressBar->setObjectName("CompressGauge");
    StartJob(makeJob);
}

TCorvinUIFVerifyProcForm::~TCorvinUIFVerifyProcForm() { StopJob(); }
