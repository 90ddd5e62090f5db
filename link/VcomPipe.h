#pragma once
// One logical pipe of a Vcom link. Towards the link core it receives events
// (a completed transfer, a status, progress, the register's start-up) into
// slots; towards its users it offers blocking transfers with the link-level
// retry rule: SendData (host -> register) and GetData (register -> host).
// A third slot, the action result, holds data the host has ready for the
// register to fetch with a read request.

#include "link/ByteChunk.h"
#include "link/VcomCore.h"
#include "link/VcomTimes.h"
#include "link/VcomPbText.h"

#include "common/Logger.h"

#include <google/protobuf/message.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>

namespace lumo::trexch {

class VcomPipe : public std::enable_shared_from_this<VcomPipe> {
public:
    enum TYPE : std::uint16_t {
        VCOM_PIPE_BROADCAST = 0,
        VCOM_PIPE_PB_COMMON = 1,
        VCOM_PIPE_PB_FILE_CFG = 10,
        VCOM_PIPE_PRG_FIRMWARE = 11,
        VCOM_PIPE_PB_FISK_REG = 20,
        VCOM_PIPE_STREAM_OFD_SRV = 30,
        VCOM_PIPE_STREAM_KKT_SRV = 50,
        VCOM_PIPE_PB_FISK_CMD_REG = 60,
        VCOM_PIPE_PB_FISK_ANSW_REG = 70,
        VCOM_PIPE_PB_FISK12_CMD_REG = 80,
        VCOM_PIPE_PB_FISK12_ANSW_REG = 90,
        VCOM_PIPE_STREAM_OISM_SRV = 100,
    };

    // Result codes of every pipe operation (positive: the register's status).
    enum Result : int { kOk = 0, kTimeout = -1, kBusy = -2, kParseError = -3, kAborted = -4 };
    static constexpr int kNoStatus = INT_MIN;

    // The six link callbacks, bound to the core's members of the same names.
    struct LinkCallbacks {
        std::function<void(std::uint16_t, std::uint16_t)> push_query;
        std::function<void(std::uint16_t, std::uint16_t, ByteChunk)> push_data;
        std::function<void(std::uint16_t, std::uint8_t)> push_status;
        std::function<void(std::uint16_t)> push_req_status;
        std::function<void(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint32_t)>
            push_startup;
        std::function<void(std::uint32_t)> push_status_all;
    };

    // Binds the six callbacks to `core`, each with its own shared reference.
    static LinkCallbacks bind_core(const std::shared_ptr<VcomCore>& core);

    VcomPipe(std::uint16_t type, LinkCallbacks callbacks, VcomTimeScale scale = {});
    virtual ~VcomPipe();

    std::uint16_t type() const { return type_; }

    // Slots, called by the link core.
    virtual void push_data(ByteChunk data, std::uint16_t cmd);
    virtual void push_status(int result);
    virtual void push_startup(std::uint16_t Version, std::uint16_t VerApl, std::uint16_t Cypher,
                              std::uint16_t PktSize, std::uint32_t TimeOut);
    virtual void push_progress(std::uint32_t left);

    // Action result: data for the register to fetch.
    void push_action_result(ByteChunk data, bool in_progress);
    bool get_action_result(ByteChunk& out, std::uint32_t timeout_ms, bool& in_progress);

    // Waits; time-outs and extensions are production milliseconds.
    int wait_answer(ByteChunk& out, std::uint16_t cmd, std::uint32_t timeout_ms, std::uint32_t extension_ms);
    int wait_status(std::uint32_t timeout_ms, std::uint32_t extension_ms);

    // Transfers.
    int SendData(ByteChunk data, std::uint16_t cmd, std::uint32_t timeout_ms, std::uint32_t extension_ms);
    int GetData(ByteChunk& out, std::uint16_t cmd, std::uint32_t extension_ms);
    template <class Msg>
    int SendData(const Msg& request, std::uint16_t cmd)
    {
        return send_message(request, cmd);
    }
    // The same, ending by `deadline` (the caller's clock, not scaled again):
    // no attempt waits past it and none starts after it.
    template <class Msg>
    int SendDataBy(const Msg& request, std::uint16_t cmd, std::chrono::steady_clock::time_point deadline)
    {
        return send_message(request, cmd, deadline);
    }
    template <class Msg>
    int GetData(Msg& answer, std::uint16_t cmd)
    {
        return get_message(answer, cmd);
    }

    // Text of a result code: "Канал: ..." for the host's own, "Vcom: ..." for the register's.
    static const char* result_text(int code);

    VcomTimeScale time_scale() const { return scale_; }

protected:
    // The pause after failed attempt n (1-based) of SendData / GetData.
    Millis send_pause(int attempt) const;
    Millis get_pause() const;

    const std::uint16_t type_;
    LinkCallbacks link_;
    VcomTimeScale scale_;

    ByteChunk answer_;
    std::mutex answer_mutex_;
    std::atomic<std::uint16_t> answer_cmd_{0};

    ByteChunk action_;
    bool action_in_progress_ = false;
    std::mutex action_mutex_;

    std::atomic<int> status_{kNoStatus};
    std::atomic<bool> progress_{false};

private:
    int send_message(const google::protobuf::Message& request, std::uint16_t cmd,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    int wait_status_until(std::chrono::steady_clock::time_point deadline, std::uint32_t extension_ms);
    int get_message(google::protobuf::Message& answer, std::uint16_t cmd);
    // Moves the deadline when progress was reported (never shortens it).
    void extend_deadline(std::chrono::steady_clock::time_point& deadline, std::uint32_t extension_ms);
};

// Makes a pipe of kind P over `core` with its callbacks bound; the caller
// registers it (VcomCore::pipe_reg).
template <class P>
std::shared_ptr<P> make_vcom_pipe(const std::shared_ptr<VcomCore>& core)
{
    return std::make_shared<P>(VcomPipe::bind_core(core), core->time_scale());
}

}  // namespace lumo::trexch
