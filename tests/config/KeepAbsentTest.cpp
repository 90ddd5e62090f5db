// keepAbsentDefaults: a field the register does not hold, given back by the
// settings JSON with the value that stands for absence, stays absent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/KeepAbsent.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"

namespace {

using lumo::trexch::keepAbsentDefaults;

struct KeepRow {
    std::string name;
    std::function<void(PrCfgConfirmSale_T&)> read;     // what the register holds beyond the required fields
    std::function<void(PrCfgConfirmSale_T&)> written;  // what the JSON gave back
    bool portPresent;                                  // OfflinePort afterwards
};

TEST(KeepAbsent, FieldsTheRegisterLacksStayAbsentUnlessChanged)
{
    // The JSON writes an absent OfflinePort as 5995.
    PrCfgConfirmSale_T absent;
    absent.set_offlineport(5995);
    const std::vector<KeepRow> rows = {
        {"absent, given back as absent", [](auto&) {}, [](auto& w) { w.set_offlineport(5995); }, false},
        {"absent, edited", [](auto&) {}, [](auto& w) { w.set_offlineport(5996); }, true},
        {"held with that value", [](auto& r) { r.set_offlineport(5995); },
         [](auto& w) { w.set_offlineport(5995); }, true},
        {"absent, not given back", [](auto&) {}, [](auto&) {}, false},
    };
    for (const KeepRow& row : rows) {
        SCOPED_TRACE(row.name);
        PrCfgConfirmSale_T read;
        read.set_mode(1);
        row.read(read);
        PrCfgConfirmSale_T written;
        written.set_mode(1);
        row.written(written);
        keepAbsentDefaults(read, absent, written);
        EXPECT_EQ(written.has_offlineport(), row.portPresent);
        EXPECT_TRUE(written.has_mode());  // required fields are never touched
    }
}

TEST(KeepAbsent, ListItemsPairByPosition)
{
    PrCfgUsers_T read;
    read.add_users()->set_num(1);
    PrCfgUsers_T written = read;
    written.mutable_users(0)->set_maxprice(0);
    written.add_users()->set_maxprice(0);
    keepAbsentDefaults(read, read, written);
    EXPECT_FALSE(written.users(0).has_maxprice());
    EXPECT_TRUE(written.users(1).has_maxprice());  // a new item keeps what it was given
}

}  // namespace
