/*
 * Shows a mark above the failure message, centred on a painted page background. The constructor
 * builds the whole layout once; after that only the label's colour follows palette changes.
 */
#include "start_failure_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "theme.h"
#include "widgets/common.h"
#include "widgets/plain_label.h"

StartFailureScreen::StartFailureScreen(const QString& reason, QWidget* parent)
    : QWidget(parent)
    , m_message(QStringLiteral("Korvandish could not start: ") + reason)
{
    setObjectName(QStringLiteral("startFailureScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 48, 48, 48);
    // This stretch and its equal at the end share the spare height, which keeps the block
    // vertically centred.
    column->addStretch(1);
    column->addWidget(new KorvMark(52, this), 0, Qt::AlignHCenter);
    column->addSpacing(22);
    m_text = plainLabel(m_message, KorvText::ui(14).font, &KorvColors::text, this);
    m_text->setObjectName(QStringLiteral("startFailureLabel"));
    m_text->setAlignment(Qt::AlignHCenter);
    // The expanding policy lets the label widen with the window, and this cap stops it at 560
    // pixels.
    m_text->setMaximumWidth(560);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred by stretches, not by an alignment: an aligned label gets one line's height, whatever it wraps to.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_text);
    row->addStretch();
    column->addLayout(row);
    column->addStretch(1);
}

void StartFailureScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // A copy of the label's own palette is edited, so its other colours stay. The label
        // receives the resulting change event, not this widget, so the handler does not call
        // itself.
        QPalette colours = m_text->palette();
        colours.setColor(QPalette::WindowText, KorvColors::text());
        m_text->setPalette(colours);
    }
}

void StartFailureScreen::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    korvPageGlow(0.12).paint(painter, rect());
}
