#pragma once

#include <QWidget>

class KorvMark;
class KorvSpinner;

// What shows while the application state checks the stored sign-in: the mark, the name and a turning ring.
class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SplashScreen(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();
    QRectF titleRect() const;

    KorvMark* m_mark;
    KorvSpinner* m_spinner;
};
