/*
 * Builds a dialog that asks for a number of seconds in a spin box. It only collects the value: OK
 * and Cancel end it as accepted or rejected, and the number stays in the spin box for the caller
 * to read.
 */
#include "ui/dialogs/audio_pause_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/language/multi_language.h"

namespace {

// The longest pause the document keeps, in seconds (the spin box has no
// limit of its own in the form; a larger value is cut by the document).
constexpr int kMaxPauseSeconds = 3600;

}  // namespace

TAudioPuaseForm::TAudioPuaseForm(QWidget* owner, const CorvinMultiLanguage* language) : QDialog(owner) {
    setObjectName("AudioPuaseForm");
    setWindowTitle("Set Audio Pause");
    fcLabel1 = new QLabel("Pause:", this);
    fcLabel1->setObjectName("fcLabel1");
    fcLabel2 = new QLabel("Seconds.", this);
    fcLabel2->setObjectName("fcLabel2");
    PuaseSpinEdit = new QSpinBox(this);
    PuaseSpinEdit->setObjectName("PuaseSpinEdit");
    // The spin box holds values to this range, so setting 4000 from code gives 3600.
    PuaseSpinEdit->setRange(0, kMaxPauseSeconds);
    BitBtn1 = new QPushButton("OK", this);
    BitBtn1->setObjectName("BitBtn1");
    // Enter in the spin box accepts the dialog.
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    // Cancel does not restore the number, so the dialog's result must be checked before the value
    // is used.
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(fcLabel1);
    row->addWidget(PuaseSpinEdit, 1);
    row->addWidget(fcLabel2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    resize(321, 128);
    if (language) (void)language->TranslateForm(this);
}
