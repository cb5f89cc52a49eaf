/*
 * Adapts the audio burn dialog to a Video CD document. The constructor passes the texts to the
 * base, adds four hidden step labels and fills the drive list. ChooseSource points the burn
 * options at the document, and ShowProgress turns job events into a status line and gauge values,
 * first for preparing and then for burning.
 */
#include "ui/dialogs/vcd_burn_form.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/language/text_format.h"

TVCDBurnForm::TVCDBurnForm(QWidget* parent, const CorvinMultiLanguage& language, VideoCdDocument& document)
    : TAudioBurnForm(parent, language, "VCDBurnForm", "Burn VCD/SVCD",
                     {{"199", "Burn VCD!"},
                      {"207", "Burn VCD! (Success)"},
                      {"206", "Burn VCD! (Cancel)"},
                      {"205", "Burn VCD! (Failure)"},
                      true}),
      document_(document) {
    // Pairs the address of each label member with its text, so that one loop can create, name and
    // store them.
    const std::pair<QLabel**, const char*> steps[] = {
        {&Step1Label, "Step 1: Preparing"},
        {&Step2Label, "Step 2: Saving ISO track"},
        {&Step3Label, "Step 3: Encoding Video track"},
        {&Step4Label, "Step 4: Burning Video CD"},
    };
    int index = 1;
    for (const auto& [label, text] : steps) {
        *label = new QLabel(text, this);
        (*label)->setObjectName(QString("Step%1Label").arg(index++));
        QFont bold = (*label)->font();
        bold.setBold(true);
        (*label)->setFont(bold);
        (*label)->hide();
        Layout()->addWidget(*label);
    }
    FillDrives();
}

void TVCDBurnForm::ChooseSource(DiscBurnOptions& options) { options.videoCd = &document_; }

void TVCDBurnForm::ShowProgress(const JobProgress& event) {
    if (event.phase == JobPhase::Preparing) {
        // The track at hand rides on every step of its file, so the line
        // names it even when the event that began the track was passed over.
        if (event.total == 0 || !event.currentPath.empty())
            StatusLabel->setText(QString::fromStdString(FormatText(Text("203", "Writing '%s' track").toStdString(),
                                                                   "Writing '%s' track", {event.currentPath})));
        else
            StatusLabel->setText(Text("202", "Preparing data"));
        ShowGauge(event.done, event.total);
        return;
    }
    // Without this, an event of 0 of 0 would pass the done >= total test below and announce the
    // closing of the session too early. With a total of 300, 299 shows the count and 300 the
    // closing text.
    if (event.total == 0) return;
    ShowGauge(event.done, event.total);
    if (event.done >= event.total) {
        StatusLabel->setText(Text("201", "Closing session now, please wait ..."));
        return;
    }
    StatusLabel->setText(QString::fromStdString(FormatText(Text("200", "Burning VCD (%d / %d)").toStdString(),
                                                           "Burning VCD (%d / %d)", {event.done, event.total})));
}
