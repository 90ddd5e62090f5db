#pragma once
// The state of the command server: the holder map, the session map and the
// one recursive command lock that serialises every command of both front
// ends (the exchange server's loop and the HTTP server). The maps and the
// holders are touched only while the lock is held.

#include <memory>
#include <mutex>
#include <string>

#include "service/Clock.h"
#include "service/HolderRegistry.h"
#include "service/Sessions.h"

namespace tilvard {

struct CommandServerOptions {
    // The user password of "OpenSession" when the request has none (a
    // setting of the service, "default_user_password" in its settings file).
    std::string defaultUserPassword;
};

class CommandServer {
public:
    CommandServer(std::shared_ptr<const HolderFactories> factories,
                  std::shared_ptr<const Clock> clock = steadyClock(),
                  CommandServerOptions options = {});

    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    std::recursive_mutex& mutex() { return mutex_; }
    HolderRegistry& holders() { return holders_; }
    SessionMap& sessions() { return sessions_; }
    const Clock& clock() const { return *clock_; }
    const CommandServerOptions& options() const { return options_; }

private:
    std::recursive_mutex mutex_;
    std::shared_ptr<const Clock> clock_;
    CommandServerOptions options_;
    HolderRegistry holders_;
    SessionMap sessions_;
};

} // namespace tilvard
