/*
 * Carries whole transfers between typed pipes and one framed link. Outgoing data is cut into
 * frames that wait in a queue per pipe type: push_data writes the first, and each matching ACK
 * makes on_ack write the next. Incoming frames arrive through the framer's callback, are sorted by
 * id in incoming_pack_cb, collected block by block and given to the pipe once the CRC of the end
 * frame agrees. mutex_ guards the pipe registry and the transfer buffers of both directions,
 * framer_mutex_ the pointer to the link. Calls go in the order create, init, pipe_reg, transfers,
 * deinit.
 */
#include "link/VcomCore.h"

#include "common/Crc.h"
#include "common/Logger.h"
#include "link/VcomFrame.h"
#include "link/VcomPipe.h"

#include <span>
#include <thread>
#include <vector>

namespace lumo::trexch {

namespace {

using Span = std::span<const std::uint8_t>;

// The low byte comes first on the wire: bytes 2C 01 give 0x012C, which is 300, the id of
// VCOM_ID_CMD_READ. The caller must have checked that two bytes are there.
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void log_send_pack(const ByteChunk& frame)
{
    if (!Logger::Get().HasChannel(1))
        return;  // rendering costs more than the frame itself
    LogLine(LogTimestamp(), "VcomCore::prepare_helper() Send Pack:\n" + vcom_render_sub(frame.bytes(), frame.len));
}

// Decodes a fixed sub-header of a received frame, logging as the link does.
template <class Rec>
std::optional<Rec> parse_simple(Span sub)
{
    auto rec = vcom_decode<Rec>(sub);
    if (!rec) {
        LogLine(LogTimestamp(), "VcomExch::parse_simple() RETURN FALSE");
        return std::nullopt;
    }
    if (Logger::Get().HasChannel(1))
        LogLine(LogTimestamp(), "VcomExch::parse_simple() SECOND_HEADER\n" + vcom_render(*rec));
    return rec;
}

// Lists the ids that incoming_pack_cb goes on to handle. On a null result it drops the frame
// before reaching its own switch, so an id added there has to be added here too.
const char* id_line(std::uint16_t id)
{
    switch (id) {
    case VCOM_ID_NONE: return "VcomCore::incoming_pack_cb() << VCOM_ID_NONE";
    case VCOM_ID_STARTUP: return "VcomCore::incoming_pack_cb() << 100 VCOM_ID_STARTUP";
    case VCOM_ID_REQ_STATUS: return "VcomCore::incoming_pack_cb() << 200 VCOM_ID_REQ_STATUS";
    case VCOM_ID_STATUS: return "VcomCore::incoming_pack_cb() << 201 VCOM_ID_STATUS";
    case VCOM_ID_CMD_READ: return "VcomCore::incoming_pack_cb() << 300 VCOM_ID_CMD_READ";
    case VCOM_ID_CMD_SEND: return "VcomCore::incoming_pack_cb() << 301 VCOM_ID_CMD_SEND";
    case VCOM_ID_CMD_END: return "VcomCore::incoming_pack_cb() << 302 VCOM_ID_CMD_END";
    case VCOM_ID_ACK: return "VcomCore::incoming_pack_cb() << 303 VCOM_ID_ACK";
    case VCOM_ID_ACK_END: return "VcomCore::incoming_pack_cb() << 304 VCOM_ID_ACK_END";
    default: return nullptr;
    }
}

}  // namespace

// Builds the object without connecting it. init has to follow as a separate call, since
// shared_from_this works only once a shared_ptr owns the core.
std::shared_ptr<VcomCore> VcomCore::create(std::shared_ptr<PortRW_FIFO> framer, VcomTimeScale scale)
{
    LogLine(LogTimestamp(), "VcomCore::create()");
    return std::shared_ptr<VcomCore>(new VcomCore(std::move(framer), scale));
}

VcomCore::VcomCore(std::shared_ptr<PortRW_FIFO> framer, VcomTimeScale scale)
    : framer_(std::move(framer)), scale_(scale)
{
}

VcomCore::~VcomCore() { LogLine(LogTimestamp(), "VcomCore::~VcomCore()"); }

// Hands out a copy, so a write can finish on a framer that deinit is detaching at the same moment.
// push_data and on_ack call this with mutex_ held, which fixes the lock order: mutex_ first, then
// framer_mutex_. The reverse order elsewhere could deadlock.
std::shared_ptr<PortRW_FIFO> VcomCore::framer_ref()
{
    std::lock_guard<std::mutex> lock(framer_mutex_);
    return framer_;
}

void VcomCore::init()
{
    LogLine(LogTimestamp(), "VcomCore::init()");
    std::shared_ptr<VcomCore> self = shared_from_this();  // bad_weak_ptr when not shared-owned
    // The callback holds a strong reference, so core and framer keep each other alive from here
    // on. Dropping the last outside pointer does not destroy the core; deinit has to break the
    // ring.
    if (auto framer = framer_ref())
        framer->set_pack_cb([self](ByteChunk frame) { self->incoming_pack_cb(std::move(frame)); });
}

// The link goes last: pipe 10 is told to stop while frames can still be sent, then the pipes are
// released. A pipe 10 that does not leave in time is dropped from the registry anyway.
void VcomCore::deinit()
{
    LogLine(LogTimestamp(), "VcomCore::deinit()");
    stop_async();
    std::map<std::uint16_t, std::shared_ptr<VcomPipe>> released;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released.swap(pipes_);
    }
    released.clear();  // pipe destructors run without the core's mutex
    std::shared_ptr<PortRW_FIFO> framer;
    {
        std::lock_guard<std::mutex> lock(framer_mutex_);
        framer.swap(framer_);
    }
    if (framer) {
        framer->stop();
        framer->set_pack_cb({});  // the framer no longer keeps the core alive
    }
}

bool VcomCore::pipe_reg(const std::shared_ptr<VcomPipe>& pipe)
{
    LogLine(LogTimestamp(), "VcomCore::pipe_reg() Try reg pipe :", vcom_type_text(pipe->type()));
    {
        // One pipe per type: emplace leaves an existing entry untouched, so a second pipe of the
        // same type is refused and the first stays in place.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pipes_.emplace(pipe->type(), pipe).second) {
            LogLine(LogTimestamp(), "VcomCore::pipe_reg() RETURN FALSE already registered!");
            return false;
        }
    }
    LogLine(LogTimestamp(), "VcomCore::pipe_reg() SUCCESS, RETURN TRUE");
    return true;
}

void VcomCore::pipe_unreg(const std::shared_ptr<VcomPipe>& pipe)
{
    LogLine(LogTimestamp(), "VcomCore::pipe_unreg() unreg pipe :", vcom_type_text(pipe->type()));
    // Has to stay declared above the lock. Locals are destroyed in reverse order, so mutex_ is
    // free again before this reference, possibly the last one, runs the pipe's destructor.
    std::shared_ptr<VcomPipe> released;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pipes_.find(pipe->type());
    if (it != pipes_.end()) {
        released = std::move(it->second);
        pipes_.erase(it);
    }
}

void VcomCore::send_frame(const ByteChunk& frame)
{
    log_send_pack(frame);
    if (auto framer = framer_ref())
        framer->write(frame);
}

std::shared_ptr<VcomPipe> VcomCore::find_pipe(std::uint16_t type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pipes_.find(type);
    return it == pipes_.end() ? nullptr : it->second;
}

void VcomCore::clear_in_blocks(std::uint16_t type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pipes_in_data_.erase(type);
    pipes_in_size_.erase(type);
}

std::size_t VcomCore::in_blocks(std::uint16_t type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pipes_in_data_.find(type);
    return it == pipes_in_data_.end() ? 0 : it->second.size();
}

std::uint64_t VcomCore::in_bytes(std::uint16_t type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t total = 0;
    if (auto it = pipes_in_data_.find(type); it != pipes_in_data_.end())
        for (const auto& [pos, part] : it->second)
            total += part.len;
    return total;
}

// --- sending -----------------------------------------------------------------

void VcomCore::push_query(std::uint16_t type, std::uint16_t cmd)
{
    clear_in_blocks(type);  // a half-received transfer of this TYPE is dropped
    LogLine(LogTimestamp(), "VcomCore::push_query() Prepare VCOM_CmdRead to", vcom_type_text(type));
    VCOM_CmdRead rd;
    rd.result = cmd;
    send_frame(vcom_build_frame(type, rd));
}

void VcomCore::push_status(std::uint16_t type, std::uint8_t result)
{
    LogLine(LogTimestamp(), "VcomCore::push_status() Prepare VCOM_Status to", vcom_type_text(type));
    VCOM_Status st;
    st.result = result;
    send_frame(vcom_build_frame(type, st));
}

void VcomCore::push_req_status(std::uint16_t type)
{
    LogLine(LogTimestamp(), "VcomCore::push_req_status() Prepare VCOM_ReqStatus to", vcom_type_text(type));
    send_frame(vcom_build_frame(type, VCOM_ReqStatus{}));
}

void VcomCore::push_startup(std::uint16_t type, std::uint16_t Version, std::uint16_t VerApl, std::uint16_t Cypher,
                            std::uint16_t PktSize, std::uint32_t TimeOut)
{
    LogLine(LogTimestamp(), "VcomCore::push_startup() Prepare VCOM_Startup to", vcom_type_text(type));
    VCOM_Startup su;
    su.Version = Version;
    su.VerApl = VerApl;
    su.Cypher = Cypher;
    su.PktSize = PktSize;
    su.TimeOut = TimeOut;
    send_frame(vcom_build_frame(type, su));
}

// Queues all frames before writing the first. With a max_block_size_ of 1000, a payload of 2500
// bytes gives blocks at 0, 1000 and 2000, the last one 500 bytes long, plus the end frame: four
// frames in all.
void VcomCore::push_data(std::uint16_t type, std::uint16_t cmd, ByteChunk payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An unfinished transfer of this type is abandoned; on_ack then compares its late ACKs with
    // the new head frame.
    pipes_out_data_.erase(type);
    const std::uint32_t total = payload.is_null() ? 0 : payload.len;
    VCOM_CmdBlockEnd end;
    end.cmd = cmd;
    end.size = total;
    end.crc = Crc32(payload.bytes(), total);
    Queue queue;
    for (std::uint32_t pos = 0; pos < total;) {
        LogLine(LogTimestamp(), "VcomCore::push_data() Prepare VCOM_CmdBlock to", vcom_type_text(type));
        const std::uint32_t n = std::min(max_block_size_, total - pos);
        VCOM_CmdBlock blk;
        blk.cmd = cmd;
        blk.position = pos;
        blk.fragmentSize = n;
        ByteChunk frame = vcom_build_frame(type, blk, payload.bytes() + pos, n);
        // Logged when built, not when written: the log shows all frames of a transfer together,
        // while on_ack sends the later ones without logging them again.
        log_send_pack(frame);
        queue.emplace(pos, std::move(frame));
        pos += n;
    }
    ByteChunk endFrame = vcom_build_frame(type, end);
    log_send_pack(endFrame);
    // Frames leave from the front of the map, so kEndKey must sort after every block position, or
    // the end frame would overtake data.
    queue.emplace(kEndKey, std::move(endFrame));
    const auto frames = static_cast<std::uint32_t>(queue.size());
    Queue& installed = pipes_out_data_[type] = std::move(queue);
    pipes_out_data_count_[type] = frames;
    // An empty payload yields the end frame alone. That counts as an error: it is logged and
    // nothing is written.
    if (frames < 2) {
        LogLine(LogTimestamp(), "VcomCore::push_data() Unexpected error!");
        return;
    }
    // Written with mutex_ still held, so on_ack cannot touch the queue before the first frame has
    // been handed over.
    if (auto framer = framer_ref())
        framer->write(installed.begin()->second);
}

void VcomCore::push_status_all(std::uint8_t status)
{
    // The pipes are called on a copy, without mutex_. A pipe that unregisters itself from
    // push_status would otherwise deadlock on the mutex.
    std::map<std::uint16_t, std::shared_ptr<VcomPipe>> copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = pipes_;
    }
    for (auto& [type, pipe] : copy)
        if (type != 0)
            pipe->push_status(status);
}

// Reports the acknowledged share of an outgoing transfer. Without a pipe, a queue or a frame
// count, percent keeps the caller's value; that is also the case once ACK_END has removed the
// queue.
void VcomCore::async_progress(std::uint16_t type, std::uint8_t& percent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool run_flag = pipes_.count(type) != 0;
    LogLine(LogTimestamp(), "VcomCore::async_progress() run_flag =", run_flag ? "TRUE" : "FALSE");
    if (!run_flag)
        return;
    auto q = pipes_out_data_.find(type);
    if (q == pipes_out_data_.end())
        return;
    const std::uint32_t left = static_cast<std::uint32_t>(q->second.size());
    auto c = pipes_out_data_count_.find(type);
    LogLine(LogTimestamp(), "VcomCore::async_progress() pipes_out_data_count =", c != pipes_out_data_count_.end() ? 1 : 0);
    if (c == pipes_out_data_count_.end())
        return;
    const std::uint32_t fullsize = c->second;
    LogLine(LogTimestamp(), "VcomCore::async_progress() fullsize =", fullsize, "left =", left);
    // Of 4 frames with 3 left, 300 / 4 is 75 and percent becomes 25. The division rounds the
    // remaining share down, so 2 left of 3 gives 34. Before the first ACK both numbers are equal
    // and percent stays as it came.
    if (fullsize > left)
        percent = static_cast<std::uint8_t>(100 - (left * 100 / fullsize));
    if (percent > 100)
        percent = 100;
}

// Tells pipe 10 to stop and polls until it has left the registry, which someone else must bring
// about through pipe_unreg. True means that the pipe is gone or was not there to begin with, false
// that the scaled wait ran out.
bool VcomCore::stop_async()
{
    std::shared_ptr<VcomPipe> cfg = find_pipe(10);
    if (!cfg) {
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() Don't found CFG pipe");
        return true;
    }
    LogLine(LogTimestamp(), "VcomCore::stop_async() CFG pipe has been found");
    cfg->push_status(-4);
    const auto deadline = std::chrono::steady_clock::now() + scale_(VcomTimes::kStopAsyncWait);
    while (std::chrono::steady_clock::now() < deadline && find_pipe(10))
        std::this_thread::sleep_for(VcomTimes::kPollPeriod);
    return !find_pipe(10);
}

// --- receiving ---------------------------------------------------------------

void VcomCore::incoming_pack_cb(ByteChunk frame)
{
    LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() buffer size", frame.len);
    const std::uint8_t* p = frame.bytes();
    const std::size_t len = frame.is_null() ? 0 : frame.len;
    auto hdr = vcom_decode<VCOM_PktHeader>(Span(p, len));
    if (!hdr) {
        LogLine(LogTimestamp(), "VcomCore::parse_main_header() RETURN -1 : too small leng 1");
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() RETURN : ignore pack");
        return;
    }
    if (Logger::Get().HasChannel(1))
        LogLine(LogTimestamp(), "VcomCore::parse_main_header() HEADER\n" + vcom_render(*hdr));
    // Leaves out the header and whatever follows the sub-record. The comparison keeps the unsigned
    // subtraction from wrapping on a short frame, and the two bytes required next are the id that
    // get_u16 reads.
    const std::size_t subLen = len >= kVcomFrameOverhead ? len - kVcomFrameOverhead : 0;
    if (subLen < 2) {
        LogLine(LogTimestamp(), "VcomCore::parse_main_header() RETURN -1 : too small leng 2");
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() RETURN : ignore pack");
        return;
    }
    const Span sub(p + kVcomHeaderSize, subLen);
    const std::uint16_t id = get_u16(sub.data());
    LogLine(LogTimestamp(), "VcomCore::parse_main_header() RETURN", id, vcom_id_name(id));
    const auto type = static_cast<std::uint16_t>(hdr->LogicPipe);
    if (!vcom_type_known(type)) {
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() RETURN : ignore pack, unsupported pipe type");
        return;
    }
    std::shared_ptr<VcomPipe> pipe = find_pipe(type);
    if (pipe)
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() The required pipe has been found", vcom_type_text(type));
    else
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() Don't found required pipe");
    const char* line = id_line(id);
    if (!line)
        return;  // unknown id: logged by its number and name above
    LogLine(LogTimestamp(), line);

    switch (id) {
    case VCOM_ID_NONE:
        break;
    case VCOM_ID_STARTUP:
        if (auto su = parse_simple<VCOM_Startup>(sub)) {
            // A register that restarts abandons its half-sent transfer.
            clear_in_blocks(type);
            if (pipe)
                pipe->push_startup(su->Version, su->VerApl, su->Cypher, su->PktSize, su->TimeOut);
        }
        break;
    case VCOM_ID_REQ_STATUS: {
        VCOM_Status st;
        st.result = pipe ? 0 : VCOM_MSG_NO_REGISTER;
        send_frame(vcom_build_frame(type, st));
        break;
    }
    case VCOM_ID_STATUS:
        if (pipe)
            if (auto st = parse_simple<VCOM_Status>(sub))
                pipe->push_status(static_cast<int>(st->result));
        break;
    case VCOM_ID_CMD_READ:
        if (!pipe) {
            LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() Need pipe, break!");
            break;
        }
        if (auto rd = parse_simple<VCOM_CmdRead>(sub))
            on_read_request(*pipe, type, static_cast<std::uint16_t>(rd->result));
        break;
    case VCOM_ID_CMD_SEND:
        if (!pipe) {
            LogLine(LogTimestamp(),
                    "VcomCore::incoming_pack_cb() Need pipe, send VCOM_MSG_NO_REGISTER and break!");
            VCOM_Status st;
            st.result = VCOM_MSG_NO_REGISTER;
            send_frame(vcom_build_frame(type, st));
            break;
        }
        on_block(*pipe, type, sub.data(), sub.size());
        break;
    case VCOM_ID_CMD_END:
        if (!pipe) {
            LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() Need pipe, break!");
            break;
        }
        if (auto end = parse_simple<VCOM_CmdBlockEnd>(sub))
            on_end(*pipe, type, static_cast<std::uint16_t>(end->cmd), end->crc);
        break;
    case VCOM_ID_ACK:
        if (!pipe) {
            LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() Need pipe and more pack to send, break!");
            break;
        }
        if (auto ack = parse_simple<VCOM_AckBlock>(sub))
            on_ack(*pipe, type, static_cast<std::uint16_t>(ack->cmd), ack->position);
        break;
    case VCOM_ID_ACK_END:
        if (pipe) {
            pipe->push_status(0);
            std::lock_guard<std::mutex> lock(mutex_);
            pipes_out_data_.erase(type);
        }
        break;
    default:
        break;
    }
}

// Data that is ready starts a transfer under the code the register asked for. Otherwise it gets a
// status: NO_READY while the pipe reports work in progress, else 7. The pipe is asked without
// mutex_ held, because push_data takes it.
void VcomCore::on_read_request(VcomPipe& pipe, std::uint16_t type, std::uint16_t cmd)
{
    ByteChunk data;
    bool in_progress = false;
    if (pipe.get_action_result(data, static_cast<std::uint32_t>(VcomTimes::kReadRequestFetch.count()), in_progress)) {
        push_data(type, cmd, std::move(data));
        return;
    }
    VCOM_Status st;
    st.result = in_progress ? NO_READY : 7;
    send_frame(vcom_build_frame(type, st));
}

// Confirms a block, then files it by position. The ACK goes out before the limits are tested, so a
// block dropped for breaking one has been confirmed all the same, and the loss comes out in
// on_end.
void VcomCore::on_block(VcomPipe& pipe, std::uint16_t type, const std::uint8_t* sub, std::size_t subLen)
{
    auto blk = vcom_decode<VCOM_CmdBlock>(Span(sub, subLen));
    if (!blk) {
        LogLine(LogTimestamp(), "VcomCore::VcomCore::parse_in_data() RETURN false : too small leng 1");
        return;
    }
    if (Logger::Get().HasChannel(1))
        LogLine(LogTimestamp(), "VcomCore::parse_in_data() BLOCK\n" + vcom_render(*blk));
    const std::size_t header = vcom_wire_size<VCOM_CmdBlock>();
    // The length claimed by the frame is checked against the bytes present before they are copied.
    // The subtraction relies on the decode above refusing a sub shorter than the block header.
    if (blk->fragmentSize > subLen - header) {
        LogLine(LogTimestamp(), "VcomCore::VcomCore::parse_in_data() RETURN false : too small leng 2");
        return;
    }
    LogLine(LogTimestamp(), "VcomCore::VcomCore::parse_in_data() RETURN true");
    std::this_thread::sleep_for(scale_(VcomTimes::kBlockAckPause));
    VCOM_AckBlock ack;
    ack.cmd = blk->cmd;
    ack.position = blk->position;
    send_frame(vcom_build_frame(type, ack));
    pipe.push_progress(0);
    ByteChunk part = ByteChunk::copy_of(sub + header, blk->fragmentSize);
    std::lock_guard<std::mutex> lock(mutex_);
    auto& blocks = pipes_in_data_[type];
    auto& held = pipes_in_size_[type];
    if (blk->position == 0) {
        blocks.clear();  // a new transfer: stale blocks of an interrupted one must not join it
        held = 0;
    }
    // Tested before storing, so the count never passes kMaxTransfer. With a limit of 1000 and 900
    // bytes held, a block of 101 drops the whole transfer, not just itself.
    if (held + part.len > kMaxTransfer) {
        LogLine(LogTimestamp(), "VcomCore::parse_in_data() transfer longer than", kMaxTransfer, "bytes, dropped");
        blocks.clear();
        held = 0;
        return;
    }
    // The byte limit alone would not bound the number of empty blocks. A repeated position adds no
    // entry and so passes even when the map is full.
    if (blocks.size() >= kMaxTransferBlocks && !blocks.count(blk->position)) {
        LogLine(LogTimestamp(), "VcomCore::parse_in_data() transfer of more than", kMaxTransferBlocks,
                "blocks, dropped");
        blocks.clear();
        held = 0;
        return;
    }
    if (blocks.emplace(blk->position, std::move(part)).second)  // a repeated position keeps the first
        held += blk->fragmentSize;
}

// Joins the blocks in position order and delivers them. The confirmation is sent before the CRC
// check, so it says that the end frame came, not that the data was good; a transfer that fails the
// check is logged and dropped.
void VcomCore::on_end(VcomPipe& pipe, std::uint16_t type, std::uint16_t cmd, std::uint32_t crc)
{
    VCOM_AckBlockEnd ackEnd;
    ackEnd.cmd = cmd;
    send_frame(vcom_build_frame(type, ackEnd));
    std::map<std::uint32_t, ByteChunk> blocks;
    {
        // Taking the blocks out under the lock leaves the joining and the pipe call outside it. A
        // repeated end frame finds no blocks and delivers nothing a second time.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pipes_in_data_.find(type);
        if (it == pipes_in_data_.end())
            return;
        blocks.swap(it->second);
        pipes_in_data_.erase(it);
        pipes_in_size_.erase(type);
    }
    if (blocks.empty())
        return;
    std::uint64_t total = 0;
    for (const auto& [pos, part] : blocks)
        total += part.len;
    // on_block keeps the sum within kMaxTransfer, and the cast relies on that limit fitting in 32
    // bits.
    ByteChunk joined = ByteChunk::allocate(static_cast<std::uint32_t>(total));
    std::uint32_t at = 0;
    for (const auto& [pos, part] : blocks) {
        // An empty block may have no buffer, and memcpy must not get a null pointer even for zero
        // bytes.
        if (part.len != 0)
            std::memcpy(joined.bytes() + at, part.bytes(), part.len);
        at += part.len;
    }
    if (Crc32(joined.bytes(), joined.len) != crc) {
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() WRONG CRC !!!!!");
        return;
    }
    pipe.push_data(std::move(joined), cmd);
}

// The frame in flight stays at the head of the queue until its own ACK arrives, and only then does
// the next one go out. mutex_ is held throughout, so push_progress must not call back into a
// method that takes it.
void VcomCore::on_ack(VcomPipe& pipe, std::uint16_t type, std::uint16_t cmd, std::uint32_t position)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto q = pipes_out_data_.find(type);
    if (q == pipes_out_data_.end() || q->second.empty()) {
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() Need pipe and more pack to send, break!");
        return;
    }
    auto head = q->second.begin();
    // The head frame's own cmd sits at the same offset in CMD_SEND and CMD_END.
    const std::uint16_t headCmd = get_u16(head->second.bytes() + kVcomHeaderSize + 2);
    // The command has to agree in either case; the position is ignored for the end frame, whose
    // key is not an offset. With the block at 1000 in flight, a repeated ACK for 0 changes
    // nothing.
    const bool matches = headCmd == cmd && (head->first == kEndKey || head->first == position);
    if (!matches) {
        // A late or repeated ACK must not release a frame the register has not seen.
        LogLine(LogTimestamp(), "VcomCore::incoming_pack_cb() ACK does not match the frame in flight, cmd =", cmd,
                "position =", position);
        return;
    }
    if (auto framer = framer_ref())
        framer->reset_write_delay();
    q->second.erase(head);
    pipe.push_progress(static_cast<std::uint32_t>(q->second.size()));
    if (!q->second.empty()) {
        if (auto framer = framer_ref())
            framer->write(q->second.begin()->second);
    }
}

}  // namespace lumo::trexch
