#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

// Full pages pushed over the shell's pages, filling the widget they are given (the area below the window's
// own title bar, so moving, minimising and closing stay reachable). The top page goes back through its own
// button (which calls pop), the mouse's Back button, Alt+Left or an Escape nothing on the page takes; the focus
// goes back to what had it when the page was pushed. Hidden while empty.
class PageStack : public QWidget
{
    Q_OBJECT
public:
    // Fills `area` and follows its size.
    explicit PageStack(QWidget* area);
    ~PageStack() override;

    // Shows `page` on top and gives it the focus; `onClosed` runs after it was popped.
    void push(std::unique_ptr<QWidget> page, std::function<void()> onClosed = {});
    // Closes the top page (deleted on the loop, then its `onClosed` runs); false when nothing is pushed.
    bool pop();

    int depth() const { return static_cast<int>(m_pages.size()); }
    QWidget* top() const;

signals:
    void depthChanged(int depth);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Entry
    {
        QPointer<QWidget> page;
        std::function<void()> onClosed;
        // What had the focus beneath the page: the row that opened it, usually.
        QPointer<QWidget> opener;
    };
    void focusTop();

    std::vector<Entry> m_pages;
};
