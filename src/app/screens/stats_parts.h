#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include "models/location_source.h"
#include "screens/source_texts.h"
#include "services/secret_redaction.h"
#include "services/vpn/desktop_engine.h"
#include "widgets/elided_line.h"

class QVariantAnimation;

// The colour of a tone at this moment's brightness.
QColor toneColour(SourceTexts::Tone tone);

// The two live rates side by side: the label in capitals, the number large and its unit small on one baseline.
class RatePair : public QWidget
{
    Q_OBJECT
public:
    explicit RatePair(QWidget* parent = nullptr);
    // Each as number and unit.
    void setRates(const QString& down, const QString& downUnit, const QString& up, const QString& upUnit);
    QString text() const;
    QSize sizeHint() const override { return {320, 58}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_down, m_downUnit, m_up, m_upUnit;
};

// The 120-pixel band: the download history filled in the accent colour with the upload history over it, each
// scaled to its own largest sample.
class ThroughputBand : public QWidget
{
    Q_OBJECT
public:
    explicit ThroughputBand(QWidget* parent = nullptr);
    void setHistories(const QList<double>& down, const QList<double>& up);
    QSize sizeHint() const override { return {320, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<qreal> m_down;
    QList<qreal> m_up;
};

// Dots for "Download" and "Upload", and "last 40 s" at the far right.
class BandLegend : public QWidget
{
    Q_OBJECT
public:
    explicit BandLegend(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {320, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A titled grid of facts as one painted view: columns of at least 210 pixels (1 to 5), tiles 10 apart; a cut
// value shows whole in its tooltip.
class StatGrid : public QWidget
{
    Q_OBJECT
public:
    explicit StatGrid(const QString& title, QWidget* parent = nullptr);

    // Repaints only when a fact changed.
    void setStats(const QList<SourceTexts::Stat>& stats);
    const QList<SourceTexts::Stat>& stats() const { return m_stats; }
    static int columnsFor(int width);
    int columns() const { return columnsFor(width()); }
    QRect tileRect(int index) const;
    QString shownValue(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QList<SourceTexts::Stat> m_stats;
    QList<ElidedLine> m_values;
};

// One source's tab.
struct AccountTab
{
    QString id;
    QString label;
    SourceKind kind = SourceKind::manual;
    int count = 0;
    bool problem = false;
};

// The strip of source tabs as one painted view, 44 high: scrolls sideways with the wheel, chooses by a click
// (hit test by x) or Left and Right.
class AccountTabs : public QWidget
{
    Q_OBJECT
public:
    explicit AccountTabs(std::function<void(const QString& id)> onSelect, QWidget* parent = nullptr);

    void setTabs(const QList<AccountTab>& tabs, const QString& selectedId);
    const QList<AccountTab>& tabs() const { return m_tabs; }
    const QString& selectedId() const { return m_selected; }
    // In the strip's coordinates, scrolled.
    QRectF tabRect(int index) const;
    QString shownLabel(int index) const;
    int scrollOffset() const { return qRound(m_offset); }

    QSize sizeHint() const override { return {320, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void measure();
    qreal contentWidth() const;
    void scrollBy(qreal delta);
    void reveal(int index);
    int indexOf(const QString& id) const;
    int tabAt(QPointF at) const;

    std::function<void(const QString&)> m_onSelect;
    QList<AccountTab> m_tabs;
    QList<ElidedLine> m_labels;
    QList<qreal> m_widths;
    QString m_selected;
    QString m_previous;
    qreal m_offset = 0;
    int m_pressed = -1;
    QVariantAnimation* m_fade;
    qreal m_fadeAt = 1;
};

// The engine's log as plain, selectable text: only new lines are appended and dropped ones cut from the top,
// so a selection and the scroll position survive; at the bottom it follows. Each new line is redacted once.
class CoreLogView : public QTextEdit
{
    Q_OBJECT
public:
    explicit CoreLogView(QWidget* parent = nullptr);

    void setKnownSecrets(KnownSecrets known) { m_known = std::move(known); }
    // Brings the text up to the engine's log.
    void follow(const DesktopVpnEngine& engine);
    int lineCount() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyLook();

    KnownSecrets m_known;
    std::optional<DesktopVpnEngine::LogStamp> m_shown;
    int m_lines = 0;
    bool m_applying = false;
};
