#pragma once
// The state of the command server: the holder map, the session map and the
// one recursive command lock that serialises every command of both front
// ends (the exchange server's loop and the HTTP server). The maps and the
// holders are touched only while the lock is held.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "service/Clock.h"
#include "service/HolderRegistry.h"
#include "service/ServiceTimes.h"
#include "service/Sessions.h"

namespace tilvard {

struct CommandServerOptions {
    // The user password of "OpenSession" when the request has none (a
    // setting of the service, "default_user_password" in its settings file).
    std::string defaultUserPassword;
    // How long a session outlives its last command.
    Clock::duration sessionLifetime = times::kSessionLifetime;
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

    // A command whose answer the client must not miss unnoticed (a receipt
    // the till may run again) leaves here what to do when the answer never
    // reaches its client; the dispatcher hands it to the front end with the
    // answer. Touched only under the command lock.
    void setAnswerLostNotice(std::function<void()> notice) { answerLost_ = std::move(notice); }
    std::function<void()> takeAnswerLostNotice() { return std::exchange(answerLost_, {}); }

private:
    std::recursive_mutex mutex_;
    std::shared_ptr<const Clock> clock_;
    CommandServerOptions options_;
    HolderRegistry holders_;
    SessionMap sessions_;
    std::function<void()> answerLost_;
};

} // namespace tilvard
