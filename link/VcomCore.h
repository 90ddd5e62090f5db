#pragma once
// The link multiplexer of one Vcom connection. Keeps the registry of pipes by
// TYPE, sends a pipe's payload as an acknowledged block transfer (blocks of
// at most 490 bytes, then CMD_END with length and CRC-32, one frame in flight
// per TYPE), receives the register's transfers, answers its status and read
// requests, and passes start-up and status frames to the pipes.

#include "link/ByteChunk.h"
#include "link/PortRW_FIFO.h"
#include "link/VcomTimes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lumo::trexch {

class VcomPipe;

class VcomCore : public std::enable_shared_from_this<VcomCore> {
public:
    static constexpr std::uint32_t kEndKey = 0xFFFFFFFF;  // queue key of CMD_END
    // Most bytes one received transfer may gather before its CMD_END: a peer
    // that never ends a transfer must not grow our memory without bound.
    static constexpr std::uint64_t kMaxTransfer = 15000000;
    // Most blocks one received transfer may gather: every block costs a map
    // entry whatever its length, so empty blocks at ever new positions must
    // not grow memory either. The largest transfer in full blocks of 490
    // bytes needs 30,613 of them.
    static constexpr std::size_t kMaxTransferBlocks = 65536;

    static std::shared_ptr<VcomCore> create(std::shared_ptr<PortRW_FIFO> framer, VcomTimeScale scale = {});
    virtual ~VcomCore();

    void init();
    void deinit();

    bool pipe_reg(const std::shared_ptr<VcomPipe>& pipe);
    void pipe_unreg(const std::shared_ptr<VcomPipe>& pipe);

    // Operations for the pipes (reached through their bound callbacks).
    void push_query(std::uint16_t type, std::uint16_t cmd);
    void push_data(std::uint16_t type, std::uint16_t cmd, ByteChunk payload);
    void push_status(std::uint16_t type, std::uint8_t result);
    void push_req_status(std::uint16_t type);
    void push_startup(std::uint16_t type, std::uint16_t Version, std::uint16_t VerApl, std::uint16_t Cypher,
                      std::uint16_t PktSize, std::uint32_t TimeOut);
    void push_status_all(std::uint8_t status);

    // For the Vcom device family: the share of the TYPE's queued outgoing
    // frames the register has acknowledged (the frame in flight counts as
    // not done until its ACK); `percent` is left alone when none is queued.
    void async_progress(std::uint16_t type, std::uint8_t& percent);
    bool stop_async();

    // Called by the framer with one complete, CRC-checked frame.
    void incoming_pack_cb(ByteChunk frame);

    // Bytes of an unfinished received transfer held for a TYPE.
    std::uint64_t in_bytes(std::uint16_t type);
    // Blocks of an unfinished received transfer held for a TYPE.
    std::size_t in_blocks(std::uint16_t type);

    VcomTimeScale time_scale() const { return scale_; }
    std::uint32_t max_block_size() const { return max_block_size_; }

private:
    VcomCore(std::shared_ptr<PortRW_FIFO> framer, VcomTimeScale scale);

    std::shared_ptr<PortRW_FIFO> framer_ref();
    void send_frame(const ByteChunk& frame);
    std::shared_ptr<VcomPipe> find_pipe(std::uint16_t type);
    void clear_in_blocks(std::uint16_t type);
    void on_read_request(VcomPipe& pipe, std::uint16_t type, std::uint16_t cmd);
    void on_block(VcomPipe& pipe, std::uint16_t type, const std::uint8_t* sub, std::size_t subLen);
    void on_end(VcomPipe& pipe, std::uint16_t type, std::uint16_t cmd, std::uint32_t crc);
    void on_ack(VcomPipe& pipe, std::uint16_t type, std::uint16_t cmd, std::uint32_t position);

    using Queue = std::map<std::uint32_t, ByteChunk>;

    std::shared_ptr<PortRW_FIFO> framer_;
    std::mutex framer_mutex_;  // guards the framer reference against deinit
    const std::uint32_t max_block_size_ = 490;
    std::map<std::uint16_t, std::shared_ptr<VcomPipe>> pipes_;
    std::map<std::uint16_t, std::map<std::uint32_t, ByteChunk>> pipes_in_data_;
    std::map<std::uint16_t, std::uint64_t> pipes_in_size_;  // bytes held per TYPE
    std::map<std::uint16_t, Queue> pipes_out_data_;
    std::map<std::uint16_t, std::uint32_t> pipes_out_data_count_;
    std::mutex mutex_;
    VcomTimeScale scale_;
};

}  // namespace lumo::trexch
