#pragma once
// The pipes that serve the link itself and the register's service functions:
// link start-up (TYPE 0), the version answer (TYPE 1), the configuration,
// date-time, goods and sales store images (TYPE 10) and firmware (TYPE 11).

#include "link/VcomPipe.h"

class PrAnswGetEcrVer_T;

namespace lumo::trexch {

class VcomPipeBroadcast : public VcomPipe {
public:
    static std::shared_ptr<VcomPipeBroadcast> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeBroadcast(LinkCallbacks callbacks, VcomTimeScale scale);
    ~VcomPipeBroadcast() override;

    // Sends VCOM_Startup and waits (10 s) for the register's status 0.
    bool StartUp(std::uint16_t Version, std::uint16_t VerApl, std::uint16_t Cypher, std::uint16_t PktSize,
                 std::uint32_t TimeOut);

    void push_status(int result) override;
    // The register (re)started the link: answer it, and make every other
    // pipe repeat what it had in flight.
    void push_startup(std::uint16_t Version, std::uint16_t VerApl, std::uint16_t Cypher, std::uint16_t PktSize,
                      std::uint32_t TimeOut) override;

private:
    std::atomic<bool> startup_{false};
};

class VcomPipeCommon : public VcomPipe {
public:
    static std::shared_ptr<VcomPipeCommon> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeCommon(LinkCallbacks callbacks, VcomTimeScale scale);

    int GetEcrVer(PrAnswGetEcrVer_T& answer);
};

class VcomPipeCfg : public VcomPipe {
public:
    static std::shared_ptr<VcomPipeCfg> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeCfg(LinkCallbacks callbacks, VcomTimeScale scale);

    enum Cmd : std::uint16_t { kSales = 4, kDateTime = 5, kConfig = 7, kGoods = 8 };

    int ReadConfig(ByteChunk& image);
    int ReadDateTime(ByteChunk& image);
    int ReadGoods(ByteChunk& image);
    int ReadSales(ByteChunk& image);
    int WriteConfig(ByteChunk image);
    int WriteDateTime(ByteChunk image);
    int WriteGoods(ByteChunk image);
};

class VcomPipeFirmware : public VcomPipe {
public:
    static std::shared_ptr<VcomPipeFirmware> create(const std::shared_ptr<VcomCore>& core);
    VcomPipeFirmware(LinkCallbacks callbacks, VcomTimeScale scale);

    int SendCmd1(ByteChunk image);
    int SendCmd2(ByteChunk image);
};

}  // namespace lumo::trexch
