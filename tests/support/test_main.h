#pragma once

#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

namespace korvtest {

// Points HOME and the XDG folders at a fresh temporary folder, so no test touches the user's files. Must run
// before the application object exists: Qt reads some of them once.
class TestHome
{
public:
    TestHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

enum class AppKind { core, widgets };

// The body of every suite's main(): `return korvtest::run<TestFoo>(argc, argv);`.
template<typename Suite, AppKind kind = AppKind::core>
int run(int argc, char** argv)
{
    const TestHome home;
    // Text sizes are points at 96 dpi, as in the program's entry point.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
    std::unique_ptr<QCoreApplication> app;
    if constexpr (kind == AppKind::widgets) {
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    Suite suite;
    return QTest::qExec(&suite, argc, argv);
}

} // namespace korvtest
