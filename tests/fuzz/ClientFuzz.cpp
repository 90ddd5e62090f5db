// Answers of the command service as the client library reads them: a fake
// service on loopback answers the library's request with the input, and the
// library walks it into the command's record. The first byte picks the
// command and whether the answer goes framed (the usual way) or as raw
// bytes with a length prefix of the input's own. The registration text of
// the fiscal drive's settings file is read straight from the input as well.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/Clients.h"
#include "client/KktProtocol.h"
#include "client/protocol/ClientLog.h"
#include "tests/client/FakeService.h"
#include "tests/fuzz/FuzzCheck.h"

using morlettlib::KktProtocol;

namespace {

using Command = std::function<int(KktProtocol&)>;

// A command that sends its record and the session key only.
template <typename Record>
Command keyOnly(int (KktProtocol::*send)(Record&, const std::string&))
{
    return [send](KktProtocol& p) {
        Record r;
        return (p.*send)(r, "k");
    };
}

const std::array<Command, 24> kCommands = {
    [](KktProtocol& p) {
        KktProtocol::SESSION_OPEN_INFO r;
        return p.OpenSession("", "1", "1", r);
    },
    keyOnly(&KktProtocol::GetStatus),
    keyOnly(&KktProtocol::GetCommonInfo),
    keyOnly(&KktProtocol::GetDateTime),
    keyOnly(&KktProtocol::OpenShift),
    keyOnly(&KktProtocol::CloseShift),
    keyOnly(&KktProtocol::ReportStatusOfSettlements),
    keyOnly(&KktProtocol::GetCheckStatus),
    keyOnly(&KktProtocol::GetRegistrationInfo),
    [](KktProtocol& p) {
        KktProtocol::CHECK_INFO r;
        return p.OpenCheck(r, 0, 0, 0, "", "", "", "k");
    },
    [](KktProtocol& p) {
        KktProtocol::GOODS_RESULT_INFO r;
        KktProtocol::GOODS_INFO goods;
        return p.AddGoods(r, goods, "k");
    },
    keyOnly(&KktProtocol::C1_DeviceTest),
    keyOnly(&KktProtocol::C1_GetDataKKT),
    keyOnly(&KktProtocol::C1_PrintTextDocument),
    keyOnly(&KktProtocol::C1_OpenShift),
    keyOnly(&KktProtocol::C1_CloseShift),
    keyOnly(&KktProtocol::C1_GetCurrentStatus),
    keyOnly(&KktProtocol::C1_ProcessCheck),
    keyOnly(&KktProtocol::C1_GetLineLength),
    keyOnly(&KktProtocol::C1_PrintXReport),
    keyOnly(&KktProtocol::C1_ReportCurrentStatusOfSettlements),
    keyOnly(&KktProtocol::C1_OperationFN),
    keyOnly(&KktProtocol::C1_ProcessCorrectionCheck),
    keyOnly(&KktProtocol::C1_CashInOutcome),
};

struct Peer {
    Peer() { morlettlib::SetDebug(false); }
    std::shared_ptr<morlettlib::Clients> clients = std::make_shared<morlettlib::Clients>();
    clienttest::FakeService service;
};

Peer& peer()
{
    static Peer* p = new Peer();
    return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tvfuzz::FuzzInput in(data, size);
    const std::uint8_t choice = in.byte();
    const std::string answer(in.restText());

    KktProtocol::REGSTATUS_INFO registration;
    (void)KktProtocol("127.0.0.1", 1, 1000, peer().clients).FillFromFnCfg(registration, answer);

    Peer& p = peer();
    const bool raw = (choice & 0x80) != 0;
    p.service.script(raw ? clienttest::Reply::raw(answer) : clienttest::Reply::json(answer));
    KktProtocol protocol("127.0.0.1", p.service.port(), 5000, p.clients);
    (void)kCommands[(choice & 0x7F) % kCommands.size()](protocol);
    p.service.clearReceived();
    return 0;
}
