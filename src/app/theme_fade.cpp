#include "theme_fade.h"

#include <QPainter>
#include <QVariantAnimation>

#include "widgets/motion.h"

ThemeFade::ThemeFade(int durationMs, QWidget* parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("themeFade"));
    // Only a picture: input goes to the screen beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setDuration(durationMs);
    m_animation->setStartValue(1.0);
    m_animation->setEndValue(0.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toReal();
        update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_before = {};
        hide();
    });
    hide();
}

void ThemeFade::start(const QPixmap& before)
{
    m_animation->stop();
    if (reducedMotion() || before.isNull()) {
        m_before = {};
        hide();
        return;
    }
    m_before = before;
    m_opacity = 1;
    setGeometry(parentWidget()->rect());
    show();
    raise();
    m_animation->start();
}

bool ThemeFade::running() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void ThemeFade::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(rect(), m_before);
}
