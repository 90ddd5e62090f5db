// VelmServiceLayer operations that wait for the configuration library:
// until they are built they answer as the base does (-501).
#include <cstdio>

#include "devices/vcom/VelmServiceLayer.h"

namespace lumo::trexch {

// Hands VelmServiceLayer's date, configuration, firmware, goods-base and sales calls to the
// ServiceLayer method of the same name, passing arguments and result code through untouched.
// SaveDateTime answers SvcUnsupported by itself, and BaseVersionText does work of its own: it
// prints the three low bytes of a packed version, highest first, so 0x000601 gives "0.6.1" and 256
// gives "0.1.0". Bits above the third byte are dropped. No method here keeps state, so none
// depends on an earlier call.
std::string VelmServiceLayer::BaseVersionText(std::uint32_t baseVer)
{
    // The longest text, "255.255.255", takes 11 characters and a terminator, so 16 bytes hold any
    // value.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u", (baseVer >> 16) & 0xFF, (baseVer >> 8) & 0xFF, baseVer & 0xFF);
    return text;
}

int VelmServiceLayer::GetDateTime(ResetCheckResult& rec, std::string& dateTime)
{
    // The ServiceLayer:: qualifier calls the base body directly; without it the method would call
    // itself without end.
    return ServiceLayer::GetDateTime(rec, dateTime);
}
int VelmServiceLayer::SetDateTime(ResetCheckResult& rec, const std::string& dateTime)
{
    return ServiceLayer::SetDateTime(rec, dateTime);
}
// The image is left unnamed because it is never looked at; the refusal does not go through the
// base.
int VelmServiceLayer::SaveDateTime(const ByteImage&) { return SvcUnsupported; }

int VelmServiceLayer::ConfigRead(bool f) { return ServiceLayer::ConfigRead(f); }
int VelmServiceLayer::ReadConfig(json::Value& v, bool f) { return ServiceLayer::ReadConfig(v, f); }
// The document arrives by value, so it can be handed on as an rvalue; v must not be read after
// this call.
int VelmServiceLayer::WriteConfig(json::Value v, bool f) { return ServiceLayer::WriteConfig(std::move(v), f); }
int VelmServiceLayer::GetOpts(json::Value& v) { return ServiceLayer::GetOpts(v); }
int VelmServiceLayer::SetOpts(const json::Value& v, bool w) { return ServiceLayer::SetOpts(v, w); }
int VelmServiceLayer::SetHdrsEnds(const json::Value& v, bool w) { return ServiceLayer::SetHdrsEnds(v, w); }
int VelmServiceLayer::GetAgents(json::Value& v) { return ServiceLayer::GetAgents(v); }
int VelmServiceLayer::SetAgents(const json::Value& v, bool w) { return ServiceLayer::SetAgents(v, w); }
int VelmServiceLayer::SetUsers(const json::Value& v, bool w) { return ServiceLayer::SetUsers(v, w); }
int VelmServiceLayer::SetGprs(const json::Value& v, bool w) { return ServiceLayer::SetGprs(v, w); }
int VelmServiceLayer::SetWifi(const json::Value& v, bool w) { return ServiceLayer::SetWifi(v, w); }
int VelmServiceLayer::SetOfd(const json::Value& v, bool w) { return ServiceLayer::SetOfd(v, w); }
int VelmServiceLayer::SetFMem(const json::Value& v, bool w) { return ServiceLayer::SetFMem(v, w); }
int VelmServiceLayer::SetServers(const json::Value& v, bool w) { return ServiceLayer::SetServers(v, w); }
int VelmServiceLayer::SetEgaisDmdk(const json::Value& v, bool w) { return ServiceLayer::SetEgaisDmdk(v, w); }
int VelmServiceLayer::SetPay(const json::Value& v, bool w) { return ServiceLayer::SetPay(v, w); }
int VelmServiceLayer::SetNtp(const json::Value& v, bool w) { return ServiceLayer::SetNtp(v, w); }
int VelmServiceLayer::SetBuyers(const json::Value& v, bool w) { return ServiceLayer::SetBuyers(v, w); }
int VelmServiceLayer::SetSales(const json::Value& v, bool w) { return ServiceLayer::SetSales(v, w); }

int VelmServiceLayer::UpdateFirmwareAsync(std::shared_ptr<std::uint8_t[]> image, std::uint32_t size)
{
    // The array pointer does not know its length, so size has to travel beside it; image is given
    // up to the base here.
    return ServiceLayer::UpdateFirmwareAsync(std::move(image), size);
}
int VelmServiceLayer::ReadGoodsBaseJSON(json::Value& v) { return ServiceLayer::ReadGoodsBaseJSON(v); }
// No worker is started here, so the code returned is the base's answer and not a sign that a
// transfer began.
int VelmServiceLayer::ReadGoodsBaseJSONAsync() { return ServiceLayer::ReadGoodsBaseJSONAsync(); }
int VelmServiceLayer::GetGoodsBaseJSONAsync(json::Value& v) { return ServiceLayer::GetGoodsBaseJSONAsync(v); }
int VelmServiceLayer::WriteGoodsBaseJSON(json::Value v) { return ServiceLayer::WriteGoodsBaseJSON(std::move(v)); }
int VelmServiceLayer::ReadSalesJSON(json::Value& v) { return ServiceLayer::ReadSalesJSON(v); }
int VelmServiceLayer::ReadSalesJSONAsync() { return ServiceLayer::ReadSalesJSONAsync(); }
int VelmServiceLayer::GetSalesJSONAsync(json::Value& v) { return ServiceLayer::GetSalesJSONAsync(v); }
int VelmServiceLayer::ClearSales(json::Value& v) { return ServiceLayer::ClearSales(v); }
int VelmServiceLayer::BreakAsync() { return ServiceLayer::BreakAsync(); }
int VelmServiceLayer::AsyncProgress(int& r, std::uint8_t& p, std::uint8_t& o)
{
    // The three references go straight to the base; this layer sets none of them, so whatever the
    // base leaves alone keeps the caller's value.
    return ServiceLayer::AsyncProgress(r, p, o);
}

}  // namespace lumo::trexch
