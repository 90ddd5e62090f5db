// A stand-in driver library for the method set 3 loader tests: it exports
// nothing a component binds, and only notes the working directory it was
// loaded in, so that a test can see where the loader stood at that moment.

#include <cstdlib>
#include <unistd.h>

namespace {

__attribute__((constructor)) void noteWorkingDirectory()
{
    char here[4096];
    if (getcwd(here, sizeof here) != nullptr)
        setenv("TV_TEST_DRIVER_LOADED_IN", here, 1);
}

} // namespace
