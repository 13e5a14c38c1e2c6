#pragma once

#include <functional>
#include <optional>

#include <QAbstractListModel>
#include <QBasicTimer>
#include <QHash>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>

#include "models/server_config.h"
#include "screens/location_sections.h"

class FrameClock;

// The locations list as flat rows: source headers, continent captions and servers, then a bottom gap.
class LocationListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum class Kind { source, continent, server, end };

    struct Row
    {
        Kind kind = Kind::server;
        // The server's index in the content's servers; for headers the section's index.
        int index = -1;
        // The server's id; 0 for headers.
        qint64 id = 0;
    };

    struct Content
    {
        QList<ServerConfig> servers{};
        QList<LocationSection> sections{};
        std::optional<qint64> selectedId{};
        QHash<qint64, int> pings{};
        QSet<qint64> favourites{};
        // Empty space after the last row.
        int bottomGap = 16;
    };

    explicit LocationListModel(QObject* parent = nullptr);

    // Rows of the same kinds and ids as before only repaint, keeping scroll and hover; others reset the list.
    void setContent(Content content);
    const Content& content() const { return m_content; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const Row& row(int row) const { return m_rows[row]; }
    const ServerConfig* server(int row) const;
    const LocationSection* section(int row) const;
    // The row of a server id, or -1.
    int rowOf(qint64 id) const;

    // A fixed height per kind: no text is measured to size a row.
    static int rowHeight(Kind kind, int bottomGap = 16);

private:
    bool sameRows(const QList<Row>& rows, const QList<LocationSection>& sections) const;

    Content m_content;
    QList<Row> m_rows;
};

// Paints every row of the list; the texts it shows come from shownTexts, so tests read what is painted.
class LocationRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit LocationRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The texts of a row as painted at `width`, elided, in painting order.
    static QStringList shownTexts(const LocationListModel& model, int row, int width);
    // Where a server row's "more" button sits, in the row's rectangle.
    static QRectF moreButtonRect(const QRect& row);

    // The selection tint of a server row, 0 to 1 (the view animates it).
    std::function<qreal(qint64 id)> tintOf;
};

// The list of the panel and the sheet: no scrollbar, fixed row heights, taps, holds, keys and tooltips.
class LocationListView : public QListView
{
    Q_OBJECT
public:
    explicit LocationListView(QWidget* parent = nullptr);
    ~LocationListView() override;

    void setContent(LocationListModel::Content content);
    LocationListModel* listModel() const { return m_model; }

    // A tap selects; the more button, a right click, a hold or the Menu key open the editor.
    std::function<void(qint64 id)> onTap;
    std::function<void(qint64 id)> onMore;
    // The text shown when there are no rows.
    void setEmptyText(const QString& text);
    QString emptyText() const { return m_emptyText; }

    // The painted texts of a row, for tests.
    QStringList shownTexts(int row) const;
    // The selection tint now, 0 to 1, of a server row.
    qreal tintOf(qint64 id) const;
    FrameClock* tintClock() const { return m_clock; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    std::optional<qint64> serverAt(QPoint position) const;
    void moveCurrent(int step);
    void updateCursor(QPoint position);

    LocationListModel* m_model;
    LocationRowDelegate* m_delegate;
    FrameClock* m_clock;
    QString m_emptyText;
    // The press that may become a tap or a hold.
    std::optional<QPoint> m_press;
    std::optional<qint64> m_pressedId;
    QBasicTimer m_hold;
    // The selection tint: the row it moves to, the row it leaves, and when it started.
    std::optional<qint64> m_tintTo;
    std::optional<qint64> m_tintFrom;
    int m_tintStart = -1000;
};
