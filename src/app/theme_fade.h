#pragma once

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

// The picture of the old theme fading out over the new one: a theme change then animates without recreating
// or cross-fading any screen.
class ThemeFade : public QWidget
{
    Q_OBJECT
public:
    explicit ThemeFade(int durationMs, QWidget* parent);

    // Covers the parent with `before` and fades it out; reduced motion shows the new look at once.
    void start(const QPixmap& before);
    bool running() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_animation;
    QPixmap m_before;
    qreal m_opacity = 0;
};
