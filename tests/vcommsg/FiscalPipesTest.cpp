// The fr2 and fr3 command pipes: the answer list in memory, the RequestID
// counter, and whole round trips against the register emulator over TCP.

#include "link/VcomPipeFr3Trv.h"
#include "link/VcomPipeFrTrv.h"
#include "tests/vcommsg/MsgRig.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"
#include "velmkkm/protobuffer/ProtobufLog.h"

#include <algorithm>
#include <set>
#include <thread>

using namespace vcommsg;

namespace {

// The library's reports (an answer missing a required field) go to our log,
// as in the service.
const bool kProtobufLogRouted = (routeProtobufLog(), true);

// Waits that are meant to run out: shorter still.
constexpr VcomTimeScale kShortWaits{1, 100};

// Spelled as byte escapes so that what goes over the wire does not depend on the encoding this
// source is saved or compiled in.
const std::string kCashier = "\xC8\xE2\xE0\xED\xEE\xE2 \xC8.";  // "Иванов И." in CP1251
const std::string kGoods = "\xCC\xEE\xEB\xEE\xEA\xEE";         // "Молоко" in CP1251

// Serializes without protobuf's check for required fields, so a deliberately incomplete message
// can be turned into bytes too; AnswerMissingARequiredFieldDoesNotParse depends on that. The
// string dies on return, so the chunk must hold its own bytes.
template <class Msg>
ByteChunk encoded(const Msg& m)
{
    std::string s;
    m.SerializePartialToString(&s);
    return ByteChunk::copy_of(s.data(), static_cast<std::uint32_t>(s.size()));
}

// Builds an answer that parses: without Err it would be turned down. mutable_err creates the
// submessage even when the code is 0, so a success answer still carries it.
fr3::PrAnswCommon common_answer(std::uint32_t id, int code = 0)
{
    fr3::PrAnswCommon a;
    a.set_requestid(id);
    a.mutable_err()->set_code(code);
    return a;
}

// The link callbacks are empty, so nothing arrives by itself and push_data is the one source of
// answers. A Recv that finds no match waits out its whole time-out, hence the scale of 1/100.
std::shared_ptr<VcomPipeFr3TrvAnsw> memory_answer_pipe()
{
    return std::make_shared<VcomPipeFr3TrvAnsw>(VcomPipe::LinkCallbacks{}, kShortWaits);
}

}  // namespace

// --- the answer list, fed directly --------------------------------------------

TEST(VcommsgAnswerList, AnswerThatCameFirstIsFound)
{
    auto pipe = memory_answer_pipe();
    // 108 is the code RecvTicketReset looks under. The answer is there before anyone waits, so
    // Recv has to search what is already in the list and not just wait for a new arrival.
    pipe->push_data(encoded(common_answer(41)), 108);
    fr3::PrAnswCommon got;
    EXPECT_EQ(pipe->RecvTicketReset(41, got), 0);
    EXPECT_EQ(got.requestid(), 41u);
    EXPECT_EQ(pipe->pending(108), 0u);
}

TEST(VcommsgAnswerList, OtherRequestIdIsDroppedAndTheNextOneReturned)
{
    auto pipe = memory_answer_pipe();
    // The two answers differ in Err code as well as in id, 5 against 0, so returning the body of
    // the stale one would show. Recv meets id 7 first, discards it and goes on to id 8.
    pipe->push_data(encoded(common_answer(7, 5)), 108);   // late answer of an earlier round trip
    pipe->push_data(encoded(common_answer(8, 0)), 108);
    fr3::PrAnswCommon got;
    ASSERT_EQ(pipe->RecvTicketReset(8, got), 0);
    EXPECT_EQ(got.requestid(), 8u);
    EXPECT_EQ(got.err().code(), 0);
    // The stale one is gone for good: nothing is left for a later Recv.
    EXPECT_EQ(pipe->pending(108), 0u);
    // Id 7 did arrive, but the search for 8 threw it away, so this call finds an empty list and
    // gives up after its wait.
    EXPECT_EQ(pipe->RecvTicketReset(7, got), -1);
}

TEST(VcommsgAnswerList, AnswerUnderAnotherCodeIsLeftAlone)
{
    // An answer is found by its code as well as its RequestID. Id 9 lies under 120, so
    // RecvTicketReset, which looks under 108, must neither return nor drop it, and the Recv that
    // belongs to 120 still gets it.
    auto pipe = memory_answer_pipe();
    pipe->push_data(encoded(common_answer(9)), 120);
    fr3::PrAnswCommon got;
    EXPECT_EQ(pipe->RecvTicketReset(9, got), -1);
    EXPECT_EQ(pipe->pending(120), 1u);
    EXPECT_EQ(pipe->RecvAbortMarkingCodeChecking(9, got), 0);
}

TEST(VcommsgAnswerList, UnparsableAnswerGivesTheParseResult)
{
    auto pipe = memory_answer_pipe();
    // A leading 0x00 would be a tag with field number 0, which protobuf does not allow, so parsing
    // fails on the first byte.
    const std::uint8_t junk[] = {0x00, 0x01, 0x02};
    pipe->push_data(ByteChunk::copy_of(junk, sizeof junk), 108);
    fr3::PrAnswCommon got;
    // With nothing else arriving the wait runs out, and the failed parse is reported in place of a
    // plain time-out. The bad entry is consumed all the same, so the next Recv cannot meet it
    // again.
    EXPECT_EQ(pipe->RecvTicketReset(10, got), VcomPipe::kParseError);
    EXPECT_EQ(pipe->pending(108), 0u);
}

TEST(VcommsgAnswerList, AnswerMissingARequiredFieldDoesNotParse)
{
    auto pipe = memory_answer_pipe();
    fr3::PrAnswCommon partial;
    // A RequestID alone is well-formed on the wire; it is the parser's check for required fields
    // that turns it down. A matching id does not help: an incomplete answer counts as unparsable.
    partial.set_requestid(11);  // no Err
    pipe->push_data(encoded(partial), 108);
    fr3::PrAnswCommon got;
    EXPECT_EQ(pipe->RecvTicketReset(11, got), VcomPipe::kParseError);
}

TEST(VcommsgAnswerList, ValidAnswerAfterAnUnparsableOneSucceeds)
{
    auto pipe = memory_answer_pipe();
    // 0xFF has the continuation bit of a varint set with no byte after it, so the tag is cut
    // short.
    const std::uint8_t junk[] = {0xFF};
    pipe->push_data(ByteChunk::copy_of(junk, sizeof junk), 108);
    // The good answer comes about 30 ms after the bad one, while Recv is normally already waiting.
    // So a parse failure must not end the wait; it is the result only if nothing better turns up
    // before the time-out.
    std::thread late([&] {
        std::this_thread::sleep_for(milliseconds(30));
        pipe->push_data(encoded(common_answer(12)), 108);
    });
    fr3::PrAnswCommon got;
    // EXPECT and not ASSERT: a failed ASSERT would return before the join, and destroying a
    // joinable std::thread ends the process.
    EXPECT_EQ(pipe->RecvTicketReset(12, got), 0);
    late.join();
}

TEST(VcommsgRequestId, ThreadsNeverShareAValue)
{
    constexpr int kPerThread = 20000;
    // Each thread fills its own vector, so the counter is the only thing they compete for; the
    // vectors are read after both joins.
    std::vector<std::uint32_t> a, b;
    std::thread ta([&] {
        for (int i = 0; i < kPerThread; ++i)
            a.push_back(vcom_next_request_id());
    });
    std::thread tb([&] {
        for (int i = 0; i < kPerThread; ++i)
            b.push_back(vcom_next_request_id());
    });
    ta.join();
    tb.join();
    std::set<std::uint32_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    // A value handed out twice, in one thread or across both, would collapse in the set and leave
    // fewer than 40000 entries. Together with the sorted check it means that the first thread's
    // ids strictly rise, as long as the counter does not wrap during the run.
    EXPECT_EQ(all.size(), 2u * kPerThread);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_NE(*all.begin(), 0u);  // 0 is never handed out
}

// --- round trips against the emulator ------------------------------------------

namespace {

// One round trip: a new RequestID into the request, Send, then Recv with it.
template <class Send, class Recv, class Req, class Answ, class SetId>
std::uint32_t trip(Send send, Recv recv, Req& req, Answ& ans, SetId set_id)
{
    // The id is drawn before the request is sent and is then the filter for Recv, so an answer
    // left over from an earlier trip cannot be taken for this one.
    const std::uint32_t id = vcom_next_request_id();
    set_id(req, id);
    // These are EXPECTs because ASSERT cannot be used in a function that returns a value; after a
    // failed Send the Recv still runs and waits. Err must be 0, so a trip fits only requests the
    // register is meant to accept.
    EXPECT_EQ(send(req), 0);
    EXPECT_EQ(recv(id, ans), 0);
    EXPECT_EQ(ans.requestid(), id);
    EXPECT_EQ(ans.err().code(), 0);
    return id;
}

// Where the RequestID sits depends on the message: at the top level or inside QueryParams. As
// generic lambdas these serve the fr2 and fr3 types alike.
const auto kTop = [](auto& r, std::uint32_t id) { r.set_requestid(id); };
// mutable_queryparams returns the submessage that is already there, so the session id and cashier
// set before the trip are kept.
const auto kQuery = [](auto& r, std::uint32_t id) { r.mutable_queryparams()->set_requestid(id); };

// The message types cannot be deduced and are named by the caller; the pipe types follow from the
// arguments. The emulator accepts user 1 with this password, while RegisterRefusalComesBackInErr
// shows another one being refused. The returned session id goes into the requests that follow.
template <class NsSessionOpen, class NsAnswSessionOpen, class ReqPipe, class AnsPipe>
std::string open_session(ReqPipe& rp, AnsPipe& ap)
{
    NsSessionOpen so;
    so.set_usernum(1);
    so.set_userpasswd("30");
    NsAnswSessionOpen sa;
    trip([&](auto& r) { return rp.SendSessionOpen(r); }, [&](auto id, auto& a) { return ap.RecvSessionOpen(id, a); },
         so, sa, kTop);
    return sa.sessionid();
}

}  // namespace

// Runs a sale from session to closed ticket over fr2, then compares it with what the emulator
// recorded. In fr2 the numbers lie directly in the answer; the fr3 test reads them from a result
// submessage.
TEST(VcommsgFiscalEmu, Fr2TicketOpenOperationClose)
{
    MsgRig rig;
    auto rp = rig.pipe<VcomPipeFrTrv>();
    auto ap = rig.pipe<VcomPipeFrTrvAnsw>();
    const std::string sid = open_session<fr2::PrCmdSessionOpen, fr2::PrAnswSessionOpen>(*rp, *ap);
    ASSERT_FALSE(sid.empty());

    fr2::PrCmdShiftOpen shift;
    shift.mutable_queryparams()->set_sessionid(sid);
    shift.mutable_queryparams()->mutable_userparam()->set_cashiername(kCashier);
    fr2::PrAnswShiftOpen shifta;
    trip([&](auto& r) { return rp->SendShiftOpen(r); }, [&](auto id, auto& a) { return ap->RecvShiftOpen(id, a); },
         shift, shifta, kQuery);
    EXPECT_EQ(shifta.shiftnumber(), 1u);

    fr2::PrCmdTicketOpen open;
    open.mutable_queryparams()->set_sessionid(sid);
    open.mutable_queryparams()->mutable_userparam()->set_cashiername(kCashier);
    open.set_paymenttype(1);
    open.set_taxvariant(0);
    fr2::PrAnswTicketOpen opena;
    trip([&](auto& r) { return rp->SendTicketOpen(r); }, [&](auto id, auto& a) { return ap->RecvTicketOpen(id, a); },
         open, opena, kQuery);
    EXPECT_EQ(opena.checknumber(), 1u);

    // Running total the register must report after each line: 12000 after the first, 12000 + 3550
    // = 15550 after the second.
    std::uint64_t expected_sum = 0;
    for (std::uint64_t price : {12000u, 3550u}) {
        fr2::PrCmdTicketOper oper;
        oper.set_sessionid(sid);
        oper.set_name(kGoods);
        oper.set_price(price);
        oper.set_count(1000);
        oper.set_sumwithdiscount(price);
        oper.set_taxnum(1);
        fr2::PrAnswTicketOper opera;
        trip([&](auto& r) { return rp->SendTicketOper(r); },
             [&](auto id, auto& a) { return ap->RecvTicketOper(id, a); }, oper, opera, kTop);
        expected_sum += price;
        EXPECT_EQ(opera.checksum(), expected_sum);
    }

    fr2::PrCmdTicketClose close;
    close.set_sessionid(sid);
    // 20000 in cash against 15550 leaves 4450 in change. The cash balance checked at the end is
    // 15550, so the change must have been taken off again.
    close.mutable_payments()->set_cash(20000);
    fr2::PrAnswTicketClose closea;
    trip([&](auto& r) { return rp->SendTicketClose(r); }, [&](auto id, auto& a) { return ap->RecvTicketClose(id, a); },
         close, closea, kTop);
    EXPECT_EQ(closea.checknumber(), 1u);
    EXPECT_GT(closea.fiscaldocnum(), 0u);

    // The register saw every request whole, with the RequestIDs we sent.
    const auto seen = rig.fiscal->requests();
    std::vector<std::uint16_t> cmds;
    for (const auto& r : seen) {
        cmds.push_back(r.cmd);
        EXPECT_TRUE(r.parsed) << r.cmd;
        EXPECT_EQ(r.generation, vcomemu::Generation::Fr2);
    }
    // The order is compared exactly: session open 101, shift open 103, ticket open 105, one 106
    // per sold line, close 107. A request sent twice or lost would show here.
    EXPECT_EQ(cmds, (std::vector<std::uint16_t>{101, 103, 105, 106, 106, 107}));
    EXPECT_FALSE(rig.fiscal->state().ticketOpen);
    EXPECT_EQ(rig.fiscal->state().cashBalance, expected_sum);
}

TEST(VcommsgFiscalEmu, Fr3TicketOpenOperationClose)
{
    MsgRig rig;
    auto rp = rig.pipe<VcomPipeFr3Trv>();
    auto ap = rig.pipe<VcomPipeFr3TrvAnsw>();
    const std::string sid = open_session<fr3::PrCmdSessionOpen, fr3::PrAnswSessionOpen>(*rp, *ap);

    fr3::PrCmdShiftOpen shift;
    shift.mutable_queryparams()->set_sessionid(sid);
    shift.mutable_queryparams()->mutable_userparam()->set_cashiername(kCashier);
    fr3::PrAnswShiftOpen shifta;
    trip([&](auto& r) { return rp->SendShiftOpen(r); }, [&](auto id, auto& a) { return ap->RecvShiftOpen(id, a); },
         shift, shifta, kQuery);
    // Getters of an absent submessage return default values, so without this check a missing
    // result would look like shift number 0.
    ASSERT_TRUE(shifta.has_shiftopenresult());
    EXPECT_EQ(shifta.shiftopenresult().shiftnumber(), 1u);

    fr3::PrCmdTicketOpen open;
    open.mutable_queryparams()->set_sessionid(sid);
    open.mutable_queryparams()->mutable_userparam()->set_cashiername(kCashier);
    open.set_paymenttype(1);
    open.set_taxvariant(0);
    fr3::PrAnswTicketOpen opena;
    trip([&](auto& r) { return rp->SendTicketOpen(r); }, [&](auto id, auto& a) { return ap->RecvTicketOpen(id, a); },
         open, opena, kQuery);
    ASSERT_TRUE(opena.has_ticketopenresult());
    EXPECT_EQ(opena.ticketopenresult().checknumber(), 1u);

    fr3::PrCmdTicketOper oper;
    oper.set_sessionid(sid);
    oper.set_name(kGoods);
    // 9990 x 2000 / 1000 = 19980: with a count of 1000 the fr2 lines cost exactly their price, so
    // 2000 costs it twice.
    oper.set_price(9990);
    oper.set_count(2000);
    oper.set_sumwithdiscount(19980);
    oper.set_taxnum(1);
    fr3::PrAnswTicketOper opera;
    trip([&](auto& r) { return rp->SendTicketOper(r); }, [&](auto id, auto& a) { return ap->RecvTicketOper(id, a); },
         oper, opera, kTop);
    EXPECT_EQ(opera.checksum(), 19980u);

    fr3::PrCmdTicketClose close;
    close.set_sessionid(sid);
    close.mutable_payments()->set_cash(20000);
    fr3::PrAnswTicketClose closea;
    trip([&](auto& r) { return rp->SendTicketClose(r); }, [&](auto id, auto& a) { return ap->RecvTicketClose(id, a); },
         close, closea, kTop);
    ASSERT_TRUE(closea.has_ticketcloseresult());
    EXPECT_EQ(closea.ticketcloseresult().checknumber(), 1u);
    // 20000 paid less 19980 due.
    EXPECT_EQ(closea.ticketcloseresult().changesum(), 20u);

    std::vector<std::uint16_t> cmds;
    for (const auto& r : rig.fiscal->requests())
        cmds.push_back(r.cmd);
    EXPECT_EQ(cmds, (std::vector<std::uint16_t>{101, 103, 105, 106, 107}));
}

TEST(VcommsgFiscalEmu, RegisterRefusalComesBackInErr)
{
    MsgRig rig;
    auto rp = rig.pipe<VcomPipeFr3Trv>();
    auto ap = rig.pipe<VcomPipeFr3TrvAnsw>();
    fr3::PrCmdSessionOpen so;
    // Done by hand and not with trip, which expects an Err code of 0.
    const auto id = vcom_next_request_id();
    so.set_requestid(id);
    so.set_usernum(1);
    so.set_userpasswd("wrong");
    ASSERT_EQ(rp->SendSessionOpen(so), 0);
    fr3::PrAnswSessionOpen sa;
    ASSERT_EQ(ap->RecvSessionOpen(id, sa), 0);  // Recv matches; the caller judges Err
    EXPECT_EQ(sa.err().code(), vcomemu::fiscalerr::kBadPassword);
}

TEST(VcommsgFiscalEmu, AnswerWithAnotherRequestIdFirstIsSkipped)
{
    MsgRig rig;
    auto rp = rig.pipe<VcomPipeFr3Trv>();
    auto ap = rig.pipe<VcomPipeFr3TrvAnsw>();
    const std::string sid = open_session<fr3::PrCmdSessionOpen, fr3::PrAnswSessionOpen>(*rp, *ap);
    // Armed after the session is open, so that the stray answer goes ahead of the status answer
    // and not of the session's.
    rig.fiscal->strayAnswerFirst(999999);
    fr3::PrCmdCommonSession st;
    st.set_sessionid(sid);
    fr3::PrAnswGetStatusKKT sta;
    trip([&](auto& r) { return rp->SendGetStatusKKT(r); },
         [&](auto id, auto& a) { return ap->RecvGetStatusKKT(id, a); }, st, sta, kTop);
    // 110 is the answer code of this request. Zero left means that both the stray answer and the
    // real one were taken from the list.
    EXPECT_EQ(ap->pending(110), 0u);
    EXPECT_FALSE(sta.checkisopen());
}

TEST(VcommsgFiscalEmu, UnparsableAnswerFirstThenTheRealOne)
{
    MsgRig rig;
    auto rp = rig.pipe<VcomPipeFrTrv>();
    auto ap = rig.pipe<VcomPipeFrTrvAnsw>();
    const std::string sid = open_session<fr2::PrCmdSessionOpen, fr2::PrAnswSessionOpen>(*rp, *ap);
    // trip still expects 0 from Recv although the bad answer comes first: over TCP, too, a failed
    // parse must not end the wait.
    rig.fiscal->garbageAnswerFirst();
    fr2::PrCmdCommonSession ll;
    ll.set_sessionid(sid);
    fr2::PrAnswGetLineLength lla;
    trip([&](auto& r) { return rp->SendGetLineLength(r); },
         [&](auto id, auto& a) { return ap->RecvGetLineLength(id, a); }, ll, lla, kTop);
    EXPECT_EQ(lla.linelength(), 48u);
}

TEST(VcommsgFiscalEmu, OnlyAnUnparsableAnswerGivesTheParseResult)
{
    // The wait for the reset answer has to run out in full, so the scale is a fortieth and not the
    // rig's usual tenth. It also applies to the session opening, which still needs a real round
    // trip within the shortened times.
    MsgRig rig(VcomTimeScale{1, 40});
    auto rp = rig.pipe<VcomPipeFrTrv>();
    auto ap = rig.pipe<VcomPipeFrTrvAnsw>();
    const std::string sid = open_session<fr2::PrCmdSessionOpen, fr2::PrAnswSessionOpen>(*rp, *ap);
    rig.fiscal->garbageAnswerOnly();
    fr2::PrCmdCommonSession reset;
    const auto id = vcom_next_request_id();
    reset.set_requestid(id);
    reset.set_sessionid(sid);
    ASSERT_EQ(rp->SendTicketReset(reset), 0);
    fr2::PrAnswCommon got;
    EXPECT_EQ(ap->RecvTicketReset(id, got), VcomPipe::kParseError);
}

TEST(VcommsgFiscalEmu, NoAnswerTimesOut)
{
    MsgRig rig(VcomTimeScale{1, 40});
    auto rp = rig.pipe<VcomPipeFrTrv>();
    auto ap = rig.pipe<VcomPipeFrTrvAnsw>();
    rig.fiscal->silentNext();
    fr2::PrCmdSessionOpen so;
    const auto id = vcom_next_request_id();
    so.set_requestid(id);
    so.set_usernum(1);
    so.set_userpasswd("30");
    // Send succeeds although no answer will come: its 0 says nothing about the reply. With no
    // answer received at all the result of Recv is kTimeout, not kParseError.
    ASSERT_EQ(rp->SendSessionOpen(so), 0);
    fr2::PrAnswSessionOpen sa;
    EXPECT_EQ(ap->RecvSessionOpen(id, sa), VcomPipe::kTimeout);
}

TEST(VcommsgFiscalEmu, SendFailureIsReturnedAsIs)
{
    MsgRig rig;
    // With the handler gone, Send has to pass the link's refusal to the caller unchanged. No
    // answer pipe is created, since nothing can come back.
    rig.emu.removeHandler(vcomemu::pipe::kFr3Cmd);  // the register has no fr3 pipe
    auto rp = rig.pipe<VcomPipeFr3Trv>();
    fr3::PrCmdSessionOpen so;
    so.set_requestid(vcom_next_request_id());
    so.set_usernum(1);
    so.set_userpasswd("30");
    EXPECT_EQ(rp->SendSessionOpen(so), 1);  // VCOM_MSG_NO_REGISTER
}

TEST(VcommsgFiscalEmu, TwoHoldersNeverShareARequestId)
{
    // Each rig has its own emulator, link and pipes, so unique ids across the two can only come
    // from a counter that the whole process shares.
    MsgRig first, second;
    constexpr int kTrips = 15;
    const auto run = [&](MsgRig& rig) {
        auto rp = rig.pipe<VcomPipeFr3Trv>();
        auto ap = rig.pipe<VcomPipeFr3TrvAnsw>();
        const std::string sid = open_session<fr3::PrCmdSessionOpen, fr3::PrAnswSessionOpen>(*rp, *ap);
        for (int i = 0; i < kTrips; ++i) {
            fr3::PrCmdCommonSession st;
            st.set_sessionid(sid);
            fr3::PrAnswGetStatusKKT sta;
            trip([&](auto& r) { return rp->SendGetStatusKKT(r); },
                 [&](auto id, auto& a) { return ap->RecvGetStatusKKT(id, a); }, st, sta, kTop);
        }
    };
    std::thread t1([&] { run(first); });
    std::thread t2([&] { run(second); });
    t1.join();
    t2.join();
    std::set<std::uint32_t> ids;
    std::size_t total = 0;
    for (MsgRig* rig : {&first, &second})
        for (const auto& r : rig->fiscal->requests()) {
            ASSERT_TRUE(r.requestId.has_value());
            ids.insert(*r.requestId);
            ++total;
        }
    // One session open and 15 status requests make 16 per rig and 32 in total, with as many
    // different ids.
    EXPECT_EQ(total, 2u * (kTrips + 1));
    EXPECT_EQ(ids.size(), total);
}
