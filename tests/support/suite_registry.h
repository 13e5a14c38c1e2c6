#pragma once

namespace korvtest {

// A suite's whole run, as its own main() would do it: `korvtest::run<TestFoo>`.
using SuiteRun = int (*)(int argc, char** argv);

// The suites of one test folder share one executable, so the headers they all include are compiled once for the
// folder instead of once per suite. Each suite registers itself under its CTest name:
//     const korvtest::SuiteRegistration testFooSuite{"test_foo", korvtest::run<TestFoo>};
// and CTest starts the folder's executable with that name before QTest's own arguments.
class SuiteRegistration
{
public:
    SuiteRegistration(const char* name, SuiteRun run);
};

// The shared executable's main(): runs the suite its first argument names with the arguments after it.
int runRegisteredSuite(int argc, char** argv);

} // namespace korvtest
