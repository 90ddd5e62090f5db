#pragma once
// An HttpServer started in the test process on an ephemeral port, with the
// command dispatcher installed and the service settings in a folder of the
// test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/HttpServer.h"

namespace tvhttp {

// Points the service's folders at a fresh temporary folder once per program.
void useTemporaryAppData();

// Replaces the CORS origin list of the service settings in memory.
void setCorsOrigins(const std::vector<std::string>& origins);

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::uint16_t port() const { return port_; }

    std::unique_ptr<tilvard::CommandServer> commands_;
    std::unique_ptr<tilvard::CommandTable> table_;
    std::unique_ptr<tilvard::Dispatcher> dispatcher_;
    std::unique_ptr<tilvard::HttpServer> server_;
    std::uint16_t port_ = 0;
};

}  // namespace tvhttp
