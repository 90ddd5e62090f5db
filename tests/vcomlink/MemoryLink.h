#pragma once
// An in-memory Vcom link for tests: a port that records every frame the host
// writes (decoded with the emulator's independent codec) and a register side
// that answers written frames from its own thread, through the framer.

#include "link/PortExch_Sync.h"
#include "link/PortRW_FIFO.h"
#include "link/VcomCore.h"
#include "tests/emulators/vcom/VcomFrame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vcomtest {

using lumo::trexch::ByteChunk;
using vcomemu::Bytes;
using vcomemu::Frame;
using vcomemu::VcomId;

class MemoryPort : public lumo::trexch::PortExch_Sync {
public:
    // Answers a frame the host wrote; returns the frames the register sends back.
    using Responder = std::function<std::vector<Frame>(const Frame&)>;

    ~MemoryPort() override { stop_thread(); }

    void set_last_write_time(TimePoint) override {}
    void set_readcb(ReadCb cb) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readcb_ = std::move(cb);
    }
    void start() override
    {
        running_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    void stop() override { stop_thread(); }
    void WriteFunc(ByteChunk chunk) override
    {
        auto f = vcomemu::decode(chunk.bytes(), chunk.len);
        std::lock_guard<std::mutex> lock(mutex_);
        if (f) {
            written_.push_back(*f);
            written_at_.push_back(std::chrono::steady_clock::now());
            pending_.push_back(*f);
        }
        ++writes_;
        cv_.notify_all();
    }
    int TestPort() override { return 0; }

    void set_responder(Responder r)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        responder_ = std::move(r);
    }
    // Bytes from the register, delivered on the caller's thread.
    void feed(const Bytes& b)
    {
        ReadCb cb;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cb = readcb_;
        }
        if (cb)
            cb(ByteChunk::copy_of(b.data(), static_cast<std::uint32_t>(b.size())));
    }
    void feed(const Frame& f) { feed(vcomemu::encode(f)); }

    std::vector<Frame> written()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    // Write times of the frames of one id, in order.
    std::vector<std::chrono::steady_clock::time_point> written_times(VcomId id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::chrono::steady_clock::time_point> out;
        for (std::size_t i = 0; i < written_.size(); ++i)
            if (written_[i].is(id))
                out.push_back(written_at_[i]);
        return out;
    }
    std::vector<Frame> written(VcomId id)
    {
        std::vector<Frame> out;
        for (auto& f : written())
            if (f.is(id))
                out.push_back(f);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        written_.clear();
        written_at_.clear();
    }
    bool wait_written(VcomId id, std::size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (written(id).size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (running_) {
            cv_.wait(lock, [&] { return !running_ || !pending_.empty(); });
            while (!pending_.empty()) {
                Frame f = pending_.front();
                pending_.pop_front();
                Responder r = responder_;
                lock.unlock();
                if (r)
                    for (const auto& answer : r(f))
                        feed(answer);
                lock.lock();
            }
        }
    }
    void stop_thread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
            cv_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    ReadCb readcb_;
    Responder responder_;
    std::vector<Frame> written_;
    std::vector<std::chrono::steady_clock::time_point> written_at_;
    std::deque<Frame> pending_;
    std::size_t writes_ = 0;
    bool running_ = false;
    std::thread thread_;
};

// A register that accepts every host transfer (ACK per block, ACK_END) and
// answers STARTUP with status 0. Tests wrap it to inject other answers.
inline std::vector<Frame> accept_all(const Frame& f)
{
    if (f.is(VcomId::CmdSend))
        return {Frame::ack(f.pipe, f.cmd, f.position)};
    if (f.is(VcomId::CmdEnd))
        return {Frame::ackEnd(f.pipe, f.cmd)};
    if (f.is(VcomId::Startup))
        return {Frame::statusOf(f.pipe, 0)};
    return {};
}

// Port, started framer and initialised core, torn down in order.
struct MemoryLink {
    explicit MemoryLink(lumo::trexch::VcomTimeScale scale = {})
    {
        port = std::make_shared<MemoryPort>();
        port->start();
        fifo = lumo::trexch::PortRW_FIFO::create(port, scale);
        fifo->start();
        core = lumo::trexch::VcomCore::create(fifo, scale);
        core->init();
    }
    ~MemoryLink() { core->deinit(); }

    std::shared_ptr<MemoryPort> port;
    std::shared_ptr<lumo::trexch::PortRW_FIFO> fifo;
    std::shared_ptr<lumo::trexch::VcomCore> core;
};

}  // namespace vcomtest
