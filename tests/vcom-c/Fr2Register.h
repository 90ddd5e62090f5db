#pragma once
// The register's fr2 command pipes for the 1C command-set tests: every
// request the register receives is parsed into its typed message and kept,
// and the answer (RequestID of the request, Err.Code 0, every required field
// filled) can be shaped per command code before it goes back on TYPE 70.
// A command may also be told to stay silent.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <google/protobuf/message.h>

#include "tests/emulators/vcom/VcomEmulator.h"

namespace vcomc {

using google::protobuf::Message;

class Fr2Register : public vcomemu::PipeHandler {
public:
    // Called on the emulator's loop thread with the parsed request and the
    // default answer, which it may change.
    using Shaper = std::function<void(const Message& request, Message& answer)>;

    struct Received {
        std::uint16_t cmd = 0;
        std::shared_ptr<Message> request;
    };

    // Installs the handler on TYPE 60 and an answer TYPE 70.
    static std::shared_ptr<Fr2Register> install(vcomemu::VcomEmulator& emu);

    void answer(std::uint16_t cmd, Shaper shaper);
    // The answer of `cmd` carries Err.Code `code` (and `message` when not empty).
    void refuse(std::uint16_t cmd, int code, const std::string& message = {});
    void silent(std::uint16_t cmd);
    // The answers of `cmd` are each preceded by a refused copy numbered one
    // lower, as a late answer to an earlier request would be.
    void strayFirst(std::uint16_t cmd);

    std::vector<Received> received() const;
    std::vector<std::uint16_t> commands() const;
    // The requests of one command, as their typed message.
    template <class T>
    std::vector<T> requestsOf(std::uint16_t cmd) const
    {
        std::vector<T> out;
        for (const auto& r : received())
            if (r.cmd == cmd)
                out.push_back(static_cast<const T&>(*r.request));
        return out;
    }

    std::optional<std::uint8_t> onTransfer(vcomemu::RegisterLink& link, std::uint16_t cmd,
                                           const vcomemu::Bytes& payload) override;

private:
    mutable std::mutex mutex_;
    std::map<std::uint16_t, Shaper> shapers_;
    std::set<std::uint16_t> silent_;
    std::set<std::uint16_t> stray_;
    std::vector<Received> received_;
};

}  // namespace vcomc
