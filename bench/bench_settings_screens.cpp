// The pages the settings page pushes, shown offscreen as a window shows them: a wheel step through 10,000 rules,
// a search keystroke over 2,000 running applications, and the longest event-loop stall while 10,000 pasted rules
// are added and stored.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include "run_benchmarks.h"
#include "run_task.h"
#include "screens/routing_rules_screen.h"
#include "screens/split_tunnel_screen.h"
#include "services/assets.h"
#include "services/command_runner.h"
#include "services/storage.h"
#include "theme.h"

namespace {

struct Folder
{
    QTemporaryDir dir;
    std::unique_ptr<Storage> storage =
        korvtest::runTask(Storage::open({.folder = dir.path(), .credentialService = QStringLiteral("KorvBench")}));
};

std::unique_ptr<QWidget> window(QWidget* page)
{
    auto host = std::make_unique<QWidget>();
    host->resize(1020, 700);
    page->setParent(host.get());
    page->setGeometry(host->rect());
    host->show();
    QApplication::processEvents();
    return host;
}

// One wheel step on the page's scroll area, painted.
void wheel(QScrollArea* area, int delta)
{
    QWidget* viewport = area->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    QApplication::processEvents();
}

void BM_RulesWheelStep(benchmark::State& state)
{
    Folder folder;
    QStringList rules;
    for (int i = 0; i < 10000; ++i) {
        rules.append(i % 3 == 0 ? QStringLiteral("10.%1.%2.0/24").arg(i / 256 % 256).arg(i % 256)
                                : QStringLiteral("host%1.example.com").arg(i));
    }
    korvtest::runTask(folder.storage->setTunnelRules(rules));
    auto* page = new RoutingRulesScreen(*folder.storage, {}, {});
    const auto host = window(page);
    auto* area = page->findChild<QScrollArea*>();
    int direction = -120;
    for (auto _ : state) {
        if (area->verticalScrollBar()->value() >= area->verticalScrollBar()->maximum()) {
            direction = 120;
        } else if (area->verticalScrollBar()->value() == 0) {
            direction = -120;
        }
        wheel(area, direction);
    }
}
BENCHMARK(BM_RulesWheelStep)->Unit(benchmark::kMillisecond);

// A tasklist of our own that lists `count` programs, for the split page's scan.
QString fakeTasklist(const QString& folder, int count)
{
    QString lines;
    for (int i = 0; i < count; ++i) {
        lines += QStringLiteral("\"app%1.exe\",\"%2\",\"Console\",\"1\",\"1 K\"\\r\\n").arg(i).arg(1000 + i);
    }
    const QString path = QDir(folder).filePath(QStringLiteral("tasklist"));
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\nprintf '%1'\n").arg(lines).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

void BM_SplitSearchKeystroke(benchmark::State& state)
{
    Folder folder;
    QTemporaryDir commands;
    CommandRunner::setCommandFolder(fakeTasklist(commands.path(), 2000));
    korvtest::runTask(folder.storage->setSplitMode(SplitMode::onlyListed));
    auto* page = new SplitTunnelScreen(*folder.storage, {}, {});
    const auto host = window(page);
    QElapsedTimer waited;
    waited.start();
    while (page->isLoading() && waited.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    auto* search = page->findChild<QLineEdit*>(QStringLiteral("searchField"));
    bool typed = false;
    for (auto _ : state) {
        search->setText(typed ? QString() : QStringLiteral("app1"));
        typed = !typed;
        QApplication::processEvents();
    }
    state.counters["visible"] = static_cast<double>(page->visibleApps().size());
    CommandRunner::setCommandFolder(std::nullopt);
}
BENCHMARK(BM_SplitSearchKeystroke)->Unit(benchmark::kMillisecond);

// The longest gap between the ticks of a 1 ms timer while 10,000 rules go in through the add dialog and are
// written: how long the loop stood still.
void BM_PasteTenThousandRulesStall(benchmark::State& state)
{
    QStringList many;
    for (int i = 0; i < 10000; ++i) {
        many.append(QStringLiteral("host%1.example.com").arg(i));
    }
    const QString text = many.join(QLatin1Char('\n'));
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        auto* page = new RoutingRulesScreen(*folder.storage, {}, {});
        const auto host = window(page);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), QPointF(), Qt::LeftButton, Qt::NoButton, {});
        QWidget* addRow = page->findChild<QWidget*>(QStringLiteral("tunnelAddRow"));
        QApplication::sendEvent(addRow, &press);
        QApplication::sendEvent(addRow, &release);
        QApplication::processEvents();
        auto* field = host->findChild<QPlainTextEdit*>(QStringLiteral("rulesField"));
        field->setPlainText(text);
        QAbstractButton* add = nullptr;
        for (auto* button : host->findChildren<QAbstractButton*>()) {
            if (button->text() == QLatin1String("Add")) {
                add = button;
            }
        }
        state.ResumeTiming();

        qint64 longest = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer ticks;
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        ticks.start();
        add->click();
        while (folder.storage->tunnelRules().size() < 10000 && clock.elapsed() < 20000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        korvtest::runTask(folder.storage->flush());
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        state.counters["longest_stall_ms"] = static_cast<double>(longest);
    }
}
BENCHMARK(BM_PasteTenThousandRulesStall)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    QApplication app(argc, argv);
    Assets::setFolder(QStringLiteral(KORV_BUNDLE_ASSETS_DIR));
    Assets::registerFonts();
    KorvTheme::setBrightness(Brightness::dark);
    return runBenchmarks(argc, argv);
}
