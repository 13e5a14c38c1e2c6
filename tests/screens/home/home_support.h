#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "app_state_fixture.h"
#include "services/assets.h"
#include "theme.h"

namespace korvtest {

// A top-level window of the given size, painted `bg`, that the views under test sit in.
class HomeWindow : public QWidget
{
public:
    explicit HomeWindow(QSize size = {1020, 700})
    {
        resize(size);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, KorvColors::bg());
        setPalette(colours);
    }
};

// The text of the toast showing over `window`, or "" without one.
inline QString toastText(QWidget& window)
{
    QWidget* toast = window.findChild<QWidget*>(QStringLiteral("korvToast"));
    QLabel* label = toast ? toast->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QString();
}

// Lets the writes the state started without waiting end, and their waiters resume, before the store goes:
// QCoro resumes a signal's waiters through queued calls on the store.
inline void settleStore(AppStateFixture& fixture)
{
    fixture.run(fixture.storage().flush());
    QCoreApplication::processEvents();
}

inline void registerAssets()
{
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
}

} // namespace korvtest
