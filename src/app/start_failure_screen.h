#pragma once

#include <QWidget>

class QLabel;

// What the window shows when the program cannot start (its preference store did not open): the mark and
// the reason. Closing the window ends the program.
class StartFailureScreen : public QWidget
{
    Q_OBJECT
public:
    explicit StartFailureScreen(const QString& reason, QWidget* parent = nullptr);

    QString message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_message;
    QLabel* m_text;
};
