#pragma once
// Values the registration commands send when the request leaves them out.
// They are fixed here rather than settings: a registration names the tax
// service itself, which is the same for every register.

namespace tilvard {

// The host name of the tax service's public web site (fiscal tag 1060).
inline constexpr const char* kDefaultSiteFNS = "www.nalog.gov.ru";
// The tax service's public sender address for receipts sent by e-mail
// (fiscal tag 1117).
inline constexpr const char* kDefaultSenderEmail = "noreply@nalog.ru";

} // namespace tilvard
