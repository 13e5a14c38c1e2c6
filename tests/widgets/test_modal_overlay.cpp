#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include "run_task.h"
#include "suite_registry.h"
#include "test_main.h"
#include "widgets/korv_spinner.h"
#include "widgets/modal_overlay.h"
#include "widgets/plain_label.h"

namespace {

// Two buttons in a column: what a sheet of actions holds.
QWidget* twoButtons()
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    for (const char* name : {"firstButton", "secondButton"}) {
        auto* button = new QPushButton(QString::fromLatin1(name), content);
        button->setObjectName(QString::fromLatin1(name));
        column->addWidget(button);
    }
    return content;
}

} // namespace

class TestModalOverlay : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(600, 700);
        m_page = new QWidget(m_window.get());
        m_page->setGeometry(m_window->rect());
        m_beneath = new QLineEdit(m_page);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    // A sheet lies on the bottom edge at most its width wide; Tab cycles inside it and never reaches beneath.
    void sheetKeepsTabInside()
    {
        QPointer<ModalOverlay> overlay = ModalOverlay::open(
            m_page, twoButtons(), {.placement = ModalOverlay::Placement::bottomSheet, .maxWidth = 520});
        QVERIFY(overlay);
        QCOMPARE(overlay->boxRect().bottom() + 1, m_window->height());
        QCOMPARE(overlay->boxRect().width(), 520);
        auto* first = overlay->findChild<QWidget*>(QStringLiteral("firstButton"));
        auto* second = overlay->findChild<QWidget*>(QStringLiteral("secondButton"));
        QTRY_COMPARE(QApplication::focusWidget(), first);
        QTest::keyClick(first, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), second);
        QTest::keyClick(second, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), first);
        m_beneath->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() != m_beneath);
        overlay->dismiss();
        korvtest::runTask(ModalOverlay::closed(overlay));
    }

    // Not dismissible: neither Escape nor the scrim ends it; its own dismiss does, once.
    void onlyItsOwnActionEndsAStrictOverlay()
    {
        QPointer<ModalOverlay> overlay = ModalOverlay::open(m_page, twoButtons(), {.dismissible = false});
        int ends = 0;
        connect(overlay, &ModalOverlay::finished, this, [&ends] { ++ends; });
        QTest::keyClick(overlay, Qt::Key_Escape);
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!overlay->isFinished());
        auto task = ModalOverlay::closed(overlay);
        overlay->dismiss();
        overlay->dismiss();
        korvtest::runTask(std::move(task));
        QCOMPARE(ends, 1);
        QTRY_VERIFY(!overlay);
    }

    // The page going away ends its dialog and resumes the waiter.
    void endsWithItsPage()
    {
        QPointer<ModalOverlay> overlay = ModalOverlay::open(m_page, twoButtons());
        auto task = ModalOverlay::closed(overlay);
        delete m_page;
        korvtest::runTask(std::move(task));
        QTRY_VERIFY(!overlay);
    }

    // Opened by keys and closed by keys, the focus lands on the opener again, unless it went meanwhile.
    void focusReturnsToTheOpener_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("closeKey");
        QTest::newRow("Escape") << "shown" << int(Qt::Key_Escape);
        QTest::newRow("an action by Space") << "shown" << int(Qt::Key_Space);
        QTest::newRow("opener hidden meanwhile") << "hidden" << int(Qt::Key_Escape);
        QTest::newRow("opener deleted meanwhile") << "deleted" << int(Qt::Key_Escape);
    }
    void focusReturnsToTheOpener()
    {
        QFETCH(QString, opener);
        QFETCH(int, closeKey);
        QPointer<QPushButton> button = new QPushButton(QStringLiteral("Open"), m_page);
        button->show();
        QPointer<ModalOverlay> overlay;
        connect(button, &QPushButton::clicked, this, [this, &overlay] {
            QWidget* content = twoButtons();
            auto* first = content->findChild<QPushButton*>(QStringLiteral("firstButton"));
            overlay = ModalOverlay::open(m_page, content);
            connect(first, &QPushButton::clicked, overlay, &ModalOverlay::dismiss);
        });
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_beneath->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(m_beneath, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), button.data());
        QTest::keyClick(button, Qt::Key_Space);
        QVERIFY(overlay);
        QTRY_COMPARE(QApplication::focusWidget(), overlay->findChild<QWidget*>(QStringLiteral("firstButton")));

        if (opener == QLatin1String("hidden")) {
            button->hide();
        } else if (opener == QLatin1String("deleted")) {
            delete button.data();
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(closeKey));
        QVERIFY(overlay->isFinished());
        if (opener == QLatin1String("shown")) {
            QCOMPARE(QApplication::focusWidget(), button.data());
            // The next key goes on from there: Space opens it again.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            QTRY_VERIFY(overlay && !overlay->isFinished());
            overlay->dismiss();
        } else {
            QVERIFY(!QApplication::focusWidget() || QApplication::focusWidget()->isVisible());
        }
        QTRY_VERIFY(!overlay);
    }

    void noWindowNoOverlay() { QVERIFY(!ModalOverlay::open(nullptr, twoButtons())); }

    // A 1 x 1 window gives the box no negative size.
    void tinyWindow()
    {
        m_window->resize(1, 1);
        QPointer<ModalOverlay> overlay = ModalOverlay::open(m_page, twoButtons());
        QVERIFY(overlay->boxRect().width() >= 0);
        QVERIFY(overlay->boxRect().height() >= 0);
        overlay->dismiss();
    }

    void toolTipsStayPlain_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup") << "<b>Tokyo</b> <img src=x>"
                                << "<b>Tokyo</b> <img src=x>";
        QTest::newRow("controls") << QStringLiteral("a\u0007b") << "a b";
        QTest::newRow("long") << QString(10000, QLatin1Char('x')) << QString(600, QLatin1Char('x')) + QChar(0x2026);
    }
    void toolTipsStayPlain()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QTextDocument document;
        document.setHtml(plainToolTip(text));
        QCOMPARE(document.toPlainText(), shown);
    }

    void spinnerTakesItsSize()
    {
        KorvSpinner spinner(17, Qt::red);
        QCOMPARE(spinner.sizeHint(), QSize(17, 17));
    }

private:
    std::unique_ptr<QWidget> m_window;
    QWidget* m_page = nullptr;
    QLineEdit* m_beneath = nullptr;
};

const korvtest::SuiteRegistration testModalOverlaySuite{"test_modal_overlay",
                                                        korvtest::run<TestModalOverlay, korvtest::AppKind::widgets>};

#include "test_modal_overlay.moc"
