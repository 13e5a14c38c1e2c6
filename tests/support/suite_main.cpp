// main() of a test folder's executable: the suite to run is its first argument.
#include "suite_registry.h"

int main(int argc, char** argv)
{
    return korvtest::runRegisteredSuite(argc, argv);
}
