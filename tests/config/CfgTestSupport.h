#pragma once
// Helpers of the configuration tests: messages from protobuf text format,
// JSON from text, and a Python oracle that runs a script beside the
// store-image builder of this folder.

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/json/Reader.h"
#include "common/json/Value.h"
#include "common/json/Writer.h"
#include "config/ByteImage.h"

namespace cfgtest {

// A message from text format; required fields may be missing.
template <class T>
T pb(const std::string& text)
{
    T msg;
    google::protobuf::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    EXPECT_TRUE(parser.ParseFromString(text, &msg)) << text;
    return msg;
}

inline std::string pbText(const google::protobuf::Message& msg)
{
    std::string out;
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    printer.PrintToString(msg, &out);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

inline json::Object jobj(const std::string& text)
{
    json::Value v;
    EXPECT_TRUE(json::read(text, v)) << text;
    return v.getObject();
}

inline std::string jtext(const json::Object& obj)
{
    return json::writeCompact(json::Value(obj));
}

inline std::string toHex(const std::string& bytes)
{
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

inline std::string fromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string imageBytes(const lumo::trexch::ByteImage& image)
{
    if (!image.data)
        return {};
    return std::string(reinterpret_cast<const char*>(image.bytes()), image.len);
}

inline lumo::trexch::ByteImage imageOf(const std::string& bytes)
{
    return lumo::trexch::ByteImage::copy_of(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Runs a command and returns its standard output; fails the test on a
// non-zero exit.
inline std::string runCommand(const std::string& cmd)
{
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "popen " << cmd;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << cmd << "\n" << out;
    return out;
}

inline std::string writeTemp(const std::string& bytes)
{
    char path[] = "/tmp/tv_cfg_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Runs a Python script that has store_oracle's functions at hand; returns
// what it printed, trailing line end removed.
inline std::string python(const std::string& body)
{
    const std::string script = "import sys, struct, json\nsys.path.insert(0, '" TV_SOURCE_DIR
                               "/tests/config')\nfrom store_oracle import *\n" +
                               body;
    const std::string path = writeTemp(script);
    std::string out = runCommand("python3 " + path);
    unlink(path.c_str());
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The bytes a Python expression yields (the script prints their hex).
inline std::string pyBytes(const std::string& expr)
{
    return fromHex(python("print((" + expr + ").hex())"));
}

}  // namespace cfgtest
