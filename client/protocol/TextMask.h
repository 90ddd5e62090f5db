#pragma once
// Masks secrets in a request or answer text that is logged as it was given
// (raw command texts). The text is not reformatted: only the value after a
// quoted member name that names a secret (json::isSecretName) is replaced by
// "***". Works on texts that are not valid JSON too, so a broken request
// cannot carry a password into the log.

#include <string>
#include <string_view>

namespace morlettlib {

std::string maskSecretsInText(std::string_view text);

} // namespace morlettlib
