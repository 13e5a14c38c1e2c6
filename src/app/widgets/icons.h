#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>

class QPainter;

// The Material Icons glyphs the views use, by codepoint.
namespace KorvIcons {
inline constexpr char32_t powerSettingsNew = 0xE8AC;
inline constexpr char32_t close = 0xE5CD;
inline constexpr char32_t shield = 0xE9E0;
inline constexpr char32_t shieldMoon = 0xEAA9;
inline constexpr char32_t gppGood = 0xF013;
inline constexpr char32_t gppBad = 0xF012;
inline constexpr char32_t checkCircleOutline = 0xE92D;
inline constexpr char32_t errorOutline = 0xE001;
inline constexpr char32_t infoOutline = 0xE88F;
inline constexpr char32_t add = 0xE145;
inline constexpr char32_t remove = 0xE15B;
inline constexpr char32_t refresh = 0xE5D5;
// The shell, the home screens and their notices.
inline constexpr char32_t publicGlobe = 0xE80B;
inline constexpr char32_t insights = 0xF092;
inline constexpr char32_t tune = 0xE429;
inline constexpr char32_t keyboardDoubleArrowLeft = 0xEAC3;
inline constexpr char32_t keyboardDoubleArrowRight = 0xEAC9;
inline constexpr char32_t dashboard = 0xE871;
inline constexpr char32_t radioButtonUnchecked = 0xE836;
inline constexpr char32_t adminPanelSettings = 0xEF3D;
inline constexpr char32_t block = 0xE14B;
inline constexpr char32_t report = 0xE160;
inline constexpr char32_t bolt = 0xEA0B;
inline constexpr char32_t contentCopy = 0xE14D;
inline constexpr char32_t systemUpdateAlt = 0xE8D7;
inline constexpr char32_t download = 0xF090;
inline constexpr char32_t openInNew = 0xE89E;
inline constexpr char32_t moreHoriz = 0xE5D3;
inline constexpr char32_t priorityHigh = 0xE645;
inline constexpr char32_t warning = 0xE002;
inline constexpr char32_t helpOutline = 0xE8FD;
inline constexpr char32_t arrowDownward = 0xE5DB;
inline constexpr char32_t arrowUpward = 0xE5D8;
inline constexpr char32_t replay = 0xE042;
inline constexpr char32_t accountCircle = 0xE853;
inline constexpr char32_t rssFeed = 0xE0E5;
inline constexpr char32_t contentPaste = 0xE14F;
inline constexpr char32_t search = 0xE8B6;
inline constexpr char32_t moreVert = 0xE5D4;
inline constexpr char32_t speed = 0xE9E4;
inline constexpr char32_t star = 0xE838;
inline constexpr char32_t starBorder = 0xE83A;
inline constexpr char32_t driveFileRenameOutline = 0xE9A2;
inline constexpr char32_t place = 0xE55F;
inline constexpr char32_t check = 0xE5CA;
// Sign-in, sources and statistics.
inline constexpr char32_t dns = 0xE875;
inline constexpr char32_t person = 0xE7FD;
inline constexpr char32_t personAdd = 0xE7FE;
inline constexpr char32_t lock = 0xE897;
inline constexpr char32_t visibility = 0xE8F4;
inline constexpr char32_t visibilityOff = 0xE8F5;
inline constexpr char32_t networkCheck = 0xE640;
inline constexpr char32_t cloudSync = 0xEB5A;
inline constexpr char32_t travelExplore = 0xE2DB;
inline constexpr char32_t pushPin = 0xF10D;
inline constexpr char32_t checkBox = 0xE834;
inline constexpr char32_t checkBoxOutlineBlank = 0xE835;
inline constexpr char32_t terminal = 0xEB8E;
inline constexpr char32_t keyboardArrowUp = 0xE316;
inline constexpr char32_t keyboardArrowDown = 0xE313;

// Draws `glyph` at `px` logical pixels with its em square centred on `centre`. Nothing is drawn when the icon
// font is missing or lacks the glyph: another font's glyph would be a wrong picture.
void paint(QPainter& painter, QPointF centre, char32_t glyph, qreal px, const QColor& colour);

// The glyph's outline placed as `paint` places it; empty under the same conditions.
QPainterPath outline(QPointF centre, char32_t glyph, qreal px);
} // namespace KorvIcons
