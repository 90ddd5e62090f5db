#pragma once
// The peers of an end-to-end test of libtilvard64, set up in this order:
// the library's roaming folder in a temporary home, the FR register emulator
// on a pseudo-terminal, the real tilvard service, and the library loaded
// through dlopen. They are torn down in the reverse order.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <optional>

#include "tests/client/LoadedLibrary.h"
#include "tests/client/TempEnv.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/support/TilvardProcess.h"

namespace clienttest {

class EndToEndRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(emulator.start());
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.waitReady(20s)) << "tilvard did not become ready\n" << service.output();
        lib.emplace(TV_CLIENT_LIBRARY);
        ASSERT_NE(lib->handle, nullptr) << ::dlerror();
    }

    TempDir folder;
    EnvVar xdg{"XDG_DATA_HOME", folder.path().c_str()};
    tv::fremu::FrEmulator emulator;
    tvtest::TilvardProcess service;
    std::optional<ScopedLibrary> lib;
};

} // namespace clienttest
