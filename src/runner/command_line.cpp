/*
 * Decodes each argument strictly, with an empty string in place of a null or malformed one so that
 * later arguments keep their positions.
 */
#include "command_line.h"

#include <QStringDecoder>

namespace {

QString toUtf8Text(const char* argument)
{
    if (!argument) {
        return {};
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(QByteArrayView(argument));
    // Valid only after the conversion above has run.
    return decoder.hasError() ? QString() : text;
}

} // namespace

QStringList commandLineArguments(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(toUtf8Text(argv[i]));
    }
    return arguments;
}
