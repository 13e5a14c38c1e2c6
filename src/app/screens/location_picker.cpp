/*
 * A modal box asks which country a server is in and, if wanted, its exact coordinates.
 * showLocationPicker opens the box in an overlay, suspends until that overlay closes and returns
 * what was decided. Nothing is returned on cancel; Clear and Save each return a GeoChoice. The
 * chosen country code lives in one string of the box, which the row delegate reads through a
 * pointer, so the list, the check mark and the Save button follow the same value. The free
 * functions in LocationPicker hold the text conversion and the country search, apart from any
 * widget.
 */
#include "screens/location_picker.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "base/colour_mix.h"
#include "models/countries.h"
#include "theme.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/plain_label.h"
#include "widgets/prompt_field.h"
#include "widgets/thin_scroll.h"

namespace LocationPicker {

// Writes the shortest decimal text that reads back as the same double, without an exponent. A
// whole number gets a ".0", so 52 gives "52.0" while 52.37 stays "52.37". No value, NaN and
// infinity all give an empty text, which shows as a blank field.
QString coordinateText(std::optional<double> value)
{
    if (!value || !std::isfinite(*value)) {
        return {};
    }
    QString text = QString::number(*value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// Blank, unreadable and out-of-range text all give nullopt, so the caller can't tell them apart.
// The limit is inclusive on both sides: with 90, "-90" is kept and "90.5" is dropped. A decimal
// comma, as in "48,85", doesn't read as a number.
std::optional<double> readCoordinate(const QString& text, double limit)
{
    bool ok = false;
    // QString::toDouble reads the C form only: no group separators, no other digits.
    const double value = text.trimmed().toDouble(&ok);
    // "nan" and "inf" read as numbers, and a comparison with NaN is false: keep finite values only.
    if (!ok || !std::isfinite(value) || std::abs(value) > limit) {
        return std::nullopt;
    }
    return value;
}

// Filters by name or code and returns the matches in name order; a blank search returns the whole
// list. A name matches on any part of it, a code only as a whole: "de" finds the code DE and also
// names such as Sweden, while a lone "d" matches no two-letter code.
QList<std::pair<QString, QString>> countries(const QString& search)
{
    QList<std::pair<QString, QString>> all = knownCountries();
    // Sorted by the names' character values, not by the rules of a language; entries with equal
    // names keep their order from knownCountries.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return QString::compare(a.second, b.second) < 0; });
    const QString query = search.trimmed().toLower();
    if (query.isEmpty()) {
        return all;
    }
    QList<std::pair<QString, QString>> shown;
    for (const auto& entry : all) {
        if (entry.second.toLower().contains(query) || entry.first.toLower() == query) {
            shown.append(entry);
        }
    }
    return shown;
}

} // namespace LocationPicker

namespace {

// The code is kept beside the display name in each item, so choosing and painting needn't look the
// country up by its name.
constexpr int codeRole = Qt::UserRole;

// A text button of the box's action row; "Save" filled with the accent.
KorvButton* pickerButton(const QString& text, KorvButton::Look look, bool danger, QWidget* parent)
{
    return new KorvButton({.text = text,
                           .look = look,
                           .danger = danger,
                           .height = 38,
                           .padding = 16,
                           .radius = 11,
                           .inset = 1,
                           .fontSize = 13},
                          parent);
}

// A country row: the code in a 30 px column, the name, and a check mark on the chosen one.
class CountryDelegate : public QStyledItemDelegate
{
public:
    // The pointer is read at each paint, so a new choice needs a repaint but no change to the
    // items. The string must stay alive for as long as rows are painted.
    explicit CountryDelegate(const QString* chosen, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_chosen(chosen)
    { }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {0, 36}; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        static const QFont codeFont = KorvText::mono(11, {.weight = 600}).font;
        static const QFont nameFont = KorvText::ui(12.5).font;
        const QString code = index.data(codeRole).toString();
        const bool chosen = code == *m_chosen;
        // One pixel off the top and bottom leaves 34 of the 36 px, so the tints of neighbouring
        // rows are 2 px apart.
        const QRectF row = QRectF(option.rect).adjusted(0, 1, 0, -1);
        // The view paints its rows with one painter, so pen, brush, font and render hint are put
        // back before the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The choice wins over hover: a chosen row under the mouse keeps its accent tint.
        if (chosen) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(KorvColors::accentTint());
            painter->drawRoundedRect(row, 9, 9);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(row, KorvColors::tint(0.04));
        }
        if ((option.state & QStyle::State_HasFocus) && FocusRing::keyboardDriven()) {
            FocusRing::paintWithin(*painter, row, 9);
        }
        const QColor text = chosen ? KorvColors::accent() : KorvColors::text();
        painter->setPen(text);
        painter->setFont(codeFont);
        painter->drawText(QRectF(row.left() + 10, row.top(), 30, row.height()), Qt::AlignLeft | Qt::AlignVCenter, code);
        painter->setFont(nameFont);
        const qreal nameLeft = row.left() + 46;
        // Room is kept for the check mark on every row, so a name is cut at the same place whether
        // chosen or not. In a row 380 px wide the name runs from 46 to 346, and the mark is placed
        // at 362.
        const qreal nameWidth = row.right() - 34 - nameLeft;
        painter->drawText(
            QRectF(nameLeft, row.top(), nameWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameWidth));
        if (chosen) {
            KorvIcons::paint(*painter, QPointF(row.right() - 18, row.center().y()), KorvIcons::check, 17,
                             KorvColors::accent());
        }
        painter->restore();
    }

private:
    const QString* m_chosen;
};

PromptField* coordinateField(const QString& text, QWidget* parent)
{
    auto* field = new PromptField(text, parent);
    field->setFont(KorvText::mono(12).font);
    // A number keyboard with sign and decimal point; what is typed is read on save.
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return field;
}

QWidget* labelled(const QString& label, QWidget* field, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(plainLabel(label, KorvText::ui(11, {.weight = 600}).font, &KorvColors::muted, box));
    column->addWidget(field);
    return box;
}

} // namespace

// The box's content: country search and list, the two coordinates, the note and the actions.
class LocationPickerBox : public QWidget
{
public:
    std::function<void(std::optional<GeoChoice>)> onDone;

    explicit LocationPickerBox(const ServerConfig& server)
        : m_chosen(server.country().trimmed().toUpper())
    {
        setObjectName(QStringLiteral("korvLocationPicker"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 22, 24, 20);
        column->setSpacing(0);
        column->addWidget(plainLabel(QStringLiteral("Where is this server?"), KorvText::display(16, 600).font,
                                     &KorvColors::text, this));
        column->addSpacing(14);

        auto* content = new QWidget(this);
        // A fixed size keeps the box still while the search shortens the list. With the 24 px side
        // margins it is 428 px wide, within the overlay's maximum of 440.
        content->setFixedSize(380, 420);
        auto* inner = new QVBoxLayout(content);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(0);
        m_search = new PromptField(QString(), content);
        m_search->setObjectName(QStringLiteral("countrySearch"));
        m_search->setPlaceholderText(QStringLiteral("Search country…"));
        m_search->setLeadingGlyph(KorvIcons::search);
        m_search->setFont(KorvText::ui(12.5).font);
        inner->addWidget(m_search);
        inner->addSpacing(10);
        m_list = new QListWidget(content);
        m_list->setObjectName(QStringLiteral("countryList"));
        m_list->setFrameShape(QFrame::NoFrame);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        themeScrollBars(m_list);
        m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // The view's own selection is off because the choice is kept in m_chosen and drawn by the
        // delegate. The current item still exists and moves with the keys.
        m_list->setSelectionMode(QAbstractItemView::NoSelection);
        m_list->setMouseTracking(true);
        m_list->viewport()->setAttribute(Qt::WA_Hover);
        m_list->viewport()->setAutoFillBackground(false);
        // The view doesn't take ownership of a delegate, so the list is also given as its parent,
        // which deletes it.
        m_list->setItemDelegate(new CountryDelegate(&m_chosen, m_list));
        m_list->viewport()->setCursor(Qt::PointingHandCursor);
        inner->addWidget(m_list, 1);
        inner->addSpacing(10);
        auto* coordinates = new QHBoxLayout;
        coordinates->setSpacing(8);
        m_lat = coordinateField(LocationPicker::coordinateText(server.lat()), content);
        m_lat->setObjectName(QStringLiteral("latitude"));
        m_lon = coordinateField(LocationPicker::coordinateText(server.lon()), content);
        m_lon->setObjectName(QStringLiteral("longitude"));
        coordinates->addWidget(labelled(QStringLiteral("Latitude"), m_lat, content), 1);
        coordinates->addWidget(labelled(QStringLiteral("Longitude"), m_lon, content), 1);
        inner->addLayout(coordinates);
        inner->addSpacing(6);
        inner->addWidget(plainLabel(QStringLiteral("Optional — the country centre is used when these are blank."),
                                    KorvText::ui(10.5).font, &KorvColors::muted, content));
        column->addWidget(content);
        column->addSpacing(16);

        auto* actions = new QHBoxLayout;
        actions->setSpacing(8);
        // Offered only when the server's place was set by hand. Clearing is an answer of its own,
        // unlike Cancel, which answers with nothing.
        if (server.geoManual()) {
            auto* clear = pickerButton(QStringLiteral("Clear"), KorvButton::Look::text, true, this);
            clear->setObjectName(QStringLiteral("clear"));
            connect(clear, &QAbstractButton::clicked, this, [this] { done(GeoChoice::clearRequest()); });
            actions->addWidget(clear);
        }
        actions->addStretch();
        auto* cancel = pickerButton(QStringLiteral("Cancel"), KorvButton::Look::text, false, this);
        cancel->setObjectName(QStringLiteral("cancel"));
        m_save = pickerButton(QStringLiteral("Save"), KorvButton::Look::filled, false, this);
        m_save->setObjectName(QStringLiteral("save"));
        actions->addWidget(cancel);
        actions->addWidget(m_save);
        column->addLayout(actions);

        connect(cancel, &QAbstractButton::clicked, this, [this] { done(std::nullopt); });
        connect(m_save, &QAbstractButton::clicked, this, [this] { save(); });
        connect(m_lat, &QLineEdit::returnPressed, this, [this] { save(); });
        connect(m_lon, &QLineEdit::returnPressed, this, [this] { save(); });
        connect(m_search, &QLineEdit::textChanged, this, [this] { fill(); });
        connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(item); });
        connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { choose(item); });
        fill();
        // Enabled from the start if the server already has a country, so the coordinates alone can
        // be edited.
        m_save->setEnabled(!m_chosen.isEmpty());
        setTabOrder(m_search, m_list);
        setTabOrder(m_list, m_lat);
        setTabOrder(m_lat, m_lon);
    }

    QString chosen() const { return m_chosen; }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // The list has its height only now.
        if (QListWidgetItem* current = m_list->currentItem()) {
            m_list->scrollToItem(current, QAbstractItemView::PositionAtCenter);
        }
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Space && m_list->hasFocus() && m_list->currentItem()) {
            choose(m_list->currentItem());
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // Rebuilds the rows for the current search text. The choice isn't touched: if the search hides
    // the chosen country, the first match becomes current but not chosen, and Save still uses the
    // hidden one.
    void fill()
    {
        m_list->clear();
        QListWidgetItem* chosen = nullptr;
        for (const auto& [code, name] : LocationPicker::countries(m_search->text())) {
            auto* item = new QListWidgetItem(name, m_list);
            item->setData(codeRole, code);
            if (code == m_chosen) {
                chosen = item;
            }
        }
        // The keys and the view start on the chosen country, not on the list's first row.
        if (chosen) {
            m_list->setCurrentItem(chosen);
            m_list->scrollToItem(chosen, QAbstractItemView::PositionAtCenter);
        } else if (m_list->count() > 0) {
            m_list->setCurrentRow(0);
        }
    }

    void choose(QListWidgetItem* item)
    {
        m_chosen = item->data(codeRole).toString();
        m_save->setEnabled(!m_chosen.isEmpty());
        // The choice isn't item data, so the view isn't told of the change. The whole viewport is
        // repainted because both the old and the new row look different.
        m_list->viewport()->update();
    }

    void save()
    {
        // Return in a coordinate field gets here without the button, so its disabled state alone
        // doesn't stop a save without a country.
        if (m_chosen.isEmpty()) {
            return;
        }
        done(GeoChoice::placement(GeoOverride(m_chosen, LocationPicker::readCoordinate(m_lat->text(), 90),
                                              LocationPicker::readCoordinate(m_lon->text(), 180))));
    }

    void done(std::optional<GeoChoice> choice)
    {
        if (onDone) {
            // Once: the overlay deletes the box after this.
            auto finish = std::exchange(onDone, nullptr);
            finish(std::move(choice));
        }
    }

    QString m_chosen;
    PromptField* m_search = nullptr;
    QListWidget* m_list = nullptr;
    PromptField* m_lat = nullptr;
    PromptField* m_lon = nullptr;
    QAbstractButton* m_save = nullptr;
};

QCoro::Task<std::optional<GeoChoice>> showLocationPicker(QWidget* context, ServerConfig server)
{
    auto* box = new LocationPickerBox(server);
    // Shared by the coroutine and the box's callback, so neither depends on the other's lifetime.
    // It stays empty if the overlay closes without an answer, which then reads as a cancel.
    auto answer = std::make_shared<std::optional<GeoChoice>>();
    const QPointer<ModalOverlay> overlay =
        ModalOverlay::open(context, box, {.placement = ModalOverlay::Placement::centred, .maxWidth = 440});
    if (!overlay) {
        co_return std::nullopt;
    }
    // The answer is stored before the overlay is dismissed, since closing it is what resumes the
    // coroutine below. The guarded pointer turns null if the overlay is already gone, and then
    // there is nothing to dismiss.
    box->onDone = [answer, overlay](std::optional<GeoChoice> choice) {
        *answer = std::move(choice);
        if (overlay) {
            overlay->dismiss();
        }
    };
    auto closing = ModalOverlay::closed(overlay);
    co_await std::move(closing);
    std::optional<GeoChoice> result = *answer;
    co_return result;
}
