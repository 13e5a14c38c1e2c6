// Writes pictures of the pages the settings page pushes, their dialogs and long lists into a folder:
// `settings_screenshots <folder>`, always offscreen, in both brightnesses, wide and narrow. A run with
// QT_SCALE_FACTOR=2 writes beside a run at 1 (names end in -dpr1 and -dpr2).

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include "screens/routing_rules_screen.h"
#include "screens/settings_dialogs.h"
#include "screens/split_tunnel_screen.h"
#include "services/assets.h"
#include "services/command_runner.h"
#include "services/storage.h"
#include "theme.h"

namespace {

// Runs the loop until `done` or the limit.
void settle(const std::function<bool()>& done, int limitMs = 5000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(10);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done()) {
        loop.exec();
    }
}

void wait(int ms)
{
    settle([] { return false; }, ms);
}

std::unique_ptr<Storage> openStorage(const QString& folder)
{
    std::unique_ptr<Storage> storage;
    auto task = [](QString path, std::unique_ptr<Storage>& out) -> QCoro::Task<> {
        out = co_await Storage::open({.folder = path, .credentialService = QStringLiteral("KorvShots")});
    };
    task(folder, storage);
    settle([&] { return storage != nullptr; });
    return storage;
}

void flush(Storage& storage)
{
    bool done = false;
    auto task = [](Storage& store, bool& finished) -> QCoro::Task<> {
        co_await store.flush();
        finished = true;
    };
    task(storage, done);
    settle([&] { return done; });
}

// A window of `size` painting `bg`, holding one page.
class Window : public QWidget
{
public:
    explicit Window(QSize size)
    {
        resize(size);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, KorvColors::bg());
        setPalette(colours);
    }
    void hold(QWidget* page)
    {
        m_page = page;
        page->setParent(this);
        page->setGeometry(rect());
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (m_page) {
            m_page->setGeometry(rect());
        }
    }

private:
    QWidget* m_page = nullptr;
};

QString brightnessName(Brightness brightness)
{
    return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

struct Shot
{
    QString name;
    std::function<QWidget*(Storage&)> page;
    std::function<void(QWidget* window, QWidget* page)> act = {};
};

void seedRules(Storage& storage, int count)
{
    QStringList tunnel;
    QStringList bypass;
    for (int i = 0; i < count; ++i) {
        tunnel.append(i % 4 == 0 ? QStringLiteral("10.%1.%2.0/24").arg(i / 256 % 256).arg(i % 256)
                                 : QStringLiteral("service%1.example.com").arg(i));
    }
    bypass.append(QStringLiteral("mybank.com"));
    bypass.append(QStringLiteral("192.168.0.0/16"));
    bypass.append(QString(400, QLatin1Char('w')) + QStringLiteral(".example"));
    bypass.append(QStringLiteral("<img src=x>"));
    auto task = [](Storage& store, QStringList t, QStringList b) -> QCoro::Task<> {
        co_await store.setTunnelRules(t);
        co_await store.setBypassRules(b);
    };
    task(storage, tunnel, bypass);
    flush(storage);
}

QList<Shot> shots()
{
    QList<Shot> list;
    const auto split = [](SplitMode mode, QStringList apps) {
        return [mode, apps](Storage& storage) -> QWidget* {
            auto task = [](Storage& store, SplitMode m, QStringList a) -> QCoro::Task<> {
                co_await store.setSplitMode(m);
                co_await store.setSplitApps(a);
            };
            task(storage, mode, apps);
            flush(storage);
            auto* page = new SplitTunnelScreen(storage, {}, {});
            settle([page] { return !page->isLoading(); });
            return page;
        };
    };
    list.append({QStringLiteral("split-all"), split(SplitMode::all, {QStringLiteral("chrome.exe")})});
    list.append({QStringLiteral("split-only"),
                 split(SplitMode::onlyListed,
                       {QStringLiteral("chrome.exe"), QStringLiteral("Game.EXE"),
                        QString(300, QLatin1Char('x')) + QStringLiteral(".exe")})});
    list.append({QStringLiteral("split-search"), split(SplitMode::exceptListed, {QStringLiteral("bash")}),
                 [](QWidget*, QWidget* page) {
                     auto* search = page->findChild<QLineEdit*>(QStringLiteral("searchField"));
                     search->setFocus();
                     search->setText(QStringLiteral("s"));
                 }});
    list.append({QStringLiteral("split-add-dialog"), split(SplitMode::onlyListed, {}), [](QWidget* window, QWidget*) {
                     askApplicationName(window);
                     wait(50);
                 }});
    const auto rules = [](int count) {
        return [count](Storage& storage) -> QWidget* {
            seedRules(storage, count);
            return new RoutingRulesScreen(storage, {}, {});
        };
    };
    list.append({QStringLiteral("rules-empty"),
                 [](Storage& storage) -> QWidget* { return new RoutingRulesScreen(storage, {}, {}); }});
    list.append({QStringLiteral("rules-5000"), rules(5000)});
    list.append({QStringLiteral("rules-add-dialog"), rules(3), [](QWidget* window, QWidget*) {
                     askRules(window, QStringLiteral("Always through the tunnel"),
                              QStringLiteral("youtube.com, 203.0.113.0/24"));
                     wait(50);
                 }});
    list.append({QStringLiteral("dialog-confirm"), rules(0), [](QWidget* window, QWidget*) {
                     askConfirm(window, QStringLiteral("Sign out?"),
                                QStringLiteral("You will need your username and password to sign back in."));
                     wait(50);
                 }});
    list.append({QStringLiteral("dialog-restart"), rules(0), [](QWidget* window, QWidget*) {
                     askRestartElevated(window);
                     wait(50);
                 }});
    list.append(
        {QStringLiteral("dialog-download-failure"), rules(0), [](QWidget* window, QWidget*) {
             QStringList attempts;
             for (const char* host : {"api.github.com", "github.com", "ghfast.top", "gh-proxy.com", "ghproxy.net"}) {
                 attempts.append(QStringLiteral("%1 — the connection timed out").arg(QLatin1String(host)));
             }
             showDownloadFailure(window,
                                 QStringLiteral("The core could not be downloaded from any source. Check the "
                                                "connection, or install it from a file."),
                                 attempts);
             wait(50);
         }});
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: settings_screenshots <folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    CommandRunner::setCommandFolder(QStringLiteral(KORV_BUNDLE_DIR));
    const int ratio = qRound(app.devicePixelRatio());
    int written = 0;
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        KorvTheme::setBrightness(brightness);
        for (const Shot& shot : shots()) {
            for (const QSize size : {QSize(1020, 700), QSize(600, 800)}) {
                const QTemporaryDir folder;
                const std::unique_ptr<Storage> storage = openStorage(folder.path());
                Window window(size);
                QWidget* page = shot.page(*storage);
                window.hold(page);
                window.show();
                wait(30);
                if (shot.act) {
                    shot.act(&window, page);
                }
                wait(250);
                const QString name =
                    QStringLiteral("%1-%2-%3-dpr%4.png")
                        .arg(shot.name, size.width() >= 900 ? QStringLiteral("wide") : QStringLiteral("narrow"),
                             brightnessName(brightness))
                        .arg(ratio);
                if (window.grab().save(out.filePath(name))) {
                    ++written;
                }
            }
        }
    }
    std::printf("settings_screenshots: %d pictures\n", written);
    return 0;
}
