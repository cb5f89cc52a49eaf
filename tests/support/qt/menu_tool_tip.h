// What a menu shows when the pointer rests on one of its items: the menu is
// popped up, a tool-tip event is sent at the item's place, as the desktop
// sends it after a pause, and the tip's text is read back.
#pragma once

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QToolTip>

#include "tests/support/hung_test.h"

namespace testsupport {

inline QString MenuToolTipAt(QMenu& menu, QAction* item) {
    QToolTip::hideText();
    menu.popup(QPoint(0, 0));
    if (!QTest::qWaitForWindowExposed(&menu, kHungTestMs)) return QStringLiteral("<menu not shown>");
    const QPoint at = menu.actionGeometry(item).center();
    QHelpEvent event(QEvent::ToolTip, at, menu.mapToGlobal(at));
    QApplication::sendEvent(&menu, &event);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    menu.hide();
    return shown;
}

}  // namespace testsupport
