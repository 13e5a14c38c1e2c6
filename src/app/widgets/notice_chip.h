#pragma once

#include <functional>

#include <QColor>
#include <QString>
#include <QWidget>

#include "widgets/elided_line.h"

// The small action of a notice: a glyph and a label in a box tinted with the notice's colour. Tab reaches
// it; Space, Enter and a click run it.
class NoticeChip : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        QColor colour{};
        qreal fill = 0.12;
        qreal outline = 0.35;
    };
    NoticeChip(const QString& label, char32_t glyph, Look look, std::function<void()> onTap, QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    void setLook(Look look);
    QString text() const { return m_label.source(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ElidedLine m_label;
    char32_t m_glyph;
    Look m_look;
    std::function<void()> m_onTap;
    bool m_pressed = false;
};

// A notice's close cross: 15 px, muted, no room around it, with a tooltip.
class NoticeDismiss : public QWidget
{
    Q_OBJECT
public:
    NoticeDismiss(const QString& toolTip, std::function<void()> onTap, QWidget* parent = nullptr);
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    QSize sizeHint() const override { return {15, 15}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onTap;
    bool m_pressed = false;
};

// A chip's object name for tests: its label in lower camel case with "Button", "Core log" → "coreLogButton".
QString chipObjectName(const QString& label);
