// Packets from a Vcom register as the link core takes them from the frame
// cutter: the input is a run of records, each a pipe TYPE (by index), a
// length and that many bytes of sub-header and payload, made into a frame
// with a good CRC and handed to the core. A pipe of every TYPE is
// registered, so start-ups, status, read requests, blocks, block ends and
// acknowledgements all reach their handling. What the core writes back goes
// to an in-memory port and is dropped after each input.
#include <array>
#include <cstdint>
#include <memory>

#include "link/VcomCore.h"
#include "link/VcomFrame.h"
#include "link/VcomPipe.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/vcomlink/MemoryLink.h"

using namespace lumo::trexch;

namespace {

constexpr std::array<std::uint16_t, 13> kTypes = {
    VcomPipe::VCOM_PIPE_BROADCAST,         VcomPipe::VCOM_PIPE_PB_COMMON,
    VcomPipe::VCOM_PIPE_PB_FILE_CFG,       VcomPipe::VCOM_PIPE_PRG_FIRMWARE,
    VcomPipe::VCOM_PIPE_PB_FISK_REG,       VcomPipe::VCOM_PIPE_STREAM_OFD_SRV,
    VcomPipe::VCOM_PIPE_STREAM_KKT_SRV,    VcomPipe::VCOM_PIPE_PB_FISK_CMD_REG,
    VcomPipe::VCOM_PIPE_PB_FISK_ANSW_REG,  VcomPipe::VCOM_PIPE_PB_FISK12_CMD_REG,
    VcomPipe::VCOM_PIPE_PB_FISK12_ANSW_REG, VcomPipe::VCOM_PIPE_STREAM_OISM_SRV,
    2,  // a TYPE no pipe has
};

struct Link {
    Link()
    {
        for (const std::uint16_t type : kTypes) {
            if (type == 2)
                continue;
            auto pipe = std::make_shared<VcomPipe>(type, VcomPipe::bind_core(memory.core),
                                                   memory.core->time_scale());
            FUZZ_CHECK(memory.core->pipe_reg(pipe));
            pipes.push_back(pipe);
        }
    }
    // The link's waits at 1/20, as the link tests run them.
    vcomtest::MemoryLink memory{VcomTimeScale(1, 20)};
    std::vector<std::shared_ptr<VcomPipe>> pipes;
};

Link& link()
{
    static Link* l = new Link();
    return *l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Link& l = link();
    tvfuzz::FuzzInput in(data, size);
    while (!in.rest().empty()) {
        const std::uint16_t type = kTypes[in.byte() % kTypes.size()];
        const std::size_t length = in.byte();
        const auto rest = in.rest();
        const std::size_t n = length < rest.size() ? length : rest.size();
        l.memory.core->incoming_pack_cb(vcomdetail::assemble(type, rest.data(), n, nullptr, 0));
        for (std::size_t i = 0; i < n; ++i)
            (void)in.byte();
    }
    l.memory.port->clear();
    return 0;
}
