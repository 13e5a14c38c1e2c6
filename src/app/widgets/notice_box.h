#pragma once

#include <functional>

#include <QColor>
#include <QWidget>

class ElidedLabel;
class NoticeDismiss;
class QHBoxLayout;
class QVBoxLayout;

// The box the home notices share: a glyph at the top left, a title over a body of outside text, room for
// more below, a row of chips and an optional close cross at the top right. The owner sets every value at
// each rebuild; the box only lays out and paints.
class NoticeBox : public QWidget
{
    Q_OBJECT
public:
    struct Look
    {
        QColor fill{};
        QColor outline{};
        QColor glyph{};
    };

    NoticeBox(char32_t glyph, QWidget* parent = nullptr);

    void setLook(Look look);
    // Spacing 12 left and 10 right when compact, 14 and 12 otherwise; 11 top and bottom.
    void setCompact(bool compact);
    ElidedLabel* title() const { return m_title; }
    ElidedLabel* body() const { return m_body; }
    // Views between the body and the chips (a progress bar), 8 px below the body.
    QVBoxLayout* extra() const { return m_extra; }
    // The chips, 8 px apart, 8 px below what is above them; hidden while empty.
    QHBoxLayout* actions() const { return m_actions; }
    void setActionsShown(bool shown);
    // The close cross with `toolTip`; none without an action.
    void setDismiss(const QString& toolTip, std::function<void()> onTap);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // Fonts of the title and the body.
    static QFont titleFont();
    static QFont bodyFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char32_t m_glyph;
    Look m_look;
    QHBoxLayout* m_row;
    ElidedLabel* m_title;
    ElidedLabel* m_body;
    QVBoxLayout* m_extra;
    QWidget* m_actionRow;
    QHBoxLayout* m_actions;
    NoticeDismiss* m_dismiss;
};
