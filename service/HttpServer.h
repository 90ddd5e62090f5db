#pragma once
// The service's web server on libmicrohttpd: the settings page and its
// files, the page's JSON endpoints, JSON commands over HTTP ("api"), form
// uploads and CORS answers, all on the one port "web_iface_port".
//
// libmicrohttpd runs every callback on its one internal polling thread. A
// POST whose body has arrived runs on the server's job thread instead, its
// connection suspended meanwhile, so that the polling thread goes on serving:
// while the POST runs, every new request is answered "busy" (503) with the
// name of what runs; while a POST's body still arrives, nothing is busy.
// Only one POST runs at a time, so the routes never run concurrently. Routes
// that reach the dispatcher, the holders, the settings or the logo hold
// commandMutex() while they run.
//
// A port that cannot be bound is reported at once (standard error and the
// log) and retried every 100 ms until it frees.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "service/BindReport.h"
#include "service/HttpJobs.h"
#include "service/ServiceTimes.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace lumo::trexch {
class Holder;
}

namespace tilvard {

class CommandServer;
struct HttpRequestState;
struct WebConfig;

class HttpServer {
public:
    // Kinds of answer bodies; see MimeType.
    enum Mime : int {
        kMimeJs = 0,
        kMimeCss = 1,
        kMimePng = 2,
        kMimeHtml = 3,
        kMimeJson = 4,
        kMimeExe = 5,
        kMimeRpm = 6,
        kMimeDeb = 7,
        kMimeDb = 8,
        kMimeCfg = 9,
    };

    // Largest request body taken: the bound of every command message.
    static constexpr std::size_t kMaxBodySize = 15000000;
    // Connections one address may hold at once (a browser opens six), and
    // connections in all.
    static constexpr unsigned kConnectionsPerAddress = 16;
    static constexpr unsigned kMaxConnections = 128;

    // The server's time-outs; tests shorten them, production uses the
    // service's time table.
    struct Times {
        // A connection idle this long is let go.
        std::chrono::seconds connectionTimeout;
        // A request's whole body must arrive within this, however it trickles.
        std::chrono::seconds bodyDeadline = times::kHttpBodyDeadline;
    };
    static Times productionTimes();

    HttpServer();
    explicit HttpServer(Times times);
    virtual ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Starts the daemon on every IPv4 address of the host; port 0 lets the
    // system choose (see boundPort). A port that cannot be bound is reported
    // and retried in the background until it frees or the server stops.
    void httpstart(std::uint16_t port);
    // Stops the daemon; a second call does nothing.
    void stop();
    // The port the daemon listens on, 0 when it does not run.
    std::uint16_t boundPort() const;
    // The command server whose holders the register routes and the firmware
    // upload use. Without one those routes answer as a URL without a route
    // and firmware uploads are refused. Set before httpstart.
    void setCommandServer(CommandServer* server) { commandServer_ = server; }

    static int MimeType(std::string_view path);
    static const char* MimeText(int kind);

    // libmicrohttpd's callbacks, reached through the forwarding functions of
    // HttpServer.cpp. Results are MHD_YES (1) or MHD_NO (0).
    int OnAccess(MHD_Connection* connection, const char* url, const char* method,
                 const char* uploadData, std::size_t* uploadDataSize, void** conCls);
    int OnHeader(HttpRequestState* state, int kind, const char* key, const char* value);
    int OnPostData(HttpRequestState* state, int kind, const char* key, const char* filename,
                   const char* contentType, const char* transferEncoding, const char* data,
                   std::uint64_t offset, std::size_t size);
    void OnRequestCompleted(MHD_Connection* connection, void** conCls, int termination);

    int AddCorsHeaders(MHD_Connection* connection, const void* body, std::size_t length,
                       unsigned status, int mimeKind, const std::string& origin);
    int SendResource(MHD_Connection* connection, const char* url, unsigned status);

    unsigned OnPostRequest(HttpRequestState& state, const std::string& url, std::string& answer);
    void OnGetRequest(std::string& answer, const std::string& url);
    unsigned OnUploadDone(HttpRequestState& state, const std::string& url, std::string& answer);

private:
    int OnFirstAccess(MHD_Connection* connection, const char* url, const char* method,
                      void** conCls);
    int AcceptPost(MHD_Connection* connection, const char* url, HttpRequestState* state,
                   void** conCls);
    int OnGetAccess(MHD_Connection* connection, const char* url);
    int OnPostAccess(MHD_Connection* connection, const char* url, const char* uploadData,
                     std::size_t* uploadDataSize, HttpRequestState& state);
    int OnPostFinal(MHD_Connection* connection, const char* url, HttpRequestState& state);
    int OnOtherAccess(MHD_Connection* connection, const char* method, HttpRequestState& state);
    int SendPage(MHD_Connection* connection, unsigned status, const std::string& page);
    int SendPostAnswer(MHD_Connection* connection, HttpRequestState& state);
    // The work of a finished POST, on the job thread: fills the state's
    // answer and status.
    void RunPost(HttpRequestState& state, const std::string& path);
    void RunJsonPost(HttpRequestState& state, const std::string& path);
    // The busy gate: true when nothing ran and `what` runs now.
    bool EnterBusy(const std::string& what);
    void LeaveBusy();
    std::string BusyPage();
    // Binds the port and starts the daemon on it; false when either fails.
    bool TryStart(std::uint16_t port);

    int SendConfigDownload(MHD_Connection* connection);
    int SendHolderLogo(MHD_Connection* connection);
    // The goods base of a JSON body as a store file; 400 with no body when
    // the body does not convert.
    unsigned GoodsBaseFile(const std::string& body, std::string& file);

    // POST routes of the settings page.
    void RouteApi(const std::string& body, std::string& answer, std::function<void()>& lost);
    void RouteSettings(const std::string& url, const std::string& body, std::string& answer);
    void RouteLogo(const std::string& url, std::string& answer);
    void SettingsGuiSet(const std::string& body, std::string& answer);
    void SettingsGuiGet(std::string& answer);
    void SettingsNew(const std::string& body, std::string& answer);
    void SettingsAppSet(const std::string& body, std::string& answer);

    // Register routes.
    void RouteHclose(const std::string& body, std::string& answer);
    void RouteHprogress(const std::string& body, std::string& answer);
    void RouteHoper(const std::string& url, const std::string& body, std::string& answer);
    // The register a route's body names, checked (and taken or added) as the
    // page's device check does; null, with the answer set, when the body does
    // not read or the register has no service layer.
    std::shared_ptr<lumo::trexch::Holder> checkedRegister(const std::string& body, std::string& answer);

    // Uploads.
    bool UploadHandled(int uploadKind) const;
    void UpdateFirmware(HttpRequestState& state, std::string& answer);
    void ImportConfig(HttpRequestState& state, std::string& answer);
    void ImportLogo(HttpRequestState& state, std::string& answer);

    Times times_;
    mutable std::mutex daemonMutex_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t boundPort_ = 0;
    BindReport bindReport_{"web port"};
    std::thread bindRetry_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
    HttpJobs jobs_;
    CommandServer* commandServer_ = nullptr;
    std::unique_ptr<WebConfig> webConfig_;
    std::mutex busyMutex_;
    bool busy_ = false;
    std::string busyWhat_;
    const std::string defaultPage_ = "/index.html";
    const std::string notFoundPage_ = "<html><body>404 error.</body></html>";
    const std::string busyPageHead_ = "<html><body>This server is busy (running: ";
    const std::string busyPageTail_ = "), please try again later.</body></html>";
    const std::string badRequestPage_ =
        "<html><body>This doesn\xE2\x80\x99t seem to be right.</body></html>";
};

// Replaces every backslash-u escape with four hex digits by the UTF-8 bytes
// of its code point; an escape cut short ends the work and the rest of the
// text stays as it is.
std::string unescapeJsonUnicode(const std::string& text);

// The register a page request names.
struct HolderFields {
    std::string model;
    std::string port;
    int baudrate = 0;
    std::string sn;
    bool debug = false;
};

// Reads the holder fields of a JSON text: 0, 1 when it is not JSON, 2 when
// it is not an object. Values of another kind are ignored.
int readHolderFields(const std::string& text, HolderFields& fields);

// "{"result": N, "description" : "Ошибка парсера"}"
std::string parserErrorAnswer(int result);

// The text as a JSON string, quotes included: every text a route places into
// an answer it joins from pieces goes through this.
std::string jsonQuoted(const std::string& text);

}  // namespace tilvard
