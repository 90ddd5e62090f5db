// A port that plays scripted reads on a simulated clock and records writes,
// for frame-engine cases that need exact bytes or exact timing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "link/PortExch.h"
#include "tests/frlink/FakeClock.h"
#include "tests/frlink/PtyPeer.h"

namespace frlinktest {

class ScriptedPort : public lumo::trexch::PortExch {
public:
    struct Read {
        Bytes bytes;                     // empty: the read fails with `result`
        std::chrono::milliseconds cost{0};
        int result = lumo::trexch::ERR_RECV_PACK_TIMEOT;
    };

    explicit ScriptedPort(std::shared_ptr<FakeClock> clock)
        : PortExch("SCRIPTED", clock), clock_(std::move(clock))
    {
    }

    int ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size) override
    {
        readTimeouts.push_back(timeout_ms);
        if (reads.empty()) {
            if (repeat.bytes.empty()) {
                clock_->advance(std::chrono::milliseconds(timeout_ms));
                return lumo::trexch::ERR_RECV_PACK_TIMEOT;
            }
            reads.push_back(repeat);
        }
        Read r = reads.front();
        reads.pop_front();
        clock_->advance(std::min<std::chrono::milliseconds>(r.cost, std::chrono::milliseconds(timeout_ms)));
        if (r.bytes.empty())
            return r.result;
        const size_t n = std::min<size_t>(size, r.bytes.size());
        std::memcpy(buf, r.bytes.data(), n);
        return static_cast<int>(n);
    }

    int WriteFunc(uint32_t, const uint8_t* data, uint32_t count) override
    {
        int r = static_cast<int>(count);
        if (!writeResults.empty()) {
            r = std::min<int>(writeResults.front(), static_cast<int>(count));
            writeResults.pop_front();
        }
        if (r > 0)
            writes.emplace_back(data, data + r);
        return r;
    }

    int TestPort(uint32_t) override { return 0; }

    // All written bytes end to end.
    Bytes written() const
    {
        Bytes all;
        for (const Bytes& w : writes)
            all.insert(all.end(), w.begin(), w.end());
        return all;
    }

    std::deque<Read> reads;
    Read repeat;                   // played for ever once `reads` is used up
    std::deque<int> writeResults;  // results of the next writes (byte counts or errors)
    std::vector<Bytes> writes;
    std::vector<uint32_t> readTimeouts;

private:
    std::shared_ptr<FakeClock> clock_;
};

}  // namespace frlinktest
