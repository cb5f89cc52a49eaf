/*
 * Sets up the memo, translates the form, then measures the fixed font and sizes the memo to the
 * character grid and the dialog to the memo. The order counts: the size comes from the font set
 * before it.
 */
#include "ui/dialogs/preview_form.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/language/multi_language.h"

TISOPreviewForm::TISOPreviewForm(QWidget* owner, const CorvinMultiLanguage* language) : QDialog(owner) {
    setObjectName("ISOPreviewForm");
    setWindowTitle("Preview");
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("PrevMemo");
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setFrameShape(QFrame::NoFrame);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Where the platform names no fixed font, ask fontconfig for one.
    if (!QFontInfo(fixed).fixedPitch()) {
        fixed.setFamily("monospace");
        fixed.setStyleHint(QFont::Monospace);
        fixed.setFixedPitch(true);
    }
    memo_->setFont(fixed);
    QPalette colours = memo_->palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    memo_->setPalette(colours);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(memo_);
    if (language) (void)language->TranslateForm(this);
    // Clearing after the translation pass leaves the memo empty whatever that pass wrote into it.
    memo_->clear();

    const QFontMetrics metrics(memo_->font());
    // The document margin lies on both sides: with a margin of 4 this is 2 * 4 + 2 = 10 pixels, so
    // a font 8 wide needs 80 * 8 + 10 = 650.
    const int margins = 2 * static_cast<int>(memo_->document()->documentMargin()) + 2;
    memo_->setFixedSize(metrics.horizontalAdvance(QString(kColumns, 'M')) + margins,
                        metrics.lineSpacing() * kLines + margins);
    setFixedSize(sizeHint());
}
