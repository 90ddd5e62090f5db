/*
 * Answers the register's service requests for start-up, version, stores and firmware, and offers a
 * pipe whose answers are supplied as functions. The base handler accepts transfers and has no data
 * to read, so a derived pipe overrides just what it serves. From onTransfer an empty result means
 * accepted and a status means refused. The version, store and firmware pipes share one
 * RegisterModel and hold its mutex while they use it, because the emulator's public accessors
 * reach it from other threads.
 */
#include "tests/emulators/vcom/ServicePipes.h"

namespace vcomemu {

// ---- defaults of the handler interface --------------------------------------

std::optional<std::uint8_t> PipeHandler::onTransfer(RegisterLink&, std::uint16_t, const Bytes&) {
    return std::nullopt;
}
ReadAnswer PipeHandler::onRead(RegisterLink&, std::uint16_t) { return ReadAnswer::none(); }
void PipeHandler::onStatus(RegisterLink&, std::uint8_t) {}
// Every pipe the register has answers a start-up on its TYPE as ready.
std::optional<std::uint8_t> PipeHandler::onStartup(RegisterLink&, const Frame&) { return status::kOk; }

void FunctionPipe::onTransferOf(std::uint16_t cmd, TransferFn fn) {
    std::lock_guard lock(mutex_);
    transfers_[cmd] = std::move(fn);
}

void FunctionPipe::onReadOf(std::uint16_t cmd, ReadFn fn) {
    std::lock_guard lock(mutex_);
    reads_[cmd] = std::move(fn);
}

std::optional<std::uint8_t> FunctionPipe::onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload) {
    TransferFn fn;
    {
        // Copies the function out and calls it after the lock is released, so a function that
        // registers another one on this pipe does not deadlock on the non-recursive mutex.
        std::lock_guard lock(mutex_);
        auto it = transfers_.find(cmd);
        if (it != transfers_.end()) fn = it->second;
    }
    return fn ? fn(link, payload) : std::nullopt;
}

ReadAnswer FunctionPipe::onRead(RegisterLink& link, std::uint16_t cmd) {
    ReadFn fn;
    {
        std::lock_guard lock(mutex_);
        auto it = reads_.find(cmd);
        if (it != reads_.end()) fn = it->second;
    }
    return fn ? fn(link) : ReadAnswer::none();
}

// ---- version answer ----------------------------------------------------------

namespace {

// Just enough of the protobuf wire format for PrAnswGetEcrVer_T.
class ProtoWriter {
public:
    void varintField(unsigned field, std::uint64_t v) {
        key(field, 0);
        varint(v);
    }
    // int32 values are sign-extended to 64 bits, so negatives take ten bytes.
    void int32Field(unsigned field, std::int32_t v) {
        varintField(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
    }
    void bytesField(unsigned field, const std::string& s) { bytesField(field, Bytes(s.begin(), s.end())); }
    // A length-delimited field: key, byte count, then the bytes. The two bytes 08 00 written as
    // field 1 come out as 0A 02 08 00.
    void bytesField(unsigned field, const Bytes& b) {
        key(field, 2);
        varint(b.size());
        out_.insert(out_.end(), b.begin(), b.end());
    }
    // Gives the buffer away, so a writer is finished after this call.
    Bytes take() { return std::move(out_); }

private:
    void key(unsigned field, unsigned wire) { varint((static_cast<std::uint64_t>(field) << 3) | wire); }
    void varint(std::uint64_t v) {
        // Writes seven bits at a time, lowest first, with the top bit set on all but the last
        // byte: 300 becomes AC 02.
        while (v >= 0x80) {
            out_.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    Bytes out_;
};

}  // namespace

Bytes encodeVersionAnswer(const VersionInfo& v) {
    ProtoWriter err;
    // The nested message has to be complete before it is embedded, since its length goes in front
    // of it. The error code is written even when it is 0.
    err.int32Field(1, v.errCode);  // PrError_T.Code
    ProtoWriter w;
    w.bytesField(1, err.take());   // Err
    w.varintField(2, v.verProto);
    w.bytesField(3, v.model);
    w.bytesField(4, v.fwVer);
    w.bytesField(5, v.fwBuildDateTime);
    w.varintField(6, v.fwBuild);
    w.bytesField(7, v.locale);
    w.bytesField(8, v.codePage);
    // An unset optional is left out altogether, so on the wire it differs from a zero or an empty
    // string.
    if (v.dataBaseVer) w.varintField(9, *v.dataBaseVer);
    if (v.serialNumber) w.bytesField(10, *v.serialNumber);
    if (v.cfgVer) w.varintField(11, *v.cfgVer);
    return w.take();
}

// ---- service pipes ----------------------------------------------------------

std::optional<std::uint8_t> BroadcastPipe::onStartup(RegisterLink&, const Frame&) { return status::kOk; }

ReadAnswer CommonPipe::onRead(RegisterLink&, std::uint16_t cmd) {
    if (cmd != cmd::kGetEcrVer) return ReadAnswer::none();
    std::lock_guard lock(model_->mutex);
    return ReadAnswer::with(encodeVersionAnswer(model_->version));
}

std::optional<std::uint8_t> CfgPipe::onTransfer(RegisterLink&, std::uint16_t cmd, const Bytes& payload) {
    // The sales journal is only ever read; every other store takes the image.
    if (cmd == cmd::kSales) return status::kNoData;
    std::lock_guard lock(model_->mutex);
    model_->state.stores[cmd] = payload;
    return std::nullopt;
}

ReadAnswer CfgPipe::onRead(RegisterLink&, std::uint16_t cmd) {
    std::lock_guard lock(model_->mutex);
    auto it = model_->state.stores.find(cmd);
    // An empty image counts as no store at all.
    if (it == model_->state.stores.end() || it->second.empty()) return ReadAnswer::none();
    return ReadAnswer::with(it->second);
}

std::optional<std::uint8_t> FirmwarePipe::onTransfer(RegisterLink&, std::uint16_t cmd, const Bytes& payload) {
    std::lock_guard lock(model_->mutex);
    if (cmd == cmd::kFirmware1) {
        model_->state.firmwareCmd1.push_back(payload);
        return std::nullopt;
    }
    if (cmd == cmd::kFirmware2) {
        // The second pass must carry the image of the first one.
        if (model_->state.firmwareCmd1.empty() || model_->state.firmwareCmd1.back() != payload)
            return status::kAborted;
        model_->state.firmwareCmd2.push_back(payload);
        return std::nullopt;
    }
    return status::kNoData;
}

}  // namespace vcomemu
