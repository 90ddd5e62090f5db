// tv-web-register: the Vcom register that the settings page is tried against.
//
//   tv-web-register
//
// Starts the Vcom emulator on a pseudo-terminal with a whole configuration of
// the newest format in its store and its fiscal pipes (sessions of user 1 with
// the service's default password "1", a print line of 48 characters), prints "pty <device path>" and answers
// lines on stdin: "store" prints the configuration store as one hex line.
// Ends when stdin closes.
//
// A real register keeps the sections that a write does not carry: the store
// here takes a written image section by section, so that a one-section write
// changes that section only.

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/KkmCfg.h"
#include "tests/emulators/vcom/MessageLayer.h"
#include "tests/emulators/vcom/VcomEmulator.h"
#include "tests/support/RegisterConfig.h"

namespace {

using lumo::trexch::ByteImage;
using lumo::trexch::KkmCfg;

// FFD 1.2 registers speak protocol versions from 0x0A0000 on.
constexpr std::uint32_t kVerProto12 = 0x0A0000;

vcomemu::Bytes bytesOf(const ByteImage& image)
{
    return vcomemu::Bytes(image.data ? image.bytes() : nullptr, image.data ? image.bytes() + image.len : nullptr);
}

ByteImage imageOf(const vcomemu::Bytes& bytes)
{
    ByteImage image = ByteImage::allocate(static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), image.bytes());
    return image;
}

// The configuration store: whole images replace it, section by section.
class ConfigStore : public vcomemu::PipeHandler {
public:
    explicit ConfigStore(KkmCfg::EcrConfig initial) : cfg_(std::move(initial)) {}

    std::optional<std::uint8_t> onTransfer(vcomemu::RegisterLink&, std::uint16_t cmd,
                                           const vcomemu::Bytes& payload) override
    {
        std::lock_guard lock(mutex_);
        if (cmd != vcomemu::cmd::kConfig) {
            others_[cmd] = payload;
            return std::nullopt;
        }
        KkmCfg::EcrConfig merged = cfg_;
        if (KkmCfg::ParseAll(imageOf(payload), merged) != 0)
            return std::uint8_t{6};
        cfg_ = merged;
        return std::nullopt;
    }

    vcomemu::ReadAnswer onRead(vcomemu::RegisterLink&, std::uint16_t cmd) override
    {
        std::lock_guard lock(mutex_);
        if (cmd == vcomemu::cmd::kConfig)
            return vcomemu::ReadAnswer::with(storeLocked());
        const auto it = others_.find(cmd);
        if (it == others_.end() || it->second.empty())
            return vcomemu::ReadAnswer::none();
        return vcomemu::ReadAnswer::with(it->second);
    }

    vcomemu::Bytes store()
    {
        std::lock_guard lock(mutex_);
        return storeLocked();
    }

private:
    vcomemu::Bytes storeLocked() const
    {
        ByteImage image;
        KkmCfg::ConfigToKKT(cfg_, image, cfg_.fileVerFormat);
        return bytesOf(image);
    }

    std::mutex mutex_;
    KkmCfg::EcrConfig cfg_;
    std::map<std::uint16_t, vcomemu::Bytes> others_;
};

// The default configuration as a register of the newest format holds it, with
// one payment agent and one buyer so that those tabs have a record to edit.
bool newestConfiguration(KkmCfg::EcrConfig& cfg)
{
    KkmCfg::DefaultConfig(cfg);
    cfg.fileVerFormat = lumo::trexch::FileVerFormatMax;
    cfg.paramEcr.set_verproto(kVerProto12);
    PrPayAgentRec_T* agent = cfg.payAgents.add_payagents();
    agent->set_plu(1);
    agent->set_payagtlf("+79990000001");
    cfg.payAgents.set_countpayagents(1);
    cfg.buyers.add_buyers();
    tvtest::fillRequired(cfg);
    ByteImage image;
    KkmCfg::EcrConfig back;
    return KkmCfg::ConfigToKKT(cfg, image, cfg.fileVerFormat) == 0 && KkmCfg::ParseAll(image, back) == 0;
}

std::string hex(const vcomemu::Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

int main()
{
    vcomemu::Options options;
    options.version.verProto = kVerProto12;
    options.version.cfgVer = lumo::trexch::FileVerFormatMax;
    vcomemu::VcomEmulator emu(options);
    KkmCfg::EcrConfig cfg;
    if (!newestConfiguration(cfg)) {
        std::fprintf(stderr, "the default configuration does not make a store that parses\n");
        return 1;
    }
    auto store = std::make_shared<ConfigStore>(std::move(cfg));
    emu.setHandler(10, store);
    // User 1 keeps the factory password that the service's own short sessions
    // use by default.
    auto fiscal = vcomemu::installFiscalPipes(emu);
    vcomemu::FiscalState fiscalState = fiscal->state();
    // assign(), not "= literal": GCC 12 sees a false overlap (-Wrestrict) there.
    fiscalState.password.assign(1, '1');
    fiscal->setState(fiscalState);
    if (!emu.startPty()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    std::cout << "pty " << emu.devicePath() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "store")
            std::cout << hex(store->store()) << std::endl;
    }
    emu.stop();
    return 0;
}
