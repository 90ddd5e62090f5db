/*
 * Gives each HttpServerTest a running server and takes it down again. SetUp clears the CORS list,
 * which outlives a single test, then builds commands, table and dispatcher in that order and
 * installs the dispatcher before the server starts. TearDown stops the server first and only then
 * uninstalls the dispatcher, so that requests end before it goes.
 */
#include "tests/http/HttpServerFixture.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "common/Settings.h"
#include "common/json/Value.h"

namespace tvhttp {

void useTemporaryAppData()
{
    static const bool done = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tv_http_XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            ::setenv("TILVARD_APPDATA", pattern.c_str(), 1);
            // Static so that the captureless exit handler can reach it, and built before
            // std::atexit is called, so it is destroyed only after the handler has run.
            static const std::string folder = pattern;
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            });
        }
        return true;
    }();
    (void)done;
}

void setCorsOrigins(const std::vector<std::string>& origins)
{
    json::Array list;
    for (const std::string& o : origins)
        list.emplace_back(o);
    json::Object settings;
    settings.emplace_back("cors_origins", json::Value(std::move(list)));
    ::parseSettings(json::Value(std::move(settings)), false);
}

void HttpServerTest::SetUp()
{
    useTemporaryAppData();
    setCorsOrigins({});
    commands_ = std::make_unique<tilvard::CommandServer>(
        std::make_shared<tilvard::HolderFactories>());
    table_ = std::make_unique<tilvard::CommandTable>();
    tilvard::registerAllCommands(*table_);
    dispatcher_ = std::make_unique<tilvard::Dispatcher>(*commands_, *table_);
    tilvard::installDispatcher(dispatcher_.get());
    server_ = std::make_unique<tilvard::HttpServer>();
    server_->httpstart(0);
    port_ = server_->boundPort();
    ASSERT_NE(port_, 0);
}

void HttpServerTest::TearDown()
{
    server_->stop();
    server_.reset();
    tilvard::installDispatcher(nullptr);
}

}  // namespace tvhttp
