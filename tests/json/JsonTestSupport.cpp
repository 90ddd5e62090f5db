/*
 * Supplies the JSON tests with random documents, with the Python answers to compare against, and
 * with a dump that keeps number kinds apart. The generator draws from one engine passed by
 * reference through all its helpers, so the order of draws decides the document. The oracle runner
 * writes the documents to a temporary file, one per line, runs the script over it and decodes four
 * hex fields from each output line. Hex keeps spaces and line breaks inside the answers from being
 * taken for separators.
 */
#include "tests/json/JsonTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "common/json/Writer.h"

namespace jsontest {

namespace {

// Without the variable the path is relative, so the tests must then be started from the source
// root for the script to be found.
std::string sourceDir()
{
    const char* dir = std::getenv("TV_SOURCE_DIR");
    return dir ? dir : ".";
}

std::string hexEncode(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a signed char of 0x80 or more would be negative and
    // index before the digits. Byte 0xd0 gives "d0".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Random pieces of text: ASCII, characters JSON must escape, Cyrillic,
// and 2-, 3- and 4-byte UTF-8 sequences.
std::string randomText(std::mt19937& rng)
{
    // Each piece is complete UTF-8, so joining them cannot split a character. Line breaks are
    // allowed here because the writer escapes them, which keeps a document on one line.
    static const char* pieces[] = {
        "a", "Z", "0", " ", "\"", "\\", "/", "\n", "\r", "\t", "\b", "\f", "\x01", "\x1f",
        "\x7f", "Ж", "ё", "Привет", "мир", "€", "中", "\xF0\x9F\x98\x80", "\u2028", "é", "{}[],:",
        "true", "1.5e3"};
    // Counts pieces, not bytes; 0 gives the empty string.
    std::uniform_int_distribution<int> len(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string s;
    for (int i = len(rng); i > 0; --i)
        s += pieces[pick(rng)];
    return s;
}

double randomReal(std::mt19937& rng)
{
    std::uniform_int_distribution<int> how(0, 4);
    switch (how(rng)) {
    case 0: {
        // Any finite bit pattern: exercises the shortest-form writer broadly.
        std::uniform_int_distribution<std::uint64_t> bits;
        double d;
        // Infinities and NaN are drawn again, since they would be written as null and not read
        // back as reals.
        do {
            std::uint64_t b = bits(rng);
            std::memcpy(&d, &b, sizeof d);
        } while (!std::isfinite(d));
        return d;
    }
    case 1: return std::uniform_int_distribution<int>(-100000, 100000)(rng) / 100.0;
    // Whole numbers held as reals must keep their .0, or they would read back as integers.
    case 2: return static_cast<double>(std::uniform_int_distribution<int>(-1000, 1000)(rng));
    // Powers of two over the full range of a double, from the smallest subnormal at -1074 to the
    // largest exponent, 1023.
    case 3: return std::ldexp(1.0, std::uniform_int_distribution<int>(-1074, 1023)(rng));
    default: return std::uniform_real_distribution<double>(-1e20, 1e20)(rng);
    }
}

json::Value randomValue(std::mt19937& rng, int depth)
{
    // Containers are cases 7 and up, so at depth 0 only scalars can be drawn and the recursion
    // ends. Cases 8 and 9 both give an object, which makes objects twice as likely as arrays.
    std::uniform_int_distribution<int> kind(0, depth > 0 ? 9 : 6);
    switch (kind(rng)) {
    case 0: return json::Value();
    case 1: return json::Value(std::bernoulli_distribution()(rng));
    case 2: {
        static const std::int64_t edges[] = {0, 1, -1, INT64_MAX, INT64_MIN, 50009, -65536};
        if (std::bernoulli_distribution(0.3)(rng))
            return json::Value(edges[std::uniform_int_distribution<std::size_t>(0, 6)(rng)]);
        return json::Value(std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(rng));
    }
    case 3:
        // Starts just above INT64_MAX because a smaller UInt would read back as an Int, and values
        // of different kinds do not compare equal.
        return json::Value(std::uniform_int_distribution<std::uint64_t>(
            std::uint64_t(INT64_MAX) + 1, UINT64_MAX)(rng));
    case 4: return json::Value(randomReal(rng));
    case 5:
    case 6: return json::Value(randomText(rng));
    case 7: {
        json::Value arr = json::Value::array();
        for (int i = std::uniform_int_distribution<int>(0, 5)(rng); i > 0; --i)
            arr.push(randomValue(rng, depth - 1));
        return arr;
    }
    default: {
        // Few distinct names, so duplicates are common.
        static const char* names[] = {"a", "b", "имя", "", "cmd", "x\"y", "\t"};
        json::Value obj = json::Value::object();
        for (int i = std::uniform_int_distribution<int>(0, 6)(rng); i > 0; --i)
            obj.push(names[std::uniform_int_distribution<std::size_t>(0, 6)(rng)],
                     randomValue(rng, depth - 1));
        return obj;
    }
    }
}

} // namespace

std::string hexDecode(const std::string& hex)
{
    std::string out;
    // Takes digits in pairs, so "d096" gives two bytes; an odd digit at the end is ignored. A pair
    // that does not start with a hex digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<OracleAnswer> runOracle(const std::vector<std::string>& documents)
{
    char inputPath[] = "/tmp/tv_json_oracle_XXXXXX";
    // The X's are replaced in place, so the array must be writable and holds the real name from
    // here on.
    const int fd = mkstemp(inputPath);
    // EXPECT is used because ASSERT needs a function returning void; the explicit return does the
    // stopping.
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    close(fd);
    {
        // The inner block closes the stream, which flushes it, before the script opens the same
        // path.
        std::ofstream in(inputPath, std::ios::binary);
        for (const std::string& d : documents)
            in << d << '\n';
    }
    const std::string cmd =
        "python3 " + sourceDir() + "/tests/json/json_oracle.py < " + inputPath;
    std::vector<OracleAnswer> answers;
    // If the pipe cannot be opened, the result stays empty and the callers' size check reports it.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::string out;
        char buf[65536];
        std::size_t n;
        // Output is drained to the end before pclose, so the script is not cut off while it is
        // still writing.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << "the oracle failed";
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            OracleAnswer a;
            for (std::string& f : a) {
                std::string hex;
                // A missing field leaves an empty string, which shows up as a mismatch in the
                // comparison.
                fields >> hex;
                f = hexDecode(hex);
            }
            answers.push_back(std::move(a));
        }
    }
    std::remove(inputPath);
    return answers;
}

// Each kind has its own prefix, and strings and names are in hex so that brackets or commas inside
// them cannot be mistaken for structure. For example [1,2.5,"a"] becomes [i1,r2.5,s61].
std::string typedDump(const json::Value& v)
{
    switch (v.kind()) {
    case json::Kind::Null: return "n";
    case json::Kind::Bool: return v.getBool() ? "t" : "f";
    case json::Kind::Int: return "i" + std::to_string(v.getInt64());
    case json::Kind::UInt: return "u" + std::to_string(v.getUInt64());
    case json::Kind::Real: return "r" + json::writeCompact(v);
    case json::Kind::String: return "s" + hexEncode(v.getString());
    case json::Kind::Array: {
        std::string s = "[";
        // A length above 1 means something already follows the opening bracket, so a comma is due.
        for (const json::Value& e : v.getArray())
            s += (s.size() > 1 ? "," : "") + typedDump(e);
        return s + "]";
    }
    case json::Kind::Object: {
        std::string s = "{";
        for (const json::Member& m : v.getObject())
            s += (s.size() > 1 ? "," : "") + hexEncode(m.first) + ":" + typedDump(m.second);
        return s + "}";
    }
    }
    return {};
}

json::Value randomDocument(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    json::Value doc = json::Value::object();
    // The counter runs down, so three members are named k3, k2, k1. Names at this level do not
    // repeat; duplicates come from the nested objects.
    for (int i = std::uniform_int_distribution<int>(1, 6)(rng); i > 0; --i)
        doc.push("k" + std::to_string(i), randomValue(rng, 4));
    return doc;
}

} // namespace jsontest
