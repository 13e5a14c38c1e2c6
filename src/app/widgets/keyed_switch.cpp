#include "widgets/keyed_switch.h"

#include <QPainter>

#include "theme.h"
#include "widgets/frame_clock.h"

class KeyedSwitch::Cover : public QWidget
{
public:
    explicit Cover(KeyedSwitch* owner)
        : QWidget(owner)
        , m_owner(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal t = m_owner->progress();
        const Motion& motion = m_owner->m_motion;
        const qreal in = QEasingCurve(motion.incoming).valueForProgress(t);
        const qreal out = 1 - QEasingCurve(motion.outgoing).valueForProgress(t);
        QPainter painter(this);
        QColor veil = KorvColors::bg();
        veil.setAlphaF(static_cast<float>(std::clamp<qreal>(1 - in, 0, 1)));
        painter.fillRect(rect(), veil);
        if (!m_owner->m_outgoing.isNull() && out > 0) {
            painter.setOpacity(out);
            const qreal drop = (1 - out) * motion.slide * height();
            painter.drawPixmap(QPointF(0, drop), m_owner->m_outgoing);
        }
    }

private:
    KeyedSwitch* m_owner;
};

KeyedSwitch::KeyedSwitch(Motion motion, QWidget* parent)
    : QWidget(parent)
    , m_motion(motion)
    , m_clock(new FrameClock(this, [this] { return m_running; }))
    , m_cover(new Cover(this))
{
    connect(m_clock, &FrameClock::ticked, this, [this] {
        if (m_running && progress() >= 1) {
            settle();
            m_clock->reconsider();
            return;
        }
        place();
        m_cover->update();
    });
}

void KeyedSwitch::switchTo(int key, std::unique_ptr<QWidget> child)
{
    if (m_key == key) {
        return;
    }
    const bool first = !m_key.has_value();
    m_key = key;
    if (m_current) {
        // The capture stands for the old child, which goes at once: its timers and listeners end with it.
        m_outgoing = isVisible() && !first ? m_current->grab() : QPixmap();
        delete m_current.data();
    }
    m_current = child.release();
    m_current->setParent(this);
    m_running = !first && m_motion.durationMs > 0 && isVisible();
    if (m_running) {
        // Starting the clock sets it to 0: read the start after.
        m_clock->reconsider();
        m_startedAt = m_clock->elapsed();
    }
    place();
    m_current->show();
    m_cover->setVisible(m_running);
    m_cover->raise();
    m_cover->update();
}

bool KeyedSwitch::isSwitching() const
{
    return m_running;
}

qreal KeyedSwitch::progress() const
{
    if (!m_running || m_motion.durationMs <= 0) {
        return 1;
    }
    return std::clamp<qreal>(static_cast<qreal>(m_clock->elapsed() - m_startedAt) / m_motion.durationMs, 0, 1);
}

void KeyedSwitch::hideEvent(QHideEvent*)
{
    // The clock restarts from 0 at the next show: a hidden switch has finished.
    settle();
}

void KeyedSwitch::settle()
{
    m_running = false;
    m_outgoing = QPixmap();
    m_cover->hide();
    place();
}

void KeyedSwitch::resizeEvent(QResizeEvent*)
{
    place();
}

void KeyedSwitch::place()
{
    m_cover->setGeometry(rect());
    if (!m_current) {
        return;
    }
    const qreal in = QEasingCurve(m_motion.incoming).valueForProgress(progress());
    const int offset = qRound((1 - in) * m_motion.slide * height());
    m_current->setGeometry(0, offset, width(), height());
}
