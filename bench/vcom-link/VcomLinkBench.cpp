// Throughput of the Vcom link receiving 1 MB from the register over loopback
// TCP, reported beside the limit that the protocol's pacing sets: one block
// of 490 bytes per acknowledgement, and the receiver waits 10 ms before each
// acknowledgement. The baseline is that pause itself, measured in the same
// run, so the ratio shows what the link adds on top of its own pacing.

#include "link/PortExchTCP_Sync.h"
#include "link/PortRW_FIFO.h"
#include "link/VcomCore.h"
#include "link/VcomFrame.h"
#include "link/VcomServicePipes.h"
#include "tests/emulators/vcom/VcomEmulator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

using namespace lumo::trexch;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPayload = 1 << 20;
constexpr std::size_t kBlocks = (kPayload + kVcomMaxBlock - 1) / kVcomMaxBlock;

// The pacing alone: the receiver's pause per block, as this machine sleeps it.
double measured_pacing_seconds()
{
    constexpr int kSample = 200;
    const auto t0 = Clock::now();
    for (int i = 0; i < kSample; ++i)
        std::this_thread::sleep_for(VcomTimes::kBlockAckPause);
    const double perBlock = std::chrono::duration<double>(Clock::now() - t0).count() / kSample;
    return perBlock * static_cast<double>(kBlocks);
}

void BM_RegisterToHost1MB(benchmark::State& state)
{
    vcomemu::VcomEmulator emu;
    if (!emu.startTcp()) {
        state.SkipWithError("emulator did not start");
        return;
    }
    auto port = PortExchTCP_Sync::create(emu.tcpPort(), "127.0.0.1");
    port->start();
    auto fifo = PortRW_FIFO::create(port);
    fifo->start();
    auto core = VcomCore::create(fifo);
    core->init();
    auto cfg = VcomPipeCfg::create(core);
    core->pipe_reg(cfg);

    vcomemu::Bytes image(kPayload);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 131 + 7);
    emu.setStore(VcomPipeCfg::kGoods, image);

    const double pacing = measured_pacing_seconds();
    const double limit = static_cast<double>(kBlocks) * std::chrono::duration<double>(VcomTimes::kBlockAckPause).count();
    double seconds = 0;
    for (auto _ : state) {
        ByteChunk out;
        const auto t0 = Clock::now();
        const int rc = cfg->ReadGoods(out);
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        if (rc != 0 || out.len != kPayload) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.counters["bytes_per_s"] = static_cast<double>(kPayload) / seconds;
    state.counters["limit_bytes_per_s"] = static_cast<double>(kPayload) / limit;
    state.counters["baseline_s"] = pacing;
    state.counters["ratio_to_baseline"] = seconds / pacing;
    state.counters["ratio_to_limit"] = seconds / limit;

    core->pipe_unreg(cfg);
    core->deinit();
    emu.stop();
}

}  // namespace

BENCHMARK(BM_RegisterToHost1MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
