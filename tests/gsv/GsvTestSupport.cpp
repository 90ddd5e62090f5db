/*
 * Runs the service's real command server and dispatcher against a register whose behaviour the
 * test scripts. A request string goes through Harness::call to the dispatcher, from there to a
 * command handler and on to FakeServiceLayer, and the answer text comes back the same way. Test,
 * holder and service layer share one Layer object: the test sets codes and outputs before a
 * command and reads the recorded calls after it. Harness::open has to come before
 * Harness::command, which sends the session key that open stored. When a family is passed in, no
 * fake holder is made and the script has no effect.
 */
#include "tests/gsv/GsvTestSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "common/json/Reader.h"
#include "common/json/Writer.h"
#include "devices/fr/Holder.h"
#include "devices/fr/ServiceLayer.h"
#include "tests/support/TempAppData.h"

namespace gsvtest {

namespace {

using lumo::trexch::Holder;
using lumo::trexch::ResetCheckResult;
using lumo::trexch::ServiceLayer;

class FakeServiceLayer final : public ServiceLayer {
public:
    explicit FakeServiceLayer(std::shared_ptr<Layer> layer) : l_(std::move(layer)) {}

    // Opening and closing a session bypass seen(), so they leave no entry in `calls` and succeed
    // even when `unsupported` is set.
    int OpenSession(ResetCheckResult& rec) override
    {
        rec.sessionId = "dev-session-7";
        return 0;
    }
    int CloseSession(const std::string&) override { return 0; }

    int ReadGoodsBaseJSONAsync() override
    {
        if (seen("ReadGoodsBaseJSONAsync"))
            return ServiceLayer::ReadGoodsBaseJSONAsync();
        return code("ReadGoodsBaseJSONAsync");
    }
    int GetGoodsBaseJSONAsync(json::Value& goods) override
    {
        if (seen("GetGoodsBaseJSONAsync"))
            return ServiceLayer::GetGoodsBaseJSONAsync(goods);
        return addMembers("GetGoodsBaseJSONAsync", goods);
    }
    int WriteGoodsBaseJSON(json::Value goods) override
    {
        // Kept before seen() decides who answers, so the argument can be checked even when the
        // base layer refuses the write.
        l_->written = goods;
        if (seen("WriteGoodsBaseJSON"))
            return ServiceLayer::WriteGoodsBaseJSON(goods);
        return code("WriteGoodsBaseJSON");
    }
    int ReadSalesJSONAsync() override
    {
        if (seen("ReadSalesJSONAsync"))
            return ServiceLayer::ReadSalesJSONAsync();
        return code("ReadSalesJSONAsync");
    }
    int GetSalesJSONAsync(json::Value& sales) override
    {
        if (seen("GetSalesJSONAsync"))
            return ServiceLayer::GetSalesJSONAsync(sales);
        return addMembers("GetSalesJSONAsync", sales);
    }
    int ClearSales(json::Value& answer) override
    {
        if (seen("ClearSales"))
            return ServiceLayer::ClearSales(answer);
        return addMembers("ClearSales", answer);
    }
    int BreakAsync() override
    {
        if (seen("BreakAsync"))
            return ServiceLayer::BreakAsync();
        return code("BreakAsync");
    }
    int AsyncProgress(int& run, std::uint8_t& progress, std::uint8_t& operation) override
    {
        if (seen("AsyncProgress"))
            return ServiceLayer::AsyncProgress(run, progress, operation);
        // The outputs are filled whatever code is returned, so a test can pair a refusal such as
        // -500 with a valid kind.
        run = l_->run;
        progress = l_->progress;
        operation = l_->kind;
        return code("AsyncProgress");
    }
    int ReadEcrVersions(std::string& baseVersion, std::string& text) override
    {
        if (seen("ReadEcrVersions"))
            return ServiceLayer::ReadEcrVersions(baseVersion, text);
        // Only one output is touched: the version on code 0, the text on any other code. The other
        // keeps what the caller had in it.
        const int c = code("ReadEcrVersions");
        if (c == 0)
            baseVersion = l_->baseVersion;
        else
            text = l_->versionText;
        return c;
    }
    int GetEcrVer(EcrVersionRecord& rec) override
    {
        if (seen("GetEcrVer"))
            return ServiceLayer::GetEcrVer(rec);
        // With `bareEcrVer` a failure leaves the record as the caller passed it, so the handler
        // can learn of it from the returned code alone.
        const int c = code("GetEcrVer");
        if (c == 0) {
            rec = l_->ecr;
        } else if (!l_->bareEcrVer) {
            rec.result = c;
            rec.description = l_->versionText;
        }
        return c;
    }

private:
    // Records the call; true when the base layer is to answer it.
    bool seen(const std::string& name)
    {
        // Recorded before `unsupported` is looked at, so a refused call still shows up in `calls`.
        l_->calls.push_back(name);
        return l_->unsupported;
    }

    int code(const std::string& name) const
    {
        // A lookup with find() adds no entry to the script; a slot that is not listed succeeds
        // with 0.
        const auto it = l_->codes.find(name);
        return it == l_->codes.end() ? 0 : it->second;
    }

    // The scripted members go into the object the slot was given.
    int addMembers(const std::string& name, json::Value& target)
    {
        // Members are added before the code is looked up, so a slot scripted to fail still leaves
        // them in the answer object.
        for (const auto& member : l_->adds)
            target.push(member.first, member.second);
        return code(name);
    }

    std::shared_ptr<Layer> l_;
};

class FakeHolder final : public Holder {
public:
    // `l_` copies the pointer instead of moving it, because the body still needs `layer` for the
    // service layer.
    FakeHolder(const std::string& port, std::shared_ptr<Layer> layer)
        : Holder(port, 115200, false, std::string(), std::string()), l_(layer)
    {
        model_ = "245K";
        serviceLayer_ = std::make_shared<FakeServiceLayer>(layer);
    }

    // Only the holder's pointer goes; the shared script stays alive, so the test can still read
    // `calls`.
    void dropServiceLayer() { serviceLayer_.reset(); }

    bool RefreshDeviceInfo() override { return true; }
    bool PortIsValid() override { return l_->portValid; }
    int CheckDevice() override { return 0; }

private:
    std::shared_ptr<Layer> l_;
};

class FakeFamily final : public tilvard::HolderFamily {
public:
    explicit FakeFamily(std::shared_ptr<Layer> layer) : l_(std::move(layer)) {}
    std::shared_ptr<Holder> makeSerial(const std::string& port, int, bool, const std::string&,
                                       const std::string&) const override
    {
        // Each call makes a new holder, but all of them follow the same script.
        return std::make_shared<FakeHolder>(port, l_);
    }

private:
    std::shared_ptr<Layer> l_;
};

// The service's folders (logs, sales) go to a fresh temporary folder.
void useTemporaryAppData()
{
    // Removed when the test program exits.
    static const tvtest::TempAppData folder("tv-gsv");
    (void)folder;
}

} // namespace

Harness::Harness() : Harness(nullptr) {}

Harness::Harness(std::shared_ptr<const tilvard::HolderFamily> family)
{
    // Done before the server is made, so the service finds the temporary folder in place. The
    // folder is a static, so later harnesses in the same program share it.
    useTemporaryAppData();
    auto factories = std::make_shared<tilvard::HolderFactories>();
    // `layer` is already set here, since default member initialisers run before the constructor
    // body.
    if (!family)
        family = std::make_shared<FakeFamily>(layer);
    factories->add(tilvard::HolderFactories::kFrModel, family);
    factories->add(tilvard::HolderFactories::kVcomModel, family);
    server = std::make_unique<tilvard::CommandServer>(factories, clock);
    tilvard::registerAllCommands(table);
    dispatcher = std::make_unique<tilvard::Dispatcher>(*server, table);
}

// Members are destroyed in reverse order of declaration, so the dispatcher goes before the table
// and server it was built from.
Harness::~Harness() = default;

std::string Harness::call(const std::string& request)
{
    std::string answer;
    dispatcher->parse_message(request, answer);
    return answer;
}

std::string Harness::open(const std::string& members)
{
    // The closing brace is left off so that extra members can follow; they are given without a
    // leading comma.
    std::string request = R"({"command":"OpenSession","sessionKey":null,"model":"245K","portName":"/dev/fake0")";
    if (!members.empty())
        request += "," + members;
    const json::Value a = parse(call(request + "}"));
    // An answer without a string key counts as a failed open, and the exception carries the whole
    // answer.
    const json::Value* key = a.findFirst("sessionKey", json::Kind::String);
    if (!key)
        throw std::runtime_error("OpenSession failed: " + compact(a));
    sessionKey = key->getString();
    layer->calls.clear();
    return sessionKey;
}

std::string Harness::command(const std::string& name, const std::string& members)
{
    // Name, key and members are pasted in unescaped. With key K, command("getProgress") sends
    // {"command":"getProgress","sessionKey":"K"}.
    std::string request = R"({"command":")" + name + R"(","sessionKey":")" + sessionKey + "\"";
    if (!members.empty())
        request += "," + members;
    request += "}";
    return call(request);
}

void Harness::dropServiceLayer()
{
    // The cast also gives null when the holder came from another family, so that case throws as
    // well.
    auto holder = std::dynamic_pointer_cast<FakeHolder>(server->holders().find("/dev/fake0"));
    if (!holder)
        throw std::runtime_error("no holder on /dev/fake0");
    holder->dropServiceLayer();
}

json::Value parse(const std::string& text)
{
    json::Value v;
    if (!json::read(text, v))
        throw std::runtime_error("not JSON: " + text);
    return v;
}

std::string compact(const json::Value& value)
{
    return json::writeCompact(value);
}

// Test names may hold only ASCII letters, digits and underscores, so everything else is dropped:
// "goods read running" becomes "goodsreadrunning". Different texts can end up equal, so callers
// add an index.
std::string caseLabel(const std::string& text)
{
    std::string label;
    for (const char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            label += c;
    return label.empty() ? "none" : label.substr(0, 60);
}

} // namespace gsvtest
