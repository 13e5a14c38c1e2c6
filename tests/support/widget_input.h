#pragma once

#include <QPoint>
#include <QString>
#include <QTest>
#include <QWidget>

// A user's clicks on a view's named or given controls, for the suites of screens.
namespace korvtest {

// Whether `parent` has a child of that object name that shows while `parent` does.
inline bool shown(QWidget* parent, const char* name)
{
    QWidget* child = parent->findChild<QWidget*>(QString::fromLatin1(name));
    return child && child->isVisibleTo(parent);
}

// A left click in the middle of the shown child of that name; fails the test when there is none.
inline void click(QWidget* parent, const char* name)
{
    QWidget* child = parent->findChild<QWidget*>(QString::fromLatin1(name));
    QVERIFY2(child && child->isVisible(), name);
    QTest::mouseClick(child, Qt::LeftButton, {}, child->rect().center());
}

// A left click at `at` inside `widget`, its middle by default.
inline void tap(QWidget* widget, QPoint at = {})
{
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

} // namespace korvtest
