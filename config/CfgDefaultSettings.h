#pragma once
// The service's settings of the factory configuration: the two factory
// passwords and the server host names. They live in "kkm_defaults.conf"
// beside "tilvard.conf", a JSON object:
//   {"senior_cashier_password": "...", "admin_password": "...",
//    "kkt_server_host": "...", "ntp_hosts": ["...", x5],
//    "sbp_qr_service_url": "https://..."}
// A missing file is written with the service's initial values; a member that
// is missing or not a string keeps the initial value.

#include <string>

#include "common/json/Value.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

// The values a new installation starts with.
DefaultCfgSettings initialDefaultCfgSettings();
// The values of `object` over the initial ones.
DefaultCfgSettings defaultCfgSettingsFrom(const json::Value& object);
json::Value defaultCfgSettingsToJson(const DefaultCfgSettings& s);
// Full path of "kkm_defaults.conf"; empty when the settings folder is unknown.
std::string defaultCfgSettingsPath();
// Reads the file (writing it first when it is missing). Never throws.
DefaultCfgSettings loadDefaultCfgSettings();

}  // namespace lumo::trexch
