// Throughput of our reader + compact writer, reported as a ratio to
// boost::json::parse + boost::json::serialize on the same document.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "common/json/Reader.h"
#include "common/json/Writer.h"

namespace {

constexpr std::size_t kDocumentSize = 15 * 1000 * 1000;

// Something like the documents the service handles: receipts with positions,
// Cyrillic names, integers, prices with fractions, nested settings.
std::string makeDocument()
{
    // The fixed seed gives the same document on each run with the same standard library, so
    // results can be compared between runs.
    std::mt19937 rng(20261217);
    static const char* names[] = {"Молоко 3,2% 1 л", "Хлеб ржаной", "Сыр «Российский»",
                                  "Кофе молотый", "Sugar 1 kg", "Вода питьевая 0,5 л"};
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int> money(1, 999999);
    json::Value root = json::Value::object();
    json::Value& receipts = root.push("receipts", json::Value::array());
    std::size_t size = 0;
    int n = 0;
    while (true) {
        // A reference returned by push() is used only until the next push into the same parent.
        // Keep that order when adding members, since growth of the parent might move its elements.
        json::Value& r = receipts.push(json::Value::object());
        r.push("CheckNumber", n++);
        r.push("Cashier", "Иванов Иван Иванович");
        // Values run from 4000000001 to 4000999999, beyond a signed 32-bit integer, so the readers
        // also meet large whole numbers.
        r.push("FiscalSign", std::uint64_t(4000000000ULL + static_cast<unsigned>(money(rng))));
        json::Value& items = r.push("Positions", json::Value::array());
        // The count is drawn once, in the initialiser: one to six positions per receipt.
        for (int i = pick(rng) + 1; i > 0; --i) {
            json::Value& item = items.push(json::Value::object());
            item.push("Name", names[pick(rng)]);
            item.push("Quantity", money(rng) / 1000.0);
            item.push("Price", money(rng) / 100.0);
            item.push("Tax", json::Value::array()).push(pick(rng));
            item.push("Marked", pick(rng) == 0);
            item.push("Code", nullptr);
        }
        json::Value& pay = r.push("Payments", json::Value::object());
        pay.push("Cash", money(rng) / 100.0);
        pay.push("Electronic", 0);
        // Adds up the receipts one by one, with 1 for the comma between them. Writing the whole
        // root each time to learn its size would cost more with each receipt.
        size += json::writeCompact(r).size() + 1;
        if (size >= kDocumentSize)
            return json::writeCompact(root);
    }
}

// Built on the first call and then shared, so both benchmarks work on the same text.
const std::string& document()
{
    static const std::string doc = makeDocument();
    return doc;
}

void BM_TilvardReadWrite(benchmark::State& state)
{
    const std::string& doc = document();
    for (auto _ : state) {
        // Declared inside the loop, so releasing the tree is timed as well, just as for the Boost
        // value below.
        json::Value v;
        if (!json::read(doc, v))
            state.SkipWithError("read failed");
        std::string out = json::writeCompact(v);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_BoostParseSerialize(benchmark::State& state)
{
    const std::string& doc = document();
    for (auto _ : state) {
        boost::json::value v = boost::json::parse(doc);
        std::string out = boost::json::serialize(v);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_TilvardReadWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BoostParseSerialize)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the console output and remembers each benchmark's time per
// iteration, so that the ratio can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The accumulated time covers all iterations of a run, hence the division. Runs without
        // iterations are left out, which also avoids dividing by zero.
        for (const Run& r : runs)
            if (r.iterations > 0)
                seconds_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    // Run names carry suffixes such as "/min_time:2.000".
    double seconds(const std::string& name) const
    {
        // The first stored name that starts with the given one wins, so no benchmark's name should
        // be the beginning of another's. Zero means that no such run was recorded.
        for (const auto& [runName, s] : seconds_)
            if (runName.rfind(name, 0) == 0)
                return s;
        return 0.0;
    }

private:
    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // This first call to document() builds the text before any benchmark starts, which keeps the
    // generation out of the measured times.
    std::printf("document: %zu bytes\n", document().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.seconds("BM_TilvardReadWrite");
    const double boost = reporter.seconds("BM_BoostParseSerialize");
    // Either time is zero when a command-line filter left that benchmark out; no ratio is printed
    // then. Throughput is the inverse of time, so Boost's time goes on top: 120 ms against our 200
    // ms gives 0.60.
    if (ours > 0 && boost > 0)
        std::printf("throughput ratio tilvard/boost.json: %.2f (target >= 0.50)\n", boost / ours);
    benchmark::Shutdown();
    return 0;
}
