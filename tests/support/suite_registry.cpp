#include "suite_registry.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace korvtest {

namespace {

// Filled while the executable's statics are built, so it must exist before the first of them.
std::map<std::string, SuiteRun>& suites()
{
    static std::map<std::string, SuiteRun> registered;
    return registered;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s <suite> [QTest arguments…]; suites here:", program);
    for (const auto& entry : suites()) {
        std::fprintf(stderr, " %s", entry.first.c_str());
    }
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

SuiteRegistration::SuiteRegistration(const char* name, SuiteRun run)
{
    if (!suites().emplace(name, run).second) {
        std::fprintf(stderr, "suite %s is registered twice\n", name);
        std::abort();
    }
}

int runRegisteredSuite(int argc, char** argv)
{
    if (argc < 2) {
        return usage(argv[0]);
    }
    const auto found = suites().find(argv[1]);
    if (found == suites().end()) {
        std::fprintf(stderr, "no suite named %s\n", argv[1]);
        return usage(argv[0]);
    }
    // QTest reads the program's name first, then its own options.
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    arguments.push_back(nullptr);
    return found->second(argc - 1, arguments.data());
}

} // namespace korvtest
