/*
 * Opens registers and files their holders by connection key. Both public entry points work out the
 * key and the family, then hand checkAndCreate a callable that makes the holder. There the holder
 * is made, asked for its device information and filed last, so a holder in the map has answered
 * once. Standard exceptions raised on the way become error answers, while success leaves the
 * answer untouched. The map has no lock here, so calls must not overlap.
 */
#include "service/HolderRegistry.h"

#include <stdexcept>
#include <system_error>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "service/Answer.h"
#include "service/CommandTable.h"

namespace tilvard {

namespace {

// The FR holder throws this text when the register's serial number differs
// from the requested one or cannot be read.
constexpr const char* kWrongSerialText = "Wrong SN or error getting it";

void failAnswer(json::Value& answer, int code, const char* text)
{
    fillResult(answer, code, text);
    appendNullSession(answer);
}

} // namespace

// The throw is caught in checkAndCreate, so a client sees a port access error.
std::shared_ptr<Holder> HolderFamily::makeNetwork(std::uint16_t, const std::string&, bool,
                                                  const std::string&, const std::string&) const
{
    throw std::runtime_error("network registers are not served by this device family");
}

void HolderFactories::add(const std::string& model, std::shared_ptr<const HolderFamily> family)
{
    // Adding a model again replaces its family. The lookups below use just the two model
    // constants, so a family filed under other text is not reached through them.
    families_[model] = std::move(family);
}

// The pointer is borrowed from the map and owns nothing; it holds while the family stays filed.
const HolderFamily* HolderFactories::serialFamily(const std::string& model) const
{
    const auto it = families_.find(model == kVcomModel ? kVcomModel : kFrModel);
    return it == families_.end() ? nullptr : it->second.get();
}

const HolderFamily* HolderFactories::networkFamily() const
{
    const auto it = families_.find(kVcomModel);
    return it == families_.end() ? nullptr : it->second.get();
}

// A null argument becomes an empty set, so factories_ can be dereferenced without a check and each
// open ends in the "no device family" answer.
HolderRegistry::HolderRegistry(std::shared_ptr<const HolderFactories> factories)
    : factories_(factories ? std::move(factories) : std::make_shared<const HolderFactories>())
{
}

std::string HolderRegistry::netKey(const std::string& netUrl, int netPort)
{
    return netUrl + ":" + std::to_string(netPort);
}

// The caller gets shared ownership, so a holder in use outlives erase() or clear().
std::shared_ptr<Holder> HolderRegistry::find(const std::string& key) const
{
    const auto it = holderMap_.find(key);
    return it == holderMap_.end() ? nullptr : it->second;
}

template <class Make>
void HolderRegistry::checkAndCreate(const char* who, const std::string& key,
                                    const HolderFamily* family, Make make, json::Value& answer)
{
    if (family == nullptr) {
        LogLine(LogTimestamp(), std::string(who) + "() no device family for key", key);
        failAnswer(answer, kPortAccessError, kTextPortAccessError);
        return;
    }
    try {
        std::shared_ptr<Holder> holder = make(*family);
        // A null holder and a register that fails its first query get the same answer; the holder
        // is released on return.
        if (!holder || !holder->RefreshDeviceInfo()) {
            failAnswer(answer, kDeviceNotAnswering, kTextDeviceNotAnswering);
            return;
        }
        // The key is not looked up before this point, so a duplicate also makes and queries a
        // holder. emplace then keeps the one already filed, the new one is released, and the
        // answer shows no error.
        if (holderMap_.emplace(key, std::move(holder)).second)
            LogLine(LogTimestamp(), std::string(who) + "() added holder with key", key);
    } catch (const std::system_error& e) {
        // std::system_error derives from std::exception, so this handler has to come first to be
        // reached.
        LogLine(LogTimestamp(), std::string(who) + "() Exception is ", cp1251ToUtf8(e.what()));
        failAnswer(answer, kPortAccessError, kTextPortAccessError);
    } catch (const std::exception& e) {
        const std::string text = cp1251ToUtf8(e.what());
        LogLine(LogTimestamp(), std::string(who) + "() Exception is ", text);
        if (equalsIgnoreAsciiCase(text, kWrongSerialText))
            failAnswer(answer, kWrongSerialNumber, kTextWrongSerialNumber);
        else
            failAnswer(answer, kPortAccessError, kTextPortAccessError);
    }
}

// The port name alone is the key. A second request for the same port with another model or speed
// does not replace the holder filed first.
void HolderRegistry::checkAndCreatePort(const std::string& model, const std::string& portName,
                                        int baudRate, bool debug, const std::string& logPath,
                                        const std::string& serialNumber, json::Value& answer)
{
    checkAndCreate(
        "checkAndCreatePort", portName, factories_->serialFamily(model),
        [&](const HolderFamily& family) {
            // A client that never set a speed sends 0; no port runs at 0 baud.
            const int baud = baudRate == 0 ? family.defaultBaudRate() : baudRate;
            return family.makeSerial(portName, baud, debug, logPath, serialNumber);
        },
        answer);
}

void HolderRegistry::checkAndCreateNet(const std::string& netUrl, int netPort, bool debug,
                                       const std::string& logPath,
                                       const std::string& serialNumber, json::Value& answer)
{
    // The cast to 16 bits below would turn 70000 into 4464 while the key still said 70000.
    if (netPort < 0 || netPort > 0xFFFF) {
        // The key must name the port the holder really connects to.
        LogLine(LogTimestamp(), "checkAndCreateNet() network port out of range", netPort);
        failAnswer(answer, kPortAccessError, kTextPortAccessError);
        return;
    }
    checkAndCreate(
        "checkAndCreateNet", netKey(netUrl, netPort), factories_->networkFamily(),
        [&](const HolderFamily& family) {
            return family.makeNetwork(static_cast<std::uint16_t>(netPort), netUrl, debug,
                                      logPath, serialNumber);
        },
        answer);
}

} // namespace tilvard
