#include "service/HttpServer.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "common/Settings.h"
#include "platform/PeerGone.h"
#include "service/Dispatcher.h"
#include "service/HttpRequestState.h"
#include "service/ServiceTimes.h"
#include "service/WebResources.h"

namespace tilvard {

namespace {

// Static files by exact path; the ids are those the build embeds.
const std::map<std::string, int>& resourceTable()
{
    static const std::map<std::string, int> table = {
        {"/index.html", 101},
        {"/favicon.ico", 102},
        {"/jquery-3.2.1.min.js", 103},
        {"/jquery-ui.min.js", 104},
        {"/jquery-ui.min.css", 105},
        {"/logo.png", 106},
        {"/images/ui-icons_444444_256x240.png", 107},
        {"/images/ui-icons_555555_256x240.png", 108},
        {"/images/ui-icons_777620_256x240.png", 109},
        {"/images/ui-icons_777777_256x240.png", 110},
        {"/images/ui-icons_cc0000_256x240.png", 111},
        {"/images/ui-icons_ffffff_256x240.png", 112},
        {"/images/select.png", 113},
        {"/images/wait.gif", 114},
    };
    return table;
}

constexpr std::size_t kPostBufferSize = 512;

bool sameNoCase(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

bool endsWithNoCase(std::string_view text, std::string_view tail)
{
    if (text.size() < tail.size())
        return false;
    return strncasecmp(text.data() + text.size() - tail.size(), tail.data(), tail.size()) == 0;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string trimmedLower(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The body kind of a Content-Type value. The media type itself (before any
// parameter) must be one of the three exactly: a value that merely mentions
// "application/json" somewhere does not make a JSON body.
int bodyKindOf(std::string_view contentType)
{
    const std::string media = trimmedLower(contentType.substr(0, contentType.find(';')));
    if (media == "application/x-www-form-urlencoded")
        return kBodyUrlEncoded;
    if (media == "multipart/form-data")
        return kBodyMultipart;
    if (media == "application/json")
        return kBodyJson;
    return kBodyNone;
}

int uploadKindOf(std::string_view url)
{
    if (contains(url, "updatesoft.html"))
        return kUploadFirmware;
    if (contains(url, "importcfg.html"))
        return kUploadConfig;
    if (contains(url, "importlogo.html"))
        return kUploadLogo;
    if (contains(url, "db2json.html"))
        return kUploadGoods;
    return kUploadNone;
}

// The first "cors_origins" entry that is "*" or the origin itself.
std::string allowedOrigin(const std::string& origin)
{
    for (const std::string& entry : corsOrigins())
        if (entry == "*" || entry == origin)
            return entry;
    return std::string();
}

// A request of a browser page whose origin is not listed may not run.
bool originRefused(const HttpRequestState& state)
{
    return state.hasOrigin && allowedOrigin(state.origin).empty();
}

// Browsers send an Origin header with the page's own POSTs too; an origin
// that names this very server (as the client reached it) is the settings
// page itself and is served like a request without Origin.
void forgetSameOrigin(HttpRequestState& state)
{
    if (state.hasOrigin && !state.host.empty() && state.origin == "http://" + state.host) {
        state.hasOrigin = false;
        state.origin.clear();
    }
}

// The declared body length, when the client sent one.
bool declaredLength(MHD_Connection* connection, unsigned long long& length)
{
    const char* value =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!value || !*value)
        return false;
    char* end = nullptr;
    length = std::strtoull(value, &end, 10);
    return end && *end == '\0';
}

// What the busy answer names for a running POST: a fixed label by route,
// never the client's own URL text.
std::string routeLabel(const std::string& path, const HttpRequestState& state)
{
    switch (state.uploadKind) {
    case kUploadFirmware: return "a firmware update";
    case kUploadConfig: return "a configuration import";
    case kUploadLogo: return "a logo import";
    case kUploadGoods: return "a goods-base import";
    default: break;
    }
    if (contains(path, "db2cfg"))
        return "a goods-base conversion";
    if (contains(path, "hclose") || contains(path, "hprogress") || contains(path, "hoper"))
        return "a register operation";
    if (contains(path, "api"))
        return "a command";
    if (contains(path, "settings"))
        return "a settings change";
    if (contains(path, "logo"))
        return "a logo request";
    return "a request";
}

// A listening socket on every IPv4 address, or -1 with the reason.
int openListenSocket(std::uint16_t port, std::string& reason)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        reason = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t localPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

// True when the client has shut its side or reset the connection: an answer
// written now would be lost, though the first write would still succeed.
bool clientGone(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info && platform::peerGone(info->connect_fd);
}

// ---- libmicrohttpd entry points --------------------------------------------
// Each passes its call to the server given as closure and keeps every
// exception on this side of the library.

MHD_Result toResult(int r)
{
    return r == MHD_YES ? MHD_YES : MHD_NO;
}

MHD_Result accessCallback(void* cls, MHD_Connection* connection, const char* url,
                          const char* method, const char* version, const char* uploadData,
                          size_t* uploadDataSize, void** conCls)
{
    (void)version;
    try {
        return toResult(static_cast<HttpServer*>(cls)->OnAccess(connection, url, method,
                                                                uploadData, uploadDataSize, conCls));
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "HttpServer::OnAccess() Exception is", e.what());
    } catch (...) {
        LogLine(LogTimestamp(), "HttpServer::OnAccess() unknown exception");
    }
    return MHD_NO;
}

void completedCallback(void* cls, MHD_Connection* connection, void** conCls,
                       MHD_RequestTerminationCode code)
{
    try {
        static_cast<HttpServer*>(cls)->OnRequestCompleted(connection, conCls, code);
    } catch (...) {
        LogLine(LogTimestamp(), "HttpServer::OnRequestCompleted() exception");
    }
}

MHD_Result headerCallback(void* cls, MHD_ValueKind kind, const char* key, const char* value)
{
    try {
        auto* state = static_cast<HttpRequestState*>(cls);
        return toResult(state->server->OnHeader(state, kind, key, value));
    } catch (...) {
        return MHD_NO;
    }
}

MHD_Result postDataCallback(void* cls, MHD_ValueKind kind, const char* key, const char* filename,
                            const char* contentType, const char* transferEncoding,
                            const char* data, uint64_t offset, size_t size)
{
    try {
        auto* state = static_cast<HttpRequestState*>(cls);
        return toResult(state->server->OnPostData(state, kind, key, filename, contentType,
                                                  transferEncoding, data, offset, size));
    } catch (...) {
        return MHD_NO;
    }
}

}  // namespace

HttpServer::Times HttpServer::productionTimes()
{
    return Times{times::kHttpConnectionTimeout};
}

HttpServer::HttpServer() : HttpServer(productionTimes()) {}

HttpServer::HttpServer(Times times) : times_(times) {}

HttpServer::~HttpServer()
{
    stop();
}

void HttpServer::httpstart(std::uint16_t port)
{
    LogLine(LogTimestamp(), "HttpServer::httpstart() port =", port);
    {
        std::lock_guard<std::mutex> lock(daemonMutex_);
        if (daemon_ || bindRetry_.joinable())
            return;
        stopping_ = false;
    }
    jobs_.start();
    if (TryStart(port))
        return;
    // The page comes up as soon as the port frees.
    std::lock_guard<std::mutex> lock(daemonMutex_);
    bindRetry_ = std::thread([this, port] {
        std::unique_lock<std::mutex> wait(daemonMutex_);
        while (!stopCv_.wait_for(wait, times::kBindRetry, [this] { return stopping_; })) {
            wait.unlock();
            const bool started = TryStart(port);
            wait.lock();
            if (started)
                return;
        }
    });
}

bool HttpServer::TryStart(std::uint16_t port)
{
    std::string reason;
    const int fd = openListenSocket(port, reason);
    if (fd < 0) {
        bindReport_.failed(port, reason);
        return false;
    }
    // Suspending a running POST's connection lets the polling thread serve
    // on. poll rather than select, so that descriptors above 1023 can be
    // served, and rather than epoll, under which a client that has sent its
    // request and shut its side is not seen to go and holds its connection
    // until the idle time-out.
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_ALLOW_SUSPEND_RESUME, port, nullptr, nullptr,
        &accessCallback, this, MHD_OPTION_NOTIFY_COMPLETED, &completedCallback, this,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(times_.connectionTimeout.count()),
        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress,
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_END);
    if (!daemon) {
        // The daemon may or may not have taken the socket: it is left alone
        // rather than closed twice.
        bindReport_.failed(port, "the web server could not start");
        return false;
    }
    std::lock_guard<std::mutex> lock(daemonMutex_);
    daemon_ = daemon;
    boundPort_ = localPort(fd);
    bindReport_.bound(port);
    return true;
}

void HttpServer::stop()
{
    std::thread retry;
    {
        std::lock_guard<std::mutex> lock(daemonMutex_);
        stopping_ = true;
        retry.swap(bindRetry_);
    }
    stopCv_.notify_all();
    if (retry.joinable())
        retry.join();
    // A POST still running finishes and resumes its connection first.
    jobs_.stop();
    MHD_Daemon* daemon = nullptr;
    {
        std::lock_guard<std::mutex> lock(daemonMutex_);
        std::swap(daemon, daemon_);
        boundPort_ = 0;
    }
    // The handle is cleared so that a second stop (or the destructor after
    // the service's stop) does not stop a daemon twice.
    if (daemon)
        MHD_stop_daemon(daemon);
}

std::uint16_t HttpServer::boundPort() const
{
    std::lock_guard<std::mutex> lock(daemonMutex_);
    return boundPort_;
}

bool HttpServer::EnterBusy(const std::string& what)
{
    std::lock_guard<std::mutex> lock(busyMutex_);
    if (busy_)
        return false;
    busy_ = true;
    busyWhat_ = what;
    return true;
}

void HttpServer::LeaveBusy()
{
    std::lock_guard<std::mutex> lock(busyMutex_);
    busy_ = false;
    busyWhat_.clear();
}

std::string HttpServer::BusyPage()
{
    std::lock_guard<std::mutex> lock(busyMutex_);
    return busyPageHead_ + (busy_ ? busyWhat_ : std::string("a request")) + busyPageTail_;
}

int HttpServer::MimeType(std::string_view path)
{
    static const std::pair<const char*, int> endings[] = {
        {".js", kMimeJs},     {".css", kMimeCss}, {".png", kMimePng}, {".html", kMimeHtml},
        {".json", kMimeJson}, {".exe", kMimeExe}, {".rpm", kMimeRpm}, {".deb", kMimeDeb},
        {".db", kMimeDb},     {".cfg", kMimeCfg},
    };
    for (const auto& [ending, kind] : endings)
        if (endsWithNoCase(path, ending))
            return kind;
    return kMimeHtml;
}

const char* HttpServer::MimeText(int kind)
{
    switch (kind) {
    case kMimeJs: return "application/javascript";
    case kMimeCss: return "text/css";
    case kMimePng: return "image/png";
    case kMimeJson: return "application/json";
    case kMimeExe: return "application/vnd.microsoft.portable-executable";
    case kMimeRpm:
    case kMimeDeb:
    case kMimeDb:
    case kMimeCfg: return "application/octet-stream";
    default: return "text/html";
    }
}

int HttpServer::AddCorsHeaders(MHD_Connection* connection, const void* body, std::size_t length,
                               unsigned status, int mimeKind, const std::string& origin)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(length, const_cast<void*>(body), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", MimeText(mimeKind));
    if (!origin.empty()) {
        MHD_add_response_header(response, "Access-Control-Allow-Origin", origin.c_str());
        MHD_add_response_header(response, "Access-Control-Allow-Methods", "POST, GET, OPTIONS");
        MHD_add_response_header(response, "Access-Control-Allow-Headers",
                                "X-Requested-With, origin, content-type, accept");
        MHD_add_response_header(response, "Access-Control-Max-Age", "1000");
    }
    const MHD_Result r = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return r;
}

int HttpServer::SendPage(MHD_Connection* connection, unsigned status, const std::string& page)
{
    return AddCorsHeaders(connection, page.data(), page.size(), status, kMimeHtml, std::string());
}

int HttpServer::OnAccess(MHD_Connection* connection, const char* url, const char* method,
                         const char* uploadData, std::size_t* uploadDataSize, void** conCls)
{
    if (!*conCls)
        return OnFirstAccess(connection, url, method, conCls);
    HttpRequestState& state = *static_cast<HttpRequestState*>(*conCls);
    switch (state.requestKind) {
    case kRequestGet: return OnGetAccess(connection, url);
    case kRequestPost: return OnPostAccess(connection, url, uploadData, uploadDataSize, state);
    default: return OnOtherAccess(connection, method, state);
    }
}

int HttpServer::OnFirstAccess(MHD_Connection* connection, const char* url, const char* method,
                              void** conCls)
{
    // One POST runs at a time; everything else waits until it is done.
    {
        std::lock_guard<std::mutex> lock(busyMutex_);
        if (busy_)
            return SendPage(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                            busyPageHead_ + busyWhat_ + busyPageTail_);
    }
    auto owned = std::make_unique<HttpRequestState>();
    owned->server = this;
    HttpRequestState* state = owned.get();
    if (sameNoCase(method, "POST")) {
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &headerCallback, state);
        forgetSameOrigin(*state);
        const int r = AcceptPost(connection, url, state, conCls);
        // Stored: libmicrohttpd owns it until the completion callback.
        if (*conCls == state)
            owned.release();
        return r;
    }
    if (sameNoCase(method, "GET")) {
        state->requestKind = kRequestGet;
    } else {
        state->requestKind = kRequestOther;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &headerCallback, state);
        forgetSameOrigin(*state);
    }
    *conCls = owned.release();
    return MHD_YES;
}

int HttpServer::AcceptPost(MHD_Connection* connection, const char* url, HttpRequestState* state,
                           void** conCls)
{
    // Refusals that need no body are answered before any of it is read.
    if (originRefused(*state)) {
        LogLine(LogTimestamp(), "HttpServer::OnAccess() origin refused:", state->origin);
        return SendPage(connection, MHD_HTTP_FORBIDDEN, badRequestPage_);
    }
    if (state->bodyKind == kBodyNone)
        return SendPage(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, badRequestPage_);
    unsigned long long length = 0;
    if (declaredLength(connection, length) && length > kMaxBodySize)
        return SendPage(connection, MHD_HTTP_CONTENT_TOO_LARGE, badRequestPage_);
    if (state->bodyKind == kBodyUrlEncoded || state->bodyKind == kBodyMultipart) {
        state->uploadKind = uploadKindOf(url);
        if (!UploadHandled(state->uploadKind))
            return MHD_NO;
        state->postProcessor = MHD_create_post_processor(connection, kPostBufferSize,
                                                         &postDataCallback,
                                                         state);
        if (!state->postProcessor)
            return MHD_NO;
    }
    state->mimeKind = kMimeJson;
    state->bodyDeadline = std::chrono::steady_clock::now() + times_.bodyDeadline;
    state->requestKind = kRequestPost;
    *conCls = state;
    return MHD_YES;
}

int HttpServer::OnHeader(HttpRequestState* state, int kind, const char* key, const char* value)
{
    (void)kind;
    if (!state)
        return MHD_NO;
    if (sameNoCase(key, "Content-Type")) {
        state->hasContentType = true;
        state->bodyKind = bodyKindOf(value ? value : "");
    } else if (sameNoCase(key, "Origin")) {
        state->hasOrigin = true;
        state->origin = value ? value : "";
    } else if (sameNoCase(key, "Host")) {
        state->host = value ? value : "";
    }
    return MHD_YES;
}

int HttpServer::OnGetAccess(MHD_Connection* connection, const char* url)
{
    const std::string path = url ? url : "";
    if (contains(path, "full") && contains(path, "cfg"))
        return SendConfigDownload(connection);
    if (contains(path, "holder_logo.png"))
        return SendHolderLogo(connection);
    return SendResource(connection, path.c_str(), MHD_HTTP_OK);
}

int HttpServer::OnPostAccess(MHD_Connection* connection, const char* url, const char* uploadData,
                             std::size_t* uploadDataSize, HttpRequestState& state)
{
    if (*uploadDataSize == 0)
        return OnPostFinal(connection, url, state);
    const std::size_t size = *uploadDataSize;
    *uploadDataSize = 0;
    // The idle time-out restarts with every byte; the body's deadline does
    // not. The idle time-out is shortened to what is left of it, so that a
    // body that stops right before the deadline is let go at the deadline.
    const auto now = std::chrono::steady_clock::now();
    if (now >= state.bodyDeadline) {
        LogLine(LogTimestamp(), "HttpServer::OnPostAccess() the body is late: connection closed");
        return MHD_NO;
    }
    const auto left = std::chrono::ceil<std::chrono::seconds>(state.bodyDeadline - now);
    if (left < times_.connectionTimeout)
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                  static_cast<unsigned int>(left.count()));
    if (state.tooLarge || state.formRefused)
        return MHD_YES;
    if (state.bodyKind == kBodyJson) {
        if (state.body.size() + size > kMaxBodySize) {
            // The rest is drained unread; the final call answers 413.
            state.tooLarge = true;
            std::string().swap(state.body);
            return MHD_YES;
        }
        state.body.append(uploadData, size);
        return MHD_YES;
    }
    // A response cannot be queued while the body is still arriving, so a
    // refused form is drained and answered at the final call.
    if (MHD_post_process(state.postProcessor, uploadData, size) != MHD_YES)
        state.formRefused = true;
    return MHD_YES;
}

int HttpServer::OnPostFinal(MHD_Connection* connection, const char* url, HttpRequestState& state)
{
    switch (state.postPhase.load(std::memory_order_acquire)) {
    case kPostDone: return SendPostAnswer(connection, state);
    case kPostRunning: return MHD_YES;
    default: break;
    }
    if (state.tooLarge)
        return SendPage(connection, MHD_HTTP_CONTENT_TOO_LARGE, badRequestPage_);
    if (state.formRefused)
        return SendPage(connection, MHD_HTTP_BAD_REQUEST, badRequestPage_);
    const std::string path = url ? url : "";
    // The POST counts as in progress from here: its body has arrived.
    if (!EnterBusy(routeLabel(path, state)))
        return SendPage(connection, MHD_HTTP_SERVICE_UNAVAILABLE, BusyPage());
    // The answer will take as long as the route does; the idle time-out is
    // the ordinary one again when the connection resumes.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned int>(times_.connectionTimeout.count()));
    state.postPhase.store(kPostRunning, std::memory_order_release);
    MHD_suspend_connection(connection);
    HttpRequestState* running = &state;
    const bool queued = jobs_.post([this, connection, running, path] {
        try {
            RunPost(*running, path);
        } catch (...) {
            running->status = MHD_HTTP_INTERNAL_SERVER_ERROR;
            running->answer.clear();
        }
        LeaveBusy();
        running->postPhase.store(kPostDone, std::memory_order_release);
        MHD_resume_connection(connection);
    });
    if (!queued) {
        // The server is stopping.
        LeaveBusy();
        state.status = MHD_HTTP_SERVICE_UNAVAILABLE;
        state.answer.clear();
        state.postPhase.store(kPostDone, std::memory_order_release);
        MHD_resume_connection(connection);
    }
    return MHD_YES;
}

void HttpServer::RunPost(HttpRequestState& state, const std::string& path)
{
    state.status = MHD_HTTP_OK;
    if (state.bodyKind == kBodyJson)
        RunJsonPost(state, path);
    else
        state.status = OnUploadDone(state, path, state.answer);
}

void HttpServer::RunJsonPost(HttpRequestState& state, const std::string& path)
{
    if (!contains(path, "db2cfg")) {
        OnPostRequest(state, path, state.answer);
        return;
    }
    state.corsAnswer = false;
    state.status = GoodsBaseFile(state.body, state.answer);
    state.mimeKind = state.status == MHD_HTTP_OK ? kMimeDb : kMimeHtml;
}

int HttpServer::SendPostAnswer(MHD_Connection* connection, HttpRequestState& state)
{
    // The answer of a command whose loss matters is not written to a client
    // that has gone.
    if (state.answerLost && clientGone(connection))
        return MHD_NO;  // the completion callback hands the notice on
    const std::string origin = state.corsAnswer ? allowedOrigin(state.origin) : std::string();
    return AddCorsHeaders(connection, state.answer.data(), state.answer.size(), state.status,
                          state.mimeKind, origin);
}

int HttpServer::OnOtherAccess(MHD_Connection* connection, const char* method,
                              HttpRequestState& state)
{
    if (!sameNoCase(method, "OPTIONS"))
        return SendPage(connection, MHD_HTTP_BAD_REQUEST, badRequestPage_);
    const std::string origin = allowedOrigin(state.origin);
    const unsigned status = origin.empty() ? MHD_HTTP_BAD_REQUEST : MHD_HTTP_OK;
    return AddCorsHeaders(connection, "", 0, status, kMimeHtml, origin);
}

int HttpServer::SendResource(MHD_Connection* connection, const char* url, unsigned status)
{
    std::string path = url ? url : "";
    if (path == "/")
        path = defaultPage_;
    const int kind = MimeType(path);
    if (kind == kMimeJson) {
        std::string answer;
        OnGetRequest(answer, path);
        return AddCorsHeaders(connection, answer.data(), answer.size(), status, kMimeJson,
                              std::string());
    }
    const auto it = resourceTable().find(path);
    const auto bytes = it == resourceTable().end() ? std::nullopt : web::findResource(it->second);
    if (!bytes)
        return SendPage(connection, MHD_HTTP_NOT_FOUND, notFoundPage_);
    return AddCorsHeaders(connection, bytes->data(), bytes->size(), status, kind, std::string());
}

void HttpServer::OnRequestCompleted(MHD_Connection* connection, void** conCls, int termination)
{
    (void)connection;
    auto* state = static_cast<HttpRequestState*>(*conCls);
    if (!state)
        return;
    if (state->requestKind == kRequestPost && state->postProcessor)
        MHD_destroy_post_processor(state->postProcessor);
    if (state->answerLost && termination != MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        // Serialised with the commands: on the job thread, or here once that
        // has stopped.
        std::function<void()> notice = std::move(state->answerLost);
        if (!jobs_.post(notice))
            notice();
    }
    delete state;
    *conCls = nullptr;
}

}  // namespace tilvard
