#pragma once
// The device-holder registry: one holder per register connection, kept in
// `holderMap` under its holder key, made through the holder family of the
// requested model and checked before it is filed.
//
// Holder keys:
//   serial register   the port name after Holder::TransformPort
//   network register  "<netUrl>:<netPort>" (two registers behind one address
//                     are two holders)

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/json/Value.h"
#include "devices/fr/Holder.h"

namespace tilvard {

using lumo::trexch::Holder;

// Makes the holders of one device family. The constructors of the holders
// open the port and may throw: std::system_error for port problems, another
// std::exception for the rest ("Wrong SN or error getting it" when the
// register's serial number does not match).
class HolderFamily {
public:
    // The speed "OpenSession" assumes when its request has no "baudRate".
    static constexpr int kDefaultBaudRate = 115200;

    virtual ~HolderFamily() = default;
    virtual std::shared_ptr<Holder> makeSerial(const std::string& port, int baud, bool debug,
                                               const std::string& logPath,
                                               const std::string& serialNumber) const = 0;
    // The speed a serial register of the family is opened at when a client
    // sends a baud rate of 0, as one that never set a speed does.
    virtual int defaultBaudRate() const { return kDefaultBaudRate; }
    // The default refuses: not every family reaches registers over the network.
    virtual std::shared_ptr<Holder> makeNetwork(std::uint16_t netPort, const std::string& netUrl,
                                                bool debug, const std::string& logPath,
                                                const std::string& serialNumber) const;
};

// A family whose holders are made by the serial constructor of `H`
// (port, baud rate, debug flag, log path, serial number).
template <class H>
class SerialHolderFamily final : public HolderFamily {
public:
    std::shared_ptr<Holder> makeSerial(const std::string& port, int baud, bool debug,
                                       const std::string& logPath,
                                       const std::string& serialNumber) const override
    {
        return std::make_shared<H>(port, baud, debug, logPath, serialNumber);
    }
};

// The families by model code. Only the exact text "245K" selects the Vcom
// family; every other model text selects the FR family ("211K"). Network
// registers are always of the Vcom family.
class HolderFactories {
public:
    static constexpr const char* kFrModel = "211K";
    static constexpr const char* kVcomModel = "245K";

    void add(const std::string& model, std::shared_ptr<const HolderFamily> family);
    // Null while that family is not wired into the program.
    const HolderFamily* serialFamily(const std::string& model) const;
    const HolderFamily* networkFamily() const;

private:
    std::map<std::string, std::shared_ptr<const HolderFamily>> families_;
};

class HolderRegistry {
public:
    explicit HolderRegistry(std::shared_ptr<const HolderFactories> factories);

    // Makes a holder for a serial port (already transformed), checks that the
    // register answers and files it under the port name. On failure nothing
    // is filed and `answer` carries 3003, 3002 or 3001 with "sessionKey" null
    // and "protocolVer". A key that is already filed keeps its holder. A baud
    // rate of 0 means the family's default speed.
    void checkAndCreatePort(const std::string& model, const std::string& portName, int baudRate,
                            bool debug, const std::string& logPath,
                            const std::string& serialNumber, json::Value& answer);
    // The same for a network register, filed under netKey(netUrl, netPort).
    void checkAndCreateNet(const std::string& netUrl, int netPort, bool debug,
                           const std::string& logPath, const std::string& serialNumber,
                           json::Value& answer);

    static std::string netKey(const std::string& netUrl, int netPort);

    std::shared_ptr<Holder> find(const std::string& key) const;
    bool contains(const std::string& key) const { return holderMap_.count(key) != 0; }
    void erase(const std::string& key) { holderMap_.erase(key); }
    void clear() { holderMap_.clear(); }
    std::size_t size() const { return holderMap_.size(); }
    const std::unordered_map<std::string, std::shared_ptr<Holder>>& holderMap() const
    {
        return holderMap_;
    }

private:
    template <class Make>
    void checkAndCreate(const char* who, const std::string& key, const HolderFamily* family,
                        Make make, json::Value& answer);

    std::shared_ptr<const HolderFactories> factories_;
    std::unordered_map<std::string, std::shared_ptr<Holder>> holderMap_;
};

} // namespace tilvard
