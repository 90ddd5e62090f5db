/*
 * Sends HTTP requests from tests in two ways and turns both replies into an HttpReply. rawRequest
 * writes the request text itself over a RawConnection to the loopback address, and curl runs the
 * command-line tool; parseReply then splits the raw text into status, headers and body. A failed
 * connection or an unreadable reply gives a default HttpReply instead of an exception.
 * RawConnection can also be used alone, for tests that need partial requests, half-closed
 * connections or resets.
 */
#include "tests/http/HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace tvhttp {

namespace {

std::string lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s)
{
    // A text of blanks only has no first character to keep and gives an empty string.
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// parseReply stores names in lower case, so the argument must be lower case as well. A missing
// header and an empty one both give ""; hasHeader tells them apart.
std::string HttpReply::header(const std::string& lowerName) const
{
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

bool HttpReply::hasHeader(const std::string& lowerName) const
{
    return headers.count(lowerName) != 0;
}

HttpReply parseReply(const std::string& raw)
{
    HttpReply reply;
    std::string rest = raw;
    // curl --include shows an interim "100 Continue" before the real answer.
    while (rest.rfind("HTTP/1.1 100", 0) == 0) {
        const auto end = rest.find("\r\n\r\n");
        if (end == std::string::npos)
            return reply;
        // Skips the four characters of the blank line, so `rest` starts at the next status line.
        rest = rest.substr(end + 4);
    }
    const auto end = rest.find("\r\n\r\n");
    if (rest.rfind("HTTP/", 0) != 0 || end == std::string::npos)
        return reply;
    const std::string head = rest.substr(0, end);
    // The body is everything after the blank line, taken as it came; Content-Length is not
    // compared with it.
    reply.body = rest.substr(end + 4);
    // With no header lines this is npos: the status line is then the whole head and the loop below
    // does not run.
    std::size_t pos = head.find("\r\n");
    const std::string statusLine = head.substr(0, pos);
    // In "HTTP/1.1 404 Not Found" the text after the first space is "404 Not Found", and atoi
    // stops after 404.
    reply.status = std::atoi(statusLine.substr(statusLine.find(' ') + 1).c_str());
    while (pos != std::string::npos) {
        const std::size_t next = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos
                                                                                : next - pos - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            reply.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        pos = next;
    }
    return reply;
}

// A failed connection does not throw. It leaves `fd_` at -1, after which send returns false and
// readAll returns an empty string.
RawConnection::RawConnection(std::uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        close();
}

RawConnection::~RawConnection()
{
    close();
}

bool RawConnection::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed peer into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

// Ends only the sending side: the peer sees the end of the input, and its answer can still be
// read.
void RawConnection::shutdownWrite()
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

std::string RawConnection::readAll(std::chrono::milliseconds timeout)
{
    std::string out;
    // One deadline covers the whole read, so a peer that sends slowly cannot extend it. Whatever
    // arrived by then is returned.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait forever, so an expired deadline must not reach
        // it.
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Only an orderly close gives 0; a reset gives -1 and leaves `closedByPeer_` as it was.
        if (n == 0)
            closedByPeer_ = true;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void RawConnection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close do nothing, as when the destructor runs after an explicit close.
    fd_ = -1;
}

void RawConnection::closeWithReset()
{
    if (fd_ >= 0) {
        // Lingering switched on with zero seconds makes close drop unsent data and send a reset
        // instead of a normal end.
        const linger reset{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close();
}

HttpReply rawRequest(std::uint16_t port, const std::string& method, const std::string& path,
                     const std::map<std::string, std::string>& headers, const std::string& body)
{
    // "Connection: close" makes the server end the connection, which is what lets readAll return
    // before its timeout.
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    // A POST without a body still sends "Content-Length: 0", so the server knows not to wait for
    // one.
    if (!body.empty() || method == "POST")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    RawConnection c(port);
    if (!c.send(text))
        return HttpReply{};
    return parseReply(c.readAll());
}

HttpReply curl(const std::string& args)
{
    // `args` goes through the shell, so callers have to quote it themselves. If curl fails without
    // output, parseReply gets an empty text and returns the default reply.
    const std::string command = "curl -s --include --max-time 30 " + args + " 2>/dev/null";
    std::string out;
    if (FILE* f = ::popen(command.c_str(), "r")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        ::pclose(f);
    }
    return parseReply(out);
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tvhttp
