#pragma once
// The last error of the 1C method set and the texts of the library's codes.

#include <string>

namespace morlettlib {

// The fixed text of a library code (0 and 2000..2027 but 2014), or nullptr.
const char* fixedErrorText(int code);

// The text of 624 whatever the service said: the unit-price limit.
inline constexpr const char* kUnitPriceText = "Сумма за единицу предмета расчета не должна превышать 10 000 000,00";
inline constexpr int kUnitPriceCode = 624;

struct LastError {
    int code = 0;
    std::string text;

    // Records `code` with its text: the fixed text for 0 and the library's
    // codes, the answer's description for every other code, and the
    // unit-price text for 624.
    void SetLastErrorFromAnswer(int newCode, const std::string& description);
    // Records a code the library sets itself (always a fixed text).
    void set(int newCode) { SetLastErrorFromAnswer(newCode, std::string()); }
};

} // namespace morlettlib
