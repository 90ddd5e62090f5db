/*
 * Relays the register's packets to the programming server over a connection kept between packets.
 * The link side only changes the stored settings and raises settings_changed_; the connection
 * itself is opened, used and closed in relay_pass on the relay thread. A pass first applies a
 * changed endpoint, then takes at most one packet. An unset endpoint or a failed exchange still
 * posts an empty answer, so the in-progress state moves on.
 */
#include "link/VcomPipeKktServ.h"

#include "common/Logger.h"
#include "link/VcomMessageTimes.h"

namespace lumo::trexch {

namespace {

// Where the traced fields lie in a programming-server packet.
struct TraceField {
    const char* label;
    std::size_t offset;
    std::size_t size;
};
constexpr TraceField kDataSize{"PktHeader::DataSize ", 3, 2};
constexpr TraceField kType{"Union_Header::Type ", 5, 2};
constexpr TraceField kPosition{"T_PrgSrv_CmdFileBlock::position ", 13, 4};
constexpr std::uint32_t kFileBlockType = 500;

// Reads a field low byte first, or returns nothing if the packet is null or ends inside the field.
// The type (offset 5, size 2) needs 7 bytes; F4 01 there gives 0xF4 | 0x01 << 8 = 500.
std::optional<std::uint32_t> field_value(const ByteChunk& p, const TraceField& f)
{
    if (p.is_null() || p.len < f.offset + f.size)
        return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < f.size; ++i)
        v |= static_cast<std::uint32_t>(p.bytes()[f.offset + i]) << (8 * i);
    return v;
}

}  // namespace

std::vector<std::string> kktserv_trace(const ByteChunk& packet, const char* direction)
{
    std::vector<std::string> lines;
    const auto add = [&](const TraceField& f) {
        if (auto v = field_value(packet, f))
            lines.push_back(std::string("\t\t\t") + direction + f.label + std::to_string(*v));
    };
    add(kDataSize);
    add(kType);
    // A missing type compares unequal to 500, so a packet too short for it gets no position line.
    if (field_value(packet, kType) == kFileBlockType)
        add(kPosition);
    return lines;
}

std::shared_ptr<VcomPipeKktServ> VcomPipeKktServ::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeKktServ>(core);
}

VcomPipeKktServ::VcomPipeKktServ(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomRelayPipe(VCOM_PIPE_STREAM_KKT_SRV, std::move(callbacks), scale,
                    {"VcomPipeKktServ", "KKTSERV", "kktserv", "send_to_kktserv", "kktserv_sender"})
{
}

VcomPipeKktServ::~VcomPipeKktServ() = default;

void VcomPipeKktServ::on_close_connect()
{
    // The register is done with the server: forget the endpoint (the
    // time-out stays); the relay thread closes the connection.
    update_settings([](ConnectSettings& s) {
        s.ServerURL.clear();
        s.ipaddr = {};
        s.port = 0;
    });
    // Raised after the settings are cleared: the other way round, the relay thread could consume
    // the flag and still copy the old endpoint.
    settings_changed_.store(true);
}

Millis VcomPipeKktServ::exchange_timeout() const
{
    // A time-out given by the register is used as it stands; only the built-in default is scaled.
    const auto t = settings_copy().timeout;
    return t ? Millis(*t) : scale_(VcomMessageTimes::kKktServDefaultExchange);
}

void VcomPipeKktServ::follow_settings()
{
    // Cleared before the read: a change that arrives meanwhile counts on the
    // next pass.
    if (!settings_changed_.exchange(false))
        return;
    const ConnectSettings s = settings_copy();
    Endpoint next;
    // A host name is resolved here, once per settings change, and later packets reuse the address.
    if (check_uri_filled(s, next.address))
        next.port = s.port;
    else
        next = {};
    if (next == current_)
        return;  // the same endpoint again: the connection stays
    LogLine(LogTimestamp(), name("thread_func() ip="), current_.address, " port=", current_.port,
            "new_ip=", next.address, "new_port=", next.port);
    close_socket();
    current_ = {};
    if (next.set())
        open_socket(next);
    else
        LogLine(LogTimestamp(), name("thread_func() nothing to open!"));
}

bool VcomPipeKktServ::open_socket(const Endpoint& e)
{
    LogLine(LogTimestamp(), name("open_socket() Try connect to ip ="), e.address, " port =", e.port);
    // Set before the attempt, so that after a failed connect relay_pass still knows the endpoint
    // and can try again for the next packet.
    current_ = e;
    if (!conn_.open(e.address, e.port))
        return false;
    opened_.fetch_add(1);
    return true;
}

void VcomPipeKktServ::close_socket()
{
    if (!conn_.is_open()) {
        LogLine(LogTimestamp(), name("close_socket() nothing to close!"));
        return;
    }
    LogLine(LogTimestamp(), name("close_socket()"));
    conn_.close();
}

bool VcomPipeKktServ::send_to_kktserv(const ByteChunk& packet, ByteChunk& answer, Millis timeout)
{
    for (const auto& line : kktserv_trace(packet, ">> "))
        LogLine(LogTimestamp(), line);
    if (!conn_.exchange(packet, answer, timeout, kKktServAnswerFraming))
        return false;
    for (const auto& line : kktserv_trace(answer, "<< "))
        LogLine(LogTimestamp(), line);
    return true;
}

void VcomPipeKktServ::relay_pass()
{
    // Comes before the queue check, so a close command or a new endpoint takes effect even when no
    // packet is waiting.
    follow_settings();
    ByteChunk packet;
    if (!pop_packet(packet))
        return;
    if (!current_.set()) {
        LogLine(LogTimestamp(), name("thread_func() i have data, but kktserv uri "
                                     "don't set! ignore servpack..."));
        post_answer({});
        return;
    }
    LogLine(LogTimestamp(), name("thread_func() SEND DATA TO ip="), current_.address, " port=", current_.port);
    // A connection the server let go (or that failed before) is opened anew
    // for this packet rather than failing every packet until the endpoint
    // changes.
    if (conn_.broken()) {
        LogLine(LogTimestamp(), name("thread_func() connection lost, reconnect"));
        close_socket();
        open_socket(current_);
    }
    ByteChunk answer;
    if (!send_to_kktserv(packet, answer, exchange_timeout())) {
        close_socket();  // the next packet reopens it
        // Drops whatever the failed exchange left behind, so the register gets an empty answer and
        // not part of one.
        answer.reset();
    }
    post_answer(std::move(answer));
}

}  // namespace lumo::trexch
