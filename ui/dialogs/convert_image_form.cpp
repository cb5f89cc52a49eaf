/*
 * Builds the image conversion dialog and keeps the target's extension in step with the chosen
 * output format. Picking a source proposes a target beside it; a format change, a picked target or
 * the end of typing runs DstFileEditChange, which rewrites the extension. The combo box index ties
 * this together, being both the format number and the index into kConversionExtensions. Code that
 * sets the target itself blocks the combo box's signals and leaves the enable rule to
 * DstFileEditChange.
 */
#include "ui/dialogs/convert_image_form.h"

#include "ui/dialogs/desktop_launcher.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/dialogs/convert_form.h"
#include "ui/language/multi_language.h"

// "/x/movie.dmg" with ".iso" gives "/x/movie.iso"; in "/a.b/disc" the last '.' (index 2) lies
// before the last '/' (index 4), so the result is "/a.b/disc.iso". Applying it again with the same
// extension changes nothing, which lets callers repeat it.
QString WithFileExtension(const QString& path, const QString& extension) {
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0 || dot < slash) return path + extension;
    return path.left(dot) + extension;
}

TCorvinConversionForm::TCorvinConversionForm(QWidget* parent, const CorvinMultiLanguage& language,
                                             const QString& tutorialLink)
    : QDialog(parent) {
    setObjectName("CorvinConversionForm");
    setWindowTitle("CD/DVD Image Conversion");
    SrcFileEdit = new QLineEdit(this);
    SrcFileEdit->setObjectName("SrcFileEdit");
    SpeedButton1 = MakeBrowseButton(this, "SpeedButton1");
    OutputFormatComboBox = new QComboBox(this);
    OutputFormatComboBox->setObjectName("OutputFormatComboBox");
    // The order must match kConversionFormats and kConversionExtensions, because all three share
    // one index.
    OutputFormatComboBox->addItems(
        {"Standard ISO image file(.ISO)", "BIN image file(.BIN/.CUE)", "Nero image file(.NRG)"});
    OutputFormatComboBox->setCurrentIndex(0);
    DstFileEdit = new QComboBox(this);
    DstFileEdit->setObjectName("DstFileEdit");
    DstFileEdit->setEditable(true);
    SpeedButton2 = MakeBrowseButton(this, "SpeedButton2");
    ConvertBitBtn = new QPushButton("Convert", this);
    ConvertBitBtn->setObjectName("ConvertBitBtn");
    ConvertBitBtn->setEnabled(false);
    ConvertBitBtn->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    fcLabel1 = new QLabel(this);
    fcLabel1->setObjectName("fcLabel1");
    const QUrl tutorial = WebLinkUrl(tutorialLink);
    // Both values go in with one arg call, so a "%20" in the encoded address is not taken for the
    // %2 marker. HTML escaping keeps characters such as '&' from breaking the link's markup.
    fcLabel1->setText(QString("<a href=\"%1\">%2</a>")
                          .arg(tutorial.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                               "Tutorial on how to convert Mac DMG to ISO image"));
    fcLabel1->setOpenExternalLinks(true);
    fcLabel1->setCursor(Qt::PointingHandCursor);
    fcLabel1->setVisible(tutorial.isValid());

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(fcLabel1);
    buttons->addStretch();
    buttons->addWidget(ConvertBitBtn);
    buttons->addWidget(BitBtn2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakePathGroup(this, "GroupBox1", "Choose source file: ", SrcFileEdit, SpeedButton1));
    layout->addWidget(MakePathGroup(this, "GroupBox3", "Choose output format: ", OutputFormatComboBox, nullptr));
    layout->addWidget(MakePathGroup(this, "GroupBox2", "Choose output file: ", DstFileEdit, SpeedButton2));
    layout->addLayout(buttons);
    setMinimumWidth(520);

    connect(SpeedButton1, &QToolButton::clicked, this, &TCorvinConversionForm::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TCorvinConversionForm::SpeedButton2Click);
    connect(SrcFileEdit, &QLineEdit::textChanged, this, &TCorvinConversionForm::ApplyEnableRule);
    connect(OutputFormatComboBox, &QComboBox::currentIndexChanged, this, &TCorvinConversionForm::DstFileEditChange);
    // While the user types a target only the button follows; the extension
    // is put on when the typing ends, so it never fights the keystrokes.
    connect(DstFileEdit, &QComboBox::editTextChanged, this, &TCorvinConversionForm::ApplyEnableRule);
    // lineEdit() is null unless the combo box is editable, so setEditable(true) has to come before
    // this.
    connect(DstFileEdit->lineEdit(), &QLineEdit::editingFinished, this, &TCorvinConversionForm::DstFileEditChange);
    connect(ConvertBitBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    language.TranslateForm(this);
}

QString TCorvinConversionForm::SourcePath() const { return SrcFileEdit->text(); }
QString TCorvinConversionForm::TargetPath() const { return DstFileEdit->currentText(); }
int TCorvinConversionForm::OutputFormat() const { return OutputFormatComboBox->currentIndex(); }

void TCorvinConversionForm::ApplyEnableRule() {
    ConvertBitBtn->setEnabled(!SrcFileEdit->text().isEmpty() && OutputFormat() >= 0 &&
                              !DstFileEdit->currentText().isEmpty());
}

void TCorvinConversionForm::DstFileEditChange() {
    ApplyEnableRule();
    const int format = OutputFormat();
    const QString target = DstFileEdit->currentText().trimmed();
    // Keeps -1 from indexing the extension table and an empty target from turning into a bare
    // ".iso".
    if (format < 0 || target.isEmpty()) return;
    // setEditText would emit editTextChanged again; the enable rule has already run and the text
    // stays non-empty, so its result still holds.
    const QSignalBlocker quiet(DstFileEdit);
    DstFileEdit->setEditText(WithFileExtension(target, kConversionExtensions[format]));
}

// With format 0, "/x/movie.dmg" proposes "/x/movie.iso" in place of the target that stood there.
// An empty source or no format proposes nothing.
void TCorvinConversionForm::ChooseSource(const QString& path) {
    SrcFileEdit->setText(path);
    const QString source = path.trimmed();
    const int format = OutputFormat();
    if (!source.isEmpty() && format >= 0) {
        const QSignalBlocker quiet(DstFileEdit);
        DstFileEdit->setEditText(WithFileExtension(source, kConversionExtensions[format]));
    }
    DstFileEditChange();
}

// The chosen extension gives way to the format's: "/x/out.img" becomes "/x/out.nrg" for format 2.
void TCorvinConversionForm::ChooseTarget(const QString& path) {
    {
        const QSignalBlocker quiet(DstFileEdit);
        DstFileEdit->setEditText(path);
    }
    DstFileEditChange();
}

void TCorvinConversionForm::SpeedButton1Click() {
    const QString path = ChooseFile(this, false, {"All Files(*.*)|*.*", QString()});
    if (!path.isEmpty()) ChooseSource(path);
}

void TCorvinConversionForm::SpeedButton2Click() {
    const QString path = ChooseFile(this, true, {});
    if (!path.isEmpty()) ChooseTarget(path);
}
