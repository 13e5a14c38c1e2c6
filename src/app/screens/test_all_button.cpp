#include "screens/test_all_button.h"

#include "theme.h"
#include "widgets/icon_button.h"
#include "widgets/icons.h"
#include "widgets/korv_spinner.h"

TestAllButton::TestAllButton(QWidget* parent)
    : QWidget(parent)
    , m_button(new KorvIconButton(
          {.icon = KorvIcons::speed, .tooltip = QStringLiteral("Test all servers"), .size = 34, .glyph = 18}, this))
    , m_spinner(new KorvSpinner(15, KorvColors::text2(), 2, this))
{
    setFixedSize(34, 34);
    m_button->setObjectName(QStringLiteral("testAllButton"));
    m_button->setGeometry(rect());
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->setGeometry((width() - m_spinner->sizeHint().width()) / 2,
                           (height() - m_spinner->sizeHint().height()) / 2, m_spinner->sizeHint().width(),
                           m_spinner->sizeHint().height());
    m_spinner->hide();
    setFocusProxy(m_button);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        if (!m_busy && onTap) {
            onTap();
        }
    });
}

void TestAllButton::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    m_button->setGlyph(busy ? 0 : KorvIcons::speed);
    m_button->setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    m_spinner->setColour(KorvColors::text2());
    m_spinner->setVisible(busy);
}
