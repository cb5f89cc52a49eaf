// Clicks and typing into the boot dialogs' controls by their names.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace bootui {

inline void Click(QWidget& form, const char* name) {
    auto* button = form.findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    // A page just shown is laid out by posted events; click where it is.
    QCoreApplication::processEvents();
    // Radio buttons and check boxes take clicks on their mark and text only.
    const bool marked = qobject_cast<QRadioButton*>(button) || qobject_cast<QCheckBox*>(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, marked ? QPoint(6, button->height() / 2) : QPoint());
}

inline void Type(QWidget& form, const char* name, const QString& text) {
    auto* edit = form.findChild<QLineEdit*>(name);
    ASSERT_NE(edit, nullptr) << name;
    edit->clear();
    QTest::keyClicks(edit, text);
}

// The wizard page shown, by its name.
inline QString Page(QWidget& wizard) {
    auto* pages = wizard.findChild<QStackedWidget*>("BWPageControl");
    return pages ? pages->currentWidget()->objectName() : QString();
}

}  // namespace bootui
