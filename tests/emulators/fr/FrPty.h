// The pseudo-terminal the emulator serves: the master side in raw mode for the
// register, the slave side's path for the driver. Linux specifics stay here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tv::fremu {

class PtyMaster {
public:
    PtyMaster() = default;
    ~PtyMaster();
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    // Creates the pair. False (errno set) when the system refuses.
    bool open();
    void close();
    const std::string& slavePath() const { return slavePath_; }
    int fd() const { return master_; }

    // Writes every byte unless the wake descriptor becomes readable first.
    bool writeAll(std::span<const uint8_t> bytes, int wakeFd);

private:
    int master_ = -1;
    // A slave descriptor held open by the emulator: without it the master
    // reports a hang-up whenever the driver has the port closed, and bytes
    // written meanwhile would be lost instead of purged by the driver.
    int slaveHold_ = -1;
    std::string slavePath_;
};

}  // namespace tv::fremu
