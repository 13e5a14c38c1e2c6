#pragma once

#include <QMenu>

// A pop-up menu in the theme's look: a rounded `elev` box with a `border` outline, items in ui 13 weight 500 in
// `text` (an action whose "danger" property is true in `danger`), the item under the pointer or the keys on a
// tint, and the one focus ring around the item the keys reached. Colours are read when it paints, so it shows the
// brightness of the moment. Opened while the keys drive the focus, it starts on its first item.
class KorvMenu : public QMenu
{
    Q_OBJECT
public:
    explicit KorvMenu(QWidget* parent = nullptr);

    // Whether the keys, not the pointer, moved to the active item last: its ring shows.
    bool keysLead() const { return m_keysLead; }

    static constexpr qreal radius = 12;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool m_keysLead = false;
};
