#pragma once
// Runs a short Python script as an independent oracle and hands back what it
// printed. Binary data crosses in hex so no quoting or encoding gets in the
// way.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace cftest {

inline std::string toHex(const std::string& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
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

// The script's standard output split into lines (without line ends).
inline std::vector<std::string> runPython(const std::string& script)
{
    char path[] = "/tmp/cf_oracle_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        f << script;
    }
    const std::string cmd = std::string("python3 ") + path;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
        unlink(path);
        throw std::runtime_error("popen failed");
    }
    std::string output;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, n);
    const int status = pclose(pipe);
    unlink(path);
    if (status != 0)
        throw std::runtime_error("python3 failed: " + output);
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A Python list literal of byte strings, one per buffer.
inline std::string pyBytesList(const std::vector<std::string>& buffers)
{
    std::string out = "[";
    for (const auto& b : buffers)
        out += "bytes.fromhex('" + toHex(b) + "'),";
    return out + "]";
}

}  // namespace cftest
