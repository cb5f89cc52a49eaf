// "Burn VCD/SVCD": the window's Video CD or Super Video CD burned track at
// once onto a blank CD-R or CD-RW (the ISO track, then one track per MPEG
// file), after its tracks were laid out in the work folder. The audio burn
// dialog with the Video-CD source, its step labels and its texts.
#pragma once

#include "ui/dialogs/audio_burn_form.h"

class VideoCdDocument;

class TVCDBurnForm : public TAudioBurnForm {
    Q_OBJECT

public:
    TVCDBurnForm(QWidget* parent, const CorvinMultiLanguage& language, VideoCdDocument& document);

    QLabel* Step1Label = nullptr;
    QLabel* Step2Label = nullptr;
    QLabel* Step3Label = nullptr;
    QLabel* Step4Label = nullptr;

protected:
    void ChooseSource(DiscBurnOptions& options) override;
    void ShowProgress(const JobProgress& event) override;

private:
    VideoCdDocument& document_;
};
