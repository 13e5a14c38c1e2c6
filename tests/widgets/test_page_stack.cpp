#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "screens/shell.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/page_stack.h"

namespace {

// A pushed page with a back button of its own that pops the stack.
std::unique_ptr<QWidget> pageWithBack(PageStack& stack)
{
    auto page = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(page.get());
    auto* back = new QPushButton(QStringLiteral("Back"), page.get());
    back->setObjectName(QStringLiteral("backButton"));
    column->addWidget(back);
    QObject::connect(back, &QPushButton::clicked, &stack, [&stack] { stack.pop(); });
    return page;
}

enum class Back { button, mouse, altLeft };

} // namespace

Q_DECLARE_METATYPE(Back)

class TestPageStack : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(1020, 700);
        m_body = new QWidget(m_window.get());
        m_body->setGeometry(0, 40, 1020, 660);
        m_stack = new PageStack(m_body);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void goesBack_data()
    {
        QTest::addColumn<Back>("back");
        QTest::newRow("its button") << Back::button;
        QTest::newRow("mouse back") << Back::mouse;
        QTest::newRow("alt+left") << Back::altLeft;
    }
    void goesBack()
    {
        QFETCH(Back, back);
        int closed = 0;
        m_stack->push(pageWithBack(*m_stack), [&closed] { ++closed; });
        QPointer<QWidget> page = m_stack->top();
        QVERIFY(m_stack->isVisible());
        // Below the title bar's row: the window's own buttons stay reachable.
        QCOMPARE(page->mapTo(m_window.get(), QPoint(0, 0)), QPoint(0, 40));
        QCOMPARE(page->size(), QSize(1020, 660));
        auto* button = page->findChild<QPushButton*>(QStringLiteral("backButton"));
        QTRY_COMPARE(QApplication::focusWidget(), button);
        switch (back) {
        case Back::button:
            QTest::mouseClick(button, Qt::LeftButton);
            break;
        case Back::mouse:
            QTest::mouseClick(button, Qt::BackButton);
            break;
        case Back::altLeft:
            QTest::keyClick(button, Qt::Key_Left, Qt::AltModifier);
            break;
        }
        QCOMPARE(closed, 1);
        QCOMPARE(m_stack->depth(), 0);
        QVERIFY(!m_stack->isVisible());
        QTRY_VERIFY(!page);
        QVERIFY(!m_stack->pop());
        QCOMPARE(closed, 1);
    }

    void followsItsArea()
    {
        m_stack->push(pageWithBack(*m_stack));
        m_body->resize(600, 300);
        QCOMPARE(m_stack->top()->size(), QSize(600, 300));
    }

    void tabBarClearance_data()
    {
        QTest::addColumn<double>("inset");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<double>("clearance");
        QTest::newRow("no inset") << 0.0 << 14.0 << 86.0;
        QTest::newRow("inset 20") << 20.0 << 26.0 << 98.0;
    }
    void tabBarClearance()
    {
        QFETCH(double, inset);
        QFETCH(double, bottom);
        QFETCH(double, clearance);
        QCOMPARE(tabBarBottom(inset), bottom);
        QCOMPARE(mobileTabBarClearance(inset), clearance);
    }

private:
    std::unique_ptr<QWidget> m_window;
    QWidget* m_body = nullptr;
    PageStack* m_stack = nullptr;
};

const korvtest::SuiteRegistration testPageStackSuite{"test_page_stack",
                                                     korvtest::run<TestPageStack, korvtest::AppKind::widgets>};

#include "test_page_stack.moc"
