// The small progress window of a mount: a protected image's check (and its
// password question) run as the mount job on a worker thread.
#pragma once

#include "ui/dialogs/convert_progress_form.h"

class TCorvinUIFVerifyProcForm : public TISOConvertProgressForm {
    Q_OBJECT

public:
    // Starts the job at once.
    TCorvinUIFVerifyProcForm(QWidget* parent, const CorvinMultiLanguage& language, const JobFactory& makeJob);
    ~TCorvinUIFVerifyProcForm() override;
};
