#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

// Cuts one output stream of a child process into lines: UTF-8 with malformed bytes replaced (a character
// split across two reads stays whole), lines ending at "\n", "\r\n" or "\r", each cut at `maxLineChars`.
class OutputLines
{
public:
    static constexpr qsizetype maxLineChars = 64 * 1024;

    // The lines completed by these bytes.
    QStringList feed(const QByteArray& bytes);
    // The last line when the stream ended without a break.
    QStringList finish();

private:
    QStringList split(const QString& text);

    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_pending;
    bool m_afterCarriageReturn = false;
    bool m_cut = false; // the pending line reached its cap; the rest of it is dropped
};
