#pragma once

#include <QAbstractButton>

#include "widgets/elided_line.h"

// A bordered box with a glyph above a one-line label that does one thing when pressed: the sign-in page's
// other ways in and the sources page's add buttons. Tab reaches it; Space, Enter and Return press it.
class EntryTile : public QAbstractButton
{
    Q_OBJECT
public:
    EntryTile(char32_t glyph, const QString& label, QWidget* parent = nullptr);

    // The label as painted at the present width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    char32_t m_glyph;
    ElidedLine m_label;
    bool m_hovered = false;
};
