#pragma once

#include <functional>
#include <optional>

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "models/location_source.h"
#include "screens/source_texts.h"
#include "widgets/elided_line.h"

class KorvIconButton;
class KorvSpinner;
class KorvSwitch;
class QuotaBar;
class QVariantAnimation;

// One source as the list places it: only what decides its card's height and identity.
struct SourceRow
{
    QString id;
    bool hasQuota = false;
    bool operator==(const SourceRow&) const = default;
};

// What one card shows, built by the page for the rows in view only.
struct SourceCardLook
{
    QString id;
    SourceKind kind = SourceKind::manual;
    QString label;
    QString subtitle;
    bool error = false;
    bool pinned = false;
    bool enabled = true;
    bool refreshing = false;
    bool selecting = false;
    bool selected = false;
    std::optional<SourceTexts::QuotaLine> quota;

    bool operator==(const SourceCardLook&) const = default;
};

// What a card asks of its page.
struct SourceCardActions
{
    std::function<void(const QString& id, bool enabled)> setEnabled;
    // A long press (at any time) or a tap (in selection mode).
    std::function<void(const QString& id)> toggle;
    std::function<void(const QString& id)> tap;
    // The card's menu at a point on the screen.
    std::function<void(const QString& id, QPoint global)> menu;
};

// A source's card: tick box in selection mode, kind badge, label with its pin, subtitle, the spinner or the
// switch and menu button, and the quota line. Painted; its switch, menu button, spinner and bar are children.
class SourceCard : public QWidget
{
    Q_OBJECT
public:
    SourceCard(const SourceCardActions& actions, QWidget* parent);

    // Binds the card to a source; a card that shows the same source again keeps its slide and tint going.
    void setLook(const SourceCardLook& look);
    const SourceCardLook& look() const { return m_look; }
    void setCurrent(bool current);
    // Ends a press that may still become a long press (the list scrolled, say).
    void cancelPress();
    // The label and subtitle as painted.
    QString shownLabel() const;
    QString shownSubtitle() const;
    // 0 unselected, 1 selected, between while the tint changes.
    qreal tint() const { return m_tint; }
    QPoint menuPoint() const;

    static int heightFor(bool quota);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void place();
    QRectF textRect() const;
    QRectF pinRect() const;
    void animateTint(qreal to);

    const SourceCardActions& m_actions;
    SourceCardLook m_look;
    ElidedLine m_label;
    ElidedLine m_subtitle;
    KorvSwitch* m_switch = nullptr;
    KorvIconButton* m_more;
    KorvSpinner* m_spinner;
    QuotaBar* m_bar;
    QVariantAnimation* m_tintAnimation;
    qreal m_tint = 0;
    bool m_current = false;
    QTimer m_hold;
    QPoint m_pressAt;
    bool m_pressed = false;
    bool m_held = false;
};

// Every source as a card, placed by height, over a small pool of cards bound to the rows in view: thousands of
// sources cost as few widgets as a screenful. Arrows move the current card, Space flips its switch, Shift+F10
// or the menu key opens its menu.
class SourceList : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // `lookOf` builds the look of one row when it comes into view.
    SourceList(SourceCardActions actions, std::function<SourceCardLook(const QString& id)> lookOf,
               QWidget* parent = nullptr);

    // A new list of rows: cards in view rebind by id.
    void setRows(QList<SourceRow> rows);
    // Builds the looks of the cards in view again.
    void refreshLooks();
    const QList<SourceRow>& rows() const { return m_rows; }
    int current() const { return m_current; }
    void setCurrent(int row);
    // The card showing the source, when it is in view.
    SourceCard* cardOf(const QString& id) const;
    // The cards made so far, shown or kept for later.
    int poolSize() const { return int(m_pool.size()); }
    // The top of each row in the scrolled content.
    int rowTop(int row) const { return m_tops.value(row); }
    void scrollToRow(int row);

    static constexpr int gap = 10;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // `refresh` builds the looks of every card in view again, not only of those coming into view.
    void layOut(bool refresh);
    void updateRange();
    int rowAt(int y) const;

    SourceCardActions m_actions;
    std::function<SourceCardLook(const QString& id)> m_lookOf;
    QList<SourceRow> m_rows;
    QList<int> m_tops;
    int m_total = 0;
    int m_current = 0;
    QList<SourceCard*> m_pool;
    QHash<QString, SourceCard*> m_bound;
};
