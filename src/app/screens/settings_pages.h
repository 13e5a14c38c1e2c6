#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QDebug>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "widgets/common.h"
#include "widgets/thin_scroll.h"

class FrameClock;
class KorvButton;
class KorvIconButton;
class QLabel;

// The pieces the settings page and the pages it pushes share: glyphs, the pushed pages' header and foot note,
// a glyph view and button, the search field, and the catching of detached work.
namespace SettingsGlyph {
inline constexpr char32_t vpnLock = 0xE62F;
inline constexpr char32_t lan = 0xEB2F;
inline constexpr char32_t dashboard = 0xE871;
inline constexpr char32_t block = 0xE14B;
inline constexpr char32_t bolt = 0xEA0B;
inline constexpr char32_t dns = 0xE875;
inline constexpr char32_t altRoute = 0xF184;
inline constexpr char32_t videocamOff = 0xE04C;
inline constexpr char32_t schedule = 0xE8B5;
inline constexpr char32_t hotspotOff = 0xE0CE;
inline constexpr char32_t speed = 0xE9E4;
inline constexpr char32_t router = 0xE328;
inline constexpr char32_t shieldMoon = 0xEAA9;
inline constexpr char32_t ethernet = 0xE8BE;
inline constexpr char32_t http = 0xE902;
inline constexpr char32_t callSplit = 0xE0B6;
inline constexpr char32_t brightnessAuto = 0xE1AB;
inline constexpr char32_t lightMode = 0xE518;
inline constexpr char32_t darkMode = 0xE51C;
inline constexpr char32_t power = 0xE8AC;
inline constexpr char32_t dock = 0xE30E;
inline constexpr char32_t visibilityOff = 0xE8F5;
inline constexpr char32_t info = 0xE88E;
inline constexpr char32_t infoOutline = 0xE88F;
inline constexpr char32_t memory = 0xE322;
inline constexpr char32_t folderUpload = 0xE9A3;
inline constexpr char32_t folderOpen = 0xE2C8;
inline constexpr char32_t link = 0xE157;
inline constexpr char32_t sync = 0xE627;
inline constexpr char32_t logout = 0xE9BA;
inline constexpr char32_t systemUpdate = 0xE62A;
inline constexpr char32_t verified = 0xEF76;
inline constexpr char32_t download = 0xF090;
inline constexpr char32_t chevronRight = 0xE5CC;
inline constexpr char32_t selectAll = 0xE162;
inline constexpr char32_t funnel = 0xEF4F;
inline constexpr char32_t checkCircle = 0xE86C;
inline constexpr char32_t keyboard = 0xE312;
inline constexpr char32_t add = 0xE145;
inline constexpr char32_t search = 0xE8B6;
inline constexpr char32_t hourglass = 0xE88B;
inline constexpr char32_t searchOff = 0xEA76;
inline constexpr char32_t apps = 0xE5C3;
inline constexpr char32_t checkBox = 0xE834;
inline constexpr char32_t checkBoxBlank = 0xE835;
inline constexpr char32_t radioOn = 0xE837;
inline constexpr char32_t radioOff = 0xE836;
inline constexpr char32_t autorenew = 0xE863;
inline constexpr char32_t globe = 0xE80B;
inline constexpr char32_t horizontalRule = 0xF108;
inline constexpr char32_t addCircle = 0xE148;
inline constexpr char32_t playCircle = 0xE039;
inline constexpr char32_t pauseCircle = 0xE036;
inline constexpr char32_t editLocation = 0xE568;
inline constexpr char32_t close = 0xE5CD;
inline constexpr char32_t check = 0xE5CA;
inline constexpr char32_t arrowBack = 0xE5C4;
inline constexpr char32_t copy = 0xE14D;
inline constexpr char32_t openInNew = 0xE89E;
inline constexpr char32_t devices = 0xE1B1;
inline constexpr char32_t verifiedUser = 0xE8E8;
inline constexpr char32_t refresh = 0xE5D5;
} // namespace SettingsGlyph

using ColourRole = QColor (*)();

// One glyph at a fixed size in a colour role, read at each paint so it follows the brightness.
class GlyphView : public QWidget
{
    Q_OBJECT
public:
    GlyphView(char32_t glyph, qreal px, ColourRole colour, QWidget* parent = nullptr);
    void setGlyph(char32_t glyph, ColourRole colour);
    char32_t glyph() const { return m_glyph; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char32_t m_glyph;
    qreal m_px;
    ColourRole m_colour;
};

// An icon button of the settings pages: a `px` glyph in a colour role with 7 px around it, a tooltip; a tap,
// Space or Enter runs `onTap`, which may delete the button.
KorvIconButton* glyphButton(char32_t glyph, qreal px, ColourRole colour, const QString& toolTip, TapAction onTap,
                            QWidget* parent = nullptr);

// The header of a pushed page: a back button, the title over a subtitle, an optional action at the end.
class PageHeader : public QWidget
{
    Q_OBJECT
public:
    PageHeader(const QString& title, const QString& subtitle, TapAction onBack, QWidget* action = nullptr,
               QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    QString subtitle() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ElidedLine m_title;
    ElidedLine m_subtitle;
    KorvIconButton* m_back;
    QWidget* m_action;
};

// A muted note in a rounded box at a page's foot: a glyph and a wrapped text.
class PageNote : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        qreal radius = 12;
        qreal padding = 12;
        qreal glyphPx = 15;
        qreal lineHeight = 1.5;
        ColourRole textColour = nullptr;
        // Filled `muted` at 0.08 with a `muted` 0.25 outline instead of `surface2` and `borderSoft`.
        bool mutedBox = false;
    };
    PageNote(char32_t glyph, const QString& text, Look look, QWidget* parent = nullptr);
    QString text() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    char32_t m_glyph;
    Look m_look;
    QLabel* m_text;
};

// A text button: its label in a colour role (ui 12.5, weight 600 unless given), 30 px high.
KorvButton* textButton(const QString& text, ColourRole colour, int weight = 600, QWidget* parent = nullptr);

// A 3 px progress bar in `accent` on tint(0.08), optionally over a one-line status (ui 9, `muted`). Without a
// fraction it runs as a moving segment.
class ThinProgress : public QWidget
{
    Q_OBJECT
public:
    ThinProgress(int width, bool withStatus, QWidget* parent = nullptr);
    // From 0 to 1; none or 0 and less run without a value. Repaints only when what shows changes.
    void setProgress(std::optional<qreal> fraction, const QString& status = {});
    std::optional<qreal> fraction() const { return m_fraction; }
    QString status() const { return m_status.source(); }
    FrameClock* clock() const { return m_clock; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool running() const;

    int m_width;
    bool m_withStatus;
    std::optional<qreal> m_fraction;
    ElidedLine m_status;
    FrameClock* m_clock;
};

// The first two user-perceived characters of `name`, upper-cased (a flag or a joined emoji is one).
QString initialsOf(const QString& name);

class PromptField;

// A search field: the prompt's field with a search glyph in front and `hint` in it.
PromptField* searchField(const QString& hint, const QFont& font, QWidget* parent = nullptr);

// The rows of a painted list that carry a trailing close button ("Remove"), as a KorvListRow draws them.
namespace RemovableRow {
int height();
QRectF buttonRect(const QRectF& row);
void paint(QPainter& painter, const QRectF& rect, const ElidedLine& title, char32_t icon, bool divider,
           const QPainterPath& clip);
} // namespace RemovableRow

// A vertically scrolling page body whose column stretches to the width, under a slim scroll bar in the theme.
class QScrollArea;
class QScrollBar;
class QVBoxLayout;
QScrollArea* scrollingColumn(QWidget* parent, QVBoxLayout** column);

// Runs `work`, started already, to its end. A failure shows as an error toast while `page` lives; after
// that it is the line "settings: <action> failed: <reason>". Nothing thrown leaves it.
void runCaught(QPointer<QWidget> page, QString action, QCoro::Task<> work);
// The report of one failure, as above.
void reportFailure(QWidget* page, const QString& action, const QString& reason);
