#include "widgets/error_panel.h"

#include <exception>

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "base/colour_mix.h"
#include "services/preference_read.h"
#include "services/storage.h"
#include "services/vpn/vpn_engine.h"
#include "state/app_state.h"
#include "theme.h"
#include "widgets/elevated_restart.h"
#include "widgets/elided_label.h"
#include "widgets/error_report.h"
#include "widgets/icons.h"
#include "widgets/korv_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/notice_box.h"
#include "widgets/notice_chip.h"
#include "widgets/plain_label.h"
#include "widgets/thin_scroll.h"
#include "widgets/toast.h"
#include "widgets/view_action.h"

namespace {

constexpr int logWidth = 620;
constexpr int logHeight = 380;
constexpr int dialogPadding = 20;

NoticeChip::Look chipLook()
{
    return {.colour = KorvColors::danger(), .fill = 0.12, .outline = 0.35};
}

KnownSecrets secretsOf(const AppState& state)
{
    const SourceRegistry& registry = state.registry();
    QList<ServerConfig> servers;
    QList<Profile> profiles;
    const QList<LocationSource> sources = registry.sources();
    for (const LocationSource& source : sources) {
        servers.append(registry.serversOf(source.id()));
        if (const std::optional<Profile> profile = registry.profileOf(source.id())) {
            profiles.append(*profile);
        }
    }
    const Storage& storage = state.storage();
    return reportSecrets(servers, sources, profiles,
                         readPreference("saved_password", QString(), [&storage] { return storage.savedPassword(); }));
}

QString modeName(const AppState& state)
{
    return state.engineOptions().mode == TunnelMode::vpn ? QStringLiteral("vpn") : QStringLiteral("proxy");
}

// "Copy" as a text button, "Close" filled with the accent.
KorvButton* dialogButton(const QString& text, bool filled, QWidget* parent)
{
    auto* button = new KorvButton({.text = text,
                                   .look = filled ? KorvButton::Look::filled : KorvButton::Look::text,
                                   .height = 36,
                                   .padding = 16,
                                   .radius = 10,
                                   .fontSize = 13,
                                   .ink = filled ? nullptr : &KorvColors::text2},
                                  parent);
    button->setObjectName(chipObjectName(text));
    return button;
}

// The log's well: `bg` with a soft outline, 10 px inside, at most 620 x 380.
class LogWell : public QWidget
{
public:
    explicit LogWell(QWidget* parent)
        : QWidget(parent)
    {
        setMaximumSize(logWidth, logHeight);
        setMinimumHeight(60);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {logWidth, logHeight}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(KorvColors::borderSoft(), 1));
        painter.setBrush(KorvColors::bg());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

QWidget* logText(const QStringList& lines, QWidget* parent)
{
    auto* text = new QPlainTextEdit(parent);
    text->setObjectName(QStringLiteral("coreLogText"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFrameShape(QFrame::NoFrame);
    themeScrollBars(text);
    text->setFont(KorvText::mono(11).font);
    text->viewport()->setAutoFillBackground(false);
    QPalette palette = text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, KorvColors::text());
    palette.setColor(QPalette::Highlight, withAlpha(KorvColors::accent(), 0.35));
    palette.setColor(QPalette::HighlightedText, KorvColors::text());
    text->setPalette(palette);
    // Plain text: the core writes whatever its peers send.
    text->setPlainText(lines.join(QLatin1Char('\n')));
    QTextCursor all(text->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(spacing);
    text->moveCursor(QTextCursor::Start);
    return text;
}

class CoreLogBox : public QWidget
{
public:
    explicit CoreLogBox(const QStringList& lines)
    {
        setObjectName(QStringLiteral("coreLogBox"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(dialogPadding, dialogPadding, dialogPadding, dialogPadding);
        column->setSpacing(0);
        auto* header = new QHBoxLayout;
        header->addWidget(
            plainLabel(QStringLiteral("Core log"), KorvText::display(16, 600).font, &KorvColors::text, this), 1);
        QLabel* count =
            plainLabel(QStringLiteral("%1 lines").arg(lines.size()), KorvText::ui(11).font, &KorvColors::muted, this);
        count->setObjectName(QStringLiteral("coreLogCount"));
        count->setWordWrap(false);
        header->addWidget(count, 0, Qt::AlignRight | Qt::AlignVCenter);
        column->addLayout(header);
        column->addSpacing(12);

        auto* well = new LogWell(this);
        auto* inside = new QVBoxLayout(well);
        inside->setContentsMargins(10, 10, 10, 10);
        if (lines.isEmpty()) {
            QLabel* empty = plainLabel(QStringLiteral("The core produced no output."), KorvText::ui(12).font,
                                       &KorvColors::muted, well);
            empty->setObjectName(QStringLiteral("coreLogEmpty"));
            empty->setAlignment(Qt::AlignCenter);
            inside->addWidget(empty);
        } else {
            inside->addWidget(logText(lines, well));
        }
        column->addWidget(well, 1);
        column->addSpacing(16);

        auto* actions = new QHBoxLayout;
        actions->addStretch(1);
        auto* copy = dialogButton(QStringLiteral("Copy"), false, this);
        auto* close = dialogButton(QStringLiteral("Close"), true, this);
        actions->addWidget(copy);
        actions->addSpacing(8);
        actions->addWidget(close);
        column->addLayout(actions);

        const QString joined = lines.join(QLatin1Char('\n'));
        connect(copy, &QAbstractButton::clicked, this,
                [this, joined] { copyToClipboard(this, joined, QStringLiteral("Core log copied")); });
        connect(close, &QAbstractButton::clicked, this, [this] {
            if (ModalOverlay* overlay = ModalOverlay::of(this)) {
                overlay->dismiss();
            }
        });
    }
};

} // namespace

ErrorPanel::ErrorPanel(AppState& state, HostServices host, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_host(std::move(host))
    , m_compact(compact)
    , m_box(new NoticeBox(KorvIcons::errorOutline, this))
{
    setObjectName(QStringLiteral("errorPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box);

    const NoticeChip::Look look = chipLook();
    m_restart = new NoticeChip(
        QStringLiteral("Restart as admin"), KorvIcons::adminPanelSettings, look,
        [this] { restartElevated(this, m_state, m_host.endProcess); }, m_box);
    m_retry = new NoticeChip(
        QStringLiteral("Retry"), KorvIcons::refresh, look, [this] { runViewAction(this, m_state.retryNow()); }, m_box);
    m_log = new NoticeChip(
        QStringLiteral("Core log"), KorvIcons::terminal, look,
        [this] { runViewAction(this, showCoreLog(this, m_state)); }, m_box);
    m_copy = new NoticeChip(
        QStringLiteral("Copy"), KorvIcons::contentCopy, look,
        [this] { copyToClipboard(this, report(m_state), QStringLiteral("Error details copied")); }, m_box);
    int at = 0;
    for (NoticeChip* chip : {m_restart, m_retry, m_log, m_copy}) {
        m_box->actions()->insertWidget(at++, chip);
    }
    m_box->title()->setText(QStringLiteral("Could not connect"));
    m_box->setDismiss(QStringLiteral("Dismiss"), [this] { m_state.clearConnectionError(); });

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&state, &AppState::changed, this, &ErrorPanel::queueRebuild);
    rebuild();
}

bool ErrorPanel::isDue(const AppState& state)
{
    return state.connectionError().has_value();
}

void ErrorPanel::setCompact(bool compact)
{
    if (compact != m_compact) {
        m_compact = compact;
        rebuild();
    }
}

QString ErrorPanel::errorText() const
{
    return m_box->body()->text();
}

QString ErrorPanel::report(const AppState& state)
{
    ErrorReportInput input;
    input.error = state.connectionError().value_or(QString());
    input.platform = reportPlatform();
    input.mode = modeName(state);
    input.server = state.activeServer() ? state.activeServer() : state.selectedServer();
    input.log = state.engine().log();
    return errorReport(input, secretsOf(state));
}

int ErrorPanel::heightForWidth(int width) const
{
    return isHidden() ? 0 : m_box->heightForWidth(width);
}

bool ErrorPanel::event(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        queueRebuild();
    }
    return QWidget::event(event);
}

void ErrorPanel::queueRebuild()
{
    m_rebuildTurn.request();
}

void ErrorPanel::rebuild()
{
    const std::optional<QString>& error = m_state.connectionError();
    if (!error) {
        setVisible(false);
        updateGeometry();
        return;
    }
    const QColor danger = KorvColors::danger();
    m_box->setCompact(m_compact);
    m_box->setLook(
        {.fill = withAlpha(KorvColors::dangerSurface(), 0.94), .outline = withAlpha(danger, 0.45), .glyph = danger});
    m_box->title()->setColour(danger);
    m_box->body()->setColour(KorvColors::text2());
    m_box->body()->setMaxLines(m_compact ? 8 : 12);
    if (*error != m_error) {
        m_error = *error;
        m_shownError = redactSecrets(m_error, secretsOf(m_state));
    }
    m_box->body()->setText(m_shownError);
    const NoticeChip::Look look = chipLook();
    for (NoticeChip* chip : {m_restart, m_retry, m_log, m_copy}) {
        chip->setLook(look);
    }
    m_restart->setVisible(m_state.needsElevation());
    m_log->setVisible(!m_state.engine().log().isEmpty());
    setVisible(true);
    updateGeometry();
}

QCoro::Task<> showCoreLog(QWidget* context, AppState& state)
{
    // Copied once: the dialog does not follow later lines. Shown and copied without secrets.
    const KnownSecrets known = secretsOf(state);
    QStringList lines = state.engine().log();
    for (QString& line : lines) {
        line = redactSecrets(line, known);
    }
    return showCoreLogLines(context, std::move(lines));
}

QCoro::Task<> showCoreLogLines(QWidget* context, QStringList lines)
{
    auto* box = new CoreLogBox(lines);
    const QPointer<ModalOverlay> overlay =
        ModalOverlay::open(context, box, {.maxWidth = logWidth + 2 * dialogPadding, .margin = 16, .radius = 16});
    if (!overlay) {
        co_return;
    }
    overlay->setObjectName(QStringLiteral("korvCoreLog"));
    co_await ModalOverlay::closed(overlay);
}
