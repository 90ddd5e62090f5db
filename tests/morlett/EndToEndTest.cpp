// End to end: a receipt through the C API of libtilvard64 (loaded through
// dlopen) against the real tilvard service, which drives the FR register
// emulator over a pseudo-terminal. The C API's "OpenSession" names no port,
// so the test opens the session on the emulator's port itself, with the
// library's protocol object; the shift and the receipt then run in that
// session, the receipt through morlett_opencheck, morlett_addgoods and
// morlett_closecheck.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/Clients.h"
#include "client/KktProtocol.h"
#include "client/morlett/morlett.h"
#include "tests/client/EndToEndRig.h"
#include "tests/client/TempEnv.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/support/TilvardProcess.h"

namespace {

using morlettlib::KktProtocol;

#define M(name) (*lib->fn<decltype(::name)>(#name))

class MorlettEndToEnd : public clienttest::EndToEndRig {};

TEST_F(MorlettEndToEnd, ReceiptInAShiftThroughTheServiceAndTheRegister)
{
    // The session on the emulator's port.
    const std::int32_t timeout = 30000;
    KktProtocol proto("127.0.0.1", service.commandPort(), timeout, std::make_shared<morlettlib::Clients>());
    KktProtocol::SESSION_OPEN_INFO session;
    session.portName = emulator.devicePath();
    session.model = "211K";
    ASSERT_EQ(proto.OpenSession("", "", "", session), 0) << session.description;
    const std::string key = session.sessionKey;
    ASSERT_FALSE(key.empty());

    KktProtocol::SHIFT_INFO shift;
    shift.cashierName = "Иванов И.И.";
    ASSERT_EQ(proto.OpenShift(shift, key), 0) << shift.description;
    EXPECT_TRUE(emulator.state().shift.open);
    EXPECT_EQ(shift.shiftNum, emulator.state().shift.number);

    char error[256] = {};
    morlett_conn conn{};
    conn.host = "localhost";
    conn.devicePassword = conn.login = conn.password = "";
    conn.error_buffer = error;
    conn.error_buffer_size = sizeof error;
    conn.timeout_ms = 30000;
    conn.port = service.commandPort();
    std::strcpy(conn.resolved_ip, "127.0.0.1");

    // In the session: a text line and the cash drawer.
    EXPECT_EQ(M(morlett_print_control)(&conn, key.c_str(), "Добрый день", 0), 0) << error;
    EXPECT_EQ(M(morlett_openbox)(&conn, key.c_str()), 0) << error;

    ASSERT_EQ(M(morlett_set_value)("CashierName", "Иванов И.И."), 0);
    const morlett_datetime noDate{};
    std::int32_t numbers[2] = {-1, -1};
    ASSERT_EQ(M(morlett_opencheck)(&conn, key.c_str(), 0, 0, 0, "", &noDate, "", numbers), 0) << error;

    morlett_goods milk{};
    milk.productID = 1;
    milk.qty = 3000;
    milk.section = 1;
    milk.price = 8990;
    milk.taxCode = 6;
    milk.paymentFormCode = 4;
    std::strcpy(milk.productName, "Молоко");
    morlett_goods_result added{};
    ASSERT_EQ(M(morlett_addgoods)(&conn, key.c_str(), &milk, &added), 0) << error;

    morlett_check_result closed{};
    ASSERT_EQ(M(morlett_closecheck)(&conn, key.c_str(), nullptr, 30000, 0, 0, 0, 0, "", &closed), 0) << error;

    const auto state = emulator.state();
    ASSERT_FALSE(state.documents.empty());
    const auto& receipt = state.documents.rbegin()->second;
    EXPECT_EQ(receipt.type, tv::fremu::DocType::Receipt);
    EXPECT_EQ(closed.fiscalDocNum, static_cast<std::int32_t>(receipt.number));
    EXPECT_EQ(std::string(closed.fiscalSign), std::to_string(receipt.fiscalSign));
    EXPECT_EQ(closed.shiftNum, shift.shiftNum);

    KktProtocol::SHIFT_INFO closing;
    ASSERT_EQ(proto.CloseShift(closing, key), 0) << closing.description;
    EXPECT_FALSE(emulator.state().shift.open);

    KktProtocol::RESULT_INFO end;
    EXPECT_EQ(proto.CloseSession(end, key), 0) << end.description;
    emulator.stop();
}

} // namespace
