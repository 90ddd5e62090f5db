#pragma once
// What a front end says while its port cannot be bound. The service runs on
// (the port is retried), so the failure must be visible at once where the
// operator looks: the service manager's journal takes standard error, and the
// service log may be off. A port that stays taken is reported once, again
// only when the reason changes, and once more when the port is finally bound,
// so a retry every 100 ms does not flood either place.

#include <cstdint>
#include <string>

namespace tilvard {

class BindReport {
public:
    // `what` names the port in the lines: "command port", "web port".
    explicit BindReport(std::string what) : what_(std::move(what)) {}

    // A bind of `port` failed with `reason` (the system's text).
    void failed(std::uint16_t port, const std::string& reason);
    // The port is bound; reported only after a failure.
    void bound(std::uint16_t port);

private:
    std::string what_;
    std::string lastReason_;
    bool failing_ = false;
};

// One line on standard error and in the service log.
void reportToOperator(const std::string& line);

} // namespace tilvard
