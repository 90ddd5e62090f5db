#pragma once
// The command parameter records and the readers that fill them from a
// request.
//
// The records themselves (NiboResult, NiboCashRecord, NiboShiftRecord,
// NiboFnReportRecord, NiboRegistrationRecord, C1CheckPackageRecord, ...) are
// shared with the device families and live in devices/fr/Records.h; a
// handler makes a fresh one for every call.
//
// Request readers follow the protocol's rule: a member counts only when its
// JSON kind is the expected one (an integer is a number without fraction or
// exponent), names are matched exactly, and when a name occurs more than once
// the last usable member counts. An absent or unusable member leaves the
// target untouched, so the record's default stays.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/Value.h"
#include "devices/fr/Records.h"

namespace tilvard {

using namespace lumo::trexch;  // the records

// The last member of `name` with the given kind, or null.
const json::Value* lastMember(const json::Value& request, std::string_view name, json::Kind kind);

bool readString(const json::Value& request, std::string_view name, std::string& out);
bool readBool(const json::Value& request, std::string_view name, bool& out);
// Integers taken as `int` (wrapping like a C cast), u32, i64 and u64.
bool readInt(const json::Value& request, std::string_view name, int& out);
bool readUInt32(const json::Value& request, std::string_view name, std::uint32_t& out);
bool readInt64(const json::Value& request, std::string_view name, std::int64_t& out);
bool readUInt64(const json::Value& request, std::string_view name, std::uint64_t& out);
// True when some member of `name` holds null.
bool hasNullMember(const json::Value& request, std::string_view name);

// The request's session key: the last "sessionKey" whose value is a string;
// empty when there is none.
std::string requestSessionKey(const json::Value& request);

} // namespace tilvard
