/*
 * Renders JSON text through Python's json module. pythonJson puts the text into a script as hex
 * digits, runPython saves that script to a temporary file, runs it through a pipe and collects its
 * standard output, and unhex turns the printed digits back into bytes.
 */
#include "tests/client/PyOracle.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace clienttest {

std::string hex(const std::string& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High half first, so 0x7b gives "7b"; reading the byte as unsigned keeps the index within
        // 0 to 15.
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

namespace {

std::string unhex(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

std::string runPython(const std::string& script)
{
    char path[] = "/tmp/tv_client_py_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    ::close(fd);
    {
        // The inner scope closes the stream, so the whole script is on disk before python3 opens
        // it.
        std::ofstream f(path, std::ios::binary);
        f << script;
    }
    FILE* pipe = ::popen((std::string("python3 ") + path).c_str(), "r");
    std::string out;
    if (pipe != nullptr) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        ::pclose(pipe);
    }
    ::unlink(path);
    return out;
}

std::string pythonJson(const std::string& json, JsonForm form)
{
    const std::string dump = form == JsonForm::Compact
                                 ? "json.dumps(v, ensure_ascii=False, separators=(',', ':'))"
                                 : "json.dumps(v, ensure_ascii=False, indent=4, separators=(',', ' : '))";
    const std::string script = "import json, sys\n"
                               "try:\n"
                               "    v = json.loads(bytes.fromhex('" + hex(json) + "').decode('utf-8'))\n"
                               "except Exception:\n"
                               "    sys.exit(0)\n"
                               "sys.stdout.write(" + dump + ".encode('utf-8').hex())\n";
    return unhex(runPython(script));
}

} // namespace clienttest
