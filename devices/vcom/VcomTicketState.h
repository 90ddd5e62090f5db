#pragma once
// What a Vcom register's status (GetStatusKKT) says about receipts.

#include <cstdint>
#include <optional>
#include <string>

namespace lumo::trexch {

struct VcomTicketState {
    bool ticketOpen = false;
    std::optional<std::uint32_t> lastDocNum;  // absent when the answer leaves it out
    std::uint32_t checkNum = 0;               // the last receipt's number
    std::uint32_t shiftNum = 0;
    std::string lastDocDateTime;
};

}  // namespace lumo::trexch
