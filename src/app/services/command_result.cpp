#include "command_result.h"

#include "services/command_runner.h"

std::optional<QString> CommandResult::outputText() const
{
    return CommandRunner::decode(standardOutput);
}

std::optional<QString> CommandResult::errorText() const
{
    return CommandRunner::decode(standardError);
}
