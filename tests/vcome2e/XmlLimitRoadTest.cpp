// The XML limits through the real tilvard: receipt packages just within the
// nesting and element limits are registered as usual; one level or one
// element more answers 612 without a receipt, and a package tens of
// thousands of levels deep (once enough to overflow the reader's stack)
// leaves the service serving. So do the texts that a reader with a stricter
// grammar than the tree's once let through: element names of digits, and a
// "<!...>" whose quote is no quote.
#include "tests/vcome2e/ServiceClient.h"

#include "common/Base64.h"

namespace {

using namespace vcome2e;

constexpr const char* kHead =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<CheckPackage><Parameters CashierName="Иванов И.И." PaymentType="1" TaxVariant="0"/>)"
    R"(<Positions><FiscalString Name="Хлеб" Quantity="1" PriceWithDiscount="45.00" SumWithDiscount="45.00")"
    R"( Tax="none" SignMethodCalculation="4" SignCalculationObject="1"/></Positions>)"
    R"(<Payments Cash="45.00"/>)";
constexpr const char* kTail = "</CheckPackage>";
// CheckPackage, Parameters, Positions, FiscalString and Payments.
constexpr std::size_t kHeadElements = 5;

// The receipt with `levels` elements nested below its root.
std::string deepPackage(std::size_t levels)
{
    std::string xml = kHead;
    for (std::size_t i = 0; i < levels; ++i)
        xml += "<Extra>";
    for (std::size_t i = 0; i < levels; ++i)
        xml += "</Extra>";
    return xml + kTail;
}

// The receipt with `total` elements in all.
std::string widePackage(std::size_t total)
{
    std::string xml = kHead;
    for (std::size_t i = kHeadElements; i < total; ++i)
        xml += "<Extra/>";
    return xml + kTail;
}

struct LimitRow {
    const char* name;
    std::string package;
    bool registered;
};

class XmlLimitRoad : public ServiceRoad {
protected:
    XmlLimitRoad() : ServiceRoad(kFr2) {}

    json::Value processCheck(const std::string& package)
    {
        return command("C1_ProcessCheck", R"("Electronically":false,"CheckPackage":")" + encode64(package) + "\"");
    }
};

TEST_F(XmlLimitRoad, PackagesWithinTheLimitsRegisterAndOthersAnswer612)
{
    const json::Value opened = call(openSessionRequest());
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
    sessionKey = textOf(opened, "sessionKey");
    const json::Value shift = command(
        "C1_OpenShift", R"("InputParameters":")" +
                            encode64(R"(<InputParameters><Parameters CashierName="Иванов И.И."/></InputParameters>)") +
                            "\"");
    ASSERT_EQ(intOf(shift, "result"), 0) << textOf(shift, "description");

    // The root is the first level: 63 levels below it make 64.
    const LimitRow rows[] = {
        {"64 levels", deepPackage(63), true},
        {"65 levels", deepPackage(64), false},
        {"30,000 levels", deepPackage(30000), false},
        {"100,000 elements", widePackage(100000), true},
        {"100,001 elements", widePackage(100001), false},
        {"after the refusals", deepPackage(0), true},
    };
    for (const LimitRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint32_t before = reg.fiscal->state().documentNumber;
        const json::Value answer = processCheck(row.package);
        if (row.registered) {
            EXPECT_EQ(intOf(answer, "result"), 0) << textOf(answer, "description");
            EXPECT_EQ(reg.fiscal->state().documentNumber, before + 1);
        } else {
            EXPECT_EQ(intOf(answer, "result"), 612);
            EXPECT_EQ(textOf(answer, "description"), "Неверный формат поля в пакете");
            EXPECT_EQ(reg.fiscal->state().documentNumber, before);
        }
    }
    // TearDown: the service still stops cleanly.
}

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST_F(XmlLimitRoad, DeepTextsOfTheReadersOwnGrammarAnswer612AndTheServiceServesOn)
{
    const json::Value opened = call(openSessionRequest());
    ASSERT_EQ(intOf(opened, "result"), 0) << textOf(opened, "description") << "\n" << service.output();
    sessionKey = textOf(opened, "sessionKey");

    struct DeepRow {
        const char* command;
        const char* member;
        std::string xml;
    };
    const DeepRow rows[] = {
        {"C1_PrintTextDocument", "DocumentPackage", "<Document><Positions>" + repeated("<1>", 300000)},
        {"C1_OpenShift", "InputParameters", "<InputParameters><!x \"><a>" + repeated("<a>", 300000)},
    };
    for (const DeepRow& row : rows) {
        SCOPED_TRACE(row.command);
        const std::size_t before = reg.commands().size();
        const json::Value answer =
            command(row.command, "\"" + std::string(row.member) + "\":\"" + encode64(row.xml) + "\"");
        EXPECT_EQ(intOf(answer, "result"), 612) << textOf(answer, "description");
        EXPECT_EQ(textOf(answer, "description"), "Неверный формат поля в пакете");
        const std::vector<std::uint16_t> sent = reg.commands();
        for (std::size_t i = before; i < sent.size(); ++i) {
            EXPECT_NE(sent[i], kShiftOpen) << "no shift opened";
            EXPECT_NE(sent[i], kTicketOpen) << "no document opened";
        }
    }

    // Still serving: the shift opens and a receipt registers.
    const json::Value shift = command(
        "C1_OpenShift", R"("InputParameters":")" +
                            encode64(R"(<InputParameters><Parameters CashierName="Иванов И.И."/></InputParameters>)") +
                            "\"");
    ASSERT_EQ(intOf(shift, "result"), 0) << textOf(shift, "description");
    const std::uint32_t before = reg.fiscal->state().documentNumber;
    const json::Value receipt = processCheck(deepPackage(0));
    EXPECT_EQ(intOf(receipt, "result"), 0) << textOf(receipt, "description");
    EXPECT_EQ(reg.fiscal->state().documentNumber, before + 1);
}

} // namespace
